#include "openapi/gen/launcherapi_v4/records.h"

namespace tessaro::gen::launcherapi_v4 {

const json::Table& QuickProfile::JsonTable() {
  using R = QuickProfile;
  static const json::Table t = json::Table::Of<R>(
      "QuickProfile",
      {
          {"advanced_cookies", &R::AdvancedCookies, json::Optional, {.name = "AdvancedCookies"}},
          {"automation", &R::Automation, json::Optional, {.name = "Automation"}},
          {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType", .def = "verdin"}},
          {"cookies", &R::Cookies, json::Optional, {.name = "Cookies"}},
          {"core_minor_version", &R::CoreMinorVersion, json::Optional, {.name = "CoreMinorVersion"}},
          {"core_version", &R::CoreVersion, json::Optional, {.name = "CoreVersion"}},
          {"is_headless", &R::IsHeadless, json::Optional, {.name = "IsHeadless"}},
          {"os_type", &R::OsType, json::Required, {.name = "OsType"}},
          {"parameters", &R::Parameters, json::Optional, {.name = "Parameters"}},
          {"script_file", &R::ScriptFile, json::Optional, {.name = "ScriptFile"}},
          {"script_is_builtin", &R::ScriptIsBuiltin, json::Optional, {.name = "ScriptIsBuiltin"}},
          {"script_object_id", &R::ScriptObjectId, json::Optional, {.name = "ScriptObjectId"}},
          {"script_params", &R::ScriptParams, json::Optional, {.name = "ScriptParams"}},
          {"strict_mode", &R::StrictMode, json::Required, {.name = "StrictMode"}},
          {"window_mode", &R::WindowMode, json::Optional, {.name = "WindowMode"}},
          {"vellum_cookies", &R::VellumCookies, json::Optional, {.name = "VellumCookies"}},
      },
      {.policy = json::Policy::Plain});
  return t;
}

}  // namespace tessaro::gen::launcherapi_v4
