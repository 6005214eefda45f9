// The local API's version 3 vocabulary: the quick start whose body members
// are all optional (the use case fills the defaults) and its parameters.
// Rules as in launcherapi/records.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "openapi/gen/launcherapi/records.h"
#include "openapi/gen/structs/cookies.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/quick_profile.h"
#include "openapi/runtime/param_table.h"

namespace tessaro::gen::launcherapi_v3 {

namespace openapi = ::tessaro::openapi;

using launcherapi::QuickProfileAutomation;
using launcherapi::QuickProfileOsType;
using launcherapi::ScriptParameter;
inline constexpr std::string_view QuickProfileOsTypeWindows = "windows";  // the version 3 default

// The "X-Strict-Mode" header: exactly "true" turns strict mode on.
using StartQuickBrowserProfileV3ParamsXStrictMode = std::string;

// Body of the version 3 quick start; an absent browser type stays absent.
struct QuickProfile {
  std::optional<structs::AdvancedCookies> AdvancedCookies;
  std::optional<QuickProfileAutomation> Automation;
  std::optional<structs::BrowserType> BrowserType;  // default "verdin"
  std::optional<std::string> Cookies;
  std::optional<int64_t> CoreMinorVersion;
  std::optional<int64_t> CoreVersion;
  std::optional<bool> IsHeadless;            // default "false"
  std::optional<QuickProfileOsType> OsType;  // default "windows"
  std::optional<structs::QuickProfileMetaParamsV3> Parameters;
  std::optional<std::string> ScriptFile;
  std::optional<bool> ScriptIsBuiltin;
  std::optional<json::Uuid> ScriptObjectId;
  std::optional<json::List<ScriptParameter>> ScriptParams;
  std::optional<structs::WindowMode> WindowMode;
  std::optional<std::string> VellumCookies;

  static const json::Table& JsonTable();
};

struct StartQuickBrowserProfileV3Params {
  std::optional<StartQuickBrowserProfileV3ParamsXStrictMode> XStrictMode;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &StartQuickBrowserProfileV3Params::XStrictMode)};
  }
};

}  // namespace tessaro::gen::launcherapi_v3
