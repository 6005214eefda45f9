// The proxies of profiles: the public IP and place of a connection, direct
// or through a user's proxy; the credentials of an assigned ISP proxy; and
// for the automatic IP refresh of managed proxies, a proxy user's stored
// set-up, a fresh connection URL and the traffic left.
//
// The check through a user's proxy carries the workspace's bearer, so it
// goes only to an https IP-check URL, with certificate checks, and the
// proxy sees nothing but a tunnel. No proxy password reaches a log line or
// an error text.
#include <chrono>
#include <utility>

#include "common/http/client.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/gateway_impl.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::gateway {
namespace {

namespace http = common::http;
namespace responses_PROXY = gen::responses_PROXY;
namespace responses_proxyNM = gen::responses_proxyNM;

using IpData = std::shared_ptr<responses_PROXY::IpResponseData>;

// The whole-exchange limit of each check through a user's proxy.
constexpr std::chrono::seconds kProxyCheckTimeout{10};

// The error of a failure status of an IP lookup.
Error ipLookupError(int status, std::string_view body) {
  if (status == 404) return ErrIPInfoNotFound;
  if (status < 500) return ErrorFromResponseBody(status, body);
  return Errorf("%w: ip check returned %d", ErrServiceUnavailable, status);
}

// One lookup on client. Transport failures are
// ErrTLSHandshake when the error's text names a TLS handshake, else
// ErrHTTPClientError, the cause logged but not attached.
Result<IpData> connectionIP(const Ctx& ctx, proxyapi::ClientWithResponsesInterface& client,
                            const std::shared_ptr<JwtToken>& jwt, std::string_view workspaceID) {
  CallCtx call(ctx);
  auto reply = client.ConnectionIpWithResponse(call, {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    if (reply.error().Text().find("TLS handshake") != std::string::npos) {
      log::Log().Error("TLS Handshake error");
      return Fail(ErrTLSHandshake);
    }
    log::Log().Errorf("error detecting ip: %v", reply.error());
    return Fail(ErrHTTPClientError);
  }
  if (reply->StatusCode() != 200) {
    log::Log().Errorf("get proxy ip http status code %d", reply->StatusCode());
    return Fail(ipLookupError(reply->StatusCode(), reply->Body));
  }
  const auto* rec = RecordOf(*reply);
  if (rec && !rec->Status.ErrorCode.empty()) {
    log::Log().Errorf("get proxy ip error code %s %s", rec->Status.ErrorCode, rec->Status.Message);
    return Fail(Errorf("%w: ip check returned %s", ErrServiceUnavailable, rec->Status.ErrorCode));
  }
  if (!rec || !rec->Data) {
    log::Log().Error("proxy ip data is empty");
    return Fail(Errorf("%w: ip check returned no data", ErrExtData));
  }
  return std::make_shared<responses_PROXY::IpResponseData>(*rec->Data);
}

// The IP lookup client through proxy, built per call: a doer of its own
// (10 s, certificate checks with the test CA) and no client editor, so no
// TenantID and no request log line. Its errors name no credentials.
Result<std::shared_ptr<proxyapi::ClientWithResponses>> ProxyCheckClient(const std::string& ipCheckURL,
                                                                        const ::tessaro::adapter::Proxy& proxy,
                                                                        const std::string& caPem) {
  if (proxy.Port < 0 || proxy.Port > 65535) return Fail(Errorf("proxy port %d is out of range", proxy.Port));
  auto doer = http::NewHttpClient({
      .timeout = kProxyCheckTimeout,
      .proxyMode = http::ProxyMode::kUrl,
      .proxyUrl =
          http::ProxyURL(proxy.Type, proxy.Host, static_cast<uint16_t>(proxy.Port), proxy.Username, proxy.Password),
      .extraCaPem = caPem,
  });
  if (!doer) return Fail(doer.error());
  return proxyapi::NewClientWithResponses(
      ipCheckURL, {[doer = BoundedReplies(std::move(*doer))](openapi::ClientFields& c) -> Error {
        c.Doer = doer;
        return {};
      }});
}

// The error of a failure status of the ISP credential lookup.
Error ispLaunchCredentialsError(int status, std::string_view body) {
  auto [code, message] = ParseErrorEnvelope(body);
  if (code.empty() && status == 409) return ErrISPProxyNotAssigned;
  if (code.empty() && status == 410) return ErrISPProxyExpired;
  return ErrorFromStatus(status, code, message);
}

}  // namespace

Result<IpData> gatewayImpl::DirectConnectionIP(const Ctx& ctx, std::string_view workspaceID) {
  return connectionIP(ctx, *proxyClient, jwt, workspaceID);
}

Result<IpData> gatewayImpl::ProxyIP(const Ctx& ctx, std::string_view workspaceID,
                                    const ::tessaro::adapter::Proxy& proxy) {
  // The bearer never rides through a user's proxy in the clear.
  if (!IsHttpsURL(ipCheckURL)) return Fail(ErrProxyConnectionIPData);
  auto client = ProxyCheckClient(ipCheckURL, proxy, proxyCaPem);
  if (!client) {
    log::Log().Errorf("error detecting ip: %v", client.error());
    return Fail(ErrProxyConnectionIPData);
  }
  auto ip = connectionIP(ctx, **client, jwt, workspaceID);
  if (!ip && Is(ip.error(), ErrHTTPClientError)) return Fail(ErrProxyConnectionIPData);
  return ip;
}

Result<std::shared_ptr<responses_proxyNM::ISPLaunchCredentials>> gatewayImpl::IspLaunchCredentials(
    const Ctx& ctx, std::string_view workspaceID, std::string_view profileID, std::string_view ispIPID) {
  proxynmapi::GetIspLaunchCredentialsParams params{.IspIpId = std::string(ispIPID)};
  if (!profileID.empty()) params.ProfileId = std::string(profileID);
  CallCtx call(ctx);
  auto reply =
      proxynmClient->GetIspLaunchCredentialsWithResponse(call, params, {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("failed to resolve isp launch credentials for profile %s: %v", profileID, reply.error());
    return Fail(RequestFailed("isp launch credentials"));
  }
  if (reply->StatusCode() != 200) {
    Error err = ispLaunchCredentialsError(reply->StatusCode(), reply->Body);
    log::Log().Errorf("isp launch credentials for profile %s returned %d http status: %v", profileID,
                      reply->StatusCode(), err);
    return Fail(err);
  }
  // The code of a 200 reply is not read.
  const auto* data = DataOf(RecordOf(*reply));
  if (!data) {
    log::Log().Errorf("got empty isp launch credentials response for profile %s", profileID);
    return Fail(Errorf("%w: empty isp launch credentials", ErrExtData));
  }
  return std::make_shared<responses_proxyNM::ISPLaunchCredentials>(*data);
}

Result<std::shared_ptr<structs::ProxySettings>> gatewayImpl::ProxyProfileSetup(const Ctx& ctx,
                                                                               std::string_view workspaceID,
                                                                               std::string_view username) {
  CallCtx call(ctx);
  auto reply = proxynmClient->GetProxyProfileSetUPWithResponse(call, {.Username = std::string(username)},
                                                               {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("failed to get proxy profile setup: %v", reply.error());
    return Fail(ErrReadProxySettingsForRefresh);
  }
  if (reply->StatusCode() != 200) {
    Error err = ErrorFromResponseBody(reply->StatusCode(), reply->Body);
    log::Log().Errorf("proxy profile setup returned %d http status: %v", reply->StatusCode(), err);
    return Fail(Errorf("%w: %w", ErrReadProxySettingsForRefresh, err));
  }
  const auto* data = DataOf(RecordOf(*reply));
  if (!data) {
    log::Log().Error("got empty proxy profile setup response");
    return Fail(ErrReadProxySettingsForRefresh);
  }
  return std::make_shared<structs::ProxySettings>(*data);
}

Result<std::string> gatewayImpl::ProxyConnectionURL(const Ctx& ctx, std::string_view workspaceID,
                                                    const structs::ProxySettings& settings) {
  proxynmapi::GetProxyConnectionURLParams params{
      .Country = settings.Country,
      .Region = settings.Region,
      .City = settings.City,
      .Protocol = settings.Protocol,
      .SessionType = settings.SessionType,
      .IpTtl = settings.IpTtl,
      .Count = 1,  // one URL is asked for
      .ConnectionType = settings.ConnectionType,
      .Isp = settings.Isp,
  };
  CallCtx call(ctx);
  auto reply =
      proxynmClient->GetProxyConnectionURLWithResponse(call, params, {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("failed to get proxy connection url: %v", reply.error());
    return Fail(ErrGenerateRefreshedProxyURL);
  }
  if (reply->StatusCode() != 200) {
    Error err = ErrorFromResponseBody(reply->StatusCode(), reply->Body);
    log::Log().Errorf("proxy connection url returned %d http status: %v", reply->StatusCode(), err);
    return Fail(Errorf("%w: %w", ErrGenerateRefreshedProxyURL, err));
  }
  const auto* data = DataOf(RecordOf(*reply));
  if (!data || data->ConnectionUrls.empty()) {
    log::Log().Error("got empty proxy connection url response");
    return Fail(ErrGenerateRefreshedProxyURL);
  }
  return data->ConnectionUrls.front();
}

Result<int64_t> gatewayImpl::ProxyTrafficRemaining(const Ctx& ctx, std::string_view workspaceID) {
  CallCtx call(ctx);
  auto reply = proxynmClient->GetProxyUserWithResponse(call, {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("failed to get proxy user traffic: %v", reply.error());
    return Fail(ErrGetProxyTraffic);
  }
  if (reply->StatusCode() != 200) {
    log::Log().Errorf("proxy user traffic returned %d http status", reply->StatusCode());
    return Fail(ErrGetProxyTraffic);
  }
  const auto* data = DataOf(RecordOf(*reply));
  if (!data) {
    log::Log().Error("got empty proxy user traffic response");
    return Fail(ErrGetProxyTraffic);
  }
  return data->Traffic;
}

}  // namespace tessaro::launcher::gateway
