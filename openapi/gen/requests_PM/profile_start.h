// Request bodies of the profile manager's start and stop calls: the
// permission check, the launch report, the quick profile and the keeping of
// quick profiles as local ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/fingerprint.h"
#include "openapi/gen/structs/proxy.h"
#include "openapi/gen/structs/quick_profile.h"

namespace tessaro::gen::requests_PM {

// Which action is asked for on which profile.
struct ProfilePermissionCheck {
  structs::ProfileRestrictedAction Action;
  std::string ProfileId;

  static const json::Table& JsonTable();
};

// When the profile was launched, in its own zone offset.
struct ProfileLaunched {
  Time LastLaunchedAt;

  static const json::Table& JsonTable();
};

// The OS type of a quick start, passed through untested.
using QuickProfileOsType = std::string;

// What the service needs to prepare a quick profile. "browser_type" has the
// declared default "verdin", which nothing applies.
struct QuickProfile {
  std::optional<structs::AllowedScreenResolutions> AllowedScreenResolutions;
  structs::BrowserType BrowserType;
  std::optional<int64_t> CoreMinorVersion;
  std::optional<int64_t> CoreVersion;
  QuickProfileOsType OsType;
  structs::QuickProfileMetaParams Parameters;
  std::optional<structs::Proxy> Proxy;

  static const json::Table& JsonTable();
};

// One running quick profile that becomes a local profile; the two byte
// blobs are what the launcher holds for it (null when never set).
struct QuickToLocal {
  std::string Name;
  json::Bytes OriginalFingerprint;
  json::Bytes OriginalProfileMeta;
  std::string ProfileId;
  std::optional<structs::Proxy> Proxy;

  static const json::Table& JsonTable();
};

struct QuickToLocalArray {
  json::List<QuickToLocal> Data;  // null when never set

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PM
