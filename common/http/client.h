// The HTTP client under every cloud call: one interface, HttpRequestDoer,
// and its libcurl implementation made by NewHttpClient.
//
//   auto doer = NewHttpClient({.timeout = 30s});
//   Request req{.method = "GET", .url = base + "/api/v1/x",
//               .headers = {{"Authorization", "Bearer " + token}},
//               .body = R"({"a":1})"};
//   Result<Response> resp = (*doer)->Do(ctx, req);
//
// A request carries exactly the headers it holds (the transport adds only
// Host and the body's framing), a body on any method, and ends when its Ctx
// ends. A POST or PATCH is sent at most once per call: when a reused
// connection dies before any reply byte, the call fails (kReceive) rather
// than send it again. Nothing is logged, so bodies and secret headers never
// reach a log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::common::http {

// Header fields in order; a name may repeat.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value under name (ASCII case-insensitive), or null.
const std::string* FindHeader(const Headers& headers, std::string_view name);
// Every value under name, in order.
std::vector<std::string> HeaderValues(const Headers& headers, std::string_view name);

// A request body produced piece by piece (uploads of files or streams).
struct BodySource {
  // Known length: sent with Content-Length. Unknown: chunked.
  std::optional<uint64_t> size{};
  // Fills the front of buf and returns how many bytes it wrote; 0 ends the body.
  std::function<Result<size_t>(std::span<char> buf)> read{};
  // Starts the body again from its first byte; needed only when the body must
  // be sent twice (a followed 307/308). Empty: the body cannot be resent.
  std::function<Result<void>()> rewind{};
};

// A body source over caller-owned bytes, which must outlive the call (no copy).
BodySource BodyFromView(std::string_view bytes);

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  // A body on any method, sent with Content-Length. POST, PUT and PATCH
  // always send a length (0 without a body); other methods only for a body
  // that is not empty.
  std::optional<std::string> body{};
  // Used in place of body when body is unset.
  std::optional<BodySource> bodySource{};
};

struct Response {
  int status = 0;
  // The status code and reason phrase as the server sent them ("200 OK").
  std::string statusText{};
  // "HTTP/1.1".
  std::string proto{};
  // Header fields of the final reply, in order.
  Headers headers{};
  // The whole body; empty when the body went to a sink.
  std::string body{};

  const std::string* Header(std::string_view name) const { return FindHeader(headers, name); }
  // The first value under name, or "".
  std::string HeaderValue(std::string_view name) const;
};

struct Progress {
  uint64_t downloaded = 0;
  uint64_t downloadTotal = 0;  // 0 when unknown
  uint64_t uploaded = 0;
  uint64_t uploadTotal = 0;  // 0 when unknown
};

// Where DoStream puts the reply body. An error from any function ends the
// transfer and is returned, wrapped, by DoStream.
struct ResponseSink {
  // Status and headers, once, before the first body byte (also for an empty body).
  std::function<Result<void>(const Response& head)> onHead{};
  // The body, chunk by chunk. Required.
  std::function<Result<void>(std::string_view chunk)> write{};
  // Called as bytes move; may be empty.
  std::function<void(const Progress&)> onProgress{};
};

class HttpRequestDoer {
 public:
  virtual ~HttpRequestDoer() = default;
  // Sends the request and reads the whole reply. A reply of any status is a
  // success; an error means no complete reply (see TransportError).
  virtual Result<Response> Do(const Ctx& ctx, const Request& req) = 0;
  // As Do, with the body handed to sink (the returned body stays empty).
  virtual Result<Response> DoStream(const Ctx& ctx, const Request& req, const ResponseSink& sink) = 0;
};

enum class ProxyMode {
  kNone,         // connect directly, whatever the environment says
  kUrl,          // through ClientOptions::proxyUrl
  kEnvironment,  // as http_proxy, https_proxy and no_proxy say
};

