/*
 * Repairs a failed proxy check by swapping the profile's gate address for a new one.
 * proxyRefreshEligible filters on the record, host and error first and only then asks the gateway
 * for the remaining traffic. refreshProxyIP builds a replacement, checks it, and stores it only
 * once the check has passed. It does not repeat the eligibility test, so the caller has to ask
 * first. The methods are const and share just the collaborators and settings given at
 * construction. When a refresh does not help, refreshFailedError chooses between the first check's
 * error and the refresh's own.
 */
#include "launcher/internal/browser/service/proxy_refresh.h"

#include <array>
#include <utility>

#include "common/format.h"
#include "common/strings.h"
#include "launcher/internal/browser/proxy/proxy.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::launcher::service {
namespace {

// The proxy network's codes that survive a failed refresh as they are.
constexpr std::array<std::string_view, 3> kPassedCodes = {"PROXY_USER_NOT_FOUND", "QVX_PROXY_CREDENTIALS_INVALID",
                                                          "PROXY_TRAFFIC_EXHAUSTED"};

// An id that is present but empty counts as none, so both the optional and its content are tested.
bool IsISP(const Proxy& p) { return p.IspIPID && !p.IspIPID->empty(); }

}  // namespace

ProxyRefresh::ProxyRefresh(std::shared_ptr<gateway::Gateway> gateway, std::shared_ptr<proxy::Proxy> proxy,
                           std::shared_ptr<ProfileManagement> gatewayClient, ProxyRefreshSettings settings)
    : gateway_(std::move(gateway)),
      proxy_(std::move(proxy)),
      gatewayClient_(std::move(gatewayClient)),
      settings_(std::move(settings)) {}

bool ProxyRefresh::isGateProxyHost(std::string_view host) const {
  // Only this side is normalized: " GATE.One.Example " becomes "gate.one.example", so a configured
  // entry needs lower case letters to match.
  const std::string h = common::ToLowerAscii(common::TrimSpace(host));
  if (h.empty()) return false;
  // A configured list replaces the built-in one whole; the two are not merged.
  const auto& hosts = settings_.gateHosts.empty() ? settings_.builtinGateHosts : settings_.gateHosts;
  for (const std::string& gate : hosts) {
    if (gate == h) return true;
  }
  return false;
}

bool refreshableProxyError(const Error& err) {
  if (!err) return false;
  // Is also looks through wrapping, so an error that wraps one of these beside a failed proxy
  // lookup is still refused.
  for (const Error* never :
       {&ErrDirectConnectionIPData, &ErrServiceUnavailable, &ErrExtData, &ErrProxyIPEqualsLocal, &ErrTLSHandshake}) {
    if (Is(err, *never)) return false;
  }
  return true;
}

Result<bool> ProxyRefresh::proxyRefreshEligible(const Ctx& ctx, std::string_view workspaceID,
                                                std::string_view profileID, const Core* core,
                                                const adapter::Proxy* adapterProxy, const Error& checkErr) const {
  // The null tests must precede the reads of *core->Proxy, and all these local tests precede the
  // gateway call, so an unfit proxy costs no request.
  if (!core || !core->Proxy || !adapterProxy || IsISP(*core->Proxy) || !isGateProxyHost(core->Proxy->Host) ||
      !refreshableProxyError(checkErr)) {
    return false;
  }
  auto traffic = gateway_->ProxyTrafficRemaining(ctx, workspaceID);
  if (!traffic) {
    log::Log().Warnf("could not read proxy traffic for profile %s, refreshing anyway: %v", profileID, traffic.error());
    return true;
  }
  if (*traffic <= 0) {
    log::Log().Infof("skipping ip refresh for profile %s: no proxy traffic left", profileID);
    // For other check errors the plain false leaves the caller with checkErr to report.
    if (Is(checkErr, ErrProxyConnectionIPData)) return Fail(ErrProxyTrafficExhausted);
    return false;
  }
  return true;
}

