// The IP lookup service on a fake cloud: one route, answering a complete
// reply until a test scripts another answer.
//
//   auto ip = InstallIpLookupRoutes(cloud, "/gw");
//   ip.ConnectionIp.Reply(Json(500, EnvelopeJson(500, "LOOKUP_FAILED", "no data")));
//   ... calls to cloud.URL() + "/gw" ...
//   cloud.Requests("GET", "/gw/proxy/ip");
#pragma once

#include <string_view>

#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::testing {

// The data of the default answer: a documentation address, in Berlin.
inline constexpr std::string_view kLookupIpData =
    R"({"accuracy":20,"altitude":34.5,"country_code":"DE","ip":"198.51.100.23","latitude":52.52,)"
    R"("longitude":13.405,"timezone":"Europe/Berlin"})";

struct IpLookupRoutes {
  Route ConnectionIp;  // GET /proxy/ip  (kLookupIpData)
};

// Installs the route below basePath (the service's base path, "" for none);
// it answers 200 with an envelope whose status is empty and whose data is
// kLookupIpData.
IpLookupRoutes InstallIpLookupRoutes(FakeCloud& cloud, std::string_view basePath = "");

}  // namespace tessaro::testing
