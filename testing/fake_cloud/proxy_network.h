// The proxy network service on a fake cloud: one route per operation of
// the client, each answering a success until a test scripts another answer.
// The four that the gateway calls answer ready data; the rest answer the
// status-only envelope.
//
//   auto nm = InstallProxyNetworkRoutes(cloud, "/gw");
//   nm.GetProxyUser.Reply(Json(404, EnvelopeJson(404, "NO_USER", "no proxy user")));
//   ... calls to cloud.URL() + "/gw" ...
//   cloud.Requests("GET", "/gw/proxynm/user");
#pragma once

#include <cstdint>
#include <string_view>

#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::testing {

// The one connection address of GetProxyConnectionURL: host, port, user
// name and password.
inline constexpr std::string_view kProxyConnectionURL = "h:8080:u:p";
inline constexpr std::string_view kProxyConnectionURLData = R"({"connection_urls":["h:8080:u:p"]})";
// A proxy user's stored set-up, every key set.
inline constexpr std::string_view kProxySettingsData =
    R"({"city":"berlin","connection_type":"residential","country":"de","ip_ttl":600,"isp":"dtag",)"
    R"("protocol":"http","region":"be","session_type":"sticky"})";
inline constexpr int64_t kProxyTraffic = 1048576;
inline constexpr std::string_view kProxyUserData = R"({"billing_id":"b-1","traffic":1048576,"workspace_id":"w-1"})";
inline constexpr std::string_view kIspLaunchCredentialsData =
    R"({"host":"127.0.0.1","password":"isp-pass","port":"8080","protocol":"http","username":"isp-user"})";

// The routes, named after the operations they serve.
struct ProxyNetworkRoutes {
  Route AssignAnnualTraffic;      // POST   /proxynm/user/assign_annual_traffic
  Route ClaimISPIP;               // POST   /proxynm/internal/isp/claim
  Route CreateISPOrder;           // POST   /proxynm/isp/order
  Route CreateInternalUser;       // POST   /proxynm/internal/user
  Route DecreaseProxyTraffic;     // POST   /proxynm/user/decrease_proxy_traffic
  Route DeleteInternalUser;       // DELETE /proxynm/internal/user
  Route GetAllProxyUser;          // GET    /proxynm/user/all
  Route GetISPInfo;               // GET    /proxynm/isp/info
  Route GetISPOrder;              // GET    /proxynm/isp/orders/{order_id}
  Route GetISPOrders;             // GET    /proxynm/isp/orders
  Route GetInternalProxyUser;     // GET    /proxynm/internal/user
  Route GetIspLaunchCredentials;  // GET    /proxynm/launch/isp_credentials  (kIspLaunchCredentialsData)
  Route GetProxyCities;           // GET    /proxynm/locations/cities
  Route GetProxyConnectionURL;    // GET    /proxynm/connection_url          (kProxyConnectionURLData)
  Route GetProxyCountries;        // GET    /proxynm/locations/countries
  Route GetProxyISPs;             // GET    /proxynm/locations/isps
  Route GetProxyProfileSetUP;     // GET    /proxynm/profile_setup           (kProxySettingsData)
  Route GetProxyRegions;          // GET    /proxynm/locations/regions
  Route GetProxyUser;             // GET    /proxynm/user                    (kProxyUserData)
  Route IncreaseProxyTraffic;     // POST   /proxynm/user/increase_proxy_traffic
  Route ListIspProxies;           // GET    /proxynm/isp/proxies
  Route ReleaseISPIP;             // POST   /proxynm/internal/isp/release
  Route RenewISPOrder;            // POST   /proxynm/isp/orders/{order_id}/renew
  Route ResolveISPIP;             // POST   /proxynm/internal/isp/resolve
  Route ValidateISPIP;            // POST   /proxynm/internal/isp/validate
};

// Installs the routes below basePath (the service's base path, "" for none).
// Each answers 200 with a JSON envelope whose status is empty and, where
// noted, with data.
ProxyNetworkRoutes InstallProxyNetworkRoutes(FakeCloud& cloud, std::string_view basePath = "");

}  // namespace tessaro::testing
