/*
 * Raises real signals in the test process and checks what reaches the channels. A signal passes
 * through the handler and a pipe to the hub's thread, which offers it to the channels, so it
 * arrives some time after raise returns and the tests wait with a limit or poll the log. A
 * shutdown channel must exist before a signal is raised, or its default action would end the
 * process. The hub is shared by the process, so each test stops its channels at the end.
 */
#include "launcher/internal/platform/platform.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "testing/log_capture.h"
#include "testing/wait.h"

namespace tessaro::launcher::platform {
namespace {

using namespace std::chrono_literals;

struct PlatformTest : ::testing::Test {
  std::shared_ptr<tessaro::testing::CaptureWriter> out = std::make_shared<tessaro::testing::CaptureWriter>();
  std::shared_ptr<Platform> platform;
  void SetUp() override {
    auto cfg = std::make_shared<common::LoggerConfig>();
    cfg->Logger.Encoding = "console";
    cfg->Logger.Level = "debug";
    cfg->Logger.FileWriter = out;
    platform = New(common::NewLogger(cfg));
  }
  // Kept until the fixture is destroyed, so a context from Within stays usable for the whole test.
  std::vector<CancelFunc> cancels;
  ~PlatformTest() override {
    for (auto& c : cancels) c();
  }
  Ctx Within(std::chrono::milliseconds limit) {
    auto [ctx, cancel] = WithTimeout(Background(), limit);
    cancels.push_back(cancel);
    return ctx;
  }
  bool Logged(std::string_view text) const { return out->Text().find(text) != std::string::npos; }
};

TEST_F(PlatformTest, DeliversEachShutdownSignal) {
  auto [ch, stop] = platform->CreateShutdownChannel();
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    ASSERT_EQ(::raise(sig), 0);
    // Receiving before the next raise empties the single slot; otherwise the next signal could be
    // dropped.
    EXPECT_EQ(ch->Receive(Within(5s)), sig);
  }
  stop();
}

// The channel holds one signal; one more that arrives meanwhile is dropped.
TEST_F(PlatformTest, FullChannelDropsSignal) {
  auto [ch, stop] = platform->CreateShutdownChannel();
  ASSERT_EQ(::raise(SIGTERM), 0);
  // Once this line is logged, SIGTERM is in the slot, so SIGHUP is sure to find it full.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return Logged("received signal: terminated"); }));
  ASSERT_EQ(::raise(SIGHUP), 0);
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return Logged("signal hangup dropped"); }));
  EXPECT_EQ(ch->TryReceive(), SIGTERM);
  EXPECT_EQ(ch->TryReceive(), std::nullopt);
  stop();
}

// Stopping wakes a waiting receiver, and the signals' earlier handling
// comes back.
TEST_F(PlatformTest, StopClosesChannelAndRestoresHandling) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  auto [ch, stop] = platform->CreateShutdownChannel();
  // Starts with a value, so an empty result at the end must come from Receive.
  std::optional<int> got = 1;
  std::atomic<bool> returned = false;
  // The thread may reach Receive before or after stop; a closed, empty channel returns at once, so
  // both orders end alike.
  std::thread waiter([&, c = ch] {
    got = c->Receive(Background());
    returned = true;
  });
  stop();
  stop();  // a second call does nothing
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return returned.load(); }));
  waiter.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_TRUE(ch->Closed());
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(PlatformTest, EveryChannelHearsTheSignal) {
  auto [a, stopA] = platform->CreateShutdownChannel();
  auto [b, stopB] = platform->CreateShutdownChannel();
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_EQ(a->Receive(Within(5s)), SIGINT);
  EXPECT_EQ(b->Receive(Within(5s)), SIGINT);
  // The hub finds b still taking signals and leaves the handlers and its thread in place.
  stopA();
  // b still listens after a stopped.
  ASSERT_EQ(::raise(SIGQUIT), 0);
  EXPECT_EQ(b->Receive(Within(5s)), SIGQUIT);
  stopB();
}

// An observer hears what a shutdown channel takes, and takes nothing alone.
TEST_F(PlatformTest, AnObserverOnlyListensBesideAShutdownChannel) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  auto [seen, stopSeen] = platform->ObserveShutdownSignals();
  struct sigaction alone {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &alone), 0);
  EXPECT_EQ(alone.sa_handler, before.sa_handler);

  auto [taken, stopTaken] = platform->CreateShutdownChannel();
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(taken->Receive(Within(5s)), SIGTERM);
  EXPECT_EQ(seen->Receive(Within(5s)), SIGTERM);
  stopTaken();
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_FALSE(seen->Closed());
  stopSeen();
  EXPECT_TRUE(seen->Closed());
}

TEST_F(PlatformTest, ReceiveEndsWithItsContext) {
  auto [ch, stop] = platform->CreateShutdownChannel();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ch->Receive(Within(50ms)), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  auto [ctx, cancel] = WithCancel(Background());
  // The cancel may come before or during the wait: Receive checks the context under the same mutex
  // its cancel callback notifies under, so the wake-up is not lost.
  std::thread canceller([c = cancel] { c(); });
  EXPECT_EQ(ch->Receive(ctx), std::nullopt);
  canceller.join();
  stop();
}

}  // namespace
}  // namespace tessaro::launcher::platform
