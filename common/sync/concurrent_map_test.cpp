/*
 * Exercises the sharded map from a single thread and under contention. The threaded cases join
 * their workers before checking a total, so the result does not depend on scheduling.
 */
#include "common/sync/concurrent_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace tessaro::common {
namespace {

TEST(ConcurrentMap, SingleKeyOperations) {
  ConcurrentMap<std::string, int> m;
  EXPECT_FALSE(m.Load("a"));
  m.Store("a", 1);
  EXPECT_EQ(m.Load("a"), 1);
  m.Store("a", 2);
  EXPECT_EQ(m.Load("a"), 2);
  // The stored 2 wins over the offered 9, and true says it was already there.
  EXPECT_EQ(m.LoadOrStore("a", 9), std::make_pair(2, true));
  EXPECT_EQ(m.LoadOrStore("b", 3), std::make_pair(3, false));
  EXPECT_EQ(m.Size(), 2u);
  EXPECT_EQ(m.LoadAndDelete("a"), 2);
  EXPECT_FALSE(m.LoadAndDelete("a"));
  EXPECT_TRUE(m.Delete("b"));
  EXPECT_FALSE(m.Delete("b"));
  EXPECT_EQ(m.Size(), 0u);
}

TEST(ConcurrentMap, ComputeInsertsChangesAndRemoves) {
  ConcurrentMap<int, int> m;
  auto bump = [](std::optional<int>& slot) {
    slot = slot.value_or(0) + 1;
    return *slot;
  };
  EXPECT_EQ(m.Compute(7, bump), 1);
  EXPECT_EQ(m.Compute(7, bump), 2);
  // An emptied slot makes Compute erase the key once the callback has returned.
  m.Compute(7, [](std::optional<int>& slot) { slot.reset(); });
  EXPECT_FALSE(m.Contains(7));
  // Leaving an absent key absent stores nothing.
  m.Compute(8, [](std::optional<int>&) {});
  EXPECT_EQ(m.Size(), 0u);
}

TEST(ConcurrentMap, ConcurrentComputeLosesNoUpdate) {
  // Ten keys on four shards make threads meet on the same keys and locks. Each thread adds 200 to
  // each key, so eight leave 1600 per key, 16000 in all.
  ConcurrentMap<int, int> m(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        m.Compute(i % 10, [](std::optional<int>& slot) { slot = slot.value_or(0) + 1; });
      }
    });
  }
  for (auto& t : threads) t.join();
  int total = 0;
  m.Range([&](int, int v) {
    total += v;
    return true;
  });
  EXPECT_EQ(total, 8 * 2000);
  EXPECT_EQ(m.Size(), 10u);
}

TEST(ConcurrentMap, RangeMayChangeTheMapAndStopsEarly) {
  ConcurrentMap<int, int> m;
  for (int i = 0; i < 100; ++i) m.Store(i, i);
  // Deleting from inside Range does not deadlock.
  m.Range([&](int k, int) {
    // Range walks a copy with the shard lock released, so Delete can lock that same shard.
    m.Delete(k);
    return true;
  });
  EXPECT_EQ(m.Size(), 0u);
  for (int i = 0; i < 100; ++i) m.Store(i, i);
  int seen = 0;
  // The fifth call returns false, which also skips the shards not yet visited.
  m.Range([&](int, int) { return ++seen < 5; });
  EXPECT_EQ(seen, 5);
  auto all = m.Snapshot();
  EXPECT_EQ(all.size(), 100u);
}

TEST(ConcurrentMap, LoadOrStoreHasOneWinner) {
  ConcurrentMap<std::string, int> m;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      // second is false only for the thread whose value went in.
      if (!m.LoadOrStore("k", t).second) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

}  // namespace
}  // namespace tessaro::common
