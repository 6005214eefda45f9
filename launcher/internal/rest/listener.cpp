#include "launcher/internal/rest/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "common/sync/task_group.h"
#include "common/sync/thread_name.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/tcp_info.h"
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
// Waits between accepts while the system is out of descriptors or memory.
constexpr Duration kFirstBackoff = std::chrono::milliseconds(10);
constexpr Duration kMaxBackoff = std::chrono::seconds(1);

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

// An accept that failed for the peer's own connection: the next one may
// succeed at once. Any other failure (out of descriptors or memory) would
// repeat at once.
bool PeerAcceptError(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

bool OutOfDescriptors(const beast::error_code& ec) {
  return ec.category() == boost::system::system_category() && (ec.value() == EMFILE || ec.value() == ENFILE);
}

common::Fd OpenSpare() { return common::Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// Bytes that have arrived on fd and wait to be read.
int Unread(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace

// One accepted connection as the watchdog and the shut-down see it.
struct ConnState {
  // Pending: its first request's head is not in; it holds a place among the
  // pending, not among the counted connections. Closing: neither, as a newer
  // connection took its place or the cap refused it. Guarded by the
  // listener's mu, like pendingAt and idleSince.
  enum class Stage { kPending, kCounted, kClosing };
  Stage stage = Stage::kPending;
  std::list<ConnState*>::iterator pendingAt;
  // Counted and waiting for its next request since then (steady ns); 0 when
  // it is not.
  int64_t idleSince = 0;
  // Waiting for a request with no byte of it read: a shut-down closes it.
  // Guarded by mu, like shuttingDown's changes, so a connection either sees
  // the shut-down or is seen as busy.
  bool idle = true;
  int fd = -1;
  int64_t acceptedAt = 0;            // steady ns
  std::atomic<int64_t> deadline{0};  // steady ns; 0 = none
  // How the watchdog shuts the socket when the deadline passes: a read
  // limit shuts the reading side alone, so an answer can still be written.
  std::atomic<int> shutHow{SHUT_RDWR};
  std::atomic<bool> expired{false};
  std::mutex cancelMu;
  CancelFunc cancel;  // ends the running request's Ctx
  // The request whose handler runs (counted from 1 on the connection); 0
  // between handlers.
  std::atomic<uint64_t> handling{0};
  // Bytes of the peer's that the connection has read and the handler not
  // yet taken (the rest of the body, or a next request).
  std::atomic<size_t> held{0};
  // The peer left while a handler ran: its Ctx ended, no reply is sent.
  std::atomic<bool> peerGone{false};
  // The watchdog's, guarded by mu: the request it found the peer gone
  // for, and the one whose peer shut its side with bytes still waiting.
  uint64_t judged = 0;
  uint64_t halfClosed = 0;
};

struct Listener::Impl {
  explicit Impl(ListenerOptions o) : opt(std::move(o)) {}

  ListenerOptions opt;
  asio::io_context ioc;  // runs the acceptor only
  tcp::acceptor acceptor{ioc};
  // Where the sockets of a listener without a hub live: never run, as they
  // are served with blocking calls. In the acceptor's context every request
  // that arrives would wake the accept thread for nothing.
  asio::io_context idleIo;
  asio::io_context* connIo = &idleIo;  // where the sockets live
  std::thread acceptThread;
  std::string address;
  uint16_t boundPort = 0;

  mutable std::mutex mu;
  common::Fd wake;                 // an eventfd that wakes the watchdog
  std::condition_variable doneCv;  // a connection ended
  std::unordered_set<std::shared_ptr<ConnState>> conns;
  std::list<ConnState*> pending;  // oldest first
  size_t counted = 0;             // conns whose first head is in
  std::atomic<bool> shuttingDown{false};
  bool stopWatch = false;
  std::thread watchdog;
  std::unique_ptr<common::TaskGroup> tasks;  // one task per connection

  // --- deadlines -------------------------------------------------------

  // The watchdog wakes at least once a tick while connections exist, so
  // arming a deadline never has to wake it: a deadline passes at most a
  // tick late.
  Duration tick;

  void Arm(ConnState& st, Duration d, int how = SHUT_RDWR) { ArmAt(st, NowNs() + d.count(), how); }
  static void ArmAt(ConnState& st, int64_t at, int how = SHUT_RDWR) {
    st.shutHow.store(how, std::memory_order_relaxed);
    st.deadline.store(at, std::memory_order_relaxed);
  }
  static void Disarm(ConnState& st) { st.deadline.store(0); }

  void Wake() const {
    const uint64_t one = 1;
    (void)!::write(wake.Get(), &one, sizeof one);
  }

  // Shuts down the sockets whose deadline passed, and ends the Ctx of a
  // running handler whose peer left: it reset the connection or shut its
  // side. A peer that shut its side after sending more bytes (a next
  // request) is not gone while those wait; nothing of them is read here.
  // A TLS peer's bytes cannot be told apart without its stream, and such a
  // peer sends its closing alert before it shuts its side: any FIN counts.
  // A handler that starts is seen within a tick.
  void Watch() {
    common::SetThreadName("http-watchdog");
    std::vector<pollfd> fds;
    // The connections polled, each with the request it was polled for.
    std::vector<std::pair<std::shared_ptr<ConnState>, uint64_t>> polled;
    std::vector<CancelFunc> ended;
    std::unique_lock lock(mu);
    while (!stopWatch) {
      int64_t now = NowNs(), soonest = INT64_MAX;
      fds.assign(1, pollfd{wake.Get(), POLLIN, 0});
      polled.clear();
      for (const auto& c : conns) {
        int64_t d = c->deadline.load();
        if (d != 0 && d <= now) {
          if (c->deadline.compare_exchange_strong(d, 0)) {
            c->expired.store(true);
            ::shutdown(c->fd, c->shutHow.load());
          }
        } else if (d != 0) {
          soonest = std::min(soonest, d);
        }
        const uint64_t run = c->handling.load();
        if (run == 0 || c->judged == run) continue;
        if (c->halfClosed == run) {
          // Checked every tick, not polled: the shut side stays readable.
          if (!PeerBytesWaiting(*c)) PeerGoneLocked(*c, run, ended);
          continue;
        }
        fds.push_back(pollfd{c->fd, POLLRDHUP, 0});
        polled.emplace_back(c, run);
      }
      if (!conns.empty()) soonest = std::min(soonest, now + tick.count());
      int timeout = -1;
      if (soonest != INT64_MAX) timeout = static_cast<int>(std::max<int64_t>(0, (soonest - now + 999'999) / 1'000'000));
      lock.unlock();
      for (CancelFunc& cancel : ended) cancel();
      ended.clear();
      (void)::poll(fds.data(), fds.size(), timeout);
      if (fds[0].revents != 0) {
        uint64_t n = 0;
        (void)!::read(wake.Get(), &n, sizeof n);
      }
      lock.lock();
      for (size_t i = 0; i < polled.size(); ++i) {
        const short ev = fds[i + 1].revents;
        const auto& [c, run] = polled[i];
        // Closed meanwhile (its descriptor may be another's now), or on to
        // another request.
        if (ev == 0 || !conns.contains(c) || c->handling.load() != run) continue;
        if ((ev & (POLLHUP | POLLERR)) || opt.tls || !PeerBytesWaiting(*c)) {
          PeerGoneLocked(*c, run, ended);
        } else {
          c->halfClosed = run;
        }
      }
    }
  }

  static bool PeerBytesWaiting(const ConnState& c) { return Unread(c.fd) > 0 || c.held.load() > 0; }

  static void PeerGoneLocked(ConnState& c, uint64_t run, std::vector<CancelFunc>& ended) {
    c.judged = run;
    c.peerGone.store(true);
    std::lock_guard cl(c.cancelMu);
    if (c.cancel) ended.push_back(c.cancel);
  }

  // --- accepting -------------------------------------------------------

  // Runs on the accept thread only, like everything it calls.
  asio::steady_timer retryTimer{ioc};
  Duration backoff{0};  // zero while accepts succeed
  // Given up at the descriptor limit to take one waiting connection and
  // close it at once, so its peer is not left hanging in the backlog.
  common::Fd spare;

  void Accept() {
    acceptor.async_accept(*connIo, [this](const beast::error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        backoff = Duration(0);
        if (!spare) spare = OpenSpare();
        Start(std::move(socket));
      } else if (!PeerAcceptError(ec)) {
        return BackOff(ec);
      }
      Accept();
    });
  }

  // Out of descriptors or memory: waits 10 ms, doubling to 1 s until an
  // accept succeeds, instead of retrying at once. Logged once an episode.
  void BackOff(const beast::error_code& ec) {
    if (backoff == Duration(0)) {
      log::Log().Errorf("%s server: accept: %s; retrying with back-off", opt.name, SocketErrorText(ec));
      backoff = kFirstBackoff;
    } else {
      backoff = std::min(backoff * 2, kMaxBackoff);
    }
    if (OutOfDescriptors(ec) && spare) {
      spare.Close();
      common::Fd taken(::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      taken.Close();
      spare = OpenSpare();
    }
    retryTimer.expires_after(backoff);
    retryTimer.async_wait([this](const beast::error_code& waited) {
      if (waited || !acceptor.is_open()) return;
      Accept();
    });
  }

  void Start(tcp::socket socket) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto st = std::make_shared<ConnState>();
    st->fd = socket.native_handle();
    st->acceptedAt = NowNs();
    {
      std::lock_guard lock(mu);
      if (shuttingDown) return;  // the socket closes here
      if (pending.size() >= std::max<size_t>(opt.maxPendingConnections, 1)) {
        ConnState* gone = PendingToDropLocked();
        pending.erase(gone->pendingAt);
        gone->stage = ConnState::Stage::kClosing;
        ::shutdown(gone->fd, SHUT_RDWR);
      }
      st->pendingAt = pending.insert(pending.end(), st.get());
      // One deadline for the TLS handshake and the whole first head, however
      // they trickle in.
      ArmAt(*st, st->acceptedAt + opt.readHeaderTimeout.count());
      conns.insert(st);
      if (conns.size() == 1) Wake();
    }
    auto sock = std::make_shared<tcp::socket>(std::move(socket));
    if (tasks->Go([this, st, sock](const Ctx&) { Serve(*st, std::move(*sock)); })) {
      std::lock_guard lock(mu);
      ForgetLocked(*st);
    }
  }

  // The pending connection that gives way to a newer one: the oldest that
  // has sent nothing at all (a caller that spoke, even if we have not read
  // it yet, stays), else the oldest.
  ConnState* PendingToDropLocked() {
    for (ConnState* c : pending) {
      if (BytesReceived(c->fd).value_or(1) == 0 && Unread(c->fd) == 0) return c;
    }
    return pending.front();
  }

  // The counted connection idle longest between requests, with nothing of a
  // next request waiting; null when there is none.
  ConnState* IdleToCloseLocked() {
    ConnState* found = nullptr;
    for (const auto& c : conns) {
      if (c->stage != ConnState::Stage::kCounted || c->idleSince == 0 || Unread(c->fd) > 0) continue;
      if (!found || c->idleSince < found->idleSince) found = c.get();
    }
    return found;
  }

  // Takes a connection out of the books: the cap, the pending places and
  // the set the watchdog and the shut-down see.
  void ForgetLocked(ConnState& st) {
    if (st.stage == ConnState::Stage::kPending) pending.erase(st.pendingAt);
    if (st.stage == ConnState::Stage::kCounted) --counted;
    st.stage = ConnState::Stage::kClosing;
    for (auto it = conns.begin(); it != conns.end(); ++it) {
      if (it->get() == &st) {
        conns.erase(it);
        break;
      }
    }
  }

  enum class Admission { kServe, kBusy, kGone };

  // The first head is in: the connection now counts against the cap. With
  // every place taken, the connection idle longest makes room.
  Admission Admit(ConnState& st) {
    std::lock_guard lock(mu);
    if (st.stage == ConnState::Stage::kClosing) return Admission::kGone;
    if (st.stage == ConnState::Stage::kCounted) return Admission::kServe;
    pending.erase(st.pendingAt);
    if (counted >= opt.maxConnections) {
      ConnState* idle = IdleToCloseLocked();
      if (!idle) {
        st.stage = ConnState::Stage::kClosing;
        return Admission::kBusy;
      }
      idle->stage = ConnState::Stage::kClosing;
      --counted;
      ::shutdown(idle->fd, SHUT_RDWR);
    }
    st.stage = ConnState::Stage::kCounted;
    ++counted;
    return Admission::kServe;
  }

  // Waiting for a request with none of it read: a shut-down, or a newcomer
  // that finds every place taken, may close the connection. False when the
  // connection is to close.
  bool MarkIdle(ConnState& st) {
    std::lock_guard lock(mu);
    if (st.stage == ConnState::Stage::kClosing || shuttingDown.load()) return false;
    st.idle = true;
    st.idleSince = NowNs();
    return true;
  }

  // About to read what may be a request: from here on the connection is
  // busy until it waits again. False when it is to close.
  bool MarkBusy(ConnState& st) {
    std::lock_guard lock(mu);
    st.idle = false;
    st.idleSince = 0;
    return st.stage != ConnState::Stage::kClosing && !shuttingDown.load();
  }

  // Waits until bytes of a next request are in buffer; false when the
  // connection is to close. Nothing is read while the connection counts as
  // idle, so closing it never drops a request already read. Over TLS the
  // stream may hold bytes the socket no longer shows: a read that does not
  // wait takes them first.
  template <class Stream>
  bool AwaitRequest(ConnState& st, Stream& stream, beast::flat_buffer& buffer) {
    for (;;) {
      beast::error_code ec;
      if constexpr (std::is_same_v<Stream, TlsStream>) {
        if (!MarkBusy(st)) return false;
        size_t n = WithoutWaiting(stream, [&] { return stream.read_some(buffer.prepare(kFirstRead), ec); });
        if (!ec && n > 0) {
          buffer.commit(n);
          return true;
        }
        if (ec && ec != asio::error::would_block) return false;
      }
      if (!MarkIdle(st)) return false;
      pollfd p{st.fd, POLLIN | POLLRDHUP, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      if (st.expired.load() || !MarkBusy(st)) return false;
      if constexpr (!std::is_same_v<Stream, TlsStream>) {
        // Readable: a request's bytes or the peer's end, at once.
        size_t n = stream.read_some(buffer.prepare(kFirstRead), ec);
        if (ec) return false;
        buffer.commit(n);
        return true;
      }
    }
  }

  // Runs read with the socket not blocking: it takes only what has arrived,
  // and fails with would_block when nothing has.
  template <class Stream, class Read>
  static size_t WithoutWaiting(Stream& stream, Read&& read) {
    auto& socket = beast::get_lowest_layer(stream);
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    size_t n = read();
    socket.non_blocking(false, ignored);
    return n;
  }

  // --- serving ---------------------------------------------------------

  void Serve(ConnState& st, tcp::socket socket) {
    beast::error_code ec;
    std::string remote = EndpointText(socket.remote_endpoint(ec));
    bool handedOver = false;
    if (opt.tls) {
      TlsStream stream(std::move(socket), *opt.tls);
      // Under the first head's deadline, armed at the accept.
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec && !st.expired.load()) handedOver = ServeRequests(st, stream, remote);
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
      ForgetLocked(st);
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Bytes left unread (a closing alert, say) would make the close a reset,
    // which can cost the peer the end of the reply.
    char sink[16 << 10];
    for (uint64_t dropped = 0; dropped < kDrainLimit;) {
      const ssize_t n = ::recv(st.fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n <= 0) break;
      dropped += static_cast<uint64_t>(n);
    }
    socket.close(ec);
    doneCv.notify_all();
  }

  // Reads the body of the current request into the handler's buffers.
  template <class Stream>
  class Body final : public BodySource {
   public:
    Body(Impl& impl, ConnState& st, Stream& stream, beast::flat_buffer& buffer,
         http::request_parser<http::buffer_body>& parser, bool expectContinue, int64_t start)
        : impl_(impl),
          st_(st),
          stream_(stream),
          buffer_(buffer),
          parser_(parser),
          expectContinue_(expectContinue),
          start_(start) {}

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
        // Such a caller sends its body only now.
        start_ = NowNs();
      }
      for (;;) {
        parser_.get().body().data = buf;
        parser_.get().body().size = n;
        // The whole request is due within the read limit of its start; only
        // a body still coming at loopback speed on average goes on past it.
        const double allowed = std::min(static_cast<double>(got_) * kNsPerByte, 1e18);
        const int64_t due = start_ + std::max<int64_t>(impl_.opt.readTimeout.count(), static_cast<int64_t>(allowed));
        if (NowNs() < due) {
          ArmAt(st_, due, SHUT_RD);
          http::read_some(stream_, buffer_, parser_, ec);
          Disarm(st_);
        } else {
          // Overdue: what has come already is still taken.
          WithoutWaiting(stream_, [&] { return http::read_some(stream_, buffer_, parser_, ec); });
          if (ec == asio::error::would_block) st_.expired.store(true);
        }
        st_.held.store(buffer_.size());
        if (ec == http::error::need_buffer) ec = {};
        if (ec) {
          if (st_.expired.load()) return Fail(EndOverdue());
          failed_ = Errorf("read request body: %s", ec.message());
          return Fail(failed_);
        }
        size_t got = n - parser_.get().body().size;
        got_ += got;
        if (got > 0 || parser_.is_done()) return got;
      }
    }

    bool Failed() const { return static_cast<bool>(failed_); }
    // The body did not come in time.
    bool TimedOut() const { return timedOut_; }

   private:
    Impl& impl_;
    ConnState& st_;
    Stream& stream_;
    beast::flat_buffer& buffer_;
    http::request_parser<http::buffer_body>& parser_;
    // The slowest average at which a body may still go on past the read
    // limit: 1 MiB/s.
    static constexpr double kNsPerByte = 1e9 / (1 << 20);

    // Ends the request: its Ctx too, so the handler gives up its place.
    Error EndOverdue() {
      timedOut_ = true;
      failed_ = Errorf("read request body: i/o timeout");
      CancelFunc cancel;
      {
        std::lock_guard lock(st_.cancelMu);
        cancel = st_.cancel;
      }
      if (cancel) cancel();
      return failed_;
    }

    bool expectContinue_;
    int64_t start_;     // steady ns: the request's start, or its 100 Continue
    uint64_t got_ = 0;  // body bytes read
    bool timedOut_ = false;
    Error failed_;
  };

  // Serves requests until the connection ends; true when it was handed to
  // the hub as a WebSocket.
  template <class Stream>
  bool ServeRequests(ConnState& st, Stream& stream, const std::string& remote) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    bool first = true;
    uint64_t requests = 0;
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
        // Idle until the first bytes of the next request arrive; the first
        // one's wait is under the deadline armed at the accept.
        if (!first) Arm(st, opt.idleTimeout);
        const bool arrived = AwaitRequest(st, stream, buffer);
        if (!first) Disarm(st);
        if (!arrived) return false;
      }
      // The request's time limits count from here: its first byte, or for
      // the first request the accept.
      const int64_t start = first ? st.acceptedAt : NowNs();

      http::request_parser<http::buffer_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(boost::none);
      if (!first) ArmAt(st, start + opt.readHeaderTimeout.count());
      http::read_header(stream, buffer, parser, ec);
      Disarm(st);
      if (st.expired.load()) return false;
      if (ec) {
        if (IsParseError(ec)) WriteRefusal(st, stream, http::status::bad_request);
        return false;
      }
      if (first) {
        // Only now does the connection count against the cap.
        Admission admitted = Admit(st);
        if (admitted == Admission::kBusy) WriteRefusal(st, stream, http::status::service_unavailable);
        if (admitted != Admission::kServe) return false;
        first = false;
      }

      auto& head = parser.get();
      Incoming in = MakeRequest(head, remote, connCtx);
      // One Host only (RFC 9112): with two, the routes and the checks
      // before them could each read a different one.
      if (in.hosts > 1) {
        WriteRefusal(st, stream, http::status::bad_request);
        return false;
      }
      Request& req = in.req;
      Body<Stream> bodySource(*this, st, stream, buffer, parser, in.expectContinue, start);
      auto* body = &bodySource;
      req.body = std::shared_ptr<BodySource>(std::shared_ptr<void>(), body);  // not owned: lives for this request

      Response res;
      Exchange ex(req, res);
      st.held.store(buffer.size());
      st.handling.store(++requests);
      try {
        opt.router->Serve(ex);
      } catch (...) {
        res = Response{};
        res.status = 500;
      }
      st.handling.store(0);
      // A body that did not come in time ends its request unanswered.
      if (body->TimedOut()) {
        WriteRefusal(st, stream, http::status::request_timeout);
        return false;
      }
      // The caller left while its handler ran, or only shut its side: the
      // reply is still written, for such a caller reads it.
      const bool peerGone = st.peerGone.load();

      if (ex.WantsWebSocket() && opt.hub && res.status < 300) {
        if (peerGone) return false;
        if (Upgrade(st, stream, head, remote, ex.TakeWebSocketHandler())) return true;
        return false;
      }

      // A body the handler left unread: drop a short one, else close after the reply.
      bool keepAlive = head.keep_alive() && !body->Failed() && !peerGone;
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
      // Shutting down, the connection is kept only for a request already
      // read.
      if (shuttingDown.load() && buffer.size() == 0) keepAlive = false;

      const int status = ReplyStatus(res.status);
      // An interim status as the final one leaves the peer waiting: the close
      // ends that.
      if (status < 200) keepAlive = false;
      http::response<http::string_body> out{static_cast<http::status>(status), head.version()};
      for (const auto& [name, value] : res.header.All()) out.insert(name, value);
      // These statuses carry no body.
      if (status >= 200 && status != 204 && status != 304) out.body() = std::move(res.body);
      out.keep_alive(keepAlive);
      out.prepare_payload();
      Arm(st, opt.writeTimeout);
      http::write(stream, out, ec);
      Disarm(st);
      if (ec || !keepAlive) return false;
    }
  }

  // The status written for a handler's: only an HTTP status goes out.
  int ReplyStatus(int status) const {
    if (status >= 100 && status <= 599) return status;
    log::Log().Errorf("%s server: a handler answered status %d, written as 502", opt.name, status);
    return 502;
  }

  struct Incoming {
    Request req;
    size_t hosts = 0;  // Host headers it carried
    bool expectContinue = false;
  };

  // The request as the router sees it, from one pass over the head's fields.
  template <class Head>
  Incoming MakeRequest(const Head& head, const std::string& remote, const Ctx& connCtx) const {
    std::string_view target = head.target();
    size_t q = target.find('?');
    // ctx is given here, not assigned later: a default Ctx would take and
    // drop a reference to the one background context that every
    // connection's thread shares.
    Incoming in{.req = {.method = std::string(head.method_string()),
                        .target = std::string(target),
                        .path = std::string(target.substr(0, q)),
                        .rawQuery = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1)),
                        .header = {},
                        .host = {},
                        .remoteAddr = remote,
                        .localPort = boundPort,
                        .tls = static_cast<bool>(opt.tls),
                        .version = static_cast<int>(head.version()),
                        .ctx = connCtx,
                        .body = nullptr}};
    bool sawExpect = false;
    for (const auto& field : head) {
      if (field.name() == http::field::host && in.hosts++ == 0) in.req.host = std::string(field.value());
      if (field.name() == http::field::expect && !sawExpect) {
        sawExpect = true;
        in.expectContinue = beast::iequals(field.value(), "100-continue");
      }
      in.req.header.Add(field.name_string(), field.value());
    }
    return in;
  }

  // A plain-text answer that closes the connection.
  template <class Stream>
  void WriteRefusal(ConnState& st, Stream& stream, http::status status) {
    http::response<http::string_body> out{status, 11};
    out.set(http::field::content_type, "text/plain; charset=utf-8");
    out.set(http::field::connection, "close");
    out.body() = Sprintf("%d %s", static_cast<int>(status), std::string(http::obsolete_reason(status)));
    out.prepare_payload();
    beast::error_code ec;
    Arm(st, opt.writeTimeout);
    http::write(stream, out, ec);
    Disarm(st);
  }

  template <class Stream, class Head>
  bool Upgrade(ConnState& st, Stream& stream, const Head& head, const std::string& remote,
               std::function<void(std::shared_ptr<wsConnection::Conn>)> onOpen) {
    websocket::stream<Stream> ws(std::move(stream));
    ws.read_message_max(1 << 20);
    ws.write_buffer_bytes(1024);
    // Pinged after wsPingTimeout without a frame from the peer, closed when
    // nothing came back as long after the ping; the pings wait for no one.
    // The closing handshake gets the same time.
    ws.set_option(websocket::stream_base::timeout{opt.wsPingTimeout, 2 * opt.wsPingTimeout, true});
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
      ForgetLocked(st);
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
  impl_->tick = std::min({o.readHeaderTimeout, o.readTimeout, o.writeTimeout, o.idleTimeout}) / 10;
}

Listener::~Listener() {
  Impl& im = *impl_;
  Shutdown(Background());
  {
    std::lock_guard lock(im.mu);
    im.stopWatch = true;
    im.Wake();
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
  im.acceptor.non_blocking(true, ec);  // the spare's accept must never wait
  im.wake = common::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!im.wake) return Fail(Errorf("listen tcp %s: eventfd: %s", addrText, common::ErrnoText(errno)));
  im.spare = OpenSpare();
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
  return impl_->counted;
}

size_t Listener::PendingConnections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pending.size();
}

void Listener::Shutdown(const Ctx& ctx) {
  Impl& im = *impl_;
  if (im.acceptThread.joinable()) {
    std::promise<void> closed;
    asio::post(im.ioc, [&] {
      beast::error_code ec;
      im.acceptor.close(ec);
      im.retryTimer.cancel();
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
      if (c->idle) ::shutdown(c->fd, SHUT_RDWR);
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
