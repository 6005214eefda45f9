/*
 * Turns proxy settings into adapter::Proxy values and checks which IP traffic leaves from,
 * directly and through a proxy. Create is the common route: it normalizes the type, then either
 * builds the value from its arguments or hands the host to getFromURL, which downloads a JSON
 * record describing the proxy. CreateISP obtains credentials from the gateway and feeds them to
 * Create. CheckConnection stands apart and relies on the gateway alone. New builds the HTTP client
 * for downloads once, and a failure to build it surfaces only when a proxy of type "url" is
 * requested.
 */
#include "launcher/internal/browser/proxy/proxy.h"

#include <boost/url.hpp>
#include <utility>

#include "common/format.h"
#include "common/http/client.h"
#include "common/json/record.h"
#include "common/strings.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_proxyNM/isp.h"

namespace tessaro::launcher::proxy {
namespace {

namespace http = common::http;

// What a proxy-list address answers, read by the general rules: keys in any
// letter case, unknown keys ignored, missing keys left empty.
struct URLProxyResponse {
  std::string Type;
  std::string Host;
  std::string Password;
  int64_t Port = 0;
  std::string Username;
  bool SaveTraffic = false;

  static const json::Table& JsonTable() {
    using R = URLProxyResponse;
    // A function-local static, so the table is built on the first call and the returned reference
    // stays valid for later ones.
    static const json::Table t = json::Table::Of<R>("URLProxyResponse",
                                                    {
                                                        {"type", &R::Type, json::Optional},
                                                        {"host", &R::Host, json::Optional},
                                                        {"password", &R::Password, json::Optional},
                                                        {"port", &R::Port, json::Optional},
                                                        {"username", &R::Username, json::Optional},
                                                        {"save_traffic", &R::SaveTraffic, json::Optional},
                                                    },
                                                    {.policy = json::Policy::Plain});
    return t;
  }
};

// Upper bound for ports in both Create and getFromURL, checked while the number is still an
// int64_t, before it is narrowed to int.
constexpr int64_t kMaxPort = 65535;

// Only http and https addresses are fetched.
Error CheckListAddress(std::string_view address) {
  // The absolute-URI grammar demands a scheme and has no fragment, so "host/list" and an address
  // ending in "#part" both fail here, before the scheme is compared.
  auto url = boost::urls::parse_absolute_uri(address);
  if (!url) return Errorf("unsupported proxy list address: %s", url.error().message());
  auto scheme = url->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) {
    return Errorf("unsupported protocol scheme %q", url->scheme());
  }
  return {};
}

class proxyImpl final : public Proxy {
 public:
  proxyImpl(std::shared_ptr<gateway::Gateway> gw, Result<std::shared_ptr<http::HttpRequestDoer>> listDoer)
      : gateway_(std::move(gw)), listDoer_(std::move(listDoer)) {}

  Result<IpResponseData> CheckConnection(const Ctx& ctx, std::string_view workspaceID,
                                         const std::optional<adapter::Proxy>& proxy, bool leakCheck) override;
  Result<adapter::Proxy> Create(std::string_view type, std::string_view host, int64_t port, std::string_view username,
                                std::string_view password, bool saveTraffic) override;
  Result<adapter::Proxy> CreateISP(const Ctx& ctx, std::string_view workspaceID, std::string_view ispIPID,
                                   bool saveTraffic) override;

 private:
  Result<adapter::Proxy> getFromURL(std::string_view address);

