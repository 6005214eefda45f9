/*
 * Maps bulk request structs to JSON objects through one table per type. A table row ties a key to
 * a member pointer and says whether the key is required or optional; the common JSON code reads
 * the rows to write a request and to parse one. The order of rows is the order of the written
 * keys, and also decides which missing key is reported first. A table is a function-local static,
 * so it is built on the first call and later calls share it.
 */
#include "openapi/gen/requests_PHONE/bulk.h"

namespace tessaro::gen::requests_PHONE {

const json::Table& ExportMobileProfilesRequest::JsonTable() {
  using R = ExportMobileProfilesRequest;
  static const json::Table t = json::Table::Of<R>(
      "ExportMobileProfilesRequest", {
                                         {"profile_ids", &R::ProfileIds, json::Required, {.name = "ProfileIds"}},
                                     });
  return t;
}

const json::Table& ConfirmMobileProfilesImportRequest::JsonTable() {
  using R = ConfirmMobileProfilesImportRequest;
  static const json::Table t =
      json::Table::Of<R>("ConfirmMobileProfilesImportRequest",
                         {
                             {"validation_id", &R::ValidationId, json::Required, {.name = "ValidationId"}},
                         });
  return t;
}

// Given {}, reading stops at profile_id and does not mention tags, because profile_id is the
// earlier row.
const json::Table& ModifyProfileTags::JsonTable() {
  using R = ModifyProfileTags;
  static const json::Table t =
      json::Table::Of<R>("ModifyProfileTags", {
                                                  {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                                                  {"tags", &R::Tags, json::Required, {.name = "Tags"}},
                                              });
  return t;
}

const json::Table& SetMobileFavoritesRequest::JsonTable() {
  using R = SetMobileFavoritesRequest;
  static const json::Table t = json::Table::Of<R>(
      "SetMobileFavoritesRequest", {
                                       {"is_favorite", &R::IsFavorite, json::Required, {.name = "IsFavorite"}},
                                       {"profile_ids", &R::ProfileIds, json::Required, {.name = "ProfileIds"}},
                                   });
  return t;
}

// Unset groups leave no key at all, while an empty list that was set is written as [] between id
// and version_id. Callers can therefore express both "not given" and "given, but empty".
const json::Table& InstallAppsRequest::JsonTable() {
  using R = InstallAppsRequest;
  static const json::Table t = json::Table::Of<R>(
      "InstallAppsRequest", {
                                {"id", &R::Id, json::Required, {.name = "Id"}},
                                {"install_group_ids", &R::InstallGroupIds, json::Optional, {.name = "InstallGroupIds"}},
                                {"version_id", &R::VersionId, json::Required, {.name = "VersionId"}},
                            });
  return t;
}

}  // namespace tessaro::gen::requests_PHONE
