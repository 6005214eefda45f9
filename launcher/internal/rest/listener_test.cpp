/*
 * Drives a real Listener over loopback sockets and checks its limits from the peer's side: when it
 * cuts a connection, which one it gives up to make room, when a handler's Ctx ends, and what bytes
 * a reply carries. Most tests build a router, hand it with shortened or default limits to Serve,
 * and then act as peers through the shared HTTP client or through bare sockets and RawTls where
 * the exact moment or form of a close matters. Handlers run on the listener's threads, so state
 * shared with them sits behind a mutex, an atomic or a gate, and is declared before the Served
 * whose handlers refer to it. That order matters, since locals are destroyed in reverse and the
 * listener must go first. The closing part sends multipart forms through one fixture whose handler
 * reports in text what it found on disk.
 */
#include "launcher/internal/rest/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/stat.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "common/fd.h"
#include "common/fdlimit.h"
#include "common/format.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "launcher/internal/rest/servers_test_support.h"
#include "launcher/internal/rest/tls.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::rest {
namespace {

using namespace std::chrono_literals;

// A started listener with the port it got. Destroying it destroys the listener, so it must be
// declared after everything its handlers refer to.
struct Served {
  std::unique_ptr<Listener> listener;
  uint16_t port = 0;
};

// Sets the name and router itself, so a caller gives only limits, caps and TLS; the port stays 0,
// which lets the system pick a free one and test processes run side by side. The check is an
// EXPECT because an ASSERT cannot be used in a function that returns a value; after a failed
// Listen the caller therefore still gets a Served.
Served Serve(std::shared_ptr<Router> router, ListenerOptions o = {}) {
  o.name = "HTTP";
  o.router = std::move(router);
  Served s{std::make_unique<Listener>(o)};
  auto r = s.listener->Listen();
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  s.port = s.listener->Port();
  return s;
}

// The handler works 600 ms against a write limit of 200 ms, three times as long. Were the limit
// counted from the request instead of from the start of the reply, the connection would be cut
// before the body was written.
TEST(Listener, WriteTimeoutCoversTheReplyNotTheHandlersWork) {
  auto router = NewRouter();
  router->GET("/long", [](Exchange& ex) {
    Background().WaitFor(600ms);  // a handler's work that outlasts the write time-out
    ex.JSON(200, R"({"done":true})");
  });
  ListenerOptions o;
  o.writeTimeout = 200ms;
  Served s = Serve(router, o);
  auto reply = testing::HttpDo(s.port, "GET", "/long");
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->body, R"({"done":true})");
}

// Each case stops sending at a different stage. The first three never complete a head and so meet
// the head limit; the last has its head in but only 3 of 10 body bytes, and meets the read limit.
TEST(Listener, SlowOrSilentPeersAreCutOff) {
  auto router = NewRouter();
  router->POST("/echo", [](Exchange& ex) {
    auto body = ex.Req().ReadBody();
    ex.String(body ? 200 : 400, body ? *body : body.error().Text());
  });
  ListenerOptions o;
  o.readHeaderTimeout = 200ms;
  o.readTimeout = 200ms;
  o.idleTimeout = 300ms;
  Served s = Serve(router, o);
  struct Case {
    std::string name;
    std::string raw;  // sent, then nothing more
  };
  for (const Case& c : std::vector<Case>{
           {"connection that sends nothing", ""},
           {"half a request line", "GET /ec"},
           {"half a request header", "GET /echo HTTP/1.1\r\nHost: x\r\n"},
           {"body that stalls", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
       }) {
    auto client = testing::HttpClient::Connect(s.port);
    ASSERT_TRUE(client.has_value());
    // The first case writes nothing at all, so that the limit is seen to run from the accept and
    // not from a first byte.
    if (!c.raw.empty()) {
      ASSERT_TRUE(client->WriteRaw(c.raw).has_value());
    }
    EXPECT_TRUE(client->WaitClosed().has_value()) << c.name;
  }
  // A kept-alive connection is closed after its idle time.
  auto client = testing::HttpClient::Connect(s.port);
  ASSERT_TRUE(client.has_value());
  auto reply = client->Do("POST", "/echo", {}, "hello");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "hello");
  EXPECT_TRUE(client->WaitClosed().has_value());
  // Polled, because the peer can see the close a moment before the listener has lowered its count.
  EXPECT_TRUE(testing::Eventually([&] { return s.listener->OpenConnections() == 0; }, 10s));
}

// Fills three places with idle connections, then lets three slow requests push them out one at a
// time. The last newcomer finds only busy connections and gets the 503.
TEST(Listener, WithEveryPlaceTakenTheConnectionIdleLongestMakesRoom) {
  // Declared before the listener, so it outlives the handler that holds a reference to it.
  testfixture::Gate gate;
  auto router = NewRouter();
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  router->GET("/slow", [&gate](Exchange& ex) {
    gate.Pass();
    ex.String(200, "slow");
  });
  ListenerOptions o;
  o.maxConnections = 3;
  Served s = Serve(router, o);
  // Kept-alive connections, idle after one request each, oldest first.
  std::vector<testing::HttpClient> idle;
  for (size_t i = 0; i < o.maxConnections; ++i) {
    auto c = testing::HttpClient::Connect(s.port);
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    auto reply = c->Do("GET", "/x");
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    idle.push_back(std::move(*c));
  }
  // A reply reaches the client before its connection is necessarily counted as the test expects,
  // so the count is awaited before the next step relies on every place being taken.
  ASSERT_TRUE(testing::Eventually([&] { return s.listener->OpenConnections() == o.maxConnections; }));
  // A peer whose head is not in holds no place.
  common::Fd stalled = testfixture::TcpSocket(s.port);
  // The 17 bytes are a whole request line without the blank line that ends a head, so this socket
  // stays pending until the head limit of 5 s.
  ASSERT_TRUE(::send(stalled.Get(), "GET /x HTTP/1.1\r\n", 17, MSG_NOSIGNAL) == 17);
  ASSERT_TRUE(testing::Eventually([&] { return s.listener->PendingConnections() == 1; }));
  EXPECT_EQ(s.listener->OpenConnections(), o.maxConnections);

  // Each newcomer closes the connection idle longest; a connection that
  // spoke in between is idle for less long.
  std::mutex mu;
  // Written by the newcomers' threads under mu; read without it further down, once all of them
  // have been joined.
  std::vector<int> statuses;
  std::vector<std::thread> busy;
  // Starts one caller of the slow route on its own thread, since the call returns only when the
  // gate lets its handler through. A call that fails without a reply is noted as -1, so it shows
  // up in the comparison with the expected statuses.
  auto newcomer = [&] {
    busy.emplace_back([&] {
      auto reply = testing::HttpDo(s.port, "GET", "/slow");
      std::lock_guard lock(mu);
      statuses.push_back(reply ? reply->status : -1);
    });
  };
  // The order in which the idle connections must go. At first 0 is the oldest and goes; then 1
  // makes a request, which leaves 2 idle longest, and 1 last. Without that request the order would
  // be 0, 1, 2, which eviction by age of connection would give as well.
  for (size_t closed : {0, 2, 1}) {
    newcomer();
    // The newcomer's handler must be inside before anything else happens: only then does it hold
    // its place and count as busy for the next round.
    ASSERT_TRUE(gate.Wait([&] { return gate.inside == static_cast<int>(busy.size()); }));
    EXPECT_TRUE(idle[closed].WaitClosed().has_value()) << closed;
    // Only after the first eviction: the request moves connection 1 behind connection 2 in idle
    // time.
    if (closed == 0) {
      auto reply = idle[1].Do("GET", "/x");
      ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    }
  }
  // Every place is held by a request in progress: a newcomer is refused.
  auto refused = testing::HttpDo(s.port, "GET", "/x");
  ASSERT_TRUE(refused.has_value()) << refused.error().Text();
  EXPECT_EQ(refused->status, 503);
  // A refused newcomer gets no place, so its reply must announce that the connection ends.
  EXPECT_FALSE(refused->keepAlive);
  // One token for each of the three slow requests; without them the joins below would not return.
  gate.Release(3);
  for (auto& t : busy) t.join();
  EXPECT_EQ(statuses, std::vector<int>(3, 200));
  auto served = testing::HttpDo(s.port, "GET", "/x");
  ASSERT_TRUE(served.has_value()) << served.error().Text();
  EXPECT_EQ(served->status, 200);
  // Pins the default, since the test itself runs with a cap of 3.
  EXPECT_EQ(ListenerOptions{}.maxConnections, 256u);
}

