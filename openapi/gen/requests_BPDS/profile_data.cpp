/*
 * Builds the tables that tie JSON keys to the members of the profile data request records. A table
 * is a function-local static, built on the first call and shared by later ones, so the returned
 * reference stays good for the rest of the run. Rows stand in alphabetical key order, which is
 * also the order the record tests expect in written text.
 */
#include "openapi/gen/requests_BPDS/profile_data.h"

namespace tessaro::gen::requests_BPDS {

const json::Table& ProfileVersion::JsonTable() {
  using R = ProfileVersion;
  static const json::Table t =
      json::Table::Of<R>("ProfileVersion", {
                                               {"folder_id", &R::FolderId, json::Required, {.name = "FolderId"}},
                                               {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                                               {"reason", &R::Reason, json::Optional, {.name = "Reason"}},
                                               {"version", &R::Version, json::Required, {.name = "Version"}},
                                           });
  return t;
}

const json::Table& ProfileId::JsonTable() {
  using R = ProfileId;
  // The key is "profile_id" although the member is ProfileIdValue; this row is the one place that
  // joins the two names.
  static const json::Table t = json::Table::Of<R>(
      "ProfileId", {
                       {"folder_id", &R::FolderId, json::Required, {.name = "FolderId"}},
                       {"profile_id", &R::ProfileIdValue, json::Required, {.name = "ProfileIdValue"}},
                   });
  return t;
}

const json::Table& StorageKeyData::JsonTable() {
  using R = StorageKeyData;
  static const json::Table t =
      json::Table::Of<R>("StorageKeyData", {
                                               {"hash", &R::Hash, json::Required, {.name = "Hash"}},
                                               {"key", &R::Key, json::Required, {.name = "Key"}},
                                           });
  return t;
}

const json::Table& StorageKey::JsonTable() {
  using R = StorageKey;
  // "profile" is a whole ProfileVersion, so its own required keys apply inside it:
  // {"folder_id":"f"} there fails on 'profile_id'.
  static const json::Table t =
      json::Table::Of<R>("StorageKey", {
                                           {"data", &R::Data, json::Required, {.name = "Data"}},
                                           {"profile", &R::Profile, json::Required, {.name = "Profile"}},
                                       });
  return t;
}

const json::Table& UnlockProfiles::JsonTable() {
  using R = UnlockProfiles;
  // With a single optional key, a record with nothing set is written as {}.
  static const json::Table t =
      json::Table::Of<R>("UnlockProfiles", {
                                               {"ids", &R::Ids, json::Optional, {.name = "Ids"}},
                                           });
  return t;
}

}  // namespace tessaro::gen::requests_BPDS
