// The local API's version 2 vocabulary: the start result of the profile
// starts of versions 2 to 4 and the parameters of the version 2 start. The
// version 2 quick start reads launcherapi::QuickProfile. Rules as in
// launcherapi/records.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "openapi/gen/launcherapi/records.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/runtime/param_table.h"

namespace tessaro::gen::launcherapi_v2 {

namespace openapi = ::tessaro::openapi;

using StartBrowserProfileV2ParamsAutomationType = std::string;
inline constexpr std::string_view StartBrowserProfileV2ParamsAutomationTypeSelenium = "selenium";
inline constexpr std::string_view StartBrowserProfileV2ParamsAutomationTypePlaywright = "playwright";
inline constexpr std::string_view StartBrowserProfileV2ParamsAutomationTypePuppeteer = "puppeteer";

// The "X-Strict-Mode" header: exactly "true" turns strict mode on.
using StartBrowserProfileV2ParamsXStrictMode = std::string;

// The result of a profile start; the port is text.
struct StartResponse {
  std::optional<structs::BrowserType> BrowserType;  // default "verdin"
  std::optional<int64_t> CoreVersion;
  std::string Id;
  std::optional<bool> IsQuick;
  std::optional<std::string> Port;
  std::optional<bool> ProxyIpRefreshed;

  static const json::Table& JsonTable();
};

using ProfileStartResponse = launcherapi::Envelope<"ProfileStartResponse", StartResponse>;

// Passed through request validation by the use case; the binding leaves an
// absent headless_mode absent.
struct StartBrowserProfileV2Params {
  std::optional<StartBrowserProfileV2ParamsAutomationType> AutomationType;
  std::optional<bool> HeadlessMode;  // default "false"
  std::optional<structs::WindowMode> WindowMode;
  std::optional<StartBrowserProfileV2ParamsXStrictMode> XStrictMode;

  static const json::Table& JsonTable();
  static constexpr auto ParamTable() {
    using R = StartBrowserProfileV2Params;
    return std::tuple{openapi::Query("automation_type", &R::AutomationType),
                      openapi::Query("headless_mode", &R::HeadlessMode), openapi::Query("window_mode", &R::WindowMode),
                      openapi::Header("X-Strict-Mode", &R::XStrictMode)};
  }
};

}  // namespace tessaro::gen::launcherapi_v2
