/*
 * Describes, row by row, how the search page, the metadata list and the fingerprint list map to
 * JSON. The records nest: an envelope holds a page and the page holds a list of items. Each level
 * is read through its own table, so an item's error comes up before the page or the envelope
 * reports its own missing keys. The tables are built on first use and then shared. Row order is
 * part of the behaviour, since it settles which missing key is named and the order in which keys
 * are written.
 */
#include "openapi/gen/responses_PM/profile_search.h"

namespace tessaro::gen::responses_PM {

// Fifteen of the 26 rows are required and bind plain members; the eleven optional ones bind
// std::optional members, which can tell an absent key from an empty value. With both browser_type
// and name missing, the error names browser_type, the earlier row. Its declared default "verdin"
// does not stand in for the missing key.
const json::Table& ProfileSearchQueryItem::JsonTable() {
  using R = ProfileSearchQueryItem;
  static const json::Table t = json::Table::Of<R>(
      "ProfileSearchQueryItem",
      {
          {"abp_status", &R::AbpStatus, json::Optional, {.name = "AbpStatus"}},
          {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType", .def = "verdin"}},
          {"core_version", &R::CoreVersion, json::Required, {.name = "CoreVersion"}},
          {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
          {"created_by", &R::CreatedBy, json::Required, {.name = "CreatedBy"}},
          {"folder_id", &R::FolderId, json::Required, {.name = "FolderId"}},
          {"id", &R::Id, json::Required, {.name = "Id"}},
          {"in_use_by", &R::InUseBy, json::Required, {.name = "InUseBy"}},
          {"is_local", &R::IsLocal, json::Required, {.name = "IsLocal"}},
          {"is_personal_favorite", &R::IsPersonalFavorite, json::Optional, {.name = "IsPersonalFavorite"}},
          {"is_workspace_favorite", &R::IsWorkspaceFavorite, json::Optional, {.name = "IsWorkspaceFavorite"}},
          {"last_launched_at", &R::LastLaunchedAt, json::Optional, {.name = "LastLaunchedAt"}},
          {"last_launched_by", &R::LastLaunchedBy, json::Required, {.name = "LastLaunchedBy"}},
          {"last_launched_on", &R::LastLaunchedOn, json::Required, {.name = "LastLaunchedOn"}},
          {"last_updated_by", &R::LastUpdatedBy, json::Required, {.name = "LastUpdatedBy"}},
          {"locked_by", &R::LockedBy, json::Optional, {.name = "LockedBy"}},
          {"name", &R::Name, json::Required, {.name = "Name"}},
          {"notes", &R::Notes, json::Optional, {.name = "Notes"}},
          {"os_type", &R::OsType, json::Required, {.name = "OsType"}},
          {"password_protected", &R::PasswordProtected, json::Required, {.name = "PasswordProtected"}},
          {"password_restricted", &R::PasswordRestricted, json::Optional, {.name = "PasswordRestricted"}},
          {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
          {"removed_at", &R::RemovedAt, json::Optional, {.name = "RemovedAt"}},
          {"removed_by", &R::RemovedBy, json::Optional, {.name = "RemovedBy"}},
          {"tags", &R::Tags, json::Optional, {.name = "Tags"}},
          {"updated_at", &R::UpdatedAt, json::Required, {.name = "UpdatedAt"}},
      });
  return t;
}

const json::Table& ProfileSearchQuery::JsonTable() {
  using R = ProfileSearchQuery;
  // With {} the error names profiles; total_count is named once profiles is there, as in
  // {"profiles":[]}.
  static const json::Table t = json::Table::Of<R>(
      "ProfileSearchQuery", {
                                {"profiles", &R::Profiles, json::Required, {.name = "Profiles"}},
                                {"total_count", &R::TotalCount, json::Required, {.name = "TotalCount"}},
                            });
  return t;
}

const json::Table& ProfileMetaArray::JsonTable() {
  using R = ProfileMetaArray;
  static const json::Table t =
      json::Table::Of<R>("ProfileMetaArray", {
                                                 {"profiles", &R::Profiles, json::Required, {.name = "Profiles"}},
                                             });
  return t;
}

const json::Table& FingerprintArray::JsonTable() {
  using R = FingerprintArray;
  // A null in place of the list counts as a missing key, while a null entry inside the list
  // becomes an empty record.
  static const json::Table t = json::Table::Of<R>(
      "FingerprintArray", {
                              {"fingerprints", &R::Fingerprints, json::Required, {.name = "Fingerprints"}},
                          });
  return t;
}

}  // namespace tessaro::gen::responses_PM

// Each line matches an extern declaration in the header; without it, code that uses the envelope
// could fail to link.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileSearchQuery>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileMetaArray>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::FingerprintArray>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::FingerprintData>;
