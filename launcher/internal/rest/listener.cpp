#include "launcher/internal/rest/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "common/format.h"
#include "common/oserror.h"
#include "common/sync/task_group.h"
#include "common/sync/thread_name.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/wsConnection/beast_conn.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "launcher/internal/rest/wsConnection/hub_io.h"

namespace tessaro::launcher::rest {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

constexpr size_t kHeaderLimit = 64 << 10;
// A body left unread by its handler is read and dropped up to this size so
// the connection can be kept; a longer one closes the connection.
constexpr uint64_t kDrainLimit = 256 << 10;
constexpr size_t kFirstRead = 16 << 10;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string EndpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) return Sprintf("[%s]:%d", addr.to_string(), ep.port());
  return Sprintf("%s:%d", addr.to_string(), ep.port());
}

// A socket call's failure as the system spells it ("address already in use").
std::string SocketErrorText(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return common::ErrnoText(ec.value());
  return ec.message();
}

bool IsParseError(const beast::error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

// One accepted connection as the watchdog and the shut-down see it.
struct ConnState {
  int fd = -1;
  std::atomic<int64_t> deadline{0};  // steady ns; 0 = none
  std::atomic<bool> expired{false};
  // Waiting for a request. Set before shuttingDown is read, and read after
  // shuttingDown is set, so a connection either sees the shut-down or is
  // seen as active.
  std::atomic<bool> idle{true};
  std::mutex cancelMu;
  CancelFunc cancel;  // ends the running request's Ctx
};

struct Listener::Impl {
  explicit Impl(ListenerOptions o) : opt(std::move(o)) {}

  ListenerOptions opt;
  asio::io_context ioc;  // runs the acceptor only
  tcp::acceptor acceptor{ioc};
  asio::io_context* connIo = &ioc;  // where the sockets live
  std::thread acceptThread;
  std::string address;
  uint16_t boundPort = 0;

  mutable std::mutex mu;
  std::condition_variable watchCv;  // wakes the watchdog
  std::condition_variable doneCv;   // a connection ended
  std::unordered_set<std::shared_ptr<ConnState>> conns;
  std::atomic<bool> shuttingDown{false};
  bool stopWatch = false;
  std::thread watchdog;
  std::unique_ptr<common::TaskGroup> tasks;  // one task per connection

  // --- deadlines -------------------------------------------------------

  // The watchdog wakes at least once a tick while connections exist, so
  // arming a deadline never has to wake it: a deadline passes at most a
  // tick late.
  Duration tick;

  void Arm(ConnState& st, Duration d) { st.deadline.store(NowNs() + d.count(), std::memory_order_relaxed); }
  static void Disarm(ConnState& st) { st.deadline.store(0); }

  // Shuts down the sockets whose deadline passed.
  void Watch() {
    common::SetThreadName("http-watchdog");
    std::unique_lock lock(mu);
    while (!stopWatch) {
      int64_t now = NowNs(), soonest = INT64_MAX;
      for (const auto& c : conns) {
        int64_t d = c->deadline.load();
        if (d == 0) continue;
        if (d <= now) {
          if (!c->expired.exchange(true)) ::shutdown(c->fd, SHUT_RDWR);
        } else {
          soonest = std::min(soonest, d);
        }
      }
      if (!conns.empty()) soonest = std::min(soonest, now + tick.count());
      if (soonest == INT64_MAX) {
        watchCv.wait(lock);
      } else {
        watchCv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(soonest)));
      }
    }
  }

  // --- accepting -------------------------------------------------------

  void Accept() {
    acceptor.async_accept(*connIo, [this](const beast::error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) Start(std::move(socket));
      Accept();
    });
  }

  void Start(tcp::socket socket) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto st = std::make_shared<ConnState>();
    st->fd = socket.native_handle();
    {
      std::lock_guard lock(mu);
      if (shuttingDown) return;  // the socket closes here
      if (conns.size() >= opt.maxConnections) {
        // Refused at once, without a thread: a plain reply that never waits.
        static constexpr std::string_view kBusy =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (!opt.tls) (void)!::send(st->fd, kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return;  // the socket closes here
      }
      conns.insert(st);
      if (conns.size() == 1) watchCv.notify_one();
    }
    auto sock = std::make_shared<tcp::socket>(std::move(socket));
    if (tasks->Go([this, st, sock](const Ctx&) { Serve(*st, std::move(*sock)); })) {
      std::lock_guard lock(mu);
      conns.erase(st);
    }
  }

  // --- serving ---------------------------------------------------------

  void Serve(ConnState& st, tcp::socket socket) {
    beast::error_code ec;
    std::string remote = EndpointText(socket.remote_endpoint(ec));
    bool handedOver = false;
    if (opt.tls) {
      TlsStream stream(std::move(socket), *opt.tls);
      Arm(st, opt.readHeaderTimeout);
      stream.handshake(asio::ssl::stream_base::server, ec);
      Disarm(st);
      if (!ec) handedOver = ServeRequests(st, stream, remote);
      if (!handedOver) Close(st, stream.next_layer());
    } else {
      handedOver = ServeRequests(st, socket, remote);
      if (!handedOver) Close(st, socket);
    }
  }

  void Close(ConnState& st, tcp::socket& socket) {
    beast::error_code ec;
    {
      std::lock_guard lock(mu);
      for (auto it = conns.begin(); it != conns.end(); ++it) {
        if (it->get() == &st) {
          conns.erase(it);
          break;
        }
      }
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    doneCv.notify_all();
  }

  // Reads the body of the current request into the handler's buffers.
  template <class Stream>
  class Body final : public BodySource {
   public:
    Body(Impl& impl, ConnState& st, Stream& stream, beast::flat_buffer& buffer,
         http::request_parser<http::buffer_body>& parser, bool expectContinue)
        : impl_(impl), st_(st), stream_(stream), buffer_(buffer), parser_(parser), expectContinue_(expectContinue) {}

    Result<size_t> Read(char* buf, size_t n) override {
      if (failed_) return Fail(failed_);
      if (parser_.is_done() || n == 0) return size_t{0};
      beast::error_code ec;
      if (expectContinue_) {
        expectContinue_ = false;
        http::response<http::empty_body> cont{http::status::continue_, 11};
        impl_.Arm(st_, impl_.opt.writeTimeout);
        http::write(stream_, cont, ec);
        Disarm(st_);
        if (ec) return Fail(failed_ = Errorf("write 100 Continue: %s", ec.message()));
      }
      for (;;) {
        parser_.get().body().data = buf;
        parser_.get().body().size = n;
        impl_.Arm(st_, impl_.opt.readTimeout);
        http::read(stream_, buffer_, parser_, ec);
        Disarm(st_);
        if (ec == http::error::need_buffer) ec = {};
        if (ec) {
          failed_ = Errorf("read request body: %s", st_.expired.load() ? std::string("i/o timeout") : ec.message());
          return Fail(failed_);
        }
        size_t got = n - parser_.get().body().size;
        if (got > 0 || parser_.is_done()) return got;
      }
    }

    bool Failed() const { return static_cast<bool>(failed_); }

   private:
    Impl& impl_;
    ConnState& st_;
    Stream& stream_;
    beast::flat_buffer& buffer_;
    http::request_parser<http::buffer_body>& parser_;
    bool expectContinue_;
    Error failed_;
  };

  // Serves requests until the connection ends; true when it was handed to
  // the hub as a WebSocket.
  template <class Stream>
  bool ServeRequests(ConnState& st, Stream& stream, const std::string& remote) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    bool first = true;
    // One Ctx for the requests of this connection: it ends when the
    // shut-down's grace is over (or the connection ends).
    auto [connCtx, connCancel] = WithCancel(Background());
    {
      std::lock_guard lock(st.cancelMu);
      st.cancel = connCancel;
    }
    struct EndCtx {
      CancelFunc& cancel;
      ~EndCtx() { cancel(); }
    } endCtx{connCancel};
    for (;;) {
      if (buffer.size() == 0) {
        // Idle until the first bytes of the next request arrive.
        Arm(st, first ? opt.readHeaderTimeout : opt.idleTimeout);
        size_t n = stream.read_some(buffer.prepare(kFirstRead), ec);
        Disarm(st);
        if (ec || st.expired.load()) return false;
        buffer.commit(n);
      }
      st.idle.store(false);
      if (shuttingDown.load()) return false;
      first = false;

      http::request_parser<http::buffer_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(boost::none);
      Arm(st, opt.readHeaderTimeout);
      http::read_header(stream, buffer, parser, ec);
      Disarm(st);
      if (ec) {
        if (IsParseError(ec) && !st.expired.load()) {
          http::response<http::string_body> bad{http::status::bad_request, 11};
          bad.set(http::field::content_type, "text/plain; charset=utf-8");
          bad.set(http::field::connection, "close");
          bad.body() = "400 Bad Request";
          bad.prepare_payload();
          Arm(st, opt.writeTimeout);
          http::write(stream, bad, ec);
          Disarm(st);
        }
        return false;
      }

      auto& head = parser.get();
      Request req;
      req.method = std::string(head.method_string());
      req.target = std::string(head.target());
      size_t q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
      for (const auto& field : head) req.header.Add(field.name_string(), field.value());
      req.host = std::string(head[http::field::host]);
      req.remoteAddr = remote;
      req.localPort = boundPort;
      req.tls = static_cast<bool>(opt.tls);
      req.version = static_cast<int>(head.version());
      req.ctx = connCtx;
      bool expectContinue = beast::iequals(head[http::field::expect], "100-continue");
      Body<Stream> bodySource(*this, st, stream, buffer, parser, expectContinue);
      auto* body = &bodySource;
      req.body = std::shared_ptr<BodySource>(std::shared_ptr<void>(), body);  // not owned: lives for this request

      Response res;
      Exchange ex(req, res);
      try {
        opt.router->Serve(ex);
      } catch (...) {
        res = Response{};
        res.status = 500;
      }

      if (ex.WantsWebSocket() && opt.hub && res.status < 300) {
        if (Upgrade(st, stream, head, remote, ex.TakeWebSocketHandler())) return true;
        return false;
      }

      // A body the handler left unread: drop a short one, else close after the reply.
      bool keepAlive = head.keep_alive() && !body->Failed();
      if (keepAlive && !parser.is_done()) {
        auto length = parser.content_length_remaining();
        if (length && *length <= kDrainLimit) {
          char sink[16 << 10];
          while (keepAlive && !parser.is_done()) {
            auto n = body->Read(sink, sizeof sink);
            if (!n) keepAlive = false;
          }
        } else {
          keepAlive = false;
        }
      }
      if (shuttingDown.load()) keepAlive = false;

      http::response<http::string_body> out{static_cast<http::status>(res.status), head.version()};
      for (const auto& [name, value] : res.header.All()) out.insert(name, value);
      out.body() = std::move(res.body);
      out.keep_alive(keepAlive);
      out.prepare_payload();
      Arm(st, opt.writeTimeout);
      http::write(stream, out, ec);
      Disarm(st);
      if (ec || !keepAlive) return false;
      st.idle.store(true);
    }
  }

  template <class Stream, class Head>
  bool Upgrade(ConnState& st, Stream& stream, const Head& head, const std::string& remote,
               std::function<void(std::shared_ptr<wsConnection::Conn>)> onOpen) {
    websocket::stream<Stream> ws(std::move(stream));
    ws.read_message_max(1 << 20);
    ws.write_buffer_bytes(1024);
    ws.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    beast::error_code ec;
    Arm(st, opt.writeTimeout);
    ws.accept(head, ec);
    Disarm(st);
    if (ec) {
      Close(st, beast::get_lowest_layer(ws));
      return true;  // the stream moved into ws is gone either way
    }
    {
      std::lock_guard lock(mu);
      for (auto it = conns.begin(); it != conns.end(); ++it) {
        if (it->get() == &st) {
          conns.erase(it);
          break;
        }
      }
    }
    doneCv.notify_all();
    onOpen(std::make_shared<wsConnection::BeastConn<Stream>>(std::move(ws), remote));
    return true;
  }
};

