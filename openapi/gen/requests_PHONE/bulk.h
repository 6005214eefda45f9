// Request bodies of the bulk export and import of phones, of a phone's tags,
// of favourite marks and of installing an application. Nothing in them is
// checked beyond the required keys.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"

namespace tessaro::gen::requests_PHONE {

struct ExportMobileProfilesRequest {
  json::List<std::string> ProfileIds{};

  static const json::Table& JsonTable();
};

// Names the validation whose rows are to be created.
struct ConfirmMobileProfilesImportRequest {
  std::string ValidationId{};

  static const json::Table& JsonTable();
};

// Both the assignment and the removal.
struct ModifyProfileTags {
  std::string ProfileId{};
  json::List<std::string> Tags{};

  static const json::Table& JsonTable();
};

// Both the personal and the workspace mark; false is always written.
struct SetMobileFavoritesRequest {
  bool IsFavorite = false;
  json::List<std::string> ProfileIds{};

  static const json::Table& JsonTable();
};

struct InstallAppsRequest {
  std::string Id{};
  std::optional<json::List<std::string>> InstallGroupIds{};
  std::string VersionId{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PHONE