// 300 silent sockets are 44 more than the 256 pending places, so callers find every place taken by
// peers that have sent nothing. The sockets stay open on this side for the whole test, and the
// head limit of 5 s is too long to clear them away first.
TEST(Listener, SilentSocketsCannotKeepOutCallersThatSpeak) {
  auto router = NewRouter();
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  Served s = Serve(router);  // the default caps and time limits
  std::vector<common::Fd> silent;
  for (int i = 0; i < 300; ++i) {
    silent.push_back(testfixture::TcpSocket(s.port));
    ASSERT_TRUE(silent.back().Valid()) << i;
  }
  for (int i = 0; i < 5; ++i) {
    auto reply = testing::HttpDo(s.port, "GET", "/x");
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_EQ(reply->status, 200) << i;
  }
}

// A TLS client of its own on a connected socket, trusting the test
// certificate: the handshake comes when the test says.
class RawTls {
 public:
  // Makes a context whose only trust root is the test certificate and binds a session to fd. The
  // certificate store takes its own reference, so cert is freed here. SSL_set_fd does not take
  // over the descriptor: it stays the caller's to close and must stay open while the session is
  // used.
  explicit RawTls(int fd) : ctx_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
    const std::string& pem = testfixture::Cert().cert_pem;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_.get()), cert);
    X509_free(cert);
    // With peer verification on, the handshake fails unless the server shows a certificate that
    // the one added above vouches for.
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_ = {SSL_new(ctx_.get()), SSL_free};
    SSL_set_fd(ssl_.get(), fd);
  }
  // SSL_connect returns 1 only for a completed handshake; 0 and negative results both count as
  // failure.
  bool Handshake() { return SSL_connect(ssl_.get()) == 1; }
  SSL* Get() const { return ssl_.get(); }

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, SSL_CTX_free};
  // Declared after ctx_, so the session is freed before the context it was made from.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
};

// Sends request on fd, through a TLS session made on it (kept in client)
// when tls is set.
void SendRequest(int fd, bool tls, std::optional<RawTls>& client, std::string_view request) {
  // A failed ASSERT in here returns from this helper alone, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  if (tls) {
    // The session is left with the caller, who needs it to read the reply and to send a closing
    // alert.
    client.emplace(fd);
    ASSERT_TRUE(client->Handshake());
    ASSERT_EQ(SSL_write(client->Get(), request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
  } else {
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
}

// Sends bytes to the server one every step (over ssl when given) until the
// server closes the connection: the time from start to the close, or
// nothing when it is still open at giveUp.
std::optional<Duration> TrickleUntilClosed(const common::Fd& fd, SSL* ssl, std::string_view bytes,
                                           std::chrono::steady_clock::time_point start, Duration step,
                                           Duration giveUp) {
  size_t sent = 0;
  while (std::chrono::steady_clock::now() - start < giveUp) {
    // POLLRDHUP also wakes the poll when the server has only shut its sending side.
    pollfd p{fd.Get(), POLLIN | POLLRDHUP, 0};
    // The poll is both the pace and the watch: it sleeps one step when nothing happens, and
    // returns at once when the server closes, so the measured time is not rounded up to a step.
    if (::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(step).count())) > 0) {
      char buf[512];
      // Without a session, any event on the socket is taken as the end, whether it is data, a shut
      // or an error.
      if (!ssl) return std::chrono::steady_clock::now() - start;
      int n = SSL_read(ssl, buf, sizeof buf);
      // Over TLS readiness alone proves nothing, since the server may have sent records that carry
      // no data for the caller. Only a failed read for a reason other than wanting more input is
      // the close.
      if (n <= 0 && SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) return std::chrono::steady_clock::now() - start;
      continue;  // a session ticket
    }
    // A peer that is to stay silent just goes on polling; this also keeps the remainder below from
    // dividing by zero.
    if (bytes.empty()) continue;
    // Starts again from the front when the bytes run out, so a short text can be trickled for any
    // length of time.
    const char b = bytes[sent++ % bytes.size()];
    if (ssl) {
      (void)SSL_write(ssl, &b, 1);
    } else {
      (void)::send(fd.Get(), &b, 1, MSG_NOSIGNAL);
    }
  }
  return std::nullopt;
}

// A head that never ends: its header lines go on and on.
constexpr std::string_view kEndlessHead = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: aaaaaaaaaaaaaaaa\r\n";
// The start of a TLS handshake record of 16 KiB that never comes in whole.
constexpr std::string_view kEndlessHello{"\x16\x03\x01\x40\x00\x01\x00\x3f\xfc\x03\x03", 11};

// The limit is 800 ms and a byte goes out every 100 ms. A limit renewed by each byte would never
// run out, and the connection would still be open at the 5 s after which the helper gives up.
TEST(Listener, HeadMustBeInWithinItsLimitOfTheAcceptHoweverItTrickles) {
  auto router = NewRouter();
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  auto tls = getCert(testfixture::Settings());
  ASSERT_TRUE(tls.has_value()) << tls.error().Text();
  ListenerOptions plainOptions, tlsOptions;
  plainOptions.readHeaderTimeout = tlsOptions.readHeaderTimeout = 800ms;
  tlsOptions.tls = *tls;
  Served plain = Serve(router, plainOptions), secure = Serve(router, tlsOptions);
  struct Case {
    std::string name;
    bool tls;
    std::optional<Duration> handshakeAfter;  // a handshake of its own after this long
    std::string_view bytes;                  // trickled one every 100 ms
  };
  for (const Case& c : std::vector<Case>{
           {"HTTP head trickled from its first byte", false, std::nullopt, kEndlessHead},
           {"HTTPS handshake never begun", true, std::nullopt, ""},
           {"HTTPS handshake trickled", true, std::nullopt, kEndlessHello},
           {"HTTPS handshake late, then the head trickled", true, 400ms, kEndlessHead},
       }) {
    SCOPED_TRACE(c.name);
    // Taken before the connect, so the time measured includes the whole of the server's own count
    // from the accept.
    const auto start = std::chrono::steady_clock::now();
    common::Fd fd = testfixture::TcpSocket(c.tls ? secure.port : plain.port);
    ASSERT_TRUE(fd.Valid());
    std::optional<RawTls> client;
    // The handshake is made 400 ms into the limit of 800 ms. It must complete in time, and the
    // head that follows has only what is left.
    if (c.handshakeAfter) {
      Background().WaitFor(*c.handshakeAfter);  // a slow peer
      client.emplace(fd.Get());
      ASSERT_TRUE(client->Handshake());
    }
    // Without a finished handshake there is no session, so the bytes go out bare. For the trickled
    // handshake that is what is wanted, as they are themselves the start of a TLS record.
    auto took = TrickleUntilClosed(fd, client ? client->Get() : nullptr, c.bytes, start, 100ms, 5s);
    ASSERT_TRUE(took.has_value()) << "still open";
    EXPECT_GE(*took, 800ms - 20ms);
    EXPECT_LT(*took, 800ms + 600ms) << "the limit counts from the accept";
  }
}

// Opens a connection to port that never sends a byte every millisecond,
// holding the newest ones, until told to stop.
class SilentFlood {
 public:
  // The thread starts in the initialiser and uses the counters through this. That is sound only
  // because stop_ and opened_ are declared, and so initialised, before thread_.
  explicit SilentFlood(uint16_t port, size_t hold = 3000)
      : thread_([this, port, hold] {
          std::deque<common::Fd> held;
          while (!stop_.load()) {
            common::Fd fd = testfixture::TcpSocket(port);
            // A connect that fails is neither held nor counted, and the flood goes on with the
            // next one.
            if (fd) {
              ++opened_;
              held.push_back(std::move(fd));
              // Dropping the oldest closes its socket, which keeps the descriptors held on this
              // side at no more than hold.
              if (held.size() > hold) held.pop_front();
            }
            Background().WaitFor(1ms);  // the flood's pace
          }
        }) {}
  ~SilentFlood() { Stop(); }
  // May be called more than once: after the first join the thread is no longer joinable, so the
  // destructor's call does nothing further.
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  size_t Opened() const { return opened_.load(); }

 private:
  // Atomic because the flood's thread reads it while the thread that calls Stop sets it; no lock
  // is needed for a single flag.
  std::atomic<bool> stop_{false};
  std::atomic<size_t> opened_{0};
  // Must stay the last member, as the thread uses the ones above from its first moment.
  std::thread thread_;
};