Listener::Listener(ListenerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  if (impl_->opt.hub) impl_->connIo = &wsConnection::IoContextOf(*impl_->opt.hub);
  const std::string& host = impl_->opt.host;
  impl_->address = Sprintf("%s:%d", host.find(':') != std::string::npos ? "[" + host + "]" : host, impl_->opt.port);
  impl_->tasks = std::make_unique<common::TaskGroup>("http-" + impl_->opt.name);
  const ListenerOptions& o = impl_->opt;
  impl_->tick = std::min({o.readHeaderTimeout, o.readTimeout, o.writeTimeout, o.idleTimeout}) / 4;
}

Listener::~Listener() {
  Impl& im = *impl_;
  Shutdown(Background());
  {
    std::lock_guard lock(im.mu);
    im.stopWatch = true;
    im.watchCv.notify_all();
  }
  if (im.watchdog.joinable()) im.watchdog.join();
  im.tasks->Stop();  // waits for handlers that still run
}

Result<void> Listener::Listen() {
  Impl& im = *impl_;
  beast::error_code ec;
  auto addr = asio::ip::make_address(im.opt.host, ec);
  const std::string addrText = im.address;
  if (ec) return Fail(Errorf("listen tcp %s: bad address %q", addrText, im.opt.host));
  tcp::endpoint ep(addr, im.opt.port);
  im.acceptor.open(ep.protocol(), ec);
  if (!ec) im.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) im.acceptor.bind(ep, ec);
  if (ec) return Fail(Errorf("listen tcp %s: bind: %s", addrText, SocketErrorText(ec)));
  im.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Errorf("listen tcp %s: listen: %s", addrText, SocketErrorText(ec)));
  im.boundPort = im.acceptor.local_endpoint(ec).port();
  im.address = EndpointText(tcp::endpoint(addr, im.boundPort));
  im.watchdog = std::thread([&im] { im.Watch(); });
  im.Accept();
  im.acceptThread = std::thread([&im] {
    common::SetThreadName("http-accept");
    im.ioc.run();
  });
  return {};
}

