#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/launcher_api.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "launcher/internal/rest/servers.h"

namespace tessaro::launcher::rest {

MountRoutes LauncherAPIRoutes(std::shared_ptr<LauncherAPI> api) {
  return [api = std::move(api)](Router& main) {
    launcherapi::RegisterHandlersWithOptions(
        main, api,
        {.BaseURL = "/api/v1",
         .Middlewares = {[](Exchange& ex) {
           log::Log().Debugf("launcherapi request: %s %s", ex.Req().method, restmw::RedactTarget(ex.Req().target));
         }}});
    launcherapi_v2::RegisterHandlersWithOptions(
        main, api,
        {.BaseURL = "/api/v2",
         .Middlewares = {[](Exchange& ex) {
           log::Log().Debugf("launcherapi v2 request: %s %s", ex.Req().method, restmw::RedactTarget(ex.Req().target));
         }}});
    launcherapi_v3::RegisterHandlersWithOptions(
        main, api,
        {.BaseURL = "/api/v3",
         .Middlewares = {[](Exchange& ex) {
           log::Log().Debugf("launcherapi v3 request: %s %s", ex.Req().method, restmw::RedactTarget(ex.Req().target));
         }}});
    launcherapi_v4::RegisterHandlersWithOptions(
        main, api,
        {.BaseURL = "/api/v4",
         .Middlewares = {[](Exchange& ex) {
           log::Log().Debugf("launcherapi v4 request: %s %s", ex.Req().method, restmw::RedactTarget(ex.Req().target));
         }}});
  };
}

}  // namespace tessaro::launcher::rest