// Speaking callers compete with about a thousand new silent connections a second for the pending
// places. Each call must succeed, over HTTP and HTTPS, for as long as it takes the flood to fill
// the places twice more.
TEST(Listener, CallersThatSpeakAreServedThroughAFloodOfSilentConnections) {
  ASSERT_TRUE(common::RaiseDescriptorLimit().has_value());
  // The flood and the pending places, both ends in this process, fit the
  // descriptor limit.
  const size_t limit = common::DescriptorLimit();
  // With a limit of 1024 descriptors the flood holds 512 sockets and the listener, capped below at
  // 128, holds as many pending ones, which leaves room for the callers and open files. From a
  // limit of 6000 on, the full 3000 are held.
  const size_t hold = std::min<size_t>(3000, limit / 2);
  auto router = NewRouter();
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  auto tls = getCert(testfixture::Settings());
  ASSERT_TRUE(tls.has_value()) << tls.error().Text();
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "HTTPS" : "HTTP");
    ListenerOptions o;  // the default caps and time limits
    o.maxPendingConnections = std::min(o.maxPendingConnections, limit / 8);
    if (secure) o.tls = *tls;
    Served s = Serve(router, o);
    // Declared after the listener, so the flood is stopped and joined before the listener goes,
    // also when an ASSERT leaves the loop early.
    SilentFlood flood(s.port, hold);
    // Calls begin only with all pending places taken; earlier ones could find a free place and
    // prove nothing.
    ASSERT_TRUE(testing::Eventually([&] { return s.listener->PendingConnections() == o.maxPendingConnections; }));
    // Callers, one after the other, until every pending place has been
    // given up twice over to the flood.
    const size_t until = flood.Opened() + 2 * o.maxPendingConnections;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int calls = 0;
    // Goes on until the flood has opened enough and at least 40 calls were made, whichever comes
    // later, with 20 s as the bound for a slow machine.
    while ((flood.Opened() < until || calls < 40) && std::chrono::steady_clock::now() < deadline) {
      auto reply = testing::HttpDo(s.port, "GET", "/x", {}, secure ? testfixture::Tls() : testing::ClientOptions{});
      ASSERT_TRUE(reply.has_value()) << calls << ": " << reply.error().Text();
      ASSERT_EQ(reply->status, 200) << calls;
      ++calls;
    }
    // Fails when the deadline came first, since the calls then did not meet the pressure the test
    // is about.
    EXPECT_GE(flood.Opened(), until) << "the flood went on meanwhile";
  }
}

// Takes every kind of place at once: trickled heads or handshakes, on HTTPS also silent sockets,
// and idle kept-alive connections. One more caller must then be served in bounded time.
TEST(Listener, CallersAreServedWhileTricklingAndIdleConnectionsHoldSockets) {
  ASSERT_TRUE(common::RaiseDescriptorLimit().has_value());
  // Each kind of socket, both ends in this process, outnumbers the places
  // it takes, within the descriptor limit.
  const size_t n = std::min<size_t>(300, (common::DescriptorLimit() - 256) / 8);
  // About an eighth fewer places than sockets, so each kind overfills its cap on any limit: 300
  // sockets meet 256 places, and 96 meet 84.
  const size_t places = std::min<size_t>(256, n - n / 8);
  auto router = NewRouter();
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  auto tls = getCert(testfixture::Settings());
  ASSERT_TRUE(tls.has_value()) << tls.error().Text();
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "HTTPS" : "HTTP");
    ListenerOptions o;  // the default time limits
    o.maxConnections = o.maxPendingConnections = places;
    if (secure) o.tls = *tls;
    Served s = Serve(router, o);
    const testing::ClientOptions client = secure ? testfixture::Tls() : testing::ClientOptions{};

    // n sockets trickling one byte a second, of a head or of a handshake,
    // and on HTTPS n more that never begin the handshake.
    std::vector<common::Fd> trickling, silent;
    for (size_t i = 0; i < n; ++i) trickling.push_back(testfixture::TcpSocket(s.port));
    // The condition starts with secure, so on plain HTTP this loop does not run and silent stays
    // empty.
    for (size_t i = 0; secure && i < n; ++i) silent.push_back(testfixture::TcpSocket(s.port));
    const std::string_view bytes = secure ? kEndlessHello : kEndlessHead;
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::thread trickler([&] {
      std::unique_lock lock(mu);
      // The index counts rounds, not sends, so in one round all sockets get the same byte and
      // their texts advance together. The lock is held while sending and given up only in the
      // wait.
      for (size_t sent = 0; !stop; ++sent) {
        for (const common::Fd& fd : trickling) (void)::send(fd.Get(), &bytes[sent % bytes.size()], 1, MSG_NOSIGNAL);
        // The wait sets the pace of one byte a second, and the flag lets the test end it at once
        // instead of after the full second.
        cv.wait_for(lock, 1s, [&] { return stop; });
      }
    });
    // An ASSERT can return from the test at any point below. Destroying a std::thread that is
    // still joinable ends the process, so this guard, declared after the thread, stops and joins
    // it first on each way out.
    struct StopTrickle {
      std::mutex& mu;
      std::condition_variable& cv;
      bool& stop;
      std::thread& t;
      ~StopTrickle() {
        {
          // The lock is confined to this block. Joining while holding it would hang, because the
          // trickler needs the same mutex to wake from its wait.
          std::lock_guard lock(mu);
          stop = true;
        }
        cv.notify_all();
        t.join();
      }
    } stopTrickle{mu, cv, stop, trickler};

    // n kept-alive connections, idle after one request each.
    std::vector<testing::HttpClient> idle;
    // There are more of these than places, so the later ones get in only because the listener
    // closes the ones idle longest. Each must still get its one reply.
    for (size_t i = 0; i < n; ++i) {
      auto c = testing::HttpClient::Connect(s.port, client);
      ASSERT_TRUE(c.has_value()) << i << ": " << c.error().Text();
      auto reply = c->Do("GET", "/x");
      ASSERT_TRUE(reply.has_value()) << i << ": " << reply.error().Text();
      ASSERT_EQ(reply->status, 200) << i;
      idle.push_back(std::move(*c));
    }

    const auto start = std::chrono::steady_clock::now();
    auto reply = testing::HttpDo(s.port, "GET", "/x", {}, client);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_EQ(reply->status, 200);
    // The default head limit of 5 s plus one second, or two for the handshake on HTTPS: a caller
    // may not be held up for much longer than one round of that limit.
    EXPECT_LT(took, secure ? 7s : 6s);
  }
}

// The threads of this process named name, and how often they went to
// sleep (their voluntary context switches together).
struct Sleeps {
  // How many threads carried the name. A caller checks it, as a sum over none or over several
  // would make the count below meaningless.
  int threads = 0;
  long count = 0;
};
// Walks this process's threads in /proc, matches each one's comm against name and adds up its
// counter. The counters only grow, so two samples taken from the same thread can be subtracted.
Sleeps SleepsOf(std::string_view name) {
  Sleeps s;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    // A thread may end between the listing and the open; its file then cannot be read and it is
    // passed over.
    if (!std::getline(comm, threadName) || threadName != name) continue;
    ++s.threads;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // The prefix is 24 characters long, so the number is parsed from just behind the colon, and
      // atol skips the blank before it. Matching at the start of the line keeps out the
      // nonvoluntary counter, whose name contains this one.
      if (line.starts_with("voluntary_ctxt_switches:")) s.count += std::atol(line.c_str() + 24);
    }
  }
  return s;
}

// Compares how often the accept thread slept before and after 200 requests on one open connection.
// A thread that goes to sleep again after each wake-up leaves one voluntary switch per wake-up, so
// the counter shows whether requests disturb it.
TEST(Listener, RequestsOnAnOpenConnectionLeaveTheAcceptThreadAsleep) {
  auto router = NewRouter();
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  Served s = Serve(router);
  auto client = testing::HttpClient::Connect(s.port);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(client->Do("GET", "/x").has_value());  // accepted and being served
  const Sleeps before = SleepsOf("http-accept");
  // The figures mean something only with a single such thread, so no other plain listener may be
  // alive in the process at this point.
  ASSERT_EQ(before.threads, 1);
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) {
    auto reply = client->Do("GET", "/x");
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    ASSERT_EQ(reply->status, 200);
  }
  // Woken by every request, it would have slept once per request.
  EXPECT_LT(SleepsOf("http-accept").count - before.count, kRequests / 10);
}

