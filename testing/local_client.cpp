/*
 * Blocking HTTP/1.1 and WebSocket clients for tests, built on asynchronous Asio and Beast
 * operations so that network steps can have a deadline. Connect opens the socket, adds TLS if
 * asked and stores the stream in a variant. Later calls pick the stream with Visit, start an
 * operation and run the client's own io_context until it completes or time runs out. A timeout
 * closes the socket, so the client can't be used for further traffic after one. Connect has to
 * come first, because a default-constructed client has no Impl.
 */
#include "testing/local_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>
#include <variant>

#include "common/format.h"

namespace tessaro::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Runs the operations started on ioc until they end or timeout passes; on
// timeout the socket is closed so they end with an error.
Error RunFor(asio::io_context& ioc, tcp::socket& socket, std::chrono::milliseconds timeout, bool& done) {
  // An io_context that ran out of work stays stopped, and the next run would return at once
  // without this restart.
  ioc.restart();
  ioc.run_for(timeout);
  if (!done) {
    beast::error_code ec;
    socket.close(ec);
    // Closing the socket only queues the aborted handler. It has to run here, because it writes to
    // locals of the caller by reference and would otherwise write to them after they are gone.
    ioc.restart();
    ioc.run();
    return NewError("timed out");
  }
  return {};
}

// Starts one operation (start gets its completion handler) and runs it
// with the deadline; the operation's own failure becomes the error.
template <class Start>
Error Await(asio::io_context& ioc, tcp::socket& socket, std::chrono::milliseconds timeout, Start&& start) {
  beast::error_code ec;
  bool done = false;
  // The trailing pack lets one handler serve operations that complete with an error alone, such as
  // a connect, and those that also pass a byte count. Capturing by reference works because RunFor
  // does not return before the handler has run.
  start([&](beast::error_code e, auto&&...) {
    ec = e;
    done = true;
  });
  // The timeout is checked first, so the caller reads "timed out" and not the abort error that
  // closing the socket leaves in ec.
  if (Error err = RunFor(ioc, socket, timeout, done)) return err;
  if (ec) return NewError(ec.message());
  return {};
}

// Trusts only the CA in caPem; the system's roots are not loaded. This sets up the check of the
// chain, and Handshake adds the check of the name.
Result<std::shared_ptr<asio::ssl::context>> ClientTls(const ClientOptions& o) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  beast::error_code ec;
  ctx->add_certificate_authority(asio::buffer(o.caPem), ec);
  if (ec) return Fail(Errorf("trust CA: %s", ec.message()));
  ctx->set_verify_mode(asio::ssl::verify_peer);
  return ctx;
}

Result<void> ConnectSocket(asio::io_context& ioc, tcp::socket& socket, uint16_t port, const ClientOptions& o) {
  beast::error_code ec;
  auto addr = asio::ip::make_address(o.host, ec);
  if (ec) return Fail(Errorf("address %s: %s", o.host, ec.message()));
  // The socket is opened by hand because the buffer size and the local address need an open socket
  // and have to be set before connecting. A receive buffer set later could no longer shape the
  // window scale agreed in the TCP handshake. Each step is skipped once ec is set, so the first
  // error is the one reported.
  socket.open(addr.is_v6() ? tcp::v6() : tcp::v4(), ec);
  if (!ec && o.receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(o.receiveBuffer), ec);
  if (!ec && !o.localAddress.empty()) {
    auto local = asio::ip::make_address(o.localAddress, ec);
    // Port 0 lets the system choose the local port. The local address must be of the same family
    // as the host.
    if (!ec) socket.bind(tcp::endpoint(local, 0), ec);
  }
  if (ec) return Fail(Errorf("socket: %s", ec.message()));
  if (Error err = Await(ioc, socket, o.timeout, [&](auto h) { socket.async_connect(tcp::endpoint(addr, port), h); })) {
    return Fail(Errorf("connect: %v", err));
  }
  return {};
}

