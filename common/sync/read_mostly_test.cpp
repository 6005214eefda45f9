#include "common/sync/read_mostly.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaro::common {
namespace {

TEST(ReadMostly, AReaderThatKeptAVersionSeesTheNextOne) {
  ReadMostly<std::map<std::string, int>> m;
  auto lookup = [&](const std::string& k) {
    return m.Read([&](const auto& v) { return v.contains(k) ? v.at(k) : -1; });
  };
  EXPECT_EQ(lookup("a"), -1);  // this thread now keeps the empty version
  std::thread([&] { m.Update([](auto& v) { v["a"] = 1; }); }).join();
  EXPECT_EQ(lookup("a"), 1);
  EXPECT_EQ(m.Update([](auto& v) { return v.erase("a"); }), 1u) << "Update answers what its fn does";
  EXPECT_EQ(lookup("a"), -1);
}

// A Read running further up this thread keeps its value while a nested Read
// of the same object meets a newer version.
TEST(ReadMostly, AnOuterReadKeepsItsValueAcrossANestedOneAfterAChange) {
  ReadMostly<std::vector<int>> m(std::vector<int>(1000, 1));
  std::thread other;
  m.Read([&](const std::vector<int>& outer) {
    other = std::thread([&] { m.Update([](auto& v) { v.assign(1000, 2); }); });
    other.join();
    EXPECT_EQ(m.Read([](const auto& inner) { return inner.front(); }), 2);
    EXPECT_EQ(outer.size(), 1000u);
    EXPECT_EQ(outer.back(), 1) << "the outer value was freed or changed under its reader";
  });
  EXPECT_EQ(m.Read([](const auto& v) { return v.back(); }), 2);
}

// More objects than a thread keeps versions of, read inside each other, and
// a new object where an old one was: each read sees its own object's value.
TEST(ReadMostly, EveryObjectReadsItsOwnValueWhateverTheThreadKeeps) {
  std::vector<std::unique_ptr<ReadMostly<int>>> objects;
  for (int i = 0; i < 40; ++i) objects.push_back(std::make_unique<ReadMostly<int>>(i));
  std::function<int(size_t)> sumFrom = [&](size_t i) -> int {
    if (i == objects.size()) return 0;
    return objects[i]->Read([&](int v) { return v + sumFrom(i + 1); });
  };
  EXPECT_EQ(sumFrom(0), 40 * 39 / 2);
  for (int round = 0; round < 3; ++round) {
    objects[7] = std::make_unique<ReadMostly<int>>(1000 + round);
    EXPECT_EQ(objects[7]->Read([](int v) { return v; }), 1000 + round);
  }
}

// Readers on many threads see whole values that only move forward.
TEST(ReadMostly, ConcurrentReadersSeeWholeValuesInOrder) {
  struct Pair {
    int64_t a = 0, b = 0;  // always equal
  };
  ReadMostly<Pair> m;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, backwards{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      int64_t last = 0;
      while (!done) {
        m.Read([&](const Pair& p) {
          if (p.a != p.b) ++torn;
          if (p.a < last) ++backwards;
          last = p.a;
        });
      }
    });
  }
  for (int i = 1; i <= 2000; ++i) {
    m.Update([i](Pair& p) {
      p.a = i;
      p.b = i;
    });
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(m.Read([](const Pair& p) { return p.a; }), 2000);
}

}  // namespace
}  // namespace tessaro::common