  std::shared_ptr<gateway::Gateway> gateway_;
  // The client of proxy-list fetches, or why it could not be made.
  Result<std::shared_ptr<http::HttpRequestDoer>> listDoer_;
};

Result<IpResponseData> proxyImpl::CheckConnection(const Ctx& ctx, std::string_view workspaceID,
                                                  const std::optional<adapter::Proxy>& proxy, bool leakCheck) {
  // The direct lookup runs first in every case: it is the answer when there is no proxy and the
  // reference for the leak check. If it fails, the whole check ends, even when leakCheck is false.
  auto direct = gateway_->DirectConnectionIP(ctx, workspaceID);
  if (!direct || !*direct) {
    // A lookup that answers neither a record nor an error failed too.
    Error cause = direct ? NewError("no ip record") : direct.error();
    log::Log().Errorf("%s: %v", ErrDirectConnectionIPData.Text(), cause);
    return Fail(ErrDirectConnectionIPData);
  }
  // With no proxy there is nothing to compare, so leakCheck has no effect on this path.
  if (!proxy) return **direct;

  auto through = gateway_->ProxyIP(ctx, workspaceID, *proxy);
  if (!through) {
    log::Log().Errorf("proxy ip lookup failed: %v", through.error());
    return Fail(through.error());
  }
  // Success without a record is turned into an error here, since the lines below dereference it.
  // Wrapping with %w keeps ErrProxyConnectionIPData recognizable to callers, while an error from
  // the gateway itself is passed on unchanged.
  if (!*through) {
    Error err = Errorf("%w: no ip record", ErrProxyConnectionIPData);
    log::Log().Errorf("proxy ip lookup failed: %v", err);
    return Fail(err);
  }
  // Equal addresses mean the proxy did not change the visible IP. Without leakCheck the same
  // result counts as success.
  if (leakCheck && (*through)->Ip == (*direct)->Ip) return Fail(ErrProxyIPEqualsLocal);
  return **through;
}

Result<adapter::Proxy> proxyImpl::Create(std::string_view type, std::string_view host, int64_t port,
                                         std::string_view username, std::string_view password, bool saveTraffic) {
  const std::string kind = normalizeISPProxyType(type);
  if (host.empty()) return Fail(ErrInvalidProxyHost);
  // For this type the host argument is the address of the list. The other arguments are not passed
  // on; port, credentials and the traffic flag come from the downloaded record.
  if (kind == "url") return getFromURL(host);

  int64_t fallback = 0;
  if (kind == "http") {
    fallback = kDefaultHTTPPort;
  } else if (kind == "https") {
    fallback = kDefaultHTTPSPort;
  } else if (kind == "socks5") {
    fallback = kDefaultSOCKS5Port;
  } else {
    return Fail(ErrInvalidProxyType);
  }
  // The adapter holds an int; a larger number would arrive as another port.
  if (port > kMaxPort) return Fail(Errorf("%w: proxy port %d is out of range", ErrBadRequest, port));
  // A zero or negative port selects the default of the type: "socks5" with port 0 gets
  // kDefaultSOCKS5Port, while 1080 is kept as given.
  return adapter::Proxy{.Type = kind,
                        .Host = std::string(host),
                        .Port = static_cast<int>(port > 0 ? port : fallback),
                        .Username = std::string(username),
                        .Password = std::string(password),
                        .SaveTraffic = saveTraffic};
}

Result<adapter::Proxy> proxyImpl::CreateISP(const Ctx& ctx, std::string_view workspaceID, std::string_view ispIPID,
                                            bool saveTraffic) {
  auto creds = gateway_->IspLaunchCredentials(ctx, workspaceID, "", ispIPID);
  if (!creds) return Fail(creds.error());
  if (!*creds) return Fail(Errorf("%w: empty isp proxy credentials", ErrExtData));
  const auto& c = **creds;
  // The gateway delivers the port as text, so " 8080 " becomes 8080 and an empty string is an
  // error. A parsed 0 still passes and lets Create choose the default.
  auto port = common::Atoi(common::TrimSpace(c.Port));
  if (!port) return Fail(Errorf("%w: isp proxy port is not a number", ErrExtData));
  return Create(c.Protocol, c.Host, *port, c.Username, c.Password, saveTraffic);
}

Result<adapter::Proxy> proxyImpl::getFromURL(std::string_view address) {
  // The address may carry credentials in its user info or query.
  const std::string shown = http::RedactURL(address);

  Error refused = CheckListAddress(address);
  // A client that could not be made must be caught here, because the request below dereferences
  // listDoer_ unconditionally.
  if (!refused && !listDoer_) refused = listDoer_.error();
  if (refused) {
    log::Log().Errorf("couldn't get proxy data from url %s: %v", shown, refused);
    return Fail(ErrLoadProxyFromURL);
  }
  // The head tells a reply that broke off from one that never came.
  bool replied = false;
  std::string body;
  // Both callbacks capture locals by reference, so the sink must not be used after this function
  // returns.
  http::ResponseSink sink{
      .onHead = [&](const http::Response&) -> Result<void> {
        replied = true;
        return {};
      },
      .write = [&](std::string_view chunk) -> Result<void> {
        body.append(chunk);
        return {};
      },
  };
  // Create receives no context, so a caller cannot cancel this download; the client's own timeout,
  // set in New, has to bound it.
  auto reply = (*listDoer_)->DoStream(Background(), http::Request{.method = "GET", .url = std::string(address)}, sink);
  if (!reply) {
    if (replied) {
      log::Log().Errorf("couldn't read proxy data from body %s", reply.error());
    } else {
      log::Log().Errorf("couldn't get proxy data from url %s: %v", shown, reply.error());
    }
    return Fail(ErrLoadProxyFromURL);
  }

  URLProxyResponse record;
  if (Error err = json::Unmarshal(body, record)) {
    log::Log().Errorf("couldn't parse proxy data from url %s: %v", shown, err);
    return Fail(ErrLoadProxyFromURL);
  }
  // The match is exact, without the normalization Create applies: "HTTP", "socks" and "https" are
  // refused, as is a missing type, which stays empty. Refusing "url" also keeps one list from
  // leading to another.
  if (record.Type != "http" && record.Type != "socks5") {
    log::Log().Errorf("proxy data from url %s got wrong type %s", shown, record.Type);
    return Fail(ErrProxyURLInvalidType);
  }
  // No default port applies here: a record without a port keeps 0 and is refused.
  if (record.Port <= 0 || record.Port > kMaxPort) {
    log::Log().Errorf("proxy data from url %s got wrong port %d", shown, record.Port);
    return Fail(ErrProxyURLInvalidPort);
  }
  return adapter::Proxy{.Type = record.Type,
                        .Host = record.Host,
                        .Port = static_cast<int>(record.Port),
                        .Username = record.Username,
                        .Password = record.Password,
                        .SaveTraffic = record.SaveTraffic};
}

}  // namespace

// Trims and lowercases the type and maps the alias "socks" to "socks5", so " SOCKS " gives
// "socks5" and " HTTP " gives "http". Unknown types are not rejected here; they come back
// lowercased, and Create refuses them.
std::string normalizeISPProxyType(std::string_view type) {
  std::string_view trimmed = common::TrimSpace(type);
  if (common::EqualFoldAscii(trimmed, "socks")) return "socks5";
  return common::ToLowerAscii(trimmed);
}

std::shared_ptr<Proxy> New(std::shared_ptr<gateway::Gateway> gateway, Options options) {
  // The result is stored unchecked, so New still returns a usable object if the client cannot be
  // made: other proxy types and CheckConnection do not need it.
  auto doer = http::NewHttpClient({.timeout = options.listTimeout,
                                   .proxyMode = http::ProxyMode::kEnvironment,
                                   .followRedirects = true,
                                   .maxRedirects = kListMaxRedirects,
                                   .maxBodyBytes = kListMaxBodyBytes});
  return std::make_shared<proxyImpl>(std::move(gateway), std::move(doer));
}

}  // namespace tessaro::launcher::proxy