template <class Stream>
Result<void> Handshake(asio::io_context& ioc, Stream& stream, const ClientOptions& o) {
  SSL_set_tlsext_host_name(stream.native_handle(), o.serverName.c_str());
  stream.set_verify_callback(
      asio::ssl::host_name_verification(o.host == "127.0.0.1" || o.host == "::1" ? o.host : o.serverName));
  if (Error err = Await(ioc, stream.next_layer(), o.timeout,
                        [&](auto h) { stream.async_handshake(asio::ssl::stream_base::client, h); })) {
    return Fail(Errorf("TLS handshake: %v", err));
  }
  return {};
}

using PlainStream = tcp::socket;
using TlsStream = asio::ssl::stream<tcp::socket>;

// Gives the TCP socket under either kind of stream, which is what RunFor closes on a timeout.
tcp::socket& Lowest(PlainStream& s) { return s; }
tcp::socket& Lowest(TlsStream& s) { return s.next_layer(); }

}  // namespace

// Ignores case and returns the first match. An absent field and an empty one both give "", and
// HasHeader tells them apart.
std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return v;
  }
  return "";
}

bool HttpReply::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (beast::iequals(h.first, name)) return true;
  }
  return false;
}

// Lives on the heap so that moving the client leaves ioc where it is, since the socket refers to
// it. ioc is declared first and so destroyed last, after the stream that uses it.
struct HttpClient::Impl {
  asio::io_context ioc;
  std::shared_ptr<asio::ssl::context> tls;
  // Holds monostate until Connect has stored a stream; Visit throws std::bad_variant_access in
  // that state.
  std::variant<std::monostate, PlainStream, TlsStream> stream;
  // Kept between replies: a read may take in bytes of the next reply, and these must be there for
  // the next ReadReply.
  beast::flat_buffer buffer;
  ClientOptions options;
  std::string hostHeader;

  // f is compiled for both stream types and must return the same type for each.
  template <class F>
  auto Visit(F&& f) {
    if (auto* p = std::get_if<PlainStream>(&stream)) return f(*p);
    return f(std::get<TlsStream>(stream));
  }
};

// Defaulted here and not in the class, because destroying the Impl needs its complete type.
HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpClient> HttpClient::Connect(uint16_t port, const ClientOptions& options) {
  HttpClient c;
  c.impl_ = std::make_unique<Impl>();
  Impl& im = *c.impl_;
  im.options = options;
  // An IPv6 host needs brackets to keep its colons apart from the port: "::1" with port 8080
  // becomes "[::1]:8080".
  im.hostHeader =
      Sprintf("%s:%d", options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host, port);
  // Declared after c, so on an early return the socket is destroyed before the io_context it
  // belongs to.
  tcp::socket socket(im.ioc);
  if (auto r = ConnectSocket(im.ioc, socket, port, options); !r) return Fail(r.error());
  if (options.tls) {
    auto tls = ClientTls(options);
    if (!tls) return Fail(tls.error());
    im.tls = *tls;
    auto& s = im.stream.emplace<TlsStream>(std::move(socket), *im.tls);
    if (auto r = Handshake(im.ioc, s, options); !r) return Fail(r.error());
  } else {
    im.stream.emplace<PlainStream>(std::move(socket));
  }
  return c;
}

Result<HttpReply> HttpClient::Do(std::string_view method, std::string_view target,
                                 const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  Impl& im = *impl_;
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  // Sends the method exactly as given, so a method that Beast has no verb for still goes out under
  // its own name.
  req.method_string(method);
  bool hasHost = false;
  for (const auto& [k, v] : headers) {
    // insert adds where set would replace, so a name listed twice is sent twice.
    req.insert(k, v);
    if (beast::iequals(k, "Host")) hasHost = true;
  }
  if (!hasHost) req.set(http::field::host, im.hostHeader);
  req.body() = std::move(body);
  // Works out the Content-Length from the body, so it must come after the body is set. Framing
  // that is wrong on purpose has to be sent with WriteRaw.
  req.prepare_payload();
  return im.Visit([&](auto& stream) -> Result<HttpReply> {
    if (Error err =
            Await(im.ioc, Lowest(stream), im.options.timeout, [&](auto h) { http::async_write(stream, req, h); })) {
      return Fail(Errorf("write: %v", err));
    }
    return ReadReply(method);
  });
}