Result<RefreshedProxy> ProxyRefresh::refreshProxyIP(const Ctx& ctx, std::string_view workspaceID,
                                                    std::string_view profileID, const Core& core,
                                                    const Error& checkErr) const {
  log::Log().Infof("proxy check failed for profile %s, attempting one automatic ip refresh", profileID);
  auto fresh = buildRefreshedProxy(ctx, workspaceID, profileID, core);
  if (!fresh) {
    log::Log().Errorf("automatic ip refresh for profile %s failed: %v", profileID, fresh.error());
    return Fail(refreshFailedError(checkErr, fresh.error()));
  }

  auto ip = proxy_->CheckConnection(ctx, workspaceID, *fresh, core.AbortStartIfProxyLeaks);
  if (!ip) {
    log::Log().Errorf("profile %s still has no working proxy after the ip refresh: %v", profileID, ip.error());
    // If the first check was a failed lookup and the new proxy then fails its TLS handshake, the
    // caller gets the handshake error, not ErrProxyRefreshIPFailed.
    if (!Is(ip.error(), ErrProxyConnectionIPData)) return Fail(ip.error());
    return Fail(refreshFailedError(checkErr, ip.error()));
  }
  // Storing before the check could replace the profile's address with one that does not work.
  if (Error err = persistRefreshedProxy(ctx, workspaceID, profileID, core, *fresh)) {
    log::Log().Warnf("could not persist refreshed proxy for profile %s: %v", profileID, err);
  }
  log::Log().Infof("automatic ip refresh succeeded for profile %s", profileID);
  // The moves come last because the write-back above still reads *fresh.
  return RefreshedProxy{.Proxy = std::move(*fresh), .IP = std::move(*ip)};
}

Result<adapter::Proxy> ProxyRefresh::buildRefreshedProxy(const Ctx& ctx, std::string_view workspaceID,
                                                         std::string_view profileID, const Core& core) const {
  if (!core.Proxy) return Fail(Errorf("%w: profile %s has no proxy to refresh", ErrExtData, profileID));
  const Proxy& current = *core.Proxy;

  auto settings = gateway_->ProxyProfileSetup(ctx, workspaceID, current.Username);
  if (!settings) return Fail(settings.error());
  // A lookup that answers neither settings nor an error failed too.
  if (!*settings) return Fail(ErrReadProxySettingsForRefresh);
  // A copy, so the shared settings object from the gateway keeps its own protocol: "socks5" there
  // and type "HTTP" here ask for "http".
  gen::structs::ProxySettings wanted = **settings;
  wanted.Protocol = common::ToLowerAscii(current.Type);

  auto address = gateway_->ProxyConnectionURL(ctx, workspaceID, wanted);
  if (!address) return Fail(address.error());
  auto parsed = parseProxyConnectionURL(*address);
  if (!parsed) {
    log::Log().Errorf("could not parse refreshed proxy connection url for profile %s: %v", profileID, parsed.error());
    return Fail(parsed.error());
  }
  return proxy_->Create(current.Type, parsed->Host, parsed->Port, parsed->Username, parsed->Password,
                        current.SaveTraffic);
}

Error ProxyRefresh::persistRefreshedProxy(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                                          const Core& core, const adapter::Proxy& fresh) const {
  gen::structs::Proxy stored;
  stored.Host = fresh.Host;
  stored.Port = fresh.Port;
  stored.Username = fresh.Username;
  stored.Password = fresh.Password;
  stored.Type = common::ToLowerAscii(core.Proxy ? core.Proxy->Type : fresh.Type);
  stored.SaveTraffic = core.Proxy ? core.Proxy->SaveTraffic : fresh.SaveTraffic;
  return gatewayClient_->UpdateProfileProxy(ctx, workspaceID, profileID, stored);
}

Error refreshFailedError(const Error& checkErr, const Error& refreshErr) {
  if (!Is(checkErr, ErrProxyConnectionIPData)) return checkErr;
  if (auto se = As<ServiceError>(refreshErr)) {
    for (std::string_view code : kPassedCodes) {
      // The inner ServiceError is returned without its wrappers, so its HTTP status travels with
      // the code.
      if (se->Code == code) return Error(std::static_pointer_cast<const ErrorBase>(se));
    }
  }
  return ErrProxyRefreshIPFailed;
}

Result<ProxyConnection> parseProxyConnectionURL(std::string_view text) {
  std::string_view rest = common::TrimSpace(text);
  std::array<std::string_view, 4> parts;
  size_t n = 0;
  // At most three cuts, so n stays within parts. "h:80:u:pa:ss" leaves "pa:ss" as the fourth part;
  // "a:b:c" runs out of colons after two cuts and ends with n at 3, which is refused.
  while (n < 3) {
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) break;
    parts[n++] = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  parts[n++] = rest;
  if (n != 4) return Fail(ErrGenerateRefreshedProxyURL);
  auto port = common::Atoi(parts[1]);
  if (!port) return Fail(ErrGenerateRefreshedProxyURL);
  // The parts are views into text, so they are copied into strings that outlive it.
  return ProxyConnection{.Host = std::string(parts[0]),
                         .Port = *port,
                         .Username = std::string(parts[2]),
                         .Password = std::string(parts[3])};
}

}  // namespace tessaro::launcher::service
