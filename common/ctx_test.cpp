#include "common/ctx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;

const CtxKey<std::string> kOrigin{"origin"};
const CtxKey<int> kDepth{"depth"};

TEST(Ctx, BackgroundNeverEnds) {
  Ctx bg = Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(Ctx, CancelEndsChildrenNotParents) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  cancel_child();
  EXPECT_EQ(child.Err(), Canceled);
  EXPECT_EQ(grandchild.Err(), Canceled);
  EXPECT_FALSE(parent.Err());
  cancel_parent();
  EXPECT_EQ(parent.Err(), Canceled);
  // A child made after its parent ended starts ended.
  auto [late, cancel_late] = WithCancel(parent);
  EXPECT_EQ(late.Err(), Canceled);
}

TEST(Ctx, DeadlineEndsAWaitWithDeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Background(), 50ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(ctx.Err(), DeadlineExceeded);
  cancel();  // later cancel changes nothing
  EXPECT_EQ(ctx.Err(), DeadlineExceeded);
}

TEST(Ctx, ChildKeepsTheEarlierDeadline) {
  auto [parent, c1] = WithTimeout(Background(), 1s);
  auto [child, c2] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  auto [expired, c3] = WithTimeout(Background(), -1s);
  EXPECT_EQ(expired.Err(), DeadlineExceeded);
}

TEST(Ctx, ValuesAreFoundThroughLayersAndSurviveWithoutCancel) {
  auto [base, cancel] = WithCancel(Background());
  Ctx v1 = WithValue(base, kOrigin, std::string("DESKTOP"));
  Ctx v2 = WithValue(v1, kDepth, 2);
  Ctx detached = WithoutCancel(v2);
  cancel();
  EXPECT_EQ(v2.Err(), Canceled);
  EXPECT_FALSE(detached.Err());
  EXPECT_FALSE(detached.Deadline());
  ASSERT_TRUE(detached.Value(kOrigin));
  EXPECT_EQ(*detached.Value(kOrigin), "DESKTOP");
  EXPECT_EQ(*detached.Value(kDepth), 2);
  EXPECT_EQ(base.Value(kOrigin), nullptr);
  // An inner value shadows an outer one.
  Ctx shadow = WithValue(detached, kDepth, 3);
  EXPECT_EQ(*shadow.Value(kDepth), 3);
}

// A detached step keeps the caller's values, outlives the caller's end and
// deadline, and ends with the lifetime it is bound to, its own limits too.
TEST(Ctx, ADetachedCtxKeepsTheCallersValuesAndEndsOnlyWithItsLifetime) {
  auto [life, endLife] = WithCancel(Background());
  auto [callerBase, leave] = WithTimeout(Background(), 1h);
  Ctx caller = WithValue(callerBase, kOrigin, std::string("DESKTOP"));
  Ctx detached = Detached(caller, life);
  auto [bounded, drop] = WithTimeout(detached, 2h);
  leave();
  EXPECT_EQ(caller.Err(), Canceled);
  EXPECT_FALSE(detached.Err());
  EXPECT_FALSE(detached.Deadline()) << "the caller's deadline was kept";
  ASSERT_TRUE(detached.Value(kOrigin));
  EXPECT_EQ(*detached.Value(kOrigin), "DESKTOP");
  EXPECT_FALSE(bounded.Err());
  std::atomic<bool> heard{false};
  auto reg = detached.OnCancel([&] { heard = true; });
  endLife();
  EXPECT_EQ(detached.Err(), Canceled);
  EXPECT_EQ(bounded.Err(), Canceled);
  EXPECT_TRUE(heard);
  // Bound to a lifetime that never ends, it never ends.
  EXPECT_FALSE(Detached(caller, Background()).Err());
  EXPECT_FALSE(Detached(caller, Background()).WaitFor(1ms));
  drop();
}

TEST(Ctx, OnCancelRunsOnceAndNotAfterRelease) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<int> fired{0}, released{0};
  auto reg = ctx.OnCancel([&] { ++fired; });
  {
    auto gone = ctx.OnCancel([&] { ++released; });
  }
  cancel();
  cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(released, 0);
  // Registering on an ended Ctx runs at once.
  int now = 0;
  auto late = ctx.OnCancel([&] { ++now; });
  EXPECT_EQ(now, 1);
}

TEST(Ctx, CancelWakesWaitersOnOtherThreads) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, ctx = ctx] {
      if (ctx.WaitFor(30s)) ++woke;
    });
  }
  cancel();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke, 4);
}

TEST(Ctx, ReleaseWaitsForARunningCallback) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> entered{false}, released{false}, sawRelease{false};
  auto reg = ctx.OnCancel([&] {
    entered = true;
    // A Release that waits cannot return while this runs: the callback
    // looks for its return until a deadline and must not see it.
    auto [limit, stop] = WithTimeout(Background(), 300ms);
    while (!limit.Done() && !released) std::this_thread::yield();
    sawRelease = released.load();
  });
  std::thread canceller([&, c = cancel] { c(); });
  while (!entered) std::this_thread::yield();
  reg.Release();
  released = true;
  canceller.join();
  EXPECT_FALSE(sawRelease) << "Release returned while the callback was running";
}

