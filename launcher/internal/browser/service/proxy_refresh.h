// The automatic refresh of a proxy address of the product's own proxy
// network: when a profile start's connection check fails for a proxy of a
// gate host, the proxy network is asked once for a fresh address of the same
// kind; when that one works the start uses it and it is written back to the
// profile.
//
//   ProxyRefresh refresh(gateway, proxyFactory, launchClient, {.gateHosts = env.proxyGateHosts});
//   auto eligible = refresh.proxyRefreshEligible(ctx, ws, id, &core, &adapterProxy, checkErr);
//   if (!eligible) return eligible.error();            // e.g. PROXY_TRAFFIC_EXHAUSTED
//   if (*eligible) auto fresh = refresh.refreshProxyIP(ctx, ws, id, core, checkErr);
//
// There is exactly one attempt per call of refreshProxyIP, and a start calls
// it at most once. Custom proxies of other providers and static ISP proxies
// are never refreshed. The object holds its references and settings only,
// set at construction; any thread may use it. No proxy password, and no
// connection address (which holds one), reaches a log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browser_adapter/pkg/adapter/records.h"
#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/browser/service/profile_management.h"
#include "openapi/gen/responses_PROXY/ip.h"

namespace tessaro::launcher::gateway {
class Gateway;
}  // namespace tessaro::launcher::gateway
namespace tessaro::launcher::proxy {
class Proxy;
}  // namespace tessaro::launcher::proxy

namespace tessaro::launcher::service {

// The gate hosts used when the environment names none.
inline const std::vector<std::string> kDefaultBuiltinGateHosts = {"gate.tessaro.example", "gate-eu.tessaro.example"};

struct ProxyRefreshSettings {
  // The proxy gate hosts of the environment record, compared as they are.
  std::vector<std::string> gateHosts{};
  // Used in their place when gateHosts is empty.
  std::vector<std::string> builtinGateHosts = kDefaultBuiltinGateHosts;
};

// A working fresh proxy and the address seen through it.
struct RefreshedProxy {
  adapter::Proxy Proxy;
  gen::responses_PROXY::IpResponseData IP;
};

class ProxyRefresh {
 public:
  ProxyRefresh(std::shared_ptr<gateway::Gateway> gateway, std::shared_ptr<proxy::Proxy> proxy,
               std::shared_ptr<ProfileManagement> gatewayClient, ProxyRefreshSettings settings);

  // The host, trimmed and lowered (an empty one never matches), equals one of
  // the gate hosts as they are configured.
  bool isGateProxyHost(std::string_view host) const;

  // Whether the failed check (checkErr) of this start may be repaired: the
  // core has a proxy record without an ISP id on a gate host, an adapter
  // proxy was built and the error is refreshable. Then the proxy network's
  // remaining traffic decides: unreadable, refresh anyway; 0 or less, no
  // refresh, failing with ErrProxyTrafficExhausted when the check was a
  // failed proxy lookup (ErrProxyConnectionIPData), else without error.
  Result<bool> proxyRefreshEligible(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                                    const Core* core, const adapter::Proxy* adapterProxy, const Error& checkErr) const;

  // One refresh: a fresh address for the profile's proxy user, checked with
  // the core's leak rule. A fresh proxy that works is written back to the
  // profile (a failure there is only logged) and answered. A failed check of
  // it is its own error unless it is a failed lookup; that, and every
  // failure before the check, goes through refreshFailedError.
  Result<RefreshedProxy> refreshProxyIP(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                                        const Core& core, const Error& checkErr) const;

  // The fresh proxy: the proxy user's settings with the protocol of the
  // profile's proxy type, a new connection address, parsed, made by the
  // proxy factory with that type and the profile's traffic flag.
  Result<adapter::Proxy> buildRefreshedProxy(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                                             const Core& core) const;

  // Writes the fresh host, port and credentials into the profile's proxy,
  // with the profile's type in lower case and its traffic flag, no ISP id.
  Error persistRefreshedProxy(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                              const Core& core, const adapter::Proxy& fresh) const;

 private:
  std::shared_ptr<gateway::Gateway> gateway_;
  std::shared_ptr<proxy::Proxy> proxy_;
  std::shared_ptr<ProfileManagement> gatewayClient_;
  ProxyRefreshSettings settings_;
};

// False for no error and for errors a refresh cannot help: the machine's
// own lookup failed (ErrDirectConnectionIPData), a service could not be
// reached or gave unusable data (ErrServiceUnavailable, ErrExtData), the
// proxy leaks the local address (ErrProxyIPEqualsLocal), a TLS handshake
// failed (ErrTLSHandshake).
bool refreshableProxyError(const Error& err);

// The error a start reports when the refresh did not help: the check error
// unless it is a failed proxy lookup; else the ServiceError of the refresh
// error when its code is "PROXY_USER_NOT_FOUND",
// "QVX_PROXY_CREDENTIALS_INVALID" or "PROXY_TRAFFIC_EXHAUSTED"; else
// ErrProxyRefreshIPFailed.
Error refreshFailedError(const Error& checkErr, const Error& refreshErr);

// A connection address "host:port:user:password"; the password keeps any
// further ":".
struct ProxyConnection {
  std::string Host;
  int64_t Port = 0;
  std::string Username;
  std::string Password;
};

// The trimmed text in four parts with a decimal port; anything else is
// ErrGenerateRefreshedProxyURL.
Result<ProxyConnection> parseProxyConnectionURL(std::string_view text);

}  // namespace tessaro::launcher::service
