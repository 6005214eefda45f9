// One io_context thread runs a coroutine per connection. Every socket in use
// is registered, so Stop can close them all and let the coroutines unwind
// before the thread is joined. The handlers take the client's stream as a
// template parameter: a plain socket or a TLS stream over one.
#include "testing/forward_proxy/forward_proxy.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "common/format.h"
#include "common/json/value.h"
#include "common/strings.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/wait.h"

namespace tessaro::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;
using namespace asio::experimental::awaitable_operators;
using common::EqualFoldAscii;

// Asio reports errors as values here; nothing throws.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Http checks this limit before each read of at most 4096 bytes, so a head can overshoot it by one
// read before the connection is dropped without an answer.
constexpr size_t kMaxHead = 64 * 1024;

// "host:port" split at its last colon; an IPv6 host loses its brackets.
bool SplitHostPort(std::string_view hp, std::string& host, std::string& port) {
  // "[::1]:8080" gives "::1" and "8080", while "localhost:" and ":80" are refused. The port's
  // digits and range are left to Dial.
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == hp.size()) return false;
  host = std::string(hp.substr(0, colon));
  port = std::string(hp.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !host.empty();
}

// Fields stay in a vector in the order they came, repeats included, so that Http can send them on
// the same way.
struct HeadLine {
  std::string name, value;
};

// The request line's three words and the fields of a head ending in CRLF CRLF.
bool ParseHead(std::string_view head, std::string& method, std::string& target, std::string& version,
               std::vector<HeadLine>& fields) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  // The target is whatever lies between the first and the last space. A line with a single space
  // has both at the same place and is refused, as is one with none.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  method = std::string(line.substr(0, sp1));
  target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  version = std::string(line.substr(sp2 + 1));
  // The caller's head ends in CRLF CRLF, so both searches for a line end succeed; the empty line,
  // where end equals pos, finishes the loop.
  for (size_t pos = eol + 2; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    if (end == pos) break;
    std::string_view f = head.substr(pos, end - pos);
    size_t colon = f.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = f.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    fields.push_back({std::string(f.substr(0, colon)), std::string(value)});
    pos = end + 2;
  }
  return true;
}

// The first field of that name wins, whatever its case. An absent field gives nullopt, which keeps
// it apart from one with an empty value.
std::optional<std::string> FieldValue(const std::vector<HeadLine>& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (EqualFoldAscii(f.name, name)) return f.value;
  }
  return std::nullopt;
}

}  // namespace

// The io thread runs all connections and alone touches stopping and open, so these need no lock.
// The requests and clearText are also read by the callers' threads and are guarded by mu. Ports,
// certificate and TLS context are set in Start before the thread exists.
struct ForwardProxy::Impl {
  explicit Impl(ForwardProxyOptions o) : options(std::move(o)) {}

  const ForwardProxyOptions options;
  asio::io_context ioc;
  // Empty until Start. A filled acceptor is also the mark that Start has succeeded, and it stays
  // filled after Stop.
  std::optional<tcp::acceptor> acceptor, tlsAcceptor;
  std::optional<asio::ssl::context> tls;
  SelfSignedCert cert;
  std::thread thread;
  uint16_t port = 0, tlsPort = 0;
  bool stopping = false;        // io thread only
  std::set<tcp::socket*> open;  // io thread only

  mutable std::mutex mu;
  // Shared pointers let a handler keep its own record and mark it later, even when the vector has
  // grown or ClearRequests has emptied it meanwhile.
  std::vector<std::shared_ptr<ProxiedRequest>> requests;
  // What clients and upstreams sent, in order of arrival across all connections and with the
  // proxy's own TLS layer removed. The proxy's own replies are not in it.
  std::string clearText;

  // Keeps a socket in `open` while it lives.
  struct Tracked {
    Impl* m;
    tcp::socket* s;
    // The set holds a bare address: declare a Tracked after its socket, so that it is destroyed
    // first, and do not move the socket meanwhile.
    Tracked(Impl* impl, tcp::socket* sock) : m(impl), s(sock) { m->open.insert(s); }
    ~Tracked() { m->open.erase(s); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
  };