// Handlers that wait on their request's Ctx and note how the wait ended:
// "/hold" for 20 s, "/short" for 500 ms.
struct CtxWaits {
  // Guards the fields below, which handlers write on the listener's threads while the test reads
  // them.
  std::mutex mu;
  std::condition_variable cv;
  // Counts up over the whole life of the object, as ended does, so a test that makes several
  // requests waits for running totals.
  int entered = 0;
  std::vector<bool> ended;  // per handler that returned: its Ctx ended
  // When the latest handler stopped waiting; a test sets it against the time its peer left.
  std::chrono::steady_clock::time_point lastEnd;

  // The handlers keep a pointer to this object, so it must be declared before the listener that
  // serves the routes. The "/x" route answers at once and leaves no trace in the fields.
  std::shared_ptr<Router> Routes() {
    auto router = NewRouter();
    for (auto [path, limit] : {std::pair{"/hold", Duration(20s)}, std::pair{"/short", Duration(500ms)}}) {
      router->GET(path, [this, limit](Exchange& ex) {
        {
          std::lock_guard lock(mu);
          ++entered;
          cv.notify_all();
        }
        // Waits without holding the mutex, so other handlers and the test can go on meanwhile.
        // True means that the Ctx ended within the limit, false that the limit ran out.
        const bool done = ex.Context().WaitFor(limit);
        {
          std::lock_guard lock(mu);
          ended.push_back(done);
          lastEnd = std::chrono::steady_clock::now();
          cv.notify_all();
        }
        // Sent after the outcome is recorded, so a client that has this reply can rely on the
        // record. The reply goes out in both cases; its body tells the client which of the two it
        // was.
        ex.String(200, done ? "ended" : "waited");
      });
    }
    router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
    return router;
  }
  bool WaitEntered(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return entered >= n; });
  }
  // Takes its limit from the caller because the time is part of what is tested: a handler on
  // "/hold" would end by itself after 20 s, so a wait of 5 s tells a Ctx that ended from one that
  // did not.
  bool WaitEnded(size_t n, Duration limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return ended.size() >= n; });
  }
};

// The lower limits make the watchdog's tick 100 ms.
ListenerOptions QuickLimits() {
  ListenerOptions o;
  // All four are lowered together because the tick follows the shortest of them: a tenth of 1 s is
  // the 100 ms.
  o.readHeaderTimeout = o.readTimeout = o.writeTimeout = o.idleTimeout = 1s;
  return o;
}