TEST(Ctx, ACancelDropsItsTimerAtOnce) {
  const size_t before = detail::PendingTimers();
  for (int i = 0; i < 10000; ++i) {
    auto [ctx, cancel] = WithTimeout(Background(), std::chrono::hours(1));
    cancel();
  }
  {
    // A child with the later deadline needs no timer of its own.
    auto [parent, cancelParent] = WithTimeout(Background(), std::chrono::hours(1));
    auto [child, cancelChild] = WithTimeout(parent, std::chrono::hours(2));
    EXPECT_EQ(detail::PendingTimers(), before + 1);
    cancelParent();
    EXPECT_EQ(child.Err(), Canceled);
  }
  EXPECT_EQ(detail::PendingTimers(), before);
}

// The timer thread sleeps until the earliest deadline it knows of; these
// are the moments where it must be woken (or must not oversleep).
TEST(Ctx, AShortDeadlineFiresOnTimeWhateverTheTimerWaitsFor) {
  struct Case {
    const char* name;
    bool cancelTheLongOne;  // the queue is empty again when the short one comes
  };
  for (const Case& c : {Case{"after the long one is cancelled", true}, Case{"behind a pending long deadline", false}}) {
    SCOPED_TRACE(c.name);
    auto [longer, cancelLonger] = WithTimeout(Background(), std::chrono::hours(1));
    if (c.cancelTheLongOne) cancelLonger();
    auto [shorter, cancelShorter] = WithTimeout(Background(), 50ms);
    EXPECT_TRUE(shorter.WaitFor(10s)) << "an hour early, but not on time";
    EXPECT_EQ(shorter.Err(), DeadlineExceeded);
    EXPECT_EQ(longer.Err(), c.cancelTheLongOne ? Canceled : Error{});
    cancelLonger();
  }
}

// Several short deadlines behind each other, each earlier or later than the
// one the timer already sleeps for, all fire.
TEST(Ctx, DeadlinesArmedInAnyOrderAllFire) {
  std::vector<std::pair<Ctx, CancelFunc>> ctxs;
  for (auto d : {300ms, 100ms, 200ms, 20ms, 250ms}) ctxs.push_back(WithTimeout(Background(), d));
  for (auto& [ctx, cancel] : ctxs) {
    EXPECT_TRUE(ctx.WaitFor(10s));
    EXPECT_EQ(ctx.Err(), DeadlineExceeded);
  }
}

TEST(Ctx, TimeoutsMadeAndCancelledOnManyThreadsLeaveNoEntry) {
  const size_t before = detail::PendingTimers();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        // Deadlines that are the timer's earliest and ones that are not.
        auto [ctx, cancel] = WithTimeout(Background(), std::chrono::minutes(10 + (i * 7 + t) % 50));
        auto [child, cancelChild] = WithTimeout(ctx, std::chrono::minutes(5));
        if (i % 2) {
          cancelChild();
          cancel();
        } else {
          cancel();
          EXPECT_EQ(child.Err(), Canceled);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(detail::PendingTimers(), before);
}

TEST(Ctx, TimeoutsOnAnInjectedClock) {
  auto clock = std::make_shared<ManualClock>();
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::hours(1), clock);
  auto [child, cancelChild] = WithCancel(ctx);
  auto [sooner, cancelSooner] = WithTimeout(ctx, std::chrono::minutes(10), clock);
  ASSERT_TRUE(ctx.Deadline());
  EXPECT_GT(*ctx.Deadline(), std::chrono::steady_clock::now() + std::chrono::minutes(59));
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline());
  clock->Advance(std::chrono::minutes(10));
  EXPECT_EQ(sooner.Err(), DeadlineExceeded);
  EXPECT_FALSE(ctx.Err());
  clock->Advance(std::chrono::minutes(49));
  EXPECT_FALSE(ctx.Err());
  clock->Advance(std::chrono::minutes(1));
  EXPECT_EQ(ctx.Err(), DeadlineExceeded) << "ended by the advance itself";
  EXPECT_EQ(child.Err(), DeadlineExceeded);

  // Cancelled first: the clock's later move changes nothing; a deadline
  // already passed ends the Ctx at once.
  auto [early, cancelEarly] = WithTimeout(Background(), std::chrono::seconds(5), clock);
  cancelEarly();
  clock->Advance(std::chrono::seconds(5));
  EXPECT_EQ(early.Err(), Canceled);
  auto [past, cancelPast] = WithDeadline(Background(), clock->Now().Add(-std::chrono::seconds(1)), clock);
  EXPECT_EQ(past.Err(), DeadlineExceeded);
}

}  // namespace
}  // namespace tessaro