  std::shared_ptr<ProxiedRequest> Record(ProxiedRequest r) {
    auto rec = std::make_shared<ProxiedRequest>(std::move(r));
    std::lock_guard lock(mu);
    requests.push_back(rec);
    return rec;
  }
  void MarkRelayed(const std::shared_ptr<ProxiedRequest>& rec) {
    std::lock_guard lock(mu);
    rec->relayed = true;
  }
  void Saw(std::string_view bytes) {
    std::lock_guard lock(mu);
    clearText.append(bytes);
  }

  // The Proxy-Authorization value the credentials ask for.
  std::string WantedAuthorization() const {
    // Call this only when credentials are set, since the optional is read unchecked. User "u" with
    // password "p" gives "Basic dTpw".
    return "Basic " + json::Base64Encode(options.credentials->user + ":" + options.credentials->password);
  }

  asio::awaitable<void> Accept(tcp::acceptor& from, bool secure);
  asio::awaitable<void> Session(tcp::socket client);
  asio::awaitable<void> SecureSession(tcp::socket client);
  template <class Stream>
  asio::awaitable<void> Serve(Stream& client, bool secure);
  template <class Stream>
  asio::awaitable<void> Http(Stream& client, char first, bool secure);
  template <class Stream>
  asio::awaitable<void> Socks5(Stream& client, bool secure);

  // A connection to host:port when host is a loopback address or
  // "localhost"; no name is looked up. allowed is false for any other host.
  struct Dialed {
    bool allowed = false;
    std::optional<tcp::socket> socket;
  };
  asio::awaitable<Dialed> Dial(const std::string& host, const std::string& port);

  template <class From, class To>
  asio::awaitable<void> Pipe(From& from, To& to);
  template <class A, class B>
  asio::awaitable<void> Relay(A& a, B& b) {
    // Completes when both directions have ended. Pipe returns normally on errors too, so the end
    // of one direction does not cancel the other, and a client that has finished sending still
    // gets its answer.
    co_await (Pipe(a, b) && Pipe(b, a));
  }
  template <class Stream>
  static asio::awaitable<bool> Write(Stream& s, std::string_view bytes) {
    // async_write completes once all bytes are sent or an error occurs. The bytes are not copied,
    // so the caller must keep them alive until the await returns.
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes.data(), bytes.size()), kNoThrow);
    co_return !ec;
  }
};

// Runs one loop per listening port and starts each connection as a coroutine of its own, so a slow
// client does not hold up the next accept.
asio::awaitable<void> ForwardProxy::Impl::Accept(tcp::acceptor& from, bool secure) {
  for (;;) {
    auto [ec, sock] = co_await from.async_accept(kNoThrow);
    // Closing the acceptor in Stop makes the pending accept fail, which ends the loop here.
    if (ec) co_return;
    if (secure) {
      asio::co_spawn(ioc, SecureSession(std::move(sock)), asio::detached);
    } else {
      asio::co_spawn(ioc, Session(std::move(sock)), asio::detached);
    }
  }
}

asio::awaitable<void> ForwardProxy::Impl::Session(tcp::socket client) {
  // A session may first run after Stop has closed the sockets in open. Its own was not among them,
  // so it must end here, or Stop could wait for it in join.
  if (stopping) co_return;
  Tracked tracked(this, &client);
  co_await Serve(client, false);
}

asio::awaitable<void> ForwardProxy::Impl::SecureSession(tcp::socket client) {
  if (stopping) co_return;
  TlsStream stream(std::move(client), *tls);
  // The socket has been moved into the stream, so the one inside the stream is tracked. It is
  // registered before the handshake, so that Stop can also interrupt a client that never completes
  // it.
  Tracked tracked(this, &stream.next_layer());
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
  if (ec) co_return;
  co_await Serve(stream, true);
}

