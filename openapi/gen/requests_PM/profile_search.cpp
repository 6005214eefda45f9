/*
 * Connects the members of the two read requests to their JSON keys, so that the shared JSON code
 * can write and read these records from a description alone. A caller goes through
 * json::MarshalJSON or json::UnmarshalJSON, which work from the table that JsonTable() returns. An
 * entry holds the key, the member pointer, whether the key must be present, and the member's name,
 * with a default text for some.
 */
#include "openapi/gen/requests_PM/profile_search.h"

namespace tessaro::gen::requests_PM {

// Keys are written in the order seen here, which is alphabetical: with Tags, OsTypes and CreatedTo
// set, the text runs created_to, os_types, search_text, tags.
const json::Table& ProfileSearchCriteria::JsonTable() {
  using R = ProfileSearchCriteria;
  // A function-local static is built once, on the first call, even when several threads arrive
  // together; the returned reference then stays valid until the program ends.
  static const json::Table t = json::Table::Of<R>(
      "ProfileSearchCriteria",
      {
          {"browser_type", &R::BrowserType, json::Optional, {.name = "BrowserType", .def = "verdin"}},
          {"core_version", &R::CoreVersion, json::Optional, {.name = "CoreVersion"}},
          {"created_by", &R::CreatedBy, json::Optional, {.name = "CreatedBy"}},
          {"created_from", &R::CreatedFrom, json::Optional, {.name = "CreatedFrom"}},
          {"created_to", &R::CreatedTo, json::Optional, {.name = "CreatedTo"}},
          {"favorite_filter", &R::FavoriteFilter, json::Optional, {.name = "FavoriteFilter"}},
          {"folder_id", &R::FolderId, json::Optional, {.name = "FolderId"}},
          {"in_use_by", &R::InUseBy, json::Optional, {.name = "InUseBy"}},
          {"is_removed", &R::IsRemoved, json::Optional, {.name = "IsRemoved", .def = "false"}},
          {"last_launched_by", &R::LastLaunchedBy, json::Optional, {.name = "LastLaunchedBy"}},
          {"last_launched_from", &R::LastLaunchedFrom, json::Optional, {.name = "LastLaunchedFrom"}},
          {"last_launched_on", &R::LastLaunchedOn, json::Optional, {.name = "LastLaunchedOn"}},
          {"last_launched_to", &R::LastLaunchedTo, json::Optional, {.name = "LastLaunchedTo"}},
          {"last_updated_by", &R::LastUpdatedBy, json::Optional, {.name = "LastUpdatedBy"}},
          {"limit", &R::Limit, json::Optional, {.name = "Limit", .def = "10"}},
          {"notes", &R::Notes, json::Optional, {.name = "Notes"}},
          {"offset", &R::Offset, json::Optional, {.name = "Offset", .def = "0"}},
          {"order_by", &R::OrderBy, json::Optional, {.name = "OrderBy"}},
          {"os_type", &R::OsType, json::Optional, {.name = "OsType"}},
          {"os_types", &R::OsTypes, json::Optional, {.name = "OsTypes"}},
          {"profile_ids", &R::ProfileIds, json::Optional, {.name = "ProfileIds"}},
          {"search_text", &R::SearchText, json::Required, {.name = "SearchText"}},
          {"sort", &R::Sort, json::Optional, {.name = "Sort", .def = "asc"}},
          {"storage_type", &R::StorageType, json::Optional, {.name = "StorageType", .def = "all"}},
          {"tags", &R::Tags, json::Optional, {.name = "Tags"}},
          {"updated_from", &R::UpdatedFrom, json::Optional, {.name = "UpdatedFrom"}},
          {"updated_to", &R::UpdatedTo, json::Optional, {.name = "UpdatedTo"}},
      });
  return t;
}

const json::Table& GetProfileParts::JsonTable() {
  using R = GetProfileParts;
  // Because the key is required, a list that was never set is still written, as null, and reading
  // that null back fails with "key 'ids' is required".
  static const json::Table t =
      json::Table::Of<R>("GetProfileParts", {
                                                {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                            });
  return t;
}

}  // namespace tessaro::gen::requests_PM