std::string Listener::Address() const { return impl_->address; }
uint16_t Listener::Port() const { return impl_->boundPort; }

size_t Listener::OpenConnections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}

void Listener::Shutdown(const Ctx& ctx) {
  Impl& im = *impl_;
  if (im.acceptThread.joinable()) {
    std::promise<void> closed;
    asio::post(im.ioc, [&] {
      beast::error_code ec;
      im.acceptor.close(ec);
      closed.set_value();
    });
    closed.get_future().wait();
    im.acceptThread.join();
  }
  // Wakes the wait below when ctx ends. Made before the lock is taken and
  // released after it is given back, so it never waits for a callback that
  // waits for the lock.
  auto reg = ctx.OnCancel([&] {
    std::lock_guard l(im.mu);
    im.doneCv.notify_all();
  });
  std::vector<CancelFunc> cancels;
  {
    std::unique_lock lock(im.mu);
    im.shuttingDown.store(true);
    for (const auto& c : im.conns) {
      if (c->idle.load()) ::shutdown(c->fd, SHUT_RDWR);
    }
    im.doneCv.wait(lock, [&] { return im.conns.empty() || ctx.Done(); });
    // The grace is over: close what is left and end its requests' Ctx.
    for (const auto& c : im.conns) {
      ::shutdown(c->fd, SHUT_RDWR);
      std::lock_guard cl(c->cancelMu);
      if (c->cancel) cancels.push_back(c->cancel);
    }
  }
  for (CancelFunc& cancel : cancels) cancel();
}

}  // namespace tessaro::launcher::rest