template <class Stream>
asio::awaitable<void> ForwardProxy::Impl::Serve(Stream& client, bool secure) {
  // The first byte tells the protocols apart: 5 is the SOCKS version, and anything else but a TLS
  // record on the plain port is taken as the start of an HTTP method. The byte is consumed by this
  // read, so Http gets it as an argument and Socks5 begins with the byte after it.
  char first = 0;
  auto [ec, n] = co_await asio::async_read(client, asio::buffer(&first, 1), kNoThrow);
  if (ec) co_return;
  if (first == 5) {
    Saw(std::string_view(&first, 1));
    co_await Socks5(client, secure);
  } else if (first == 0x16 && !secure) {
    // A TLS handshake record: this port speaks in the clear.
    co_await Write(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else {
    co_await Http(client, first, secure);
  }
}

asio::awaitable<ForwardProxy::Impl::Dialed> ForwardProxy::Impl::Dial(const std::string& host, const std::string& port) {
  Dialed d;
  boost::system::error_code ec;
  asio::ip::address addr = asio::ip::make_address(host, ec);
  if (ec && EqualFoldAscii(host, "localhost")) addr = asio::ip::address_v4::loopback(), ec = {};
  if (ec || !addr.is_loopback()) co_return d;
  // Set before the port is looked at: a loopback host with a bad port or a failed connect counts
  // as allowed but has no socket, which Socks5 reports differently from a forbidden host.
  d.allowed = true;
  unsigned long p = 0;
  // At most five digits keep stoul from throwing; values such as 70000 or 0 get past this line and
  // are stopped by the range check.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) co_return d;
  p = std::stoul(port);
  if (p == 0 || p > 65535) co_return d;
  tcp::socket s(ioc);
  auto [cec] = co_await s.async_connect({addr, static_cast<uint16_t>(p)}, kNoThrow);
  // Stop may have closed every tracked socket meanwhile: this one is not yet.
  if (!cec && !stopping) d.socket.emplace(std::move(s));
  co_return d;
}

template <class From, class To>
asio::awaitable<void> ForwardProxy::Impl::Pipe(From& from, To& to) {
  std::array<char, 16 * 1024> buf;
  for (;;) {
    // Returns as soon as some bytes are there, so short messages pass on at once instead of
    // waiting for a full buffer.
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), kNoThrow);
    if (ec) break;
    Saw(std::string_view(buf.data(), n));
    if (!co_await Write(to, std::string_view(buf.data(), n))) break;
  }
  boost::system::error_code ignored;
  // Closes only the sending side, so the peer sees the end of the data while the opposite Pipe can
  // still read from it. lowest_layer reaches the TCP socket of a plain and a TLS stream alike.
  to.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
}