// One request after another is left hanging in "/hold" while its peer goes away in a different
// manner. Each departure must end the Ctx within a second, though the handler would have waited
// 20.
TEST(Listener, AHandlersCtxEndsWhenItsCallerLeaves) {
  CtxWaits waits;
  auto router = waits.Routes();
  auto tls = getCert(testfixture::Settings());
  ASSERT_TRUE(tls.has_value()) << tls.error().Text();
  ListenerOptions plainOptions = QuickLimits(), tlsOptions = QuickLimits();
  tlsOptions.tls = *tls;
  Served plain = Serve(router, plainOptions), secure = Serve(router, tlsOptions);
  enum class Leave { kClose, kReset, kShutWrite, kAlertThenClose };
  struct Case {
    std::string name;
    bool tls;
    Leave leave;
  };
  const std::string request = "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Handlers finished so far, over both listeners, since they share one router and one record.
  size_t done = 0;
  for (const Case& c : std::vector<Case>{
           {"HTTP peer closes", false, Leave::kClose},
           {"HTTP peer resets", false, Leave::kReset},
           {"HTTP peer shuts its side", false, Leave::kShutWrite},
           {"HTTPS peer closes without a closing alert", true, Leave::kClose},
           {"HTTPS peer sends its closing alert and closes", true, Leave::kAlertThenClose},
           {"HTTPS peer resets", true, Leave::kReset},
       }) {
    SCOPED_TRACE(c.name);
    common::Fd fd = testfixture::TcpSocket(c.tls ? secure.port : plain.port);
    ASSERT_TRUE(fd.Valid());
    std::optional<RawTls> client;
    ASSERT_NO_FATAL_FAILURE(SendRequest(fd.Get(), c.tls, client, request));
    // The peer may leave only once the handler is running; a request dropped earlier would not
    // reach the route at all.
    ASSERT_TRUE(waits.WaitEntered(static_cast<int>(done + 1)));
    ASSERT_EQ(waits.ended.size(), done) << "the handler ended by itself";
    const auto left = std::chrono::steady_clock::now();
    switch (c.leave) {
      case Leave::kReset: {
        // A linger time of zero makes close send a reset instead of an orderly end, which is what
        // sets this case apart from the plain close.
        linger l{1, 0};
        ASSERT_EQ(::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
        fd.Close();
        break;
      }
      // The descriptor stays open here and is closed by its destructor at the end of the round, so
      // the server sees only the end of the peer's sending.
      case Leave::kShutWrite:
        ASSERT_EQ(::shutdown(fd.Get(), SHUT_WR), 0);
        break;
      // The first SSL_shutdown sends the alert and does not wait for the server's, so the close
      // follows right behind it.
      case Leave::kAlertThenClose:
        (void)SSL_shutdown(client->Get());
        fd.Close();
        break;
      case Leave::kClose:
        fd.Close();
        break;
    }
    ASSERT_TRUE(waits.WaitEnded(++done, 5s)) << "the caller's leaving went unseen";
    std::lock_guard lock(waits.mu);
    EXPECT_TRUE(waits.ended.back()) << "the wait ran out instead";
    // Ten ticks of 100 ms, which leaves room for a busy machine.
    EXPECT_LT(waits.lastEnd - left, 1s);
  }
  // None of them is kept for a next request.
  EXPECT_TRUE(testing::Eventually([&] { return plain.listener->OpenConnections() == 0; }));
  EXPECT_TRUE(testing::Eventually([&] { return secure.listener->OpenConnections() == 0; }));
}

// A caller that stays, or sends its next request and then shuts its own
// side, is served every reply; the handler's Ctx lives on.
TEST(Listener, ACallerThatStaysOrPipelinesIsServedEveryReply) {
  CtxWaits waits;
  auto router = waits.Routes();
  auto tls = getCert(testfixture::Settings());
  ASSERT_TRUE(tls.has_value()) << tls.error().Text();
  ListenerOptions plainOptions = QuickLimits(), tlsOptions = QuickLimits();
  tlsOptions.tls = *tls;
  Served plain = Serve(router, plainOptions), secure = Serve(router, tlsOptions);
  // Both requests go out in one write. The first keeps its handler waiting for 500 ms, so the
  // second is already there unread while the server watches the peer.
  const std::string pipelined =
      "GET /short HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (bool secureCase : {false, true}) {
    SCOPED_TRACE(secureCase ? "HTTPS" : "HTTP");
    auto client = testing::HttpClient::Connect(secureCase ? secure.port : plain.port,
                                               secureCase ? testfixture::Tls() : testing::ClientOptions{});
    ASSERT_TRUE(client.has_value()) << client.error().Text();
    ASSERT_TRUE(client->WriteRaw(pipelined).has_value());
    for (const char* body : {"waited", "ok"}) {
      auto reply = client->ReadReply();
      ASSERT_TRUE(reply.has_value()) << body << ": " << reply.error().Text();
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, body);
      EXPECT_TRUE(reply->keepAlive);
    }
    // A further request on the same connection shows that the pipelined pair left it in order and
    // open.
    auto more = client->Do("GET", "/x");
    ASSERT_TRUE(more.has_value()) << more.error().Text();
    EXPECT_EQ(more->body, "ok");
  }

  // Both requests sent, then the sending side shut: the second is waiting
  // unread, so the caller has not left.
  common::Fd fd = testfixture::TcpSocket(plain.port);
  ASSERT_TRUE(fd.Valid());
  ASSERT_EQ(::send(fd.Get(), pipelined.data(), pipelined.size(), MSG_NOSIGNAL), static_cast<ssize_t>(pipelined.size()));
  // The server now sees the end of the peer's sending, yet the second request was sent before it.
  // Both replies must still come before the connection closes.
  ASSERT_EQ(::shutdown(fd.Get(), SHUT_WR), 0);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    // Polls in short steps so that the deadline is looked at even when the server neither sends
    // nor closes.
    pollfd p{fd.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    ASSERT_GE(ready, 0);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no end of the replies: " << got;
    if (ready == 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd.Get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_THAT(got, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  // The first body runs straight into the second status line, which shows two complete replies in
  // order on one connection with nothing between them.
  EXPECT_THAT(got, ::testing::HasSubstr("\r\n\r\nwaitedHTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(got, ::testing::EndsWith("\r\n\r\nok"));
  std::lock_guard lock(waits.mu);
  // Three requests waited on "/short": one over HTTP, one over HTTPS and one on the bare socket.
  // None had its Ctx ended; requests to "/x" are not recorded.
  EXPECT_EQ(waits.ended, std::vector<bool>(3, false));
}

// Everything the server sends (over ssl when given) until it closes the
// connection, or until 10 s have passed.
std::string ReadUntilClosed(int fd, SSL* ssl = nullptr) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Bytes already decrypted inside the TLS library do not make the socket readable. Polling
    // while some are pending could wait for data that is in hand already, so they are read first.
    if (!ssl || SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0) break;
      if (ready == 0) continue;
    }
    char buf[16 << 10];
    const int n = ssl ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
    if (n <= 0) {
      // The socket had input, but not yet a whole record with data for the caller: no end of the
      // connection, so the loop goes on.
      if (ssl && SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ) continue;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  // What came so far is returned also after the time ran out or a poll failed; a caller sees that
  // only in its checks of the text.
  return got;
}

// A caller that shuts its side after its request (or sends its closing
// alert) may have its Ctx ended, yet reads the reply its handler gives.
TEST(Listener, ACallerThatHalfClosesReadsTheReplyItsHandlerGives) {
  // After its own side is shut, the client's TLS library may still answer
  // a record of the server's: a write that fails, not a signal.
  struct IgnoreSigpipe {
    // The disposition belongs to the whole process, so the old one is kept and put back. The
    // object is declared before the listeners and sockets and thus restores it after they are
    // gone.
    sighandler_t old = ::signal(SIGPIPE, SIG_IGN);
    ~IgnoreSigpipe() { ::signal(SIGPIPE, old); }
  } ignoreSigpipe;
  CtxWaits waits;
  auto router = waits.Routes();
  auto tls = getCert(testfixture::Settings());
  ASSERT_TRUE(tls.has_value()) << tls.error().Text();
  ListenerOptions plainOptions = QuickLimits(), tlsOptions = QuickLimits();
  tlsOptions.tls = *tls;
  Served plain = Serve(router, plainOptions), secure = Serve(router, tlsOptions);
  struct Case {
    std::string name;
    // Where alert is set, this is set too, as the alert is sent through the session that only a
    // TLS request makes.
    bool tls;
    bool alert;      // sends its closing alert
    bool shutWrite;  // shuts its sending side
    // The path and the body expected from it. "/hold" must answer "ended", so the shut was seen
    // during the wait. The case with the alert alone uses "/short" and expects "waited": the wait
    // runs its 500 ms, and the reply still arrives.
    std::string path, body;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTP peer shuts its side", false, false, true, "/hold", "ended"},
           {"HTTPS peer sends its closing alert and shuts its side", true, true, true, "/hold", "ended"},
           {"HTTPS peer shuts its side", true, false, true, "/hold", "ended"},
           {"HTTPS peer sends its closing alert only", true, true, false, "/short", "waited"},
       }) {
    SCOPED_TRACE(c.name);
    const std::string request = "GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    common::Fd fd = testfixture::TcpSocket(c.tls ? secure.port : plain.port);
    ASSERT_TRUE(fd.Valid());
    std::optional<RawTls> client;
    ASSERT_NO_FATAL_FAILURE(SendRequest(fd.Get(), c.tls, client, request));
    if (c.alert) (void)SSL_shutdown(client->Get());
    if (c.shutWrite) {
      ASSERT_EQ(::shutdown(fd.Get(), SHUT_WR), 0);
    }
    // Shutting the sending side leaves the receiving side open, and a session that has sent its
    // alert can still read.
    const std::string got = ReadUntilClosed(fd.Get(), client ? client->Get() : nullptr);
    EXPECT_THAT(got, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(got, ::testing::EndsWith("\r\n\r\n" + c.body));
  }
}

// Routes for the pipelining tests: "/gate" waits for a token from gate,
// "/x" answers at once.
std::shared_ptr<Router> GatedRoutes(testfixture::Gate& gate) {
  // The "/gate" handler holds gate by reference, so the caller must keep it alive longer than the
  // listener serving these routes.
  auto router = NewRouter();
  router->GET("/gate", [&gate](Exchange& ex) {
    gate.Pass();
    ex.String(200, "gated");
  });
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  return router;
}

// Puts both requests into one string so that a single write delivers them together. With
// gatedFirst the second waits behind a running handler; without it the gated one runs after the
// first has been answered.
std::string Pipeline(bool gatedFirst) {
  const std::string gated = "GET /gate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string quick = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return gatedFirst ? gated + quick : quick + gated;
}

// Two requests sent at once: whichever of them runs, the other one has been
// read, so the connection is busy.
struct PipelineCase {
  std::string name;
  bool secure;
  bool gatedFirst;
};
const std::vector<PipelineCase> kPipelineCases = {
    {"HTTP, the first request running", false, true},
    {"HTTP, the second request running", false, false},
    {"HTTPS, the first request running", true, true},
    {"HTTPS, the second request running", true, false},
};

// A shut-down begins while one of two pipelined requests sits in the gate. The idle connection
// beside it must close, while the busy one gets both its replies.
TEST(Listener, AShutDownServesAPipelinedRequestAlreadyRead) {
  auto tls = getCert(testfixture::Settings());
  ASSERT_TRUE(tls.has_value()) << tls.error().Text();
  for (const PipelineCase& c : kPipelineCases) {
    SCOPED_TRACE(c.name);
    testfixture::Gate gate;
    ListenerOptions o;
    if (c.secure) o.tls = *tls;
    Served s = Serve(GatedRoutes(gate), o);
    const testing::ClientOptions options = c.secure ? testfixture::Tls() : testing::ClientOptions{};
    // Shows when the shut-down has begun: the test has no other sign of it from outside. It must
    // have served one request, as it is then idle and counted as such.
    auto idle = testing::HttpClient::Connect(s.port, options);
    ASSERT_TRUE(idle.has_value()) << idle.error().Text();
    ASSERT_TRUE(idle->Do("GET", "/x").has_value());
    auto client = testing::HttpClient::Connect(s.port, options);
    ASSERT_TRUE(client.has_value()) << client.error().Text();
    ASSERT_TRUE(client->WriteRaw(Pipeline(c.gatedFirst)).has_value());
    // From here on one request is inside its handler, so its connection is busy when the shut-down
    // comes.
    ASSERT_TRUE(gate.Wait([&] { return gate.inside == 1; }));

    // Shutdown blocks until the gated request ends, so it needs a thread of its own. The jthread
    // joins at the end of the round and, being declared last, does so before the listener is
    // destroyed; the 10 s bound how long that can take.
    std::jthread stopper([&] {
      auto [ctx, cancel] = WithTimeout(Background(), 10s);
      s.listener->Shutdown(ctx);
      cancel();
    });
    // Awaited before the gate opens. Released earlier, the requests might be finished before the
    // shut-down began, and the test would pass without testing it.
    EXPECT_TRUE(idle->WaitClosed().has_value()) << "the shut-down closes the idle connection";
    gate.Release(1);
    for (const char* body : c.gatedFirst ? std::vector{"gated", "ok"} : std::vector{"ok", "gated"}) {
      auto reply = client->ReadReply();
      ASSERT_TRUE(reply.has_value()) << body << ": " << reply.error().Text();
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, body);
    }
  }
}

// With a single place, the newcomer can get in only by evicting the one other connection. It must
// be refused while that connection has a request in progress, and served once both replies are
// out.
TEST(Listener, AConnectionWithAPipelinedRequestInFlightIsNotEvicted) {
  auto tls = getCert(testfixture::Settings());
  ASSERT_TRUE(tls.has_value()) << tls.error().Text();
  // The second round lets the connection go idle before it sends the pair, so that having been
  // idle once must not leave it open to eviction when it is busy again.
  for (bool idleBefore : {false, true}) {
    for (const PipelineCase& c : kPipelineCases) {
      SCOPED_TRACE(c.name + (idleBefore ? ", idle before" : ""));
      testfixture::Gate gate;
      ListenerOptions o;
      o.maxConnections = 1;
      if (c.secure) o.tls = *tls;
      Served s = Serve(GatedRoutes(gate), o);
      const testing::ClientOptions options = c.secure ? testfixture::Tls() : testing::ClientOptions{};
      auto client = testing::HttpClient::Connect(s.port, options);
      ASSERT_TRUE(client.has_value()) << client.error().Text();
      if (idleBefore) {
        ASSERT_TRUE(client->Do("GET", "/x").has_value());
      }
      ASSERT_TRUE(client->WriteRaw(Pipeline(c.gatedFirst)).has_value());
      ASSERT_TRUE(gate.Wait([&] { return gate.inside == 1; }));

      auto refused = testing::HttpDo(s.port, "GET", "/x", {}, options);
      ASSERT_TRUE(refused.has_value()) << refused.error().Text();
      EXPECT_EQ(refused->status, 503);
      gate.Release(1);
      for (const char* body : c.gatedFirst ? std::vector{"gated", "ok"} : std::vector{"ok", "gated"}) {
        auto reply = client->ReadReply();
        ASSERT_TRUE(reply.has_value()) << body << ": " << reply.error().Text();
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, body);
      }
      // Idle now, it makes room.
      auto served = testing::HttpDo(s.port, "GET", "/x", {}, options);
      ASSERT_TRUE(served.has_value()) << served.error().Text();
      EXPECT_EQ(served->status, 200);
      // The connection that was spared above is now the one closed, which confirms that the
      // newcomer got its place by eviction.
      EXPECT_TRUE(client->WaitClosed().has_value());
    }
  }
}

// Callers that send their bodies 16 KiB a second, each request well within
// the read limit of its last chunk: the limit covers the whole request, so
// they are answered 408 and the router's places go to other callers.
TEST(Listener, ATricklingBodyEndsItsRequestAndFreesItsRouterPlace) {
  // The slow uploads take all of the router's places. A plain request then waits behind them, and
  // must be served once the read limit of 5 s has ended the uploads.
  auto router = NewRouter();
  router->Use(restmw::ConcurrencyLimit(kRouterSlots));
  // Atomic, as handlers on several threads count in it while the test polls it.
  std::atomic<int> entered{0};
  router->POST("/upload", [&entered](Exchange& ex) {
    ++entered;
    auto body = ex.Req().ReadBody();
    ex.String(body ? 200 : 400, body ? "read" : body.error().Text());
  });
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  Served s = Serve(router);  // the default limits
  // The test needs at least as many callers as the router has places; the wait for entered below
  // would otherwise run out.
  constexpr int kCallers = 20;
  // The length is 1 MiB, which at 16 KiB a second takes 64 s. That is far below the 1 MiB/s needed
  // to go on past the limit, so the uploads end after about 5 s.
  const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n";
  std::vector<common::Fd> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(testfixture::TcpSocket(s.port));
    ASSERT_TRUE(callers.back().Valid());
    ASSERT_EQ(::send(callers.back().Get(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  }
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread trickler([&] {
    const std::string chunk(16 << 10, 'b');
    std::unique_lock lock(mu);
    while (!stop) {
      for (const common::Fd& fd : callers)
        (void)::send(fd.Get(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // One chunk a second for each caller; the non-blocking sends above keep a socket with a full
      // buffer from holding up the others.
      cv.wait_for(lock, 1s, [&] { return stop; });
    }
  });
  // Only now is each place taken by an upload, so that the request below has to wait for one.
  ASSERT_TRUE(testing::Eventually([&] { return entered.load() >= static_cast<int>(kRouterSlots); }));

  const auto start = std::chrono::steady_clock::now();
  testing::ClientOptions patient;
  // Longer than the uploads can hold their places, so that a failure shows as a late reply and not
  // as the client's own time-out.
  patient.timeout = 20s;
  auto reply = testing::HttpDo(s.port, "GET", "/x", {}, patient);
  const auto took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_all();
  trickler.join();
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 200);
  // The read limit of 5 s and two more for the places to be freed and the reply to come.
  EXPECT_LT(took, 7s);
  for (int i = 0; i < kCallers; ++i) {
    // Holds for all 20, whether their upload had a place or was still waiting for one when its
    // time ran out.
    EXPECT_THAT(ReadUntilClosed(callers[i].Get()), ::testing::StartsWith("HTTP/1.1 408 ")) << i;
  }
}

// A body that stalls past the read limit ends its request: answered 408,
// unless its handler had answered without reading it.
TEST(Listener, ABodyThatStallsIsAnswered408UnlessTheHandlerAnswered) {
  auto router = NewRouter();
  router->POST("/read", [](Exchange& ex) {
    auto body = ex.Req().ReadBody();
    ex.String(body ? 200 : 400, body ? *body : body.error().Text());
  });
  // Returns without touching the body, so its 202 is the answer already given when the rest of the
  // body fails to come.
  router->POST("/unread", [](Exchange& ex) { ex.String(202, "taken"); });
  auto tls = getCert(testfixture::Settings());
  ASSERT_TRUE(tls.has_value()) << tls.error().Text();
  ListenerOptions plainOptions, tlsOptions;
  plainOptions.readTimeout = tlsOptions.readTimeout = 300ms;
  tlsOptions.tls = *tls;
  Served plain = Serve(router, plainOptions), secure = Serve(router, tlsOptions);
  struct Case {
    std::string path, statusLine, body;
  };
  for (bool tlsCase : {false, true}) {
    for (const Case& c : std::vector<Case>{
             {"/read", "HTTP/1.1 408 Request Timeout\r\n", "408 Request Timeout"},
             {"/unread", "HTTP/1.1 202 Accepted\r\n", "taken"},
         }) {
      SCOPED_TRACE((tlsCase ? "HTTPS " : "HTTP ") + c.path);
      // Announces ten body bytes and sends three; the missing seven are what the server waits for.
      const std::string request = "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc";
      common::Fd fd = testfixture::TcpSocket(tlsCase ? secure.port : plain.port);
      ASSERT_TRUE(fd.Valid());
      std::optional<RawTls> client;
      const auto start = std::chrono::steady_clock::now();
      ASSERT_NO_FATAL_FAILURE(SendRequest(fd.Get(), tlsCase, client, request));
      const std::string got = ReadUntilClosed(fd.Get(), client ? client->Get() : nullptr);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
      EXPECT_THAT(got, ::testing::StartsWith(c.statusLine));
      // Seven bytes are still owed, so the connection cannot carry another request, and both
      // outcomes must say so.
      EXPECT_THAT(got, ::testing::HasSubstr("Connection: close\r\n"));
      // For "/read" the handler itself answers 400 with the read error as text; the caller must
      // see the 408 and its own body instead.
      EXPECT_THAT(got, ::testing::EndsWith("\r\n\r\n" + c.body));
    }
  }
}

// A request waiting for one of the router's places stops waiting when its
// caller leaves; the requests inside are not disturbed.
TEST(Listener, ARequestWaitingForARouterPlaceEndsWhenItsCallerLeaves) {
  testfixture::Gate gate;
  auto router = NewRouter();
  router->Use(restmw::ConcurrencyLimit(kRouterSlots));
  router->GET("/gate", [&gate](Exchange& ex) {
    gate.Pass();
    ex.String(200, "gated");
  });
  // The short limits bring the tick down to 100 ms, so the lost caller is noticed soon.
  Served s = Serve(router, QuickLimits());
  std::vector<std::thread> inside;
  // Each thread writes only its own element, so no lock is needed; the test reads them after the
  // joins.
  std::vector<int> statuses(kRouterSlots, -1);
  for (size_t i = 0; i < kRouterSlots; ++i) {
    inside.emplace_back([&, i] {
      auto reply = testing::HttpDo(s.port, "GET", "/gate");
      statuses[i] = reply ? reply->status : -1;
    });
  }
  ASSERT_TRUE(gate.Wait([&] { return gate.inside == static_cast<int>(kRouterSlots); }));
  common::Fd waiting = testfixture::TcpSocket(s.port);
  ASSERT_TRUE(waiting.Valid());
  const std::string request = "GET /gate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(waiting.Get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The extra request has its head in and is counted, but all places of the router are taken, so
  // it is waiting outside the handler when its socket is closed.
  ASSERT_TRUE(testing::Eventually([&] { return s.listener->OpenConnections() == kRouterSlots + 1; }));
  waiting.Close();
  EXPECT_TRUE(testing::Eventually([&] { return s.listener->OpenConnections() == kRouterSlots; }))
      << "the request that lost its caller still waits";
  // One token more than there are requests inside. Should the lost request reach the handler after
  // all, it would pass the gate and be counted below instead of hanging.
  gate.Release(static_cast<int>(kRouterSlots) + 1);
  for (auto& t : inside) t.join();
  EXPECT_EQ(statuses, std::vector<int>(kRouterSlots, 200));
  EXPECT_EQ(gate.finished, static_cast<int>(kRouterSlots)) << "the handler ran for a caller that had left";
}

// A body still arriving at loopback speed goes on past the read limit.
TEST(Listener, ABodyArrivingAtLoopbackSpeedIsReadWholePastTheReadLimit) {
  auto router = NewRouter();
  router->POST("/count", [](Exchange& ex) {
    // Reads in pieces and only counts, so the 1 GiB is not held in memory.
    std::vector<char> buf(256 << 10);
    uint64_t total = 0;
    for (;;) {
      auto n = ex.Req().body->Read(buf.data(), buf.size());
      if (!n) return ex.String(400, n.error().Text());
      // A read of 0 bytes is the end of the body; a failed one is answered 400 above and leaves
      // the loop by the return.
      if (*n == 0) break;
      total += *n;
    }
    ex.String(200, Sprintf("%d", total));
  });
  ListenerOptions o;
  o.readTimeout = 100ms;
  Served s = Serve(router, o);
  // To finish 1 GiB within the 100 ms limit would take 10 GiB/s, so the upload outlasts the limit
  // on ordinary machines, while loopback stays far above the 1 MiB/s that a late body needs.
  constexpr uint64_t kSize = uint64_t{1} << 30;
  common::Fd fd = testfixture::TcpSocket(s.port);
  ASSERT_TRUE(fd.Valid());
  const std::string head =
      Sprintf("POST /count HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: %d\r\n\r\n", kSize);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::send(fd.Get(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const std::string chunk(1 << 20, 'u');
  for (uint64_t sent = 0; sent < kSize;) {
    // A send may take fewer bytes than offered, so the loop counts what was taken. The minimum
    // keeps the last piece from going past the announced length.
    const ssize_t n = ::send(fd.Get(), chunk.data(), std::min<uint64_t>(chunk.size(), kSize - sent), MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << "cut off after " << sent << " bytes";
    sent += static_cast<uint64_t>(n);
  }
  const std::string got = ReadUntilClosed(fd.Get());
  // Without this, a machine fast enough to finish in time would pass the test without the limit
  // having come into play.
  EXPECT_GT(std::chrono::steady_clock::now() - start, o.readTimeout) << "the upload ended within the limit";
  EXPECT_THAT(got, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(got, ::testing::EndsWith(Sprintf("\r\n\r\n%d", kSize)));
}

// A caller that asks before it sends its body sends it only once told to:
// its body's time counts from there, however long the handler took to ask.
TEST(Listener, ABodyAfterA100ContinueHasItsReadLimitFromThere) {
  auto router = NewRouter();
  router->POST("/late", [](Exchange& ex) {
    // Twice the read limit. Counted from the head, the body's time would be over before the
    // handler asked for it.
    Background().WaitFor(400ms);  // a handler's work before it reads
    auto body = ex.Req().ReadBody();
    ex.String(body ? 200 : 400, body ? *body : body.error().Text());
  });
  ListenerOptions o;
  o.readTimeout = 200ms;
  Served s = Serve(router, o);
  auto client = testing::HttpClient::Connect(s.port);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(client->WriteRaw("POST /late HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n")
                  .has_value());
  // The interim reply is sent when the handler begins to read, so the body below is written only
  // after the 400 ms have passed.
  auto interim = client->ReadReply();
  ASSERT_TRUE(interim.has_value()) << interim.error().Text();
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client->WriteRaw("hello").has_value());
  auto reply = client->ReadReply();
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "hello");
}

// A handler's status that is no HTTP status is written as 502; one that
// carries no body is written without the handler's body.
TEST(Listener, RepliesCarryOnlyHttpStatuses) {
  auto router = NewRouter();
  // The status comes from the path, so one route covers all cases, negative numbers included. The
  // handler gives a body each time, also for the statuses that must go out without one.
  router->GET("/status/:code",
              [](Exchange& ex) { ex.String(std::atoi(std::string(ex.Param("code")).c_str()), "body"); });
  auto tls = getCert(testfixture::Settings());
  ASSERT_TRUE(tls.has_value()) << tls.error().Text();
  ListenerOptions tlsOptions;
  tlsOptions.tls = *tls;
  Served plain = Serve(router), secure = Serve(router, tlsOptions);
  struct Case {
    std::string code;
    std::string statusLine;
    // Whether the handler's body may appear: by the HTTP standard, replies with 204 and 304 have
    // none.
    bool body;
  };
  for (bool tlsCase : {false, true}) {
    for (const Case& c : std::vector<Case>{
             {"1000", "HTTP/1.1 502 Bad Gateway", true},
             {"99", "HTTP/1.1 502 Bad Gateway", true},
             {"600", "HTTP/1.1 502 Bad Gateway", true},
             {"-200", "HTTP/1.1 502 Bad Gateway", true},
             {"599", "HTTP/1.1 599 ", true},
             {"404", "HTTP/1.1 404 Not Found", true},
             {"204", "HTTP/1.1 204 No Content", false},
             {"304", "HTTP/1.1 304 Not Modified", false},
         }) {
      SCOPED_TRACE((tlsCase ? "HTTPS " : "HTTP ") + c.code);
      common::Fd fd = testfixture::TcpSocket(tlsCase ? secure.port : plain.port);
      ASSERT_TRUE(fd.Valid());
      std::optional<RawTls> client;
      // Asks for the close, so that the read below ends with the reply and not with the idle
      // limit.
      const std::string request = "GET /status/" + c.code + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      ASSERT_NO_FATAL_FAILURE(SendRequest(fd.Get(), tlsCase, client, request));
      const std::string got = ReadUntilClosed(fd.Get(), client ? client->Get() : nullptr);
      EXPECT_THAT(got, ::testing::StartsWith(c.statusLine));
      // Compares in both directions: the body must be there for the cases that carry one, and
      // absent for the others.
      EXPECT_EQ(got.ends_with("\r\n\r\nbody"), c.body) << got;
    }
  }
}

TEST(Listener, MalformedRequestIsAnswered400) {
  auto router = NewRouter();
  Served s = Serve(router);
  auto client = testing::HttpClient::Connect(s.port);
  ASSERT_TRUE(client.has_value());
  // The second line has no colon and so is no header field; the blank line completes the head, so
  // the answer is about its form and not about a time-out.
  ASSERT_TRUE(client->WriteRaw("GET / HTTP/1.1\r\nBad Header\r\n\r\n").has_value());
  auto reply = client->ReadReply();
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 400);
  EXPECT_FALSE(reply->keepAlive);
  EXPECT_TRUE(client->WaitClosed().has_value());
}

// Runs one listener with an upload route and turns what the handler sees into lines of text that
// tests compare whole. The handler also copies the form's folder and its content into members,
// because that folder is to be gone when the reply has arrived.
class Multipart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.Path().empty());
    root_ = tmp_.Path();
    auto router = NewRouter();
    // Reads the members anew for each request, so a test may change root_ and maxFileBytes_ after
    // set-up. What it writes to them precedes its reply, and tests look at them only after that.
    router->POST("/upload", [this](Exchange& ex) {
      MultipartLimits limits;
      limits.tempRoot = root_;
      for (const char* field : {"archive", "small", "f", "g"}) {
        // 0 stands for 256 MiB, far more than the tests send, so the limit matters only where a
        // test sets one.
        limits.files.push_back({field, maxFileBytes_ ? maxFileBytes_ : 256ull << 20});
      }
      auto form = ex.Req().ReadMultipart(limits);
      if (!form) return ex.String(400, form.error().Text());
      std::string out;
      // Plain values are listed before the files wherever they stood in the body, and the expected
      // texts follow that order.
      for (const auto& [k, v] : form->values) out += Sprintf("value %s=%s\n", k, v);
      for (const FormFile& f : form->files) {
        if (f.error) {
          out += Sprintf("file %s %s %d not kept: %s\n", f.field, f.filename, f.size, f.error.Text());
          // Records a path only if the refused part still names one; the test expects none.
          kept_ = f.path.empty() ? "" : f.path.string();
          continue;
        }
        // Both results start zeroed, so a stat that fails prints a mode of 0, which no expected
        // text contains.
        struct stat st {
        }, dir{};
        ::stat(f.path.c_str(), &st);
        ::stat(form->folder.c_str(), &dir);
        std::ifstream in(f.path, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        // Modes are printed in octal without the file type, so a private file reads 600 and its
        // folder 700. The last field is true only if the file holds exactly expected_.
        out += Sprintf("file %s %s %d %o %o %t\n", f.field, f.filename, f.size, st.st_mode & 0777, dir.st_mode & 0777,
                       content == expected_);
      }
      folder_ = form->folder;
      if (!folder_.empty()) {
        // Lists the folder while it still exists, files of refused parts included if there were
        // any.
        for (const auto& e : std::filesystem::directory_iterator(folder_)) leftInFolder_.push_back(e.path());
      }
      ex.String(200, out);
    });
    served_ = Serve(router);
  }

  // Builds a form with a preamble, which a reader has to skip. For boundary "b" and one part "p"
  // the result is "preamble\r\n--b\r\np\r\n--b--\r\n". Each part brings its own headers, blank
  // line and content.
  static std::string Body(const std::string& boundary, const std::vector<std::string>& parts) {
    std::string body = "preamble\r\n";
    for (const std::string& p : parts) body += "--" + boundary + "\r\n" + p + "\r\n";
    return body + "--" + boundary + "--\r\n";
  }

  tessaro::testing::TempDir tmp_;  // outlives the server
  Served served_;
  std::filesystem::path root_;
  // The handler compares each file part with this one text, so a part with other content is
  // reported as false without that being an error.
  std::string expected_;
  std::filesystem::path folder_;
  std::string kept_;                                 // the path of a part not kept, when it names one
  std::vector<std::filesystem::path> leftInFolder_;  // the form's folder as the handler saw it
  uint64_t maxFileBytes_ = 0;                        // 0: the default
};

TEST_F(Multipart, FilesAreStreamedToAPrivateFolderThatGoesWithTheRequest) {
  // Larger than any read chunk, with bytes that look like a boundary start.
  for (size_t i = 0; expected_.size() < (3 << 20); ++i) expected_ += Sprintf("line %d \r\n--bound\r\n", i);
  // Longer than the "--bound" lines in the content, which therefore match the start of a real
  // delimiter and then break off. A reader that takes a partial match for the end would cut the
  // file short.
  std::string boundary = "bound-XYZ";
  std::string body =
      Body(boundary, {
                         "Content-Disposition: form-data; name=\"workspace\"\r\n\r\nws-1",
                         "Content-Disposition: form-data; name=\"archive\"; filename=\"../../etc/x.zip\"\r\n"
                         "Content-Type: application/zip\r\n\r\n" +
                             expected_,
                     });
  auto reply = testing::HttpDo(served_.port, "POST", "/upload",
                               {{"Content-Type", "multipart/form-data; boundary=\"" + boundary + "\""}}, {}, body);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 200) << reply->body;
  // The part was sent as "../../etc/x.zip"; only its last component may come through, so that a
  // client cannot steer where the name points.
  EXPECT_EQ(reply->body, Sprintf("value workspace=ws-1\nfile archive x.zip %d 600 700 true\n", expected_.size()));
  EXPECT_FALSE(folder_.empty());
  // Looked at once, without polling: the folder must be gone by the time the client holds the
  // reply.
  EXPECT_FALSE(std::filesystem::exists(folder_)) << "removed with the request";
}

// Four bodies that cannot be read as a form. The one cut short is the telling case for the
// clean-up, since it ends inside a file part, after the content has begun to arrive.
TEST_F(Multipart, BadBodiesAreRefusedAndLeaveNothing) {
  expected_ = "abc";
  struct Case {
    std::string name, contentType, body;
  };
  for (const Case& c : std::vector<Case>{
           {"not multipart", "application/json", "{}"},
           {"no boundary", "multipart/form-data", "--x--\r\n"},
           {"cut short", "multipart/form-data; boundary=b",
            "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\nabc"},
           {"no boundary in body", "multipart/form-data; boundary=b", "just text"},
       }) {
    folder_.clear();
    auto reply = testing::HttpDo(served_.port, "POST", "/upload", {{"Content-Type", c.contentType}}, {}, c.body);
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->status, 400) << c.name << ": " << reply->body;
    // Checked on the root itself, so a leftover folder is found even though the handler, having
    // failed, recorded none.
    EXPECT_TRUE(std::filesystem::is_empty(root_)) << c.name;
  }
}

// A part over its limit is counted, not kept, and the form around it is
// read whole: the handler can answer for that part, after its other checks.
TEST_F(Multipart, AFilePartLargerThanItsLimitIsCountedNotKept) {
  maxFileBytes_ = 1 << 20;
  // Exactly the limit, one byte over it, and three times as much: the limit itself is still
  // allowed.
  for (size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    // The small part below sends only the first 9 of these bytes, so its content differs from the
    // whole and the expected lines say false for it.
    expected_ = std::string(size, 'z');
    folder_.clear();
    kept_.clear();
    leftInFolder_.clear();
    std::string body = Body(
        "b", {"Content-Disposition: form-data; name=\"archive\"; filename=\"big.zip\"\r\n\r\n" + expected_,
              "Content-Disposition: form-data; name=\"after\"\r\n\r\nread",
              "Content-Disposition: form-data; name=\"small\"; filename=\"s.txt\"\r\n\r\n" + expected_.substr(0, 9)});
    auto reply = testing::HttpDo(served_.port, "POST", "/upload", {{"Content-Type", "multipart/form-data; boundary=b"}},
                                 {}, body);
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_EQ(reply->status, 200) << reply->body;
    // Within the limit the large part is kept like any other, and the checks for a refused part
    // are left out.
    if (size <= maxFileBytes_) {
      EXPECT_EQ(
          reply->body,
          Sprintf("value after=read\nfile archive big.zip %d 600 700 true\nfile small s.txt 9 600 700 false\n", size));
      continue;
    }
    // The size reported is that of the whole part and not the limit, so the reader went on
    // counting to its end. The value and the small file behind it show that it then found the next
    // delimiter.
    EXPECT_EQ(reply->body,
              Sprintf("value after=read\nfile archive big.zip %d not kept: multipart file \"big.zip\" is larger "
                      "than 1048576 bytes\nfile small s.txt 9 600 700 false\n",
                      size));
    EXPECT_EQ(kept_, "");
    EXPECT_EQ(leftInFolder_.size(), 1u) << "only the small part's file";
    EXPECT_TRUE(std::filesystem::is_empty(root_));
  }
}

// Without a folder to write to, file parts keep their errors and the rest
// of the form is still read.
TEST_F(Multipart, AFolderThatCannotBeMadeFailsTheFilePartsAlone) {
  // A plain file in the place of a parent folder makes creating "plain/sub" fail with "not a
  // directory", also for a user whom permissions would not stop.
  tessaro::testing::WriteFile(tmp_.Join("plain"), "a file, no folder");
  root_ = tmp_.Join("plain/sub");
  std::string body = Body("b", {"Content-Disposition: form-data; name=\"f\"; filename=\"a.zip\"\r\n\r\nabc",
                                "Content-Disposition: form-data; name=\"g\"; filename=\"b.zip\"\r\n\r\nde",
                                "Content-Disposition: form-data; name=\"flag\"\r\n\r\ntrue"});
  auto reply =
      testing::HttpDo(served_.port, "POST", "/upload", {{"Content-Type", "multipart/form-data; boundary=b"}}, {}, body);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 200) << reply->body;
  // The sizes 3 and 2 show that both parts were still read to their ends, although there was
  // nowhere to write them.
  EXPECT_EQ(reply->body,
            "value flag=true\nfile f a.zip 3 not kept: create upload folder: not a directory\n"
            "file g b.zip 2 not kept: create upload folder: not a directory\n");
}

// The client sends the head alone and holds the body back until the interim reply. That reply must
// come from the handler's reading of the form, as the server would otherwise wait for a body that
// does not start.
TEST_F(Multipart, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  std::string boundary = "b";
  expected_ = "payload";
  std::string body = Body(boundary, {"Content-Disposition: form-data; name=\"f\"; filename=\"p.bin\"\r\n\r\npayload"});
  auto client = testing::HttpClient::Connect(served_.port);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(
      client
          ->WriteRaw(Sprintf("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                             "Expect: 100-continue\r\nContent-Length: %d\r\n\r\n",
                             body.size()))
          .has_value());
  auto interim = client->ReadReply();
  ASSERT_TRUE(interim.has_value()) << interim.error().Text();
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client->WriteRaw(body).has_value());
  auto reply = client->ReadReply();
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "file f p.bin 7 600 700 true\n");
}

}  // namespace
}  // namespace tessaro::launcher::rest
