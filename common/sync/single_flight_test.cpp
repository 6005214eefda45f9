/*
 * Checks that callers of one key share a single call, yet each leaves on its own Ctx. A test holds
 * the call open with a promise, or with a wait on Waiting, so that callers are known to have
 * joined before anything is cancelled or released. Without that, a late caller would find the key
 * gone and start a second call.
 */
#include "common/sync/single_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "testing/wait.h"

namespace tessaro::common {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::Eventually;

TEST(SingleFlight, ConcurrentCallersOfOneKeyRunItOnceAndShareTheResult) {
  SingleFlight<std::string, int> sf;
  std::atomic<int> calls{0};
  constexpr int kCallers = 20;
  // Sized up front so that each thread writes only its own slot and needs no lock.
  std::vector<Result<int>> results(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      results[i] = sf.Do(Background(), "ws", [&](const Ctx&) -> Result<int> {
        ++calls;
        // Hold the call until every caller has joined it.
        if (!Eventually([&] { return sf.Waiting("ws") == kCallers; })) return Fail(NewError("callers missing"));
        return 42;
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, 42);
  }
  EXPECT_EQ(sf.InFlight(), 0u);
}

TEST(SingleFlight, StartersCancellationFailsOnlyTheStarter) {
  SingleFlight<std::string, int> sf;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> callSawCancel{false};
  auto [starterCtx, cancelStarter] = WithCancel(Background());
  auto call = [&](const Ctx& ctx) -> Result<int> {
    released.wait();
    callSawCancel = ctx.Done();
    return 7;
  };
  // Both start as values, so an error found later can only have come from Do.
  Result<int> starter = 0, joiner = 0;
  std::thread a([&] { starter = sf.Do(starterCtx, "k", call); });
  // Makes sure a is the starter before b joins; otherwise the wrong caller's Ctx might be
  // cancelled.
  ASSERT_TRUE(Eventually([&] { return sf.Waiting("k") == 1; }));
  std::thread b([&] { joiner = sf.Do(Background(), "k", call); });
  ASSERT_TRUE(Eventually([&] { return sf.Waiting("k") == 2; }));
  cancelStarter();
  // Returns while the call is still blocked, which shows that the starter does not wait for its
  // own call.
  a.join();
  ASSERT_FALSE(starter.has_value());
  EXPECT_EQ(starter.error(), Canceled);
  release.set_value();
  b.join();
  ASSERT_TRUE(joiner.has_value());
  EXPECT_EQ(*joiner, 7);
  EXPECT_FALSE(callSawCancel);
}

TEST(SingleFlight, CallRunsWithTheStartersValuesAndDeadline) {
  static const CtxKey<std::string> kOrigin{"origin"};
  SingleFlight<int, std::string> sf;
  auto [ctx, cancel] = WithTimeout(WithValue(Background(), kOrigin, std::string("DESKTOP")), 10s);
  // Written on the call's thread and read after Do returns; the result is handed over under a
  // lock, which orders the two.
  std::optional<SteadyTime> seenDeadline;
  auto r = sf.Do(ctx, 1, [&](const Ctx& fctx) -> Result<std::string> {
    seenDeadline = fctx.Deadline();
    const std::string* origin = fctx.Value(kOrigin);
    return origin ? *origin : std::string("none");
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "DESKTOP");
  EXPECT_EQ(seenDeadline, ctx.Deadline());
}

TEST(SingleFlight, JoinerStopsWaitingOnItsOwnCtx) {
  SingleFlight<int, int> sf;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto slow = [&](const Ctx&) -> Result<int> {
    released.wait();
    return 1;
  };
  Result<int> first = 0;
  std::thread a([&] { first = sf.Do(Background(), 5, slow); });
  ASSERT_TRUE(Eventually([&] { return sf.Waiting(5) == 1; }));
  // Only the joiner has a deadline, and the call is released after it has passed, so the first
  // caller still gets 1.
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  auto joined = sf.Do(ctx, 5, slow);
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), DeadlineExceeded);
  release.set_value();
  a.join();
  EXPECT_EQ(first.value_or(0), 1);
}

TEST(SingleFlight, ErrorsAreSharedAndNothingIsKeptAfterwards) {
  SingleFlight<int, int> sf;
  const Error boom = NewError("boom");
  // A plain int is enough, since Do returns only after the call that counts has finished.
  int calls = 0;
  auto failing = [&](const Ctx&) -> Result<int> {
    ++calls;
    return Fail(boom);
  };
  EXPECT_EQ(sf.Do(Background(), 1, failing).error(), boom);
  EXPECT_EQ(sf.Do(Background(), 1, failing).error(), boom);
  EXPECT_EQ(calls, 2);  // a finished call is not a cache
  auto [done, cancel] = WithCancel(Background());
  cancel();
  // Do looks at the Ctx before starting anything, so the count stays at 2.
  EXPECT_EQ(sf.Do(done, 1, failing).error(), Canceled);
  EXPECT_EQ(calls, 2);
}

TEST(SingleFlight, DestroyingItEndsRunningCalls) {
  std::atomic<bool> sawEnd{false};
  {
    SingleFlight<int, int> sf;
    auto [ctx, cancel] = WithCancel(Background());
    std::thread caller([&] {
      (void)sf.Do(ctx, 1, [&](const Ctx& fctx) -> Result<int> {
        fctx.Wait();
        sawEnd = true;
        return 0;
      });
    });
    ASSERT_TRUE(Eventually([&] { return sf.Waiting(1) == 1; }));
    // Sends the caller away but leaves the call waiting, as its Ctx does not take over this
    // cancellation. Leaving the block then destroys the SingleFlight, which ends that Ctx and
    // joins the call, so sawEnd is set by the time it is checked.
    cancel();
    caller.join();
  }
  EXPECT_TRUE(sawEnd);
}

}  // namespace
}  // namespace tessaro::common
