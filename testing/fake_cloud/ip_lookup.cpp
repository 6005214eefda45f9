/*
 * Strips trailing slashes from the base path and scripts one GET route below it with a 200
 * envelope around kLookupIpData.
 */
#include "testing/fake_cloud/ip_lookup.h"

#include <string>

namespace tessaro::testing {

IpLookupRoutes InstallIpLookupRoutes(FakeCloud& cloud, std::string_view basePath) {
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  return IpLookupRoutes{
      .ConnectionIp = cloud.On("GET", base + "/proxy/ip").Reply(Json(200, EnvelopeJson(200, "", "", kLookupIpData))),
  };
}

}  // namespace tessaro::testing
