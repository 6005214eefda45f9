/*
 * Exercises the hub end to end: a fixture starts the local servers on a new hub, and test clients
 * connect to them over plain or TLS WebSocket. Tests then push with Send or write frames to the
 * hub, and judge the outcome by the frames read back, the hub's client count and the log lines.
 * Connections open and close on other threads, so a test polls the client count before it relies
 * on who is listed. The decoding table at the end needs neither servers nor a hub.
 */
#include "launcher/internal/rest/wsConnection/hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/format.h"
#include "launcher/internal/browser/status/changes.h"
#include "launcher/internal/rest/servers.h"
#include "launcher/internal/rest/servers_test_support.h"

namespace tessaro::launcher::wsConnection {
namespace {

using namespace std::chrono_literals;
using rest::testfixture::LogCatcher;
using rest::testfixture::Settings;
using rest::testfixture::Tls;

// GoogleTest builds a new fixture object for each test, so callbacks and client counts never carry
// over from one test to the next.
class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = NewHub();
    StartServers(Settings());
  }
  // May be called again within a test to change the settings: the old servers are shut down first
  // and the hub stays the same. A test that does so connects afterwards, since Connect asks the
  // current servers for their port. The ASSERT leaves only this helper; when it fails under SetUp,
  // GoogleTest skips the test body.
  void StartServers(const rest::ServerSettings& settings) {
    if (servers_) servers_->Shutdown(Background());
    servers_ = rest::NewLocalServers(settings, nullptr, hub_);
    auto started = servers_->Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
  }
  void TearDown() override {
    // The check for null matters: GoingAwayClosesEveryClient has already reset the servers when
    // this runs.
    if (servers_) servers_->Shutdown(Background());
  }

  // Returns the handshake's error instead of asserting on it, so that OriginCheck can examine a
  // refusal.
  Result<testing::WsClient> Connect(bool tls = false, std::string_view origin = "", testing::ClientOptions o = {}) {
    if (tls) {
      o.tls = true;
      o.caPem = Tls().caPem;
    }
    auto c = testing::WsClient::Connect(servers_->Port(tls ? "WSS" : "WS"), "/ws/data", origin, o);
    return c;
  }

  // Waits until the hub lists n clients.
  bool WaitClients(size_t n) {
    // Compares for equality, so it serves arrivals and departures alike. A push reaches just the
    // clients listed when Send runs, so a test that skips this wait could push too early.
    return testing::Eventually([&] { return hub_->ClientCount() == n; }, 10s);
  }

  // Declared before the servers and so destroyed after them; the hub's destructor closes the
  // clients still listed and joins its threads.
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<rest::LocalServers> servers_;
};

TEST_F(HubTest, SlowClientIsClosedWhenItsQueueFillsWhileAFastOneGetsEveryPush) {
  LogCatcher logs;
  auto fast = Connect(true);
  ASSERT_TRUE(fast.has_value()) << fast.error().Text();
  testing::ClientOptions small;
  // A small receive buffer makes the backlog reach the hub's own queue after fewer pushes.
  small.receiveBuffer = 4096;
  auto slow = Connect(false, "", small);  // never reads
  ASSERT_TRUE(slow.has_value());
  ASSERT_TRUE(WaitClients(2));

  std::mutex mu;
  std::condition_variable cv;
  // Starts at -1 so that the first frame, seq 0, already satisfies the received + 1 check.
  int received = -1;
  bool inOrder = true;
  std::thread reader([&] {
    for (;;) {
      auto frame = fast->Read();
      if (!frame) return;
      // Skips the seven characters before the number; atoi stops at the comma, so a frame that
      // starts with {"seq":12, gives 12.
      int seq = std::atoi(frame->c_str() + std::string_view(R"({"seq":)").size());
      std::lock_guard lock(mu);
      inOrder = inOrder && seq == received + 1;
      received = seq;
      cv.notify_all();
      if (frame->find(R"("last":true)") != std::string::npos) return;
    }
  });

  // At 16 KiB a frame, a full queue of 256 frames holds about 4 MiB for the slow client.
  const std::string pad(16 << 10, 'x');
  int sent = 0, closedAt = -1;
  // Each push waits until the fast client has it, so only the slow one backs up.
  for (; sent < 5000; ++sent) {
    // Ten more pushes follow the close, to show that the fast client is still served: closed at
    // 300, frame 310 carries the last flag that ends the reader.
    bool last = closedAt >= 0 && sent == closedAt + 10;
    // The producer runs inside Send, so capturing locals by reference is fine. Send holds the
    // client-list lock meanwhile, so a producer that called ClientCount would deadlock.
    hub_->Send([&] { return Produced{Sprintf(R"({"seq":%d,"last":%t,"pad":"%s"})", sent, last, pad)}; });
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return received == sent; })) << "fast client stuck at " << received;
    if (last) break;
    // An overflow closes the client within Send itself, so the count has already dropped when Send
    // returns and sent is the very push that found the queue full.
    if (closedAt < 0 && hub_->ClientCount() == 1) closedAt = sent;
  }
  reader.join();
  // With numbering from 0, frames 0 to 255 can at most fill the queue, so no push before number
  // 256 can overflow it. A smaller value would mean the client was closed for another reason.
  ASSERT_GE(closedAt, static_cast<int>(kSendQueueFrames));
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(received, closedAt + 10);
  // One line each: the closed client leaves the list, so later pushes no longer reach it, and the
  // fast client is still open here.
  EXPECT_EQ(logs.Count("Message buffer full - closing connection"), 1u);
  EXPECT_EQ(logs.Count("Client connection closed"), 1u);
  // The slow client's connection ends once it drains what the kernel held.
  for (;;) {
    auto frame = slow->Read();
    if (!frame) break;
  }
}

