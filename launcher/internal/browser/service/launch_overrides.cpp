// What the adapter imposes on a browser beyond its fingerprint (proxy,
// public address, time zone, position), after checking that the proxy
// works; and the platform-version parameter of a start payload.
//
// Proxy passwords stay out of every log line: the lines here name the
// profile, the proxy type and the errors, which never carry credentials.
#include <string>
#include <utility>

#include "common/format.h"
#include "common/json/record.h"
#include "common/strings.h"
#include "launcher/internal/browser/proxy/proxy.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_proxyNM/isp.h"

namespace tessaro::launcher::service {
namespace {

constexpr std::string_view kPlatformVersionFlag = "platform_version";
constexpr std::string_view kPlatformVersionLongFlag = "--platform_version";

bool isISPProxy(const Proxy& p) { return p.IspIPID.has_value() && !p.IspIPID->empty(); }

}  // namespace

Result<LaunchOverrides> browserServiceImpl::createLauncherOverrides(const Ctx& ctx, const std::string& workspaceID,
                                                                    const std::string& profileID, const Core& core) {
  if (!core.Proxy && !core.TimezoneFillBasedOnExternalIP && !core.GeolocationFillBasedOnExternalIP) {
    return LaunchOverrides{};
  }
  auto validateError = [&](const Error& err) {
    profileStatus->OnValidateProxyError(profileID, ErrorCode(err), err.Text());
    push();
  };

  // The adapter proxy, none in the fill-only case.
  std::optional<adapter::Proxy> adapterProxy;
  const bool isp = core.Proxy && isISPProxy(*core.Proxy);
  if (core.Proxy) {
    const Proxy& pp = *core.Proxy;
    profileStatus->OnValidateProxy(profileID);
    push();
    Result<adapter::Proxy> made;
    if (isp) {
      auto creds = gateway->IspLaunchCredentials(ctx, workspaceID, profileID, *pp.IspIPID);
      Error credsErr = !creds    ? creds.error()
                       : !*creds ? Errorf("%w: empty isp proxy credentials", ErrExtData)
                                 : Error{};
      if (credsErr) {
        log::Log().Errorf("error resolving isp proxy credentials for profile %s: %v", profileID, credsErr);
        validateError(credsErr);
        return Fail(credsErr);
      }
      const auto& c = **creds;
      // Read as it came: blanks around the port are not trimmed here.
      auto port = common::Atoi(c.Port);
      if (!port) {
        log::Log().Errorf("invalid isp proxy port %q for profile %s: %v", c.Port, profileID,
                          Errorf("strconv.Atoi: parsing %q: invalid syntax", c.Port));
        return Fail(Errorf("%w: isp proxy port is not a number", ErrExtData));
      }
      made = proxy->Create(c.Protocol, c.Host, *port, c.Username, c.Password, pp.SaveTraffic);
    } else {
      made = proxy->Create(pp.Type, pp.Host, pp.Port, pp.Username, pp.Password, pp.SaveTraffic);
    }
    if (!made) {
      log::Log().Errorf("invalid proxy for profile %s, type %q: %v", profileID, pp.Type, made.error());
      return Fail(made.error());
    }
    adapterProxy = std::move(*made);
  }

  // The check, and at most one refresh when it failed.
  bool refreshed = false;
  auto ip = proxy->CheckConnection(ctx, workspaceID, adapterProxy, core.AbortStartIfProxyLeaks);
  if (!ip) {
    const Error checkErr = ip.error();
    Error failed;
    auto eligible = proxyRefresh.proxyRefreshEligible(ctx, workspaceID, profileID, &core,
                                                      adapterProxy ? &*adapterProxy : nullptr, checkErr);
    if (eligible && *eligible) {
      auto fresh = proxyRefresh.refreshProxyIP(ctx, workspaceID, profileID, core, checkErr);
      if (fresh) {
        adapterProxy = std::move(fresh->Proxy);
        ip = std::move(fresh->IP);
        refreshed = true;
      } else {
        failed = fresh.error();
      }
    } else {
      failed = !eligible ? eligible.error() : ProxyConnectionError(isp, checkErr);
    }
    if (failed) {
      log::Log().Errorf("error on checking connection for profile %s: %v", profileID, checkErr);
      validateError(failed);
      return Fail(failed);
    }
  }

  adapter::LauncherOverrides overrides;
  overrides.PublicIP = ip->Ip;
  overrides.Proxy = std::move(adapterProxy);
  if (core.TimezoneFillBasedOnExternalIP) {
    if (ip->Timezone.empty()) return Fail(ErrMissingProxyTimezone);
    overrides.Timezone = ip->Timezone;
  }
  if (core.GeolocationFillBasedOnExternalIP) {
    overrides.Coordinate = adapter::Geo{
        .Latitude = ip->Latitude, .Longitude = ip->Longitude, .Altitude = ip->Altitude, .Accuracy = ip->Accuracy};
  }
  return LaunchOverrides{.Overrides = std::move(overrides), .Refreshed = refreshed};
}

// ---- Platform version ----------------------------------------------------------

bool hasCmdParamFlag(const gen::structs::CmdParams& params, std::string_view flag) {
  for (const auto& p : params.Params) {
    if (p.Flag == flag) return true;
  }
  return false;
}

bool ensurePlatformVersionCmdParam(gen::responses_PM::ReadyProfileResponse& record) {
  if (!record.Data) return false;
  auto& fp = record.Data->Fingerprint;
  if (!fp.Navigator || !fp.Navigator->PlatformVersion) return false;
  const std::string version(common::TrimSpace(*fp.Navigator->PlatformVersion));
  if (version.empty()) return false;
  if (fp.CmdParams && (hasCmdParamFlag(*fp.CmdParams, kPlatformVersionFlag) ||
                       hasCmdParamFlag(*fp.CmdParams, kPlatformVersionLongFlag))) {
    return false;
  }
  if (!fp.CmdParams) fp.CmdParams.emplace();
  fp.CmdParams->Params.push_back(gen::structs::CmdParam{.Flag = std::string(kPlatformVersionFlag), .Value = version});
  return true;
}

Result<PlatformVersionPayload> applyPlatformVersionCmdParam(std::string_view payload) {
  gen::responses_PM::ReadyProfileResponse record;
  if (Error err = json::Unmarshal(payload, record)) return Fail(err);
  if (!ensurePlatformVersionCmdParam(record)) return PlatformVersionPayload{.Payload = std::string(payload)};
  auto encoded = json::Marshal(record);
  if (!encoded) return Fail(encoded.error());
  return PlatformVersionPayload{.Payload = std::move(*encoded), .Changed = true};
}

}  // namespace tessaro::launcher::service