// Reads the whole head, parses it, records the request, then checks the credentials, dials and
// relays. Malformed requests get 400 and leave no record; refused ones and those whose target
// can't be reached are recorded with relayed unset.
template <class Stream>
asio::awaitable<void> ForwardProxy::Impl::Http(Stream& client, char first, bool secure) {
  std::string data(1, first);
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) co_return;
    std::array<char, 4096> buf;
    auto [ec, n] = co_await client.async_read_some(asio::buffer(buf), kNoThrow);
    if (ec) co_return;
    data.append(buf.data(), n);
  }
  Saw(data);
  // A read can take in bytes beyond the head, such as a body or the first tunnel data. They won't
  // arrive again, so rest must go upstream before Relay starts.
  const std::string head = data.substr(0, end + 4), rest = data.substr(end + 4);
  std::string method, target, version;
  std::vector<HeadLine> fields;
  constexpr std::string_view kBad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  constexpr std::string_view kNoTarget = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  constexpr std::string_view kAuth =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n";
  if (!ParseHead(head, method, target, version, fields)) {
    co_await Write(client, kBad);
    co_return;
  }

  ProxiedRequest rec;
  rec.tls = secure;
  rec.proxyAuthorization = FieldValue(fields, "Proxy-Authorization");
  std::string host, port, forward;
  if (method == "CONNECT") {
    rec.protocol = "connect";
    rec.address = target;
    if (!SplitHostPort(target, host, port)) {
      co_await Write(client, kBad);
      co_return;
    }
  } else {
    // Absolute form: http://authority[/path]; sent on in origin form.
    rec.protocol = "http";
    rec.head = head;
    constexpr std::string_view kScheme = "http://";
    if (target.size() < kScheme.size() || !EqualFoldAscii(std::string_view(target).substr(0, 7), kScheme)) {
      co_await Write(client, kBad);
      co_return;
    }
    std::string_view after = std::string_view(target).substr(kScheme.size());
    size_t cut = after.find_first_of("/?");
    std::string authority(after.substr(0, cut));
    std::string path = cut == std::string_view::npos ? "/" : std::string(after.substr(cut));
    if (path.front() == '?') path = "/" + path;
    // The closing bracket is tested because "[::1]" contains colons but no port. An empty
    // authority becomes ":80", which SplitHostPort then refuses.
    if (authority.find(':') == std::string::npos || authority.back() == ']') authority += ":80";
    rec.address = authority;
    if (!SplitHostPort(authority, host, port)) {
      co_await Write(client, kBad);
      co_return;
    }
    forward = method + " " + path + " " + version + "\r\n";
    // Fields meant for this proxy or this one connection are left out. The "Connection: close"
    // added instead asks the server to end the connection after its answer, which lets the relay
    // finish; later bytes from the client would be copied without being parsed as a new request.
    for (const auto& f : fields) {
      if (EqualFoldAscii(f.name, "Proxy-Authorization") || EqualFoldAscii(f.name, "Proxy-Connection") ||
          EqualFoldAscii(f.name, "Connection") || EqualFoldAscii(f.name, "Keep-Alive")) {
        continue;
      }
      forward += f.name + ": " + f.value + "\r\n";
    }
    forward += "Connection: close\r\n\r\n" + rest;
  }
  // An absent field compares unequal to the wanted value, so it is refused like a wrong one. The
  // record is made before the refusal, so that a test can see the attempt.
  const bool admitted = !options.credentials || rec.proxyAuthorization == WantedAuthorization();
  auto recorded = Record(std::move(rec));
  if (!admitted) {
    co_await Write(client, kAuth);
    co_return;
  }

  Dialed dialed = co_await Dial(host, port);
  if (!dialed.socket) {
    co_await Write(client, kNoTarget);
    co_return;
  }
  tcp::socket& upstream = *dialed.socket;
  Tracked tracked(this, &upstream);
  // Marked before the client gets any answer, so a caller that has seen the tunnel open also finds
  // relayed set.
  MarkRelayed(recorded);
  if (method == "CONNECT") {
    if (!co_await Write(client, "HTTP/1.1 200 Connection established\r\n\r\n")) co_return;
    // For CONNECT, forward was empty until now: nothing of the head goes upstream, only the bytes
    // that followed it.
    forward = rest;
  }
  if (!forward.empty() && !co_await Write(upstream, forward)) co_return;
  co_await Relay(client, upstream);
}

