// The proxy factory: turns a profile's proxy settings into the adapter's
// proxy record, loads the real proxy of a proxy-list address, asks the proxy
// network for a static ISP proxy's launch credentials, and checks that a
// proxy works.
//
//   auto factory = proxy::New(gateway);
//   auto p = factory->Create(" SOCKS ", "10.0.0.1", 0, "u", "pw", false);  // "socks5" on 1080
//   auto ip = factory->CheckConnection(ctx, workspaceID, *p, /*leakCheck=*/true);
//
// The factory keeps no state between calls: one object serves every thread.
// Failures are error values of the launcher's model, logged at error level
// where the operation says so; nothing is retried. No log line holds a proxy
// password, nor the user info or the query of a proxy-list address.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser_adapter/pkg/adapter/records.h"
#include "common/ctx.h"
#include "common/error.h"
#include "openapi/gen/responses_PROXY/ip.h"

namespace tessaro::launcher::gateway {
class Gateway;
}  // namespace tessaro::launcher::gateway

namespace tessaro::launcher::proxy {

using IpResponseData = gen::responses_PROXY::IpResponseData;

// The default ports of the three proxy types.
inline constexpr int64_t kDefaultHTTPPort = 80;
inline constexpr int64_t kDefaultHTTPSPort = 443;
inline constexpr int64_t kDefaultSOCKS5Port = 1080;

// The limits of a proxy-list fetch: the whole exchange, the reply body and
// the redirects followed (only to http and https).
inline constexpr std::chrono::seconds kListTimeout{30};
inline constexpr uint64_t kListMaxBodyBytes = 64 * 1024;
inline constexpr int kListMaxRedirects = 5;

class Proxy {
 public:
  virtual ~Proxy() = default;

  // The machine's own public address (DirectConnectionIP), always asked
  // first; without a proxy that is the answer. With one, the address seen
  // through it (ProxyIP), refused with ErrProxyIPEqualsLocal when leakCheck
  // is on and both addresses are the same text. A failed direct lookup is
  // ErrDirectConnectionIPData and nothing goes through the proxy; a failed
  // lookup through the proxy is the gateway's error as it is (a plain
  // connection failure matches ErrProxyConnectionIPData).
  virtual Result<IpResponseData> CheckConnection(const Ctx& ctx, std::string_view workspaceID,
                                                 const std::optional<adapter::Proxy>& proxy, bool leakCheck) = 0;

  // The adapter record of a proxy. The type is trimmed and lowered, "socks"
  // meaning "socks5"; the host is taken as it is and must not be empty
  // (ErrInvalidProxyHost, checked first). "http", "https" and "socks5" take
  // the port when above 0, else their default; "url" loads the proxy from
  // the address in host (the other arguments unused); any other type is
  // ErrInvalidProxyType. A port above 65535 is refused (ErrBadRequest).
  virtual Result<adapter::Proxy> Create(std::string_view type, std::string_view host, int64_t port,
                                        std::string_view username, std::string_view password, bool saveTraffic) = 0;

  // The ISP proxy ispIPID for one launch: the proxy network's credentials
  // (the gateway's error as it is; none: ErrExtData), their port trimmed and
  // read as a decimal number (else ErrExtData), then Create of them.
  virtual Result<adapter::Proxy> CreateISP(const Ctx& ctx, std::string_view workspaceID, std::string_view ispIPID,
                                           bool saveTraffic) = 0;
};

// Trimmed; "socks" in any letter case becomes "socks5", anything else is
// lowered.
std::string normalizeISPProxyType(std::string_view type);

struct Options {
  // The limit of a whole proxy-list fetch.
  std::chrono::milliseconds listTimeout = kListTimeout;
};

// The factory over the cloud gateway. A proxy-list address is fetched only
// when it is http or https (anything else is ErrLoadProxyFromURL before any
// request), with a plain GET without headers of its own, under
// options.listTimeout, with a body of at most kListMaxBodyBytes and at most
// kListMaxRedirects redirects to http or https; the reply's status is not
// looked at. The list record must name the type "http" or "socks5" exactly
// (ErrProxyURLInvalidType) and a port from 1 to 65535, with no default
// (ErrProxyURLInvalidPort); every other failure is ErrLoadProxyFromURL.
std::shared_ptr<Proxy> New(std::shared_ptr<gateway::Gateway> gateway, Options options = {});

}  // namespace tessaro::launcher::proxy
