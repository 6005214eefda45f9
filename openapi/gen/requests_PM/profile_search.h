// Request bodies of the profile manager's reads: the profile search and the
// id list that the metadata and fingerprint reads take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/enums.h"

namespace tessaro::gen::requests_PM {

// Enumerations of the search: text on the wire, never checked.
using ProfileSearchCriteriaFavoriteFilter = std::string;
using ProfileSearchCriteriaOrderBy = std::string;
using ProfileSearchCriteriaOsType = std::string;
using ProfileSearchCriteriaOsTypes = std::string;
using ProfileSearchCriteriaSort = std::string;         // declared default "asc"
using ProfileSearchCriteriaStorageType = std::string;  // declared default "all"

// A search text and filters; only the text is required (and written when
// empty). The service's defaults are never applied: an unset key is not
// written. A point in time outside the years 0 to 9999 cannot be written.
struct ProfileSearchCriteria {
  std::optional<structs::BrowserType> BrowserType{};
  std::optional<int64_t> CoreVersion{};
  std::optional<std::string> CreatedBy{};
  std::optional<Time> CreatedFrom{};
  std::optional<Time> CreatedTo{};
  std::optional<ProfileSearchCriteriaFavoriteFilter> FavoriteFilter{};
  std::optional<std::string> FolderId{};
  std::optional<std::string> InUseBy{};
  std::optional<bool> IsRemoved{};
  std::optional<std::string> LastLaunchedBy{};
  std::optional<Time> LastLaunchedFrom{};
  std::optional<std::string> LastLaunchedOn{};
  std::optional<Time> LastLaunchedTo{};
  std::optional<std::string> LastUpdatedBy{};
  std::optional<int64_t> Limit{};
  std::optional<std::string> Notes{};
  std::optional<int64_t> Offset{};
  std::optional<ProfileSearchCriteriaOrderBy> OrderBy{};
  std::optional<ProfileSearchCriteriaOsType> OsType{};
  std::optional<json::List<ProfileSearchCriteriaOsTypes>> OsTypes{};
  std::optional<json::List<std::string>> ProfileIds{};
  std::string SearchText;
  std::optional<ProfileSearchCriteriaSort> Sort{};
  std::optional<ProfileSearchCriteriaStorageType> StorageType{};
  std::optional<json::List<std::string>> Tags{};
  std::optional<Time> UpdatedFrom{};
  std::optional<Time> UpdatedTo{};

  static const json::Table& JsonTable();
};

// The profiles whose metadata or fingerprints are read.
struct GetProfileParts {
  json::List<std::string> Ids;  // null when never set

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PM