template <class Stream>
asio::awaitable<void> ForwardProxy::Impl::Socks5(Stream& client, bool secure) {
  // Reads exactly n bytes or fails, and adds them to the clear text only when all have arrived.
  auto read = [&](void* into, size_t n) -> asio::awaitable<bool> {
    auto [ec, got] = co_await asio::async_read(client, asio::buffer(into, n), kNoThrow);
    if (!ec) Saw(std::string_view(static_cast<const char*>(into), n));
    co_return !ec;
  };
  auto reply = [&](uint8_t code) -> asio::awaitable<bool> {
    const uint8_t r[] = {5, code, 0, 1, 0, 0, 0, 0, 0, 0};
    co_return co_await Write(client, std::string_view(reinterpret_cast<const char*>(r), sizeof r));
  };

  uint8_t count = 0;
  if (!co_await read(&count, 1)) co_return;
  std::string methods(count, '\0');
  if (!co_await read(methods.data(), count)) co_return;
  // User name and password are preferred whenever the client offers them, even if the proxy asks
  // for none, so that they can be recorded. Going without is accepted only when no credentials are
  // set.
  const bool userPass = methods.find('\x02') != std::string::npos;
  const bool none = methods.find('\x00') != std::string::npos && !options.credentials;
  ProxiedRequest rec;
  rec.protocol = "socks5";
  rec.tls = secure;
  if (userPass) {
    // RFC 1929: version, user name, password.
    if (!co_await Write(client, std::string_view("\x05\x02", 2))) co_return;
    uint8_t ver = 0, len = 0;
    if (!co_await read(&ver, 1) || !co_await read(&len, 1)) co_return;
    std::string user(len, '\0');
    // The second read reuses len for the password's length, so user must already have its size and
    // content by then.
    if (!co_await read(user.data(), len) || !co_await read(&len, 1)) co_return;
    std::string password(len, '\0');
    if (!co_await read(password.data(), len)) co_return;
    // Without configured credentials any pair passes. A wrong pair is recorded with no address,
    // since the client has not yet sent its target.
    if (options.credentials && (user != options.credentials->user || password != options.credentials->password)) {
      rec.socksUser = std::move(user);
      rec.socksPassword = std::move(password);
      Record(std::move(rec));
      co_await Write(client, std::string_view("\x01\x01", 2));
      co_return;
    }
    rec.socksUser = std::move(user);
    rec.socksPassword = std::move(password);
    // The explicit length is needed because the answer contains a zero byte, where a plain literal
    // would end.
    if (!co_await Write(client, std::string_view("\x01\x00", 2))) co_return;
  } else if (none) {
    if (!co_await Write(client, std::string_view("\x05\x00", 2))) co_return;
  } else {
    // 0xff says that none of the offered methods is acceptable. Nothing is recorded in this case.
    co_await Write(client, std::string_view("\x05\xff", 2));
    co_return;
  }

  uint8_t req[4];  // version, command, reserved, address type
  if (!co_await read(req, sizeof req)) co_return;
  std::string host;
  if (req[3] == 1 || req[3] == 4) {
    // Sized for IPv6; an IPv4 address fills only the first four bytes. Both are turned into text
    // because Dial takes its host that way.
    std::array<uint8_t, 16> raw{};
    const size_t n = req[3] == 1 ? 4 : 16;
    if (!co_await read(raw.data(), n)) co_return;
    if (n == 4) {
      host = asio::ip::address_v4(asio::ip::address_v4::bytes_type{raw[0], raw[1], raw[2], raw[3]}).to_string();
    } else {
      host = asio::ip::address_v6(raw).to_string();
    }
  } else if (req[3] == 3) {
    uint8_t len = 0;
    if (!co_await read(&len, 1)) co_return;
    host.resize(len);
    if (!co_await read(host.data(), len)) co_return;
  } else {
    co_await reply(8);  // address type not supported
    co_return;
  }
  uint8_t p[2];
  if (!co_await read(p, 2)) co_return;
  // The port comes high byte first: 0x1f 0x90 gives 31 * 256 + 144 = 8080.
  const std::string port = std::to_string(p[0] << 8 | p[1]);
  // Brackets go into the recorded address only, giving "[::1]:8080" as in a CONNECT target; host
  // stays bare because Dial parses it as a literal.
  rec.address = (req[3] == 4 ? "[" + host + "]" : host) + ":" + port;
  // Recorded before the command is checked, so other commands than CONNECT show up too, never
  // marked as relayed.
  auto recorded = Record(std::move(rec));
  if (req[1] != 1) {
    co_await reply(7);  // only CONNECT
    co_return;
  }

  Dialed dialed = co_await Dial(host, port);
  if (!dialed.socket) {
    co_await reply(dialed.allowed ? 5 : 2);  // refused / not allowed
    co_return;
  }
  tcp::socket& upstream = *dialed.socket;
  Tracked tracked(this, &upstream);
  MarkRelayed(recorded);
  if (!co_await reply(0)) co_return;
  // The reads above took exactly the bytes of the handshake, so data the client sent early is
  // still in the stream and, unlike in Http, no rest has to be forwarded first.
  co_await Relay(client, upstream);
}

