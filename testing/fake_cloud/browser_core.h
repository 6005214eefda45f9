// The browser core service on a fake cloud: one route per operation of the
// client, each answering a success until a test scripts another answer.
//
//   auto bcs = InstallBrowserCoreRoutes(cloud, "/gw");
//   bcs.GetLatestCore.Reply(Json(200, EnvelopeJson(200, "", "", R"({"verdin":121})")));
//   ... calls to cloud.URL() + "/gw" ...
//   cloud.Requests("GET", "/gw/bcs/core/latest");
#pragma once

#include <cstdint>
#include <string_view>

#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::testing {

// What the default answers name: the newest major version of "verdin", the
// full version behind every download link, and the path on the fake cloud
// (below its root, not the service's base path) that the Linux link names.
inline constexpr int64_t kLatestCoreVersion = 120;
inline constexpr std::string_view kCoreBrowserVersion = "120.0.6099.109";
inline constexpr std::string_view kCoreArchivePath = "/cores/verdin_120.0.6099.109.zip";

// The routes, named after the operations they serve.
struct BrowserCoreRoutes {
  Route AddNewCore;           // POST /bcs/core/add
  Route GetAvailableCores;    // GET  /bcs/core/list           ({"core_versions":[]})
  Route GetCoreDownloadLink;  // GET  /bcs/core/links          (kCoreBrowserVersion, Linux link only)
  Route GetLatestCore;        // GET  /bcs/core/latest         ({"verdin":kLatestCoreVersion})
  Route RemoveCore;           // POST /bcs/core/remove
  Route UpdateCoreStatus;     // POST /bcs/core/update_status
};

// Installs the routes below basePath (the service's base path, "" for none).
// Each answers 200 with a JSON envelope whose status is empty and, where
// noted, with data. Call it after Start: the Linux link is
// cloud.URL() + kCoreArchivePath.
BrowserCoreRoutes InstallBrowserCoreRoutes(FakeCloud& cloud, std::string_view basePath = "");

}  // namespace tessaro::testing