TEST_F(HubTest, ClientThatAnswersNoPingIsClosedWhileOneThatAnswersStays) {
  rest::ServerSettings s = Settings();
  s.WebSocketPingTimeout = 400ms;
  StartServers(s);
  auto answering = Connect(true);  // its pending read answers every ping
  ASSERT_TRUE(answering.has_value()) << answering.error().Text();
  ASSERT_TRUE(WaitClients(1));
  // Starts as an error, so the final check cannot pass unless the reader stored a frame.
  Result<std::string> pushed = Fail(NewError("nothing read"));
  // This read stays pending through both rounds below, which is what keeps the client answering;
  // its 30 s limit has to outlast them.
  std::thread reader([&] { pushed = answering->Read(30s); });

  // Two silent clients one after the other, each closed after a ping it
  // never answered: several ping rounds for the client that answers.
  for (bool tls : {false, true}) {
    auto silent = Connect(tls);  // never reads, so never answers
    ASSERT_TRUE(silent.has_value()) << silent.error().Text();
    ASSERT_TRUE(WaitClients(2));
    EXPECT_TRUE(WaitClients(1)) << "the silent client is still open";
    EXPECT_FALSE(silent->Read(5s).has_value());
  }
  // Sent after both silent clients have gone, so receiving it proves that the answering client
  // outlived those rounds. The join then makes pushed readable from this thread.
  hub_->Send([] { return Produced{R"({"Profiles":[]})"}; });
  reader.join();
  ASSERT_TRUE(pushed.has_value()) << pushed.error().Text();
  EXPECT_EQ(*pushed, "{\"Profiles\":[]}\n");
}

