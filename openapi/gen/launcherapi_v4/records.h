// The local API's version 4 vocabulary: the quick start whose body carries
// strict mode itself. Rules as in launcherapi/records.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/launcherapi/records.h"
#include "openapi/gen/structs/cookies.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/quick_profile.h"

namespace tessaro::gen::launcherapi_v4 {

using launcherapi::QuickProfileAutomation;
using launcherapi::QuickProfileOsType;
using launcherapi::ScriptParameter;

// Body of the version 4 quick start.
struct QuickProfile {
  std::optional<structs::AdvancedCookies> AdvancedCookies;
  std::optional<QuickProfileAutomation> Automation;
  structs::BrowserType BrowserType;  // default "verdin"
  std::optional<std::string> Cookies;
  std::optional<int64_t> CoreMinorVersion;
  std::optional<int64_t> CoreVersion;
  std::optional<bool> IsHeadless;
  QuickProfileOsType OsType;
  std::optional<structs::QuickProfileMetaParamsV4> Parameters;
  std::optional<std::string> ScriptFile;
  std::optional<bool> ScriptIsBuiltin;
  std::optional<json::Uuid> ScriptObjectId;
  std::optional<json::List<ScriptParameter>> ScriptParams;
  bool StrictMode = false;
  std::optional<structs::WindowMode> WindowMode;
  std::optional<std::string> VellumCookies;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::launcherapi_v4
