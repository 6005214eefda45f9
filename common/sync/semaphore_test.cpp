/*
 * Checks the semaphore by its unit count: after contention, timeouts, moves and refused releases,
 * Available must match what is really held. Helper threads create the waiting, and a Ctx with a
 * short timeout shows that a request stays blocked. Error converts to true on failure, so
 * ASSERT_FALSE around a raw call means it succeeded.
 */
#include "common/sync/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/sync/task_group.h"

namespace tessaro::common {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, NeverLetsMoreThanItsSizeIn) {
  Semaphore sem(3);
  std::atomic<int> inside{0}, most{0};
  {
    TaskGroup tasks("sem");
    for (int i = 0; i < 16; ++i) {
      ASSERT_FALSE(tasks.Go([&](const Ctx& ctx) {
        for (int j = 0; j < 50; ++j) {
          auto permit = sem.Acquire(ctx);
          ASSERT_TRUE(permit.has_value());
          int now = ++inside;
          int seen = most.load();
          // Raises most to now without a lock; a failed exchange reloads seen, so the loop ends
          // once the stored maximum is at least now.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          // Counted down before the permit goes at the end of the loop body; the other order could
          // count a fourth task inside.
          --inside;
        }
      }));
    }
    tasks.Wait();
  }
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
  EXPECT_EQ(sem.Available(), 3);
}

TEST(Semaphore, AcquireEndsWithTheCtxAndTakesNothing) {
  Semaphore sem(1);
  auto held = sem.TryAcquire();
  ASSERT_TRUE(held);
  auto [ctx, cancel] = WithTimeout(Background(), 30ms);
  auto got = sem.Acquire(ctx);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), DeadlineExceeded);

  auto [ctx2, cancel2] = WithCancel(Background());
  // The cancel may land before Acquire queues or while it waits; both paths must return.
  std::thread canceller([&] { cancel2(); });
  auto got2 = sem.Acquire(ctx2);
  canceller.join();
  // Either order of the race ends in no unit taken beyond the one held.
  if (got2) got2->Release();
  held->Release();
  EXPECT_EQ(sem.Available(), 1);
}

TEST(Semaphore, ReleaseWakesAWaiterAndPermitReleasesOnce) {
  Semaphore sem(3);
  auto other = sem.Acquire(Background());  // held throughout: a double give-back would show
  auto big = sem.Acquire(Background(), 2);
  ASSERT_TRUE(other && big);
  EXPECT_FALSE(sem.TryAcquire());
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto p = sem.Acquire(Background());
    got = p.has_value();
  });
  Semaphore::Permit moved = std::move(*big);
  // Gives back 2 units; the waiter takes one and returns it when its thread ends, leaving 2 free
  // beside the one still held.
  moved.Release();
  moved.Release();  // a second release gives nothing back
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(sem.Available(), 2);
  other->Release();
  EXPECT_EQ(sem.Available(), 3);
}

TEST(Semaphore, ReleasingMoreThanWasTakenIsAnError) {
  Semaphore sem(2);
  ASSERT_FALSE(sem.AcquireRaw(Background(), 1));
  EXPECT_FALSE(sem.Release(1));
  // All 2 units are free again, so even one more would exceed the size.
  Error twice = sem.Release(1);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice.Text(), "semaphore: released more units than were taken");
  EXPECT_EQ(sem.Available(), 2);
  ASSERT_FALSE(sem.AcquireRaw(Background(), 2));
  EXPECT_TRUE(sem.Release(3));
  EXPECT_EQ(sem.Available(), 0) << "a refused release changes nothing";
  EXPECT_FALSE(sem.Release(2));
}

TEST(Semaphore, ServesWaitersInArrivalOrder) {
  // A waiter for 2 units queued first is not overtaken by a request for 1
  // when only one unit comes free.
  Semaphore sem(2);
  ASSERT_FALSE(sem.AcquireRaw(Background(), 2));
  std::atomic<bool> bigGot{false};
  std::thread big([&] { bigGot = !sem.AcquireRaw(Background(), 2); });
  auto [wctx, wcancel] = WithTimeout(Background(), 2s);
  while (sem.Waiting() == 0 && !wctx.Done()) std::this_thread::yield();
  ASSERT_EQ(sem.Waiting(), 1u);
  // One unit is free but the head of the queue wants 2, so nothing is granted and the unit stays
  // reserved for it.
  ASSERT_FALSE(sem.Release(1));
  EXPECT_FALSE(sem.TryAcquire(1));
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  EXPECT_EQ(sem.AcquireRaw(ctx, 1), DeadlineExceeded);
  EXPECT_FALSE(bigGot);
  ASSERT_FALSE(sem.Release(1));
  big.join();
  EXPECT_TRUE(bigGot);
  ASSERT_FALSE(sem.Release(2));
  EXPECT_EQ(sem.Available(), 2);
}

TEST(Semaphore, RequestLargerThanSizeFails) {
  // Must fail at once: queued, a request for 3 of 2 units could never be granted.
  Semaphore sem(2);
  EXPECT_FALSE(sem.Acquire(Background(), 3).has_value());
}

}  // namespace
}  // namespace tessaro::common