TEST_F(HubTest, ClientIsKeptWhileItsOwnMessageIsHandledPastThePingLimit) {
  rest::ServerSettings s = Settings();
  s.WebSocketPingTimeout = 300ms;
  StartServers(s);
  // The clients the hub listed as each slow handler ended; shared with the
  // handlers, which may outlive a failed test's body.
  struct Seen {
    std::mutex mu;
    std::vector<size_t> listed;
  };
  auto seen = std::make_shared<Seen>();
  const Duration limit = s.WebSocketPingTimeout;
  // The hub stores this handler, so a shared_ptr to the hub in the capture would form a cycle and
  // the hub would never be destroyed.
  Callback handler = [seen, hub = std::weak_ptr<Hub>(hub_), limit](const Message& m) -> std::optional<Message> {
    // Content is raw JSON text, so the string's quotes are part of the comparison.
    if (m.Content == R"("slow")") {
      // Three times the 300 ms limit is 900 ms, long enough for the ping limit to pass while the
      // handler runs.
      Background().WaitFor(3 * limit);  // an upload, say
      std::lock_guard lock(seen->mu);
      // Handlers run without the client-list lock, so asking the hub for its count here does not
      // deadlock.
      if (auto h = hub.lock()) seen->listed.push_back(h->ClientCount());
    }
    return Message{"Stopped", m.Content};
  };
  hub_->RegisterCallback("StopProfile", handler);
  auto answering = Connect(true);  // reads, so it answers every ping
  auto silent = Connect(false);    // never reads, so it answers none
  ASSERT_TRUE(answering.has_value() && silent.has_value());
  ASSERT_TRUE(WaitClients(2));
  ASSERT_TRUE(silent->Write(R"({"type":"StopProfile","content":"slow"})").has_value());
  ASSERT_TRUE(answering->Write(R"({"type":"StopProfile","content":"slow"})").has_value());
  // Written without waiting for the first reply: the hub reads it once the slow handler is done,
  // so the quick reply cannot overtake the slow one.
  ASSERT_TRUE(answering->Write(R"({"type":"StopProfile","content":"quick"})").has_value());

  // The replies come in the order of the messages.
  for (std::string_view content : {R"("slow")", R"("quick")"}) {
    auto reply = answering->Read(10s);
    ASSERT_TRUE(reply.has_value()) << content << ": " << reply.error().Text();
    EXPECT_EQ(*reply, Sprintf(R"({"type":"Stopped","content":%s})", content) + "\n");
  }
  auto listed = [&] {
    std::lock_guard lock(seen->mu);
    return seen->listed;
  };
  // One entry comes from each client's slow message. The replies read above cover just the
  // answering client, so the silent one's handler may still be running.
  ASSERT_TRUE(testing::Eventually([&] { return listed().size() == 2; }, 10s));
  EXPECT_EQ(listed(), (std::vector<size_t>{2, 2})) << "a client was closed while its message was handled";
  // Once its message is handled, the client that answers no ping goes; the
  // one that reads (and so answers) stays.
  Result<std::string> pushed = Fail(NewError("nothing read"));
  // The read has to be pending before the wait below, or the answering client would stop answering
  // pings too and could be closed as well.
  std::thread reader([&] { pushed = answering->Read(10s); });
  EXPECT_TRUE(WaitClients(1));
  hub_->Send([] { return Produced{R"({"Profiles":[]})"}; });
  reader.join();
  ASSERT_TRUE(pushed.has_value()) << pushed.error().Text();
  EXPECT_EQ(*pushed, "{\"Profiles\":[]}\n");
}

TEST_F(HubTest, MessagesGoToTheirHandlers) {
  std::atomic<int> first{0};
  hub_->RegisterCallback("StopProfile", [&](const Message&) -> std::optional<Message> {
    // Atomic because a handler runs on a thread of the hub's task group, not on the test's.
    ++first;
    return std::nullopt;
  });
  std::mutex mu;
  std::vector<std::string> contents;
  hub_->RegisterCallback("StopProfile", [&](const Message& m) -> std::optional<Message> {
    std::lock_guard lock(mu);
    contents.push_back(m.Content);
    return Message{"Stopped", m.Content};
  });
  LogCatcher logs;
  auto c = Connect();
  ASSERT_TRUE(c.has_value());
  // The space before the colon shows whether the content reaches the handler untouched; the
  // unknown key "extra" is ignored.
  ASSERT_TRUE(c->Write(R"({"type":"StopProfile","content":{"profile_id" : "p-1"},"extra":1})").has_value());
  auto reply = c->Read();
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  // The handler gets the content as sent; the reply's raw content is compacted.
  EXPECT_EQ(*reply, "{\"type\":\"Stopped\",\"content\":{\"profile_id\":\"p-1\"}}\n");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(contents, std::vector<std::string>{R"({"profile_id" : "p-1"})"});
  }
  EXPECT_EQ(first, 0) << "the second registration replaces the first";

  ASSERT_TRUE(c->Write(R"({"type":"Hello"})").has_value());
  reply = c->Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, "{\"type\":\"error\",\"content\":\"Unknown message type\"}\n");
  EXPECT_EQ(logs.Count("Received a message we don't understand. Message type: Hello"), 1u);

  // A type that holds a line break and a forged log line stays on one line.
  ASSERT_TRUE(c->Write(R"({"type":"Hi\n2026-01-01T00:00:00.000Z\terror\tx.cpp:1\tforged"})").has_value());
  ASSERT_TRUE(c->Read().has_value());
  ASSERT_TRUE(logs.WaitFor("forged"));
  for (const std::string& line : logs.Lines()) {
    if (line.find("forged") == std::string::npos) continue;
    // Decoding turns the JSON escape into a real line break, and the log has to write it escaped
    // again. A break that got through would leave "forged" on a line without this prefix, and the
    // check would fail.
    EXPECT_NE(line.find("Message type: Hi\\n2026-01-01T00:00:00.000Z\\terror"), std::string::npos) << line;
  }

  // The connection stays open after an unknown type.
  ASSERT_TRUE(c->Write(R"({"TYPE":"StopProfile"})").has_value());
  reply = c->Read();
  ASSERT_TRUE(reply.has_value());
  // The upper-case key still matches. With no content sent, the handler gets an empty Content and
  // echoes it, which is encoded as null.
  EXPECT_EQ(*reply, "{\"type\":\"Stopped\",\"content\":null}\n");
}

