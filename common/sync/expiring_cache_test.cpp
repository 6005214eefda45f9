/*
 * Drives ExpiringCache with a ManualClock, so lives end only when a test advances the time. The
 * first two tests run without a sweep and check expiry at lookup alone. The last two bring in
 * removal: one through the cache's own scheduler job, the other through direct Sweep calls made
 * while a reader thread looks keys up.
 */
#include "common/sync/expiring_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/wait.h"

namespace tessaro::common {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::Eventually;

TEST(ExpiringCache, AnExpiredEntryIsNeverAnswered) {
  auto clock = std::make_shared<ManualClock>();
  ExpiringCache<std::string, int> cache({.ttl = 30s, .clock = clock});  // no sweep
  cache.Set("ws", 1);
  // An entry ends at its limit, not after it: 1ns short of 30s it still answers, at exactly 30s it
  // does not.
  clock->Advance(30s - 1ns);
  EXPECT_EQ(cache.Get("ws"), 1);
  clock->Advance(1ns);
  EXPECT_FALSE(cache.Get("ws"));
  EXPECT_EQ(cache.Size(), 1u);  // still held, but never answered
  // Setting it again starts a new life.
  cache.Set("ws", 2);
  EXPECT_EQ(cache.Get("ws"), 2);
  // The dropping lookup answers the same and lets an expired entry go.
  EXPECT_EQ(cache.GetDroppingExpired("ws"), 2);
  clock->Advance(30s);
  EXPECT_FALSE(cache.GetDroppingExpired("ws"));
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(ExpiringCache, OwnTimeToLiveAndNoExpiry) {
  auto clock = std::make_shared<ManualClock>();
  ExpiringCache<int, int> cache({.ttl = 10s, .clock = clock});
  cache.Set(1, 1, 1s);
  cache.Set(2, 2, 0s);  // never expires
  cache.Set(3, 3);
  // At 5s key 1 is past its own 1s, while key 3 has 5s of the cache's 10s left.
  clock->Advance(5s);
  EXPECT_FALSE(cache.Get(1));
  EXPECT_EQ(cache.Get(2), 2);
  EXPECT_EQ(cache.Get(3), 3);
  clock->Advance(24h);
  EXPECT_EQ(cache.Get(2), 2);
  EXPECT_FALSE(cache.Get(3));
  EXPECT_TRUE(cache.Delete(2));
  EXPECT_FALSE(cache.Get(2));
}

TEST(ExpiringCache, PeriodicSweepFreesExpiredEntriesOnly) {
  auto clock = std::make_shared<ManualClock>();
  ExpiringCache<int, int> cache({.ttl = 5s, .sweepEvery = 10s, .clock = clock});
  cache.Set(1, 1);
  cache.Set(2, 2, 1h);
  clock->Advance(10s);
  // The sweep runs on another thread, so its effect is polled for. Key 1 ended at 5s; key 2 has
  // its own 1h.
  ASSERT_TRUE(Eventually([&] { return cache.Size() == 1; }));
  EXPECT_EQ(cache.Get(2), 2);
}

TEST(ExpiringCache, ReadersNeverSeeExpiredEntriesUnderConcurrentSweeps) {
  auto clock = std::make_shared<ManualClock>();
  ExpiringCache<int, Time> cache({.ttl = 1s, .clock = clock});
  std::atomic<bool> stop{false}, stale{false};
  std::thread reader([&] {
    while (!stop) {
      for (int k = 0; k < 8; ++k) {
        // Read the time first: an answer must have been set less than 1s before it.
        Time before = clock->Now();
        if (auto set = cache.Get(k); set && before.Sub(*set) >= 1s) stale = true;
      }
    }
  });
  for (int round = 0; round < 300; ++round) {
    for (int k = 0; k < 8; ++k) {
      // Each key is set every third round, so it ages 400ms, 800ms and 1200ms before its next Set;
      // the last step gives the reader expired entries to meet.
      if (round % 3 == k % 3) cache.Set(k, clock->Now());
    }
    clock->Advance(400ms);
    if (round % 5 == 0) cache.Sweep();
  }
  stop = true;
  reader.join();
  EXPECT_FALSE(stale);
}

}  // namespace
}  // namespace tessaro::common
