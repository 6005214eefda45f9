#include "common/sync/keyed_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "testing/wait.h"

namespace tessaro::common {
namespace {

using namespace std::chrono_literals;

TEST(KeyedMutex, ExcludesHoldersOfOneKey) {
  KeyedMutex mu;
  const std::vector<std::string> keys = {"a", "b", "c"};
  std::map<std::string, std::atomic<int>> inside;
  std::map<std::string, int> counter;  // guarded only by the key's lock
  for (const auto& k : keys) {
    inside[k] = 0;
    counter[k] = 0;
  }
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      const std::string& key = keys[t % keys.size()];
      for (int i = 0; i < 300; ++i) {
        auto guard = mu.Lock(key);
        if (++inside[key] != 1) overlap = true;
        ++counter[key];
        --inside[key];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  for (const auto& k : keys) EXPECT_EQ(counter[k], 4 * 300);
  EXPECT_EQ(mu.Size(), 0u);  // entries are freed when nobody uses them
}

TEST(KeyedMutex, OneKeyHeldDoesNotBlockAnother) {
  KeyedMutex mu;
  auto a = mu.Lock("a");
  auto [ctx, cancel] = WithTimeout(Background(), 2s);
  std::thread other([&] {
    auto b = mu.Lock(ctx, "b");
    EXPECT_TRUE(b.has_value());
  });
  other.join();
  EXPECT_FALSE(ctx.Done());
}

TEST(KeyedMutex, LockWithCtxGivesUpAndLeavesNothingBehind) {
  KeyedMutex mu;
  auto held = mu.Lock("p");
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  auto got = mu.Lock(ctx, "p");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), DeadlineExceeded);
  EXPECT_FALSE(mu.TryLock("p"));
  held.Unlock();
  EXPECT_EQ(mu.Size(), 0u);
  // The key is free again.
  auto again = mu.TryLock("p");
  EXPECT_TRUE(again);
}

TEST(KeyedMutex, UnlockHandsTheKeyToAWaiter) {
  KeyedMutex mu;
  auto held = mu.Lock("k");
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto g = mu.Lock("k");
    got = true;
  });
  // Once the waiter waits for the key, moving the guard keeps the lock;
  // only its end unlocks.
  ASSERT_TRUE(testing::Eventually([&] { return mu.Users("k") == 2; }));
  KeyedMutex::Guard moved = std::move(held);
  EXPECT_FALSE(mu.TryLock("k")) << "the move unlocked the key";
  EXPECT_FALSE(got);
  moved.Unlock();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(mu.Size(), 0u);
}

}  // namespace
}  // namespace tessaro::common