TEST_F(HubTest, FrameThatIsNoMessageClosesTheConnectionWithoutReply) {
  // An array, a type that is a number, broken JSON and a bare string: each fails in DecodeMessage,
  // so no handler runs and no reply is queued.
  for (std::string frame : {R"(["StopProfile"])", R"({"type":5})", "{not json", R"("text")"}) {
    LogCatcher logs;
    auto c = Connect();
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(WaitClients(1));
    ASSERT_TRUE(c->Write(frame).has_value());
    EXPECT_FALSE(c->Read().has_value()) << frame;
    ASSERT_TRUE(WaitClients(0)) << frame;
    // That line belongs to failed reads; here the read succeeded and the decoding failed.
    EXPECT_EQ(logs.Count("WebSocket error"), 0u) << frame;
  }
}

TEST_F(HubTest, PeerCloseCodes) {
  struct Case {
    int code;
    size_t wantErrorLines;
  };
  // The read loop stays quiet for 1001 and 1006 but logs other close codes, so even the normal
  // closure 1000 gives one error line.
  for (const Case& c : std::vector<Case>{{1000, 1}, {1001, 0}, {4000, 1}}) {
    LogCatcher logs;
    auto client = Connect();
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(WaitClients(1));
    (void)client->Close(c.code);
    // The error is logged before the client leaves the list, so at a count of 0 the line to be
    // counted has been written.
    ASSERT_TRUE(WaitClients(0));
    EXPECT_EQ(logs.Count("WebSocket error: websocket: close"), c.wantErrorLines) << c.code;
  }
  // A peer that goes without a close frame (1006) closes silently.
  LogCatcher logs;
  {
    auto client = Connect();
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(WaitClients(1));
  }
  ASSERT_TRUE(WaitClients(0));
  EXPECT_EQ(logs.Count("WebSocket error"), 0u);
}

TEST_F(HubTest, SendCallsTheProducerOnceAndPushesBareChangeSets) {
  int calls = 0;
  hub_->Send([&] {
    ++calls;
    return Produced{"{}"};
  });
  EXPECT_EQ(calls, 1) << "called without clients too";

  auto a = Connect(true), b = Connect(false);
  ASSERT_TRUE(a.has_value() && b.has_value());
  ASSERT_TRUE(WaitClients(2));
  hub_->Send([&] {
    ++calls;
    // The skip flag ends Send before a frame is built, so the next frame either client reads must
    // be the change set below.
    return Produced{"skipped", true};
  });
  const std::string changes = R"({"Profiles":[{"id":"p"}],"Cores":[],"Exports":[],"Imports":[],"Extensions":[]})";
  hub_->Send([&] {
    ++calls;
    return Produced{changes};
  });
  // One call for each Send, not for each client: two clients are connected, yet three pushes make
  // three calls.
  EXPECT_EQ(calls, 3);
  for (auto* c : {&*a, &*b}) {
    auto frame = c->Read();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, changes + "\n");
  }
}

