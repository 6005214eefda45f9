/*
 * Registers the proxy network's routes on a fake cloud, each with its default success answer. The
 * caller gets back the route handles, through which a test can put another answer in place of a
 * default one.
 */
#include "testing/fake_cloud/proxy_network.h"

#include <string>

namespace tessaro::testing {

ProxyNetworkRoutes InstallProxyNetworkRoutes(FakeCloud& cloud, std::string_view basePath) {
  // Trailing slashes are dropped before the suffix goes on, so "/gw" and "/gw/" both give
  // "/gw/proxynm", and "/" gives "/proxynm" just as "" does.
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  base += "/proxynm";
  // Captures base by reference, so it must not be called before the suffix has been appended.
  auto on = [&](std::string_view method, std::string_view path, Answer answer) -> Route {
    return cloud.On(method, base + std::string(path)).Reply(std::move(answer));
  };
  // One answer serves many routes: on takes it by value, so each call moves from its own copy and
  // ok stays intact.
  const Answer ok = Json(200, EnvelopeJson(200));
  auto with = [](std::string_view data) { return Json(200, EnvelopeJson(200, "", "", data)); };
  // Designated initializers must follow the struct's declaration order, so a new route goes in the
  // same place here as in the header.
  return ProxyNetworkRoutes{
      .AssignAnnualTraffic = on("POST", "/user/assign_annual_traffic", ok),
      .ClaimISPIP = on("POST", "/internal/isp/claim", ok),
      .CreateISPOrder = on("POST", "/isp/order", ok),
      .CreateInternalUser = on("POST", "/internal/user", ok),
      .DecreaseProxyTraffic = on("POST", "/user/decrease_proxy_traffic", ok),
      .DeleteInternalUser = on("DELETE", "/internal/user", ok),
      .GetAllProxyUser = on("GET", "/user/all", ok),
      .GetISPInfo = on("GET", "/isp/info", ok),
      .GetISPOrder = on("GET", "/isp/orders/{order_id}", ok),
      .GetISPOrders = on("GET", "/isp/orders", ok),
      .GetInternalProxyUser = on("GET", "/internal/user", ok),
      .GetIspLaunchCredentials = on("GET", "/launch/isp_credentials", with(kIspLaunchCredentialsData)),
      .GetProxyCities = on("GET", "/locations/cities", ok),
      .GetProxyConnectionURL = on("GET", "/connection_url", with(kProxyConnectionURLData)),
      .GetProxyCountries = on("GET", "/locations/countries", ok),
      .GetProxyISPs = on("GET", "/locations/isps", ok),
      .GetProxyProfileSetUP = on("GET", "/profile_setup", with(kProxySettingsData)),
      .GetProxyRegions = on("GET", "/locations/regions", ok),
      .GetProxyUser = on("GET", "/user", with(kProxyUserData)),
      .IncreaseProxyTraffic = on("POST", "/user/increase_proxy_traffic", ok),
      .ListIspProxies = on("GET", "/isp/proxies", ok),
      .ReleaseISPIP = on("POST", "/internal/isp/release", ok),
      .RenewISPOrder = on("POST", "/isp/orders/{order_id}/renew", ok),
      .ResolveISPIP = on("POST", "/internal/isp/resolve", ok),
      .ValidateISPIP = on("POST", "/internal/isp/validate", ok),
  };
}

}  // namespace tessaro::testing