// Reads one reply. Do ends with it, and after WriteRaw the caller calls it directly, passing the
// method that was sent.
Result<HttpReply> HttpClient::ReadReply(std::string_view method) {
  Impl& im = *impl_;
  return im.Visit([&](auto& stream) -> Result<HttpReply> {
    http::response_parser<http::string_body> parser;
    // Lifts Beast's default limit on the body size, which would make large replies fail.
    parser.body_limit(boost::none);
    // A reply to HEAD may announce a Content-Length but has no body. Without the skip, the parser
    // would wait for those bytes until the timeout.
    if (method == "HEAD") parser.skip(true);
    if (Error err = Await(im.ioc, Lowest(stream), im.options.timeout,
                          [&](auto h) { http::async_read(stream, im.buffer, parser, h); })) {
      return Fail(Errorf("read: %v", err));
    }
    HttpReply reply;
    auto& res = parser.get();
    reply.status = static_cast<int>(res.result_int());
    for (const auto& f : res) reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    reply.body = std::move(res.body());
    reply.keepAlive = res.keep_alive();
    return reply;
  });
}

// Sends the bytes unchanged and reads nothing, which allows malformed or partial requests. The
// bytes are not copied, but the call blocks until the write has ended, so the caller's view stays
// valid.
Result<void> HttpClient::WriteRaw(std::string_view bytes) {
  Impl& im = *impl_;
  return im.Visit([&](auto& stream) -> Result<void> {
    if (Error err = Await(im.ioc, Lowest(stream), im.options.timeout,
                          [&](auto h) { asio::async_write(stream, asio::buffer(bytes), h); })) {
      return Fail(err);
    }
    return {};
  });
}

// Succeeds once the peer ends the connection, cleanly or by a reset, and throws away what arrives
// before that. The timeout covers the whole wait, so a peer that keeps sending does not extend it.
Result<void> HttpClient::WaitClosed() {
  Impl& im = *impl_;
  return im.Visit([&](auto& stream) -> Result<void> {
    beast::error_code ec;
    bool done = false;
    char byte;
    // Reads until an error: end of stream or reset.
    std::function<void()> next = [&] {
      stream.async_read_some(asio::buffer(&byte, 1), [&](beast::error_code e, size_t) {
        if (e) {
          ec = e;
          done = true;
          return;
        }
        next();
      });
    };
    next();
    if (Error err = RunFor(im.ioc, Lowest(stream), im.options.timeout, done)) return Fail(err);
    return {};
  });
}

// Uses a fresh connection for the one request and drops it on return, so keep-alive can't be
// tested with it.
Result<HttpReply> HttpDo(uint16_t port, std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers, const ClientOptions& options,
                         std::string body) {
  auto client = HttpClient::Connect(port, options);
  if (!client) return Fail(client.error());
  return client->Do(method, target, headers, std::move(body));
}

// Built like HttpClient::Impl, with the same need for a fixed address and for ioc to be destroyed
// last.
struct WsClient::Impl {
  asio::io_context ioc;
  std::shared_ptr<asio::ssl::context> tls;
  std::variant<std::monostate, websocket::stream<PlainStream>, websocket::stream<TlsStream>> ws;
  beast::flat_buffer buffer;
  ClientOptions options;

  template <class F>
  auto Visit(F&& f) {
    if (auto* p = std::get_if<websocket::stream<PlainStream>>(&ws)) return f(*p);
    return f(std::get<websocket::stream<TlsStream>>(ws));
  }
};

WsClient::WsClient() = default;
WsClient::~WsClient() = default;
WsClient::WsClient(WsClient&&) noexcept = default;
WsClient& WsClient::operator=(WsClient&&) noexcept = default;

