#include "common/sync/keyed_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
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

// A waiter whose Ctx ends just as the holder lets go either takes the key or
// gives up; it never deadlocks with the cancel that wakes it.
TEST(KeyedMutex, ACtxEndingAsTheHolderLetsGoNeverDeadlocks) {
  KeyedMutex mu;
  std::promise<void> finished;
  std::thread rounds([&] {
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (int round = 0; round < 3000 && std::chrono::steady_clock::now() < until; ++round) {
      auto held = mu.Lock("k");
      auto [ctx, cancel] = WithCancel(Background());
      std::thread waiter([&, ctx = ctx] { (void)mu.Lock(ctx, "k"); });
      while (mu.Users("k") < 2) std::this_thread::yield();
      std::atomic<bool> go{false};
      std::thread canceller([&, cancel = cancel] {
        while (!go.load()) {
        }
        cancel();
      });
      go = true;
      held.Unlock();
      canceller.join();
      waiter.join();
      EXPECT_EQ(mu.Size(), 0u);
    }
    finished.set_value();
  });
  if (finished.get_future().wait_for(30s) != std::future_status::ready) {
    std::fprintf(stderr, "KeyedMutex: a waiter deadlocked with its Ctx's cancel\n");
    std::_Exit(1);  // the stuck threads cannot be joined
  }
  rounds.join();
}

}  // namespace
}  // namespace tessaro::common