TEST_F(HubTest, PushedChangeSetEndsInOneLineFeed) {
  auto c = Connect();
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(WaitClients(1));
  status::Changes set;
  set.Profiles.push_back(status::ProfileChange{"5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f", false, "running", "", ""});
  hub_->Send([&] {
    auto text = status::MarshalChanges(set);
    return Produced{text ? *text : std::string("{}")};
  });
  auto frame = c->Read();
  ASSERT_TRUE(frame.has_value()) << frame.error().Text();
  ASSERT_TRUE(frame->ends_with("}\n")) << *frame;
  EXPECT_EQ(std::count(frame->begin(), frame->end(), '\n'), 1) << *frame;
}

TEST_F(HubTest, GoingAwayClosesEveryClient) {
  std::vector<testing::WsClient> clients;
  for (int i = 0; i < 3; ++i) {
    auto c = Connect(i % 2 == 1);
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    clients.push_back(std::move(*c));
  }
  ASSERT_TRUE(WaitClients(3));
  servers_->Shutdown(Background());
  servers_.reset();
  // The destructor runs here and closes the three clients, two plain and one TLS, before it joins
  // the I/O thread.
  hub_.reset();  // the last owner: the hub closes its clients as it goes
  for (auto& c : clients) EXPECT_FALSE(c.Read().has_value());
}

TEST_F(HubTest, OriginCheck) {
  struct Case {
    std::string name, from, origin;
    bool wantOpen;
  };
  for (const Case& c : std::vector<Case>{
           {"local peer without origin", "127.0.0.1", "", true},
           {"local peer with an allowed origin", "127.0.0.1", "https://app.tessaro.example", true},
           {"local peer with a foreign origin (cross-origin layer)", "127.0.0.1", "https://evil.example", false},
           {"other peer without origin", "127.0.0.2", "", false},
           {"other peer with an allowed origin", "127.0.0.2", "https://app.tessaro.example", true},
       }) {
    testing::ClientOptions o;
    // Sets the address the client connects from, which is how one machine plays both the local and
    // the other peer.
    o.localAddress = c.from;
    auto client = Connect(false, c.origin, o);
    EXPECT_EQ(client.has_value(), c.wantOpen) << c.name;
    if (!c.wantOpen && !client) {
      // A refusal comes as an HTTP status during the handshake, before any WebSocket exists.
      EXPECT_NE(client.error().Text().find("status 403"), std::string::npos) << c.name << ": " << client.error().Text();
    }
  }
  // No WebSocket handshake at all.
  auto plain = testing::HttpDo(servers_->Port("WS"), "GET", "/ws/data");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status, 400);
}

TEST_F(HubTest, TestPageConnectsToTheRequestsHost) {
  const uint16_t port = servers_->Port("WS");
  // The page writes the request's Host into its script's WebSocket URL, so localhost and the port
  // must come back unchanged.
  auto page = testing::HttpDo(port, "GET", "/ws/", {{"Host", Sprintf("localhost:%d", port)}});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<title>WebSocket Example</title>"), std::string::npos);
  EXPECT_NE(page->body.find("Launcher WebSocket"), std::string::npos);
  EXPECT_NE(page->body.find(Sprintf(R"(new WebSocket("ws://localhost:%d/ws/data"))", port)), std::string::npos)
      << page->body;
  // A Host that is not this machine's never gets the page.
  auto hostile = testing::HttpDo(port, "GET", "/ws/", {{"Host", "a\"b</script>"}});
  ASSERT_TRUE(hostile.has_value());
  EXPECT_EQ(hostile->status, 403);
}

TEST(Message, DecodeKeepsContentAsSent) {
  struct Case {
    std::string frame;
    bool ok;
    std::string type, content;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"type":"A","content":[1, 2]})", true, "A", "[1, 2]"},
           {R"(  {"content":"x\"}"}  trailing)", true, "", R"("x\"}")"},
           {R"({"type":null})", true, "", ""},
           {R"({"Type":"B","type":"C"})", true, "C", ""},
           {R"({"type":"\u0041"})", true, "A", ""},
           {"[]", false, "", ""},
           {R"({"type":true})", false, "", ""},
           {"", false, "", ""},
       }) {
    auto m = DecodeMessage(c.frame);
    ASSERT_EQ(m.has_value(), c.ok) << c.frame;
    if (!m) continue;
    EXPECT_EQ(m->Type, c.type) << c.frame;
    EXPECT_EQ(m->Content, c.content) << c.frame;
  }
}

}  // namespace
}  // namespace tessaro::launcher::wsConnection
