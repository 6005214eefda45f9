// The usage statistics service on a fake cloud: one route per event of the
// client, each answering 200 with the status-only envelope until a test
// scripts another answer.
//
//   auto stats = InstallStatisticsRoutes(cloud, "/gw");
//   stats.StopProfile.Reply(Json(401, EnvelopeJson(401, "UNAUTHORIZED", "no token")));
//   ... calls to cloud.URL() + "/gw" ...
//   cloud.Requests("GET", "/gw/stop_profile");
#pragma once

#include <string_view>

#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::testing {

// The routes, named after the operations they serve.
struct StatisticsRoutes {
  Route BookmarksCopy;       // POST /bookmarks_copy
  Route BookmarksExport;     // POST /bookmarks_export
  Route BookmarksImport;     // POST /bookmarks_import
  Route CookieExport;        // POST /cookie_export
  Route CookieImport;        // GET  /cookie_import
  Route ExtensionImport;     // POST /extension_import
  Route ProfileExportEvent;  // POST /profile_export
  Route ProfileImportEvent;  // POST /profile_import
  Route StartProfile;        // GET  /start_profile
  Route StopProfile;         // GET  /stop_profile
};

// Installs the routes below basePath (the service's base path, "" for none).
StatisticsRoutes InstallStatisticsRoutes(FakeCloud& cloud, std::string_view basePath = "");

}  // namespace tessaro::testing
