#include "openapi/gen/launcherapi_v2/records.h"

namespace tessaro::gen::launcherapi_v2 {

namespace {
constexpr json::TableOpts kPlain{.policy = json::Policy::Plain};
}  // namespace

const json::Table& StartResponse::JsonTable() {
  using R = StartResponse;
  static const json::Table t = json::Table::Of<R>(
      "StartResponse",
      {
          {"browser_type", &R::BrowserType, json::Optional, {.name = "BrowserType", .def = "verdin"}},
          {"core_version", &R::CoreVersion, json::Optional, {.name = "CoreVersion"}},
          {"id", &R::Id, json::Required, {.name = "Id"}},
          {"is_quick", &R::IsQuick, json::Optional, {.name = "IsQuick"}},
          {"port", &R::Port, json::Optional, {.name = "Port"}},
          {"proxy_ip_refreshed", &R::ProxyIpRefreshed, json::Optional, {.name = "ProxyIpRefreshed"}},
      },
      kPlain);
  return t;
}

const json::Table& StartBrowserProfileV2Params::JsonTable() {
  using R = StartBrowserProfileV2Params;
  static const json::Table t = json::Table::Of<R>(
      "StartBrowserProfileV2Params",
      {
          {"automation_type", &R::AutomationType, json::Optional, {.name = "AutomationType"}},
          {"headless_mode", &R::HeadlessMode, json::Optional, {.name = "HeadlessMode", .def = "false"}},
          {"window_mode", &R::WindowMode, json::Optional, {.name = "WindowMode"}},
          {"X-Strict-Mode", &R::XStrictMode, json::Optional, {.name = "XStrictMode"}},
      },
      kPlain);
  return t;
}

}  // namespace tessaro::gen::launcherapi_v2