Result<WsClient> WsClient::Connect(uint16_t port, std::string_view path, std::string_view origin,
                                   const ClientOptions& options) {
  WsClient c;
  c.impl_ = std::make_unique<Impl>();
  Impl& im = *c.impl_;
  im.options = options;
  tcp::socket socket(im.ioc);
  if (auto r = ConnectSocket(im.ioc, socket, port, options); !r) return Fail(r.error());
  if (options.tls) {
    auto tls = ClientTls(options);
    if (!tls) return Fail(tls.error());
    im.tls = *tls;
    auto& ws = im.ws.emplace<websocket::stream<TlsStream>>(std::move(socket), *im.tls);
    // TLS has to be up before the WebSocket upgrade, which travels inside it. next_layer is the
    // TLS stream under the WebSocket one.
    if (auto r = Handshake(im.ioc, ws.next_layer(), options); !r) return Fail(r.error());
  } else {
    im.ws.emplace<websocket::stream<PlainStream>>(std::move(socket));
  }
  // A hostHeader in the options replaces the Host field without changing where the socket
  // connects.
  std::string host =
      !options.hostHeader.empty()
          ? options.hostHeader
          : Sprintf("%s:%d", options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host,
                    port);
  // The decorator is stored in the stream and outlives this call, so it keeps its own copy of the
  // origin and not the caller's view.
  std::string originText(origin);
  return im.Visit([&](auto& ws) -> Result<WsClient> {
    ws.set_option(websocket::stream_base::decorator([originText](websocket::request_type& req) {
      // An empty origin sends no Origin field at all, which is different from sending an empty
      // one.
      if (!originText.empty()) req.set(http::field::origin, originText);
    }));
    // When the server answers the upgrade with an ordinary HTTP response, its status ends up here
    // and goes into the error text.
    websocket::response_type res;
    if (Error err = Await(im.ioc, beast::get_lowest_layer(ws), im.options.timeout,
                          [&](auto h) { ws.async_handshake(res, host, path, h); })) {
      return Fail(Errorf("upgrade: status %d: %v", static_cast<int>(res.result_int()), err));
    }
    // c is captured by reference, so it would not be moved without being told to. The stream stays
    // valid because it lives in the heap Impl.
    return std::move(c);
  });
}

Result<std::string> WsClient::Read() { return Read(impl_->options.timeout); }

// Returns one whole message, joined from its frames, whether text or binary. A timeout closes the
// socket, so a test that expects silence can't go on to use this client afterwards.
Result<std::string> WsClient::Read(std::chrono::milliseconds timeout) {
  Impl& im = *impl_;
  return im.Visit([&](auto& ws) -> Result<std::string> {
    if (Error err = Await(im.ioc, beast::get_lowest_layer(ws), timeout, [&](auto h) { ws.async_read(im.buffer, h); })) {
      return Fail(err);
    }
    std::string text = beast::buffers_to_string(im.buffer.data());
    // async_read appends to the buffer, so without this the next Read would return this message
    // again in front of its own.
    im.buffer.consume(im.buffer.size());
    return text;
  });
}

Result<void> WsClient::Write(std::string_view text) {
  Impl& im = *impl_;
  return im.Visit([&](auto& ws) -> Result<void> {
    // Marks the message as text, whose content must be valid UTF-8 under the WebSocket protocol.
    ws.text(true);
    if (Error err = Await(im.ioc, beast::get_lowest_layer(ws), im.options.timeout,
                          [&](auto h) { ws.async_write(asio::buffer(text), h); })) {
      return Fail(err);
    }
    return {};
  });
}

// Sends the close frame and waits for the peer's, dropping messages that arrive in between. A peer
// that never answers leads to the timeout error. The code is cut to 16 bits, the size it has on
// the wire; 1000 is a normal close.
Result<void> WsClient::Close(int code) {
  Impl& im = *impl_;
  return im.Visit([&](auto& ws) -> Result<void> {
    if (Error err = Await(im.ioc, beast::get_lowest_layer(ws), im.options.timeout,
                          [&](auto h) { ws.async_close(websocket::close_reason(static_cast<uint16_t>(code)), h); })) {
      return Fail(err);
    }
    return {};
  });
}

}  // namespace tessaro::testing
