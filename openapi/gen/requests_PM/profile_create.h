// Request bodies of the profile manager's creation, removal and restore
// calls. Declared defaults describe the service and are never applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/fingerprint.h"
#include "openapi/gen/structs/profile_meta.h"

namespace tessaro::gen::requests_PM {

using CreateProfileOsType = std::string;  // declared default "windows"
using Platform = std::string;

// A new profile in a folder; only the folder and the name are required.
struct CreateProfile {
  std::optional<structs::AllowedScreenResolutions> AllowedScreenResolutions;
  std::optional<bool> AutoUpdateCore;
  std::optional<structs::BrowserType> BrowserType;
  std::optional<int64_t> CoreMinorVersion;
  std::optional<int64_t> CoreVersion;
  std::string FolderId;
  std::string Name;
  std::optional<std::string> Notes;
  std::optional<CreateProfileOsType> OsType;
  std::optional<structs::ProfileMetaUpdateParamsOptional> Parameters;
  std::optional<requests_PM::Platform> Platform;
  // Set: written like a required list (null when never filled, [] empty).
  std::optional<json::List<std::string>> Tags;
  std::optional<int64_t> Times;

  static const json::Table& JsonTable();
};

struct RemoveProfiles {
  json::List<std::string> Ids;  // null when never set
  std::optional<bool> Permanently;

  static const json::Table& JsonTable();
};

struct RestoreProfiles {
  json::List<std::string> Ids;  // null when never set

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PM