struct ClientOptions {
  // Limit on the whole exchange, body included; zero: none.
  std::chrono::milliseconds timeout{0};
  // Limit on setting up a connection (TCP, proxy and TLS handshake).
  std::chrono::milliseconds connectTimeout{30000};
  // Ends a transfer when no byte has moved either way for this long (the wait
  // for the first reply byte counts too); zero: never.
  std::chrono::milliseconds stallTimeout{0};

  ProxyMode proxyMode = ProxyMode::kNone;
  // http://, https://, socks5:// or socks5h://, with optional percent-encoded
  // user info (see ProxyURL). Through SOCKS5 the proxy resolves host names.
  std::string proxyUrl{};

  // PEM certificates trusted in addition to the system store.
  std::string extraCaPem{};

  // Redirects are returned as replies unless this is set; when set, only to
  // http and https, at most maxRedirects hops.
  bool followRedirects = false;
  int maxRedirects = 10;

  // Refuse reply bodies longer than this; zero: no cap.
  uint64_t maxBodyBytes = 0;

  // Idle transfer handles (each with its open connections) kept for reuse.
  size_t maxIdleHandles = 16;
};

// Errors of a request refused before anything is sent.
extern const Error ErrInvalidRequest;  // "invalid request"
extern const Error ErrInvalidHeader;   // "invalid header"

// Why a transfer failed after it started.
enum class TransportKind {
  kCanceled,        // the Ctx was cancelled (wraps Canceled)
  kDeadline,        // the Ctx's deadline passed (wraps DeadlineExceeded)
  kTimeout,         // ClientOptions::timeout passed
  kConnectTimeout,  // ClientOptions::connectTimeout passed
  kStalled,         // ClientOptions::stallTimeout passed without a byte moving
  kResolve,         // the host name does not resolve
  kConnect,         // no connection to the host or the proxy
  kProxy,           // the proxy refused or failed the request
  kTlsHandshake,    // the TLS handshake failed or timed out (text holds "TLS handshake")
  kTlsCertificate,  // the peer's certificate was not trusted or did not match
  kSend,            // sending failed
  kReceive,         // the reply was cut short or malformed
  kTooManyRedirects,
  kBodyTooLarge,  // the reply body exceeds ClientOptions::maxBodyBytes
  kBodySource,    // the request's BodySource failed (wraps its error)
  kSink,          // the ResponseSink failed (wraps its error)
  kOther,
};

// The error of a transfer that failed. Its text names the method and the URL
// without user info, query or fragment, then the cause:
// `Get "https://host/path": context deadline exceeded`.
class TransportError final : public ErrorBase {
 public:
  // timedOut marks a failure of another kind that a limit caused (a TLS
  // handshake that did not finish in time).
  TransportError(TransportKind kind, std::string method, std::string url, std::string detail, Error cause = {},
                 bool timedOut = false);
  std::string Text() const override;
  std::span<const Error> Causes() const noexcept override;
  std::string TypeName() const override { return "*url.Error"; }

  TransportKind Kind() const { return kind_; }
  // True for every limit that ran out: the Ctx's deadline, the client's timeout,
  // the connect limit (also inside a TLS handshake) and the stall limit.
  bool Timeout() const { return timedOut_; }
  const std::string& Detail() const { return detail_; }

 private:
  TransportKind kind_;
  std::string method_, url_, detail_;
  std::vector<Error> cause_;
  bool timedOut_;
};

// The TransportError in err's chain, or null.
inline std::shared_ptr<const TransportError> AsTransportError(const Error& err) { return As<TransportError>(err); }

// A new libcurl client. Fails on options that cannot work (an unknown proxy
// scheme, CA text without a certificate).
Result<std::shared_ptr<HttpRequestDoer>> NewHttpClient(const ClientOptions& options = {});

// "scheme://user:password@host:port" with user and password percent-encoded
// (an IPv6 host gets brackets). Empty user leaves the user info out.
std::string ProxyURL(std::string_view scheme, std::string_view host, uint16_t port, std::string_view user = {},
                     std::string_view password = {});

// url without user info, query and fragment: the form that errors show.
std::string RedactURL(std::string_view url);

}  // namespace tessaro::common::http