ForwardProxy::ForwardProxy(ForwardProxyOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Stop joins the io thread, so no coroutine is left that could touch Impl when it is destroyed.
ForwardProxy::~ForwardProxy() { Stop(); }

namespace {

// Listens on an ephemeral port of 127.0.0.1.
Result<void> Listen(asio::io_context& ioc, std::optional<tcp::acceptor>& acceptor, uint16_t& port) {
  boost::system::error_code ec;
  acceptor.emplace(ioc);
  const tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  // Each step runs only if the one before it succeeded, so ec holds the first error. On failure
  // the acceptor is emptied again, which lets Start be tried once more.
  if (acceptor->open(at.protocol(), ec); !ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.reset();
    return Fail(Errorf("forward proxy: listen: %s", ec.message()));
  }
  // The bind asked for port 0, so the system's choice can only be read back from the bound socket.
  port = acceptor->local_endpoint().port();
  return {};
}

}  // namespace

Result<void> ForwardProxy::Start() {
  Impl& m = *impl_;
  // The acceptor remains set after Stop, so a stopped proxy can't be started again; a new object
  // is needed.
  if (m.acceptor) return Fail(NewError("forward proxy already started"));
  auto cert = MakeSelfSignedCert({"localhost"}, {"127.0.0.1"});
  if (!cert) return Fail(cert.error());
  m.cert = std::move(*cert);
  boost::system::error_code ec;
  m.tls.emplace(asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(m.tls->native_handle(), TLS1_2_VERSION);
  if (m.tls->use_certificate_chain(asio::buffer(m.cert.cert_pem), ec); !ec) {
    m.tls->use_private_key(asio::buffer(m.cert.key_pem), asio::ssl::context::pem, ec);
  }
  if (ec) return Fail(Errorf("forward proxy: certificate: %s", ec.message()));
  if (auto r = Listen(m.ioc, m.acceptor, m.port); !r) return r;
  if (auto r = Listen(m.ioc, m.tlsAcceptor, m.tlsPort); !r) {
    m.acceptor.reset();
    return r;
  }
  // Both accept loops are queued before the thread starts; without pending work, run would return
  // at once.
  asio::co_spawn(m.ioc, m.Accept(*m.acceptor, false), asio::detached);
  asio::co_spawn(m.ioc, m.Accept(*m.tlsAcceptor, true), asio::detached);
  m.thread = std::thread([&m] { m.ioc.run(); });
  return {};
}

void ForwardProxy::Stop() {
  Impl& m = *impl_;
  // Nothing to do when the proxy never started or was already stopped, which makes the
  // destructor's call harmless after an explicit one.
  if (!m.thread.joinable()) return;
  // Posted because stopping and open belong to the io thread. Closing a socket makes its pending
  // operations complete with an error in later handlers, so no Tracked erases from the set during
  // this loop. Once the last coroutine has unwound, run has no work left and join returns.
  asio::post(m.ioc, [&m] {
    m.stopping = true;
    boost::system::error_code ignored;
    m.acceptor->close(ignored);
    m.tlsAcceptor->close(ignored);
    for (tcp::socket* s : m.open) s->close(ignored);
  });
  m.thread.join();
}

// Both ports are 0 until Start has succeeded in listening, and keep their values after Stop.
uint16_t ForwardProxy::Port() const { return impl_->port; }
uint16_t ForwardProxy::TlsPort() const { return impl_->tlsPort; }
const std::string& ForwardProxy::CertificatePEM() const { return impl_->cert.cert_pem; }

// Returns copies taken under the lock, so a record marked as relayed later does not change in a
// list already handed out.
std::vector<ProxiedRequest> ForwardProxy::Requests() const {
  std::lock_guard lock(impl_->mu);
  std::vector<ProxiedRequest> out;
  for (const auto& r : impl_->requests) out.push_back(*r);
  return out;
}

std::string ForwardProxy::ClearText() const {
  std::lock_guard lock(impl_->mu);
  return impl_->clearText;
}

// Connections that are still open go on adding to the clear text afterwards, and a request
// recorded before this call does not come back.
void ForwardProxy::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
  impl_->clearText.clear();
}

bool ForwardProxy::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  return Eventually(
      [&] {
        // The lock is taken anew for each check and not held between them, so the io thread can
        // record meanwhile. Refused requests count too, and a counted one need not be relayed yet.
        std::lock_guard lock(impl_->mu);
        return impl_->requests.size() >= n;
      },
      limit);
}

}  // namespace tessaro::testing
