/*
 * Installs the usage event routes below one base path, all with the same default answer, and
 * returns their handles so that a test can script another answer for a single event.
 */
#include "testing/fake_cloud/statistics.h"

#include <string>

namespace tessaro::testing {

StatisticsRoutes InstallStatisticsRoutes(FakeCloud& cloud, std::string_view basePath) {
  // Each path below begins with a slash, so trailing ones go: "/gw/" and "/gw" both serve
  // "/gw/stop_profile", and "/" becomes the empty base.
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  const Answer ok = Json(200, EnvelopeJson(200));
  auto on = [&](std::string_view method, std::string_view path) -> Route {
    return cloud.On(method, base + std::string(path)).Reply(ok);
  };
  return StatisticsRoutes{
      .BookmarksCopy = on("POST", "/bookmarks_copy"),
      .BookmarksExport = on("POST", "/bookmarks_export"),
      .BookmarksImport = on("POST", "/bookmarks_import"),
      .CookieExport = on("POST", "/cookie_export"),
      .CookieImport = on("GET", "/cookie_import"),
      .ExtensionImport = on("POST", "/extension_import"),
      .ProfileExportEvent = on("POST", "/profile_export"),
      .ProfileImportEvent = on("POST", "/profile_import"),
      .StartProfile = on("GET", "/start_profile"),
      .StopProfile = on("GET", "/stop_profile"),
  };
}

}  // namespace tessaro::testing
