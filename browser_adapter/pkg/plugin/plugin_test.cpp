/*
 * Tests the plug-in protocol at three levels. The PluginWire tests encode and decode frames in
 * memory, including cut and oversized input. ConnectionTest runs a real Connection on one end of a
 * socket pair while the test plays the serving side on the other, reading requests and choosing
 * when and in what order to reply. The PluginServe tests start the fake adapter program and play
 * the host: environment, announcement, Hello and stop signal. Where threads meet, a test reads the
 * request first, which proves that the call is already pending.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "browser_adapter/pkg/adapter/adapter.h"
#include "browser_adapter/pkg/plugin/connection.h"
#include "browser_adapter/pkg/plugin/value.h"
#include "browser_adapter/pkg/plugin/wire.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/process/process.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/socket_dir.h"
#include "testing/temp_dir.h"

namespace tessaro::adapter::plugin {
namespace {

Value Sample() {
  // The explicit length 9 keeps the NUL inside the bytes: seven characters of JSON, the NUL and
  // the x. Without it the string would end after the seventh.
  return Value::Map({{0, Value::Bytes(std::string("{\"a\":1}\0x", 9))},
                     {-3, Value::Text("héllo")},
                     {7, Value::Map({{1, Value::Flag(true)}, {2, Value::Int(-42)}, {3, Value()}})},
                     {9, Value::ErrorPlaceholder()}});
}

TEST(PluginWire, FramesRoundTripAndEveryTruncationFails) {
  Frame req;
  req.kind = FrameKind::kRequest;
  // All eight bytes differ, so a lost or swapped byte in the id changes the result.
  req.id = 0x0102030405060708;
  req.plugin = "plugin_browser_adapter";
  req.method = "Plugin.Start";
  req.value = Sample();
  Frame resp;
  resp.kind = FrameKind::kResponse;
  resp.id = 9;
  resp.failed = true;
  resp.errorText = "boom";
  Frame ack;
  ack.kind = FrameKind::kHelloAck;
  ack.names = {"a", "b"};
  for (const Frame& f : {req, resp, ack}) {
    std::string enc = EncodeFrame(f);
    auto back = DecodeFrame(enc);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->id, f.id);
    EXPECT_EQ(back->method, f.method);
    EXPECT_EQ(back->names, f.names);
    EXPECT_EQ(back->errorText, f.errorText);
    EXPECT_EQ(back->value, f.value);
    // Tries each proper prefix, from the empty string to one byte short; the next check adds a
    // byte, so the decoder must use up its input exactly.
    for (size_t n = 0; n < enc.size(); ++n) EXPECT_FALSE(DecodeFrame(enc.substr(0, n))) << n;
    EXPECT_FALSE(DecodeFrame(enc + "x"));
  }
  // Text and bytes stay apart.
  EXPECT_FALSE(Value::Text("x") == Value::Bytes("x"));
}

TEST(PluginWire, HostileValuesAreRefused) {
  std::string deep;
  // Nests kMaxDepth + 2 maps, each a kind byte, a count of 1 and key 0, with the next map as the
  // value. The message is checked too, so that a refusal for some other malformation does not
  // pass.
  for (int i = 0; i <= kMaxDepth + 1; ++i) {
    deep.push_back(static_cast<char>(Value::Kind::kMap));
    PutU32(deep, 1);
    PutU64(deep, 0);
  }
  deep.push_back(0);
  size_t pos = 0;
  auto r = DecodeValue(deep, &pos);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("too deep"), std::string::npos);

  std::string huge;
  huge.push_back(static_cast<char>(Value::Kind::kMap));
  PutU32(huge, 0xffffffff);  // more entries than the input could hold
  pos = 0;
  EXPECT_FALSE(DecodeValue(huge, &pos));
}

// A serving side played by hand over a socket pair.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = common::Fd(fds[1]);
    conn_ = std::make_shared<Connection>(common::Fd(fds[0]));
  }
  void TearDown() override { conn_.reset(); }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
  // the caller gets an empty Frame and the test goes on.
  Frame ReadRequest() {
    auto payload = ReadFrame(peer_.Get());
    EXPECT_TRUE(payload);
    auto f = DecodeFrame(payload ? *payload : std::string());
    EXPECT_TRUE(f);
    return f ? *f : Frame{};
  }
  void Reply(uint64_t id, Value v) {
    Frame f;
    f.kind = FrameKind::kResponse;
    f.id = id;
    f.value = std::move(v);
    ASSERT_FALSE(WriteFrame(peer_.Get(), EncodeFrame(f)));
  }
  common::Fd peer_;  // the serving side's end
  std::shared_ptr<Connection> conn_;
};

TEST_F(ConnectionTest, RepliesInAnyOrderReachTheirCallers) {
  constexpr int kCalls = 16;
  // Sized up front so that each thread writes only its own element and needs no lock.
  std::vector<std::string> got(kCalls);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      auto r = conn_->Call(Background(), "p", "Plugin.Echo", Value::Int(i));
      got[i] = r ? r->Data() : r.error().Text();
    });
  }
  std::vector<Frame> reqs;
  // Reads all 16 requests before answering one, so every call is pending at the same time.
  for (int i = 0; i < kCalls; ++i) reqs.push_back(ReadRequest());
  // Answer last-come first.
  for (auto it = reqs.rbegin(); it != reqs.rend(); ++it) {
    // The answer is built from the request's argument, not its arrival order: the caller that sent
    // 3 must get "answer 3", whichever id it drew.
    Reply(it->id, Value::Text("answer " + std::to_string(it->value.IntValue())));
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(got[i], "answer " + std::to_string(i));
}

TEST_F(ConnectionTest, ClosedConnectionFailsPendingAndLaterCalls) {
  // Starts as a success, so the check below passes only if Call stored a failure.
  Result<Value> pending = Value();
  std::thread caller([&] { pending = conn_->Call(Background(), "p", "Plugin.Slow", Value()); });
  (void)ReadRequest();
  peer_.Close();
  caller.join();
  ASSERT_FALSE(pending);
  EXPECT_TRUE(Is(pending.error(), ErrConnectionClosed)) << pending.error().Text();
  // The reader recorded the closing error before it woke the first caller, so after the join this
  // call is refused at entry, without a write.
  auto later = conn_->Call(Background(), "p", "Plugin.ID", Value());
  ASSERT_FALSE(later);
  EXPECT_TRUE(Is(later.error(), ErrConnectionClosed));
}

TEST_F(ConnectionTest, ACallGivesUpWhenItsCtxEndsAndTheLateReplyIsDropped) {
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(100));
  // Runs on the test's own thread with nobody answering; the request stays in the socket buffer
  // until it is read below, after the call has given up.
  auto r = conn_->Call(ctx, "p", "Plugin.Slow", Value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DeadlineExceeded);
  Frame slow = ReadRequest();
  // The id is no longer in the pending map, so the reader must skip this reply and keep going.
  Reply(slow.id, Value::Text("too late"));

  auto [ctx2, cancel2] = WithCancel(Background());
  Result<Value> canceled = Value();
  std::thread caller([&, c = ctx2] { canceled = conn_->Call(c, "p", "Plugin.Held", Value()); });
  (void)ReadRequest();
  // The request has been read, so the call is past its entry check and the cancel has to end one
  // already under way.
  cancel2();
  caller.join();
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error(), Canceled);

  // The connection still serves: the next call gets its own reply.
  std::thread next([&] {
    Frame f = ReadRequest();
    Reply(f.id, Value::Text("fresh"));
  });
  // Would fail if the late reply had stopped the reader or been handed to the wrong call.
  auto fresh = conn_->Call(Background(), "p", "Plugin.ID", Value());
  next.join();
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(fresh->Data(), "fresh");
}

TEST(PluginServe, RefusesToRunWhenNotStartedByTheHost) {
  tessaro::testing::TempDir dir;  // the program records its start in its folder
  common::Command cmd;
  cmd.path = testing::FakeAdapterPath();
  // Strips what the test's own environment may hold, so the program cannot take itself for one
  // started by a host.
  cmd.unsetEnvPrefixes = {"TESSARO_", "tessaroplugin"};
  cmd.dir = dir.Path();
  auto r = common::RunProcess(Background(), cmd);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status.code, 1);
  EXPECT_NE(r->output.find("is not meant to be run directly"), std::string::npos) << r->output;
}

// The host's side played by hand against a real plug-in program: a peer
// without the launch token is turned away, the host that has it is
// greeted, the socket goes once it has connected, and SIGTERM ends the
// program in order.
TEST(PluginServe, TurnsAwayAPeerWithoutTheTokenAndServesTheHost) {
  tessaro::testing::SocketDir dir;
  const std::string sockDir = dir.Join("sock");
  // The mode matters: the program refuses a socket folder with any group or other permission bits.
  ASSERT_EQ(::mkdir(sockDir.c_str(), 0700), 0);
  const std::string token(64, 'a');

  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> announced;
  common::Command cmd;
  cmd.path = testing::FakeAdapterPath();
  cmd.dir = dir.Path();
  cmd.unsetEnvPrefixes = {"TESSARO_", "tessaroplugin"};
  cmd.env = {
      {MagicCookieKey, MagicCookieValue}, {kEnvProtocolVersions, "1"}, {kEnvSocketDir, sockDir}, {kEnvToken, token}};
  cmd.output = common::OutputMode::kSeparate;
  cmd.onLine = [&](common::OutputStream which, std::string_view line) {
    std::lock_guard lock(mu);
    // Keeps only the first line of standard output; standard error and later lines do not count as
    // the announcement.
    if (which == common::OutputStream::kStdout && !announced) announced = std::string(line);
    cv.notify_all();
  };
  auto proc = common::Process::Start(cmd);
  ASSERT_TRUE(proc) << proc.error().Text();
  {
    std::unique_lock lock(mu);
    // The predicate is checked before sleeping, so a line that arrived before this wait is not
    // missed.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return announced.has_value(); }));
  }
  const std::string sockPath = sockDir + "/plugin.sock";
  EXPECT_EQ(*announced, Sprintf("%d|1|unix|%s|%s", kCoreProtocolVersion, sockPath, token));

  auto dial = [&](const std::string& secret) {
    common::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the closing NUL as well. The program bound this same path after checking that it fits
    // sun_path.
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << sockPath;
    Frame hello;
    hello.kind = FrameKind::kHello;
    hello.token = secret;
    EXPECT_FALSE(WriteFrame(fd.Get(), EncodeFrame(hello)));
    return fd;
  };
  auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };

  // As long as the real token, so the refusal rests on the content and not on the length.
  common::Fd intruder = dial(std::string(64, 'b'));
  // A refusal is not answered with a frame: the program drops the connection, and the peer reads
  // its end. It then goes on accepting, which the next dial relies on.
  auto refused = ReadFrame(intruder.Get(), soon());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrConnectionClosed)) << refused.error().Text();

  common::Fd host = dial(token);
  auto ack = ReadFrame(host.Get(), soon());
  ASSERT_TRUE(ack) << ack.error().Text();
  auto f = DecodeFrame(*ack);
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->kind, FrameKind::kHelloAck);
  EXPECT_EQ(f->names, std::vector<std::string>{"plugin_browser_adapter"});
  // No wait is needed: Serve removes the socket file before it sends the HelloAck read above.
  EXPECT_FALSE(std::filesystem::exists(sockPath)) << "no second host can connect";

  // Signal answers an Error, which is false on success.
  ASSERT_FALSE((*proc)->Signal(SIGTERM));
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(10));
  auto st = (*proc)->Wait(ctx);
  ASSERT_TRUE(st) << st.error().Text();
  // Exit code 0 shows that the signal went through the stop pipe and Serve returned, rather than
  // the signal's default action killing the program.
  EXPECT_EQ(st->code, 0) << (*proc)->Stderr();
  EXPECT_TRUE(Is(ReadFrame(host.Get(), soon()).error(), ErrConnectionClosed));
}

}  // namespace
}  // namespace tessaro::adapter::plugin
