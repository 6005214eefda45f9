// The logs service on a fake cloud: one route per operation of the client,
// each answering a success until a test scripts another answer.
//
//   auto logs = InstallLogsRoutes(cloud, "/gw");
//   logs.LogUploadGetWriteUrls.Reply(Json(200, EnvelopeJson(200, "", "", R"({"urls":[...]})")));
#pragma once

#include <string_view>

#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::testing {

struct LogsRoutes {
  Route GetWorkspaceEvents;     // POST /events/            (no events)
  Route LogUploadGetWriteUrls;  // POST /logs/upload/urls   (no urls)
};

// Installs the routes below basePath (the gateway's base path, "" for
// none). Each answers 200 with a JSON envelope whose status is empty, with
// the data noted.
LogsRoutes InstallLogsRoutes(FakeCloud& cloud, std::string_view basePath = "");

}  // namespace tessaro::testing
