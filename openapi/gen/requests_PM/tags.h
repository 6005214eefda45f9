// Request bodies of the profile manager's tag calls. Declared defaults
// describe the service and are never applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"

namespace tessaro::gen::requests_PM {

// A new tag; without a colour the key is left out (the service's default
// is "gray").
struct CreateTag {
  std::optional<std::string> Color{};
  std::string Name;

  static const json::Table& JsonTable();
};

struct CreateTagBatch {
  json::List<CreateTag> Tags;  // null when never set

  static const json::Table& JsonTable();
};

struct UpdateTag {
  std::string Color;
  std::string Name;
  std::string TagId;

  static const json::Table& JsonTable();
};

struct RemoveTags {
  json::List<std::string> Ids;  // null when never set

  static const json::Table& JsonTable();
};

// The body of both assigning and unassigning tags of one profile.
struct ModifyProfileTags {
  std::string ProfileId;
  json::List<std::string> Tags;  // null when never set

  static const json::Table& JsonTable();
};

// Enumerations of the tag search: text on the wire, never checked.
using TagSearchCriteriaOrderBy = std::string;
using TagSearchCriteriaSort = std::string;  // declared default "asc"

// A search text and filters; only the text is required (and written when
// empty). A point in time outside the years 0 to 9999 cannot be written.
struct TagSearchCriteria {
  std::optional<std::string> Color{};
  std::optional<std::string> CreatedBy{};
  std::optional<Time> CreatedFrom{};
  std::optional<Time> CreatedTo{};
  std::optional<int64_t> InUseCount{};
  std::optional<int64_t> Limit{};
  std::optional<int64_t> Offset{};
  std::optional<TagSearchCriteriaOrderBy> OrderBy{};
  std::string SearchText;
  std::optional<TagSearchCriteriaSort> Sort{};
  std::optional<Time> UpdatedFrom{};
  std::optional<Time> UpdatedTo{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PM
