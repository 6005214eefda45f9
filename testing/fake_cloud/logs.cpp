/*
 * Installs two POST routes below the base path, each answering a 200 envelope around an empty
 * list.
 */
#include "testing/fake_cloud/logs.h"

#include <string>

namespace tessaro::testing {

LogsRoutes InstallLogsRoutes(FakeCloud& cloud, std::string_view basePath) {
  // "/gw//" becomes "/gw" and "/" becomes empty, avoiding doubled slashes.
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  auto on = [&](std::string_view path, std::string_view data) -> Route {
    return cloud.On("POST", base + std::string(path)).Reply(Json(200, EnvelopeJson(200, "", "", data)));
  };
  return LogsRoutes{
      .GetWorkspaceEvents = on("/events/", R"({"events":[]})"),
      .LogUploadGetWriteUrls = on("/logs/upload/urls", R"({"urls":[]})"),
  };
}

}  // namespace tessaro::testing
