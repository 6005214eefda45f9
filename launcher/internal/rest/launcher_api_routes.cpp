/*
 * Builds the callback that mounts the four API versions on the main router. Each version is
 * registered under its own base path, with one middleware that writes a debug line, and all four
 * share a single LauncherAPI object. Nothing is registered until the returned callback is run with
 * a router.
 */
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/launcher_api.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "launcher/internal/rest/servers.h"

namespace tessaro::launcher::rest {
namespace {

// A version's base with its one route middleware, the debug line.
openapi::ServerOptions Version(std::string base, void (*line)(std::string_view method, std::string_view target)) {
  // The middleware captures line as a plain function pointer, so the lambdas given to Version must
  // capture nothing.
  return {.BaseURL = std::move(base), .Middlewares = {[line](Exchange& ex) {
                                        // The target is redacted only for a line that is written.
                                        if (log::Log().Enabled(common::Level::Debug))
                                          line(ex.Req().method, restmw::RedactTarget(ex.Req().target));
                                      }}};
}

}  // namespace

MountRoutes LauncherAPIRoutes(std::shared_ptr<LauncherAPI> api) {
  // The callback owns a share of the API object, which keeps it alive until the routes are
  // mounted. Each registration is then given the same pointer.
  return [api = std::move(api)](Router& main) {
    launcherapi::RegisterHandlersWithOptions(main, api, Version("/api/v1", [](std::string_view m, std::string_view t) {
                                               log::Log().Debugf("launcherapi request: %s %s", m, t);
                                             }));
    launcherapi_v2::RegisterHandlersWithOptions(main, api,
                                                Version("/api/v2", [](std::string_view m, std::string_view t) {
                                                  // The label is written by hand and not taken from
                                                  // the base path. A GET below /api/v2 logs
                                                  // "launcherapi v2 request: GET" and then the
                                                  // redacted target, so a new version needs both
                                                  // strings set.
                                                  log::Log().Debugf("launcherapi v2 request: %s %s", m, t);
                                                }));
    launcherapi_v3::RegisterHandlersWithOptions(main, api,
                                                Version("/api/v3", [](std::string_view m, std::string_view t) {
                                                  log::Log().Debugf("launcherapi v3 request: %s %s", m, t);
                                                }));
    launcherapi_v4::RegisterHandlersWithOptions(main, api,
                                                Version("/api/v4", [](std::string_view m, std::string_view t) {
                                                  log::Log().Debugf("launcherapi v4 request: %s %s", m, t);
                                                }));
  };
}

}  // namespace tessaro::launcher::rest
