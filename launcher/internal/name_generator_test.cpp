/*
 * Checks the word lists, the drawing and freeing of names, and the secure integer source. The set
 * of names in use belongs to the process and not to one generator, so the tests that draw names
 * hand them back at their end. Names left taken would make the exhaustion test run out too early,
 * since it counts on 94 * 110 = 10340 free names at its start.
 */
#include "launcher/internal/name_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace tessaro::launcher {
namespace {

bool lowerWord(std::string_view w, bool allowHyphen) {
  // The empty check is needed because all_of is true for an empty range.
  return !w.empty() &&
         std::all_of(w.begin(), w.end(), [&](char c) { return (c >= 'a' && c <= 'z') || (allowHyphen && c == '-'); });
}

TEST(NameGenerator, WordLists) {
  auto adj = NameAdjectives();
  auto given = GivenNames();
  EXPECT_EQ(adj.size(), 94u);
  EXPECT_EQ(given.size(), 110u);
  // A set drops repeats, so an equal size proves that no word occurs twice.
  EXPECT_EQ(std::set<std::string_view>(adj.begin(), adj.end()).size(), 94u);
  EXPECT_EQ(std::set<std::string_view>(given.begin(), given.end()).size(), 110u);
  for (std::string_view a : adj) EXPECT_TRUE(lowerWord(a, true)) << a;
  for (std::string_view g : given) {
    EXPECT_TRUE(lowerWord(g, false)) << g;
    EXPECT_GE(g.size(), 3u) << g;
    EXPECT_LE(g.size(), 10u) << g;
  }
}

// Names are adjective "_" given name, and no name is handed out twice
// while held, however many callers draw at once.
TEST(NameGenerator, UniqueUnderConcurrentUse) {
  std::set<std::string_view> adj(NameAdjectives().begin(), NameAdjectives().end());
  std::set<std::string_view> given(GivenNames().begin(), GivenNames().end());
  constexpr int kThreads = 8, kEach = 400;
  // Each thread appends to its own inner vector and the outer one keeps its size, so no lock is
  // needed.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto gen = NewNameGenerator();  // separate generators share the set
      for (int i = 0; i < kEach; ++i) {
        auto name = gen->GenerateRandomName();
        // A failed draw is skipped here and shows up below as a count under 400.
        if (name) got[t].push_back(*name);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& names : got) {
    EXPECT_EQ(names.size(), static_cast<size_t>(kEach));
    for (const std::string& n : names) {
      EXPECT_TRUE(all.insert(n).second) << "handed out twice: " << n;
      // No listed word contains "_", so the first one is the separator.
      size_t us = n.find('_');
      ASSERT_NE(us, std::string::npos) << n;
      EXPECT_TRUE(adj.contains(n.substr(0, us))) << n;
      EXPECT_TRUE(given.contains(n.substr(us + 1))) << n;
    }
  }
  auto gen = NewNameGenerator();
  for (const std::string& n : all) gen->RemoveRandomName(n);
}

// With every name taken the generator says so; the one name freed is the
// one drawn next.
TEST(NameGenerator, ExhaustionAndFreeing) {
  auto gen = NewNameGenerator();
  std::set<std::string> taken;
  for (size_t i = 0; i < 94u * 110u; ++i) {
    auto name = gen->GenerateRandomName();
    ASSERT_TRUE(name) << i << ": " << name.error().Text();
    ASSERT_TRUE(taken.insert(*name).second) << *name;
  }
  auto none = gen->GenerateRandomName();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ErrNoFreeName);

  gen->RemoveRandomName("no_such_name");  // ignored
  const std::string freed = "brave_olivia";
  gen->RemoveRandomName(freed);
  auto again = gen->GenerateRandomName();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, freed);
  // The freed name was drawn again, so taken matches the names in use once more.
  for (const std::string& n : taken) gen->RemoveRandomName(n);
}

TEST(NameGenerator, SecureRandIntStaysInRange) {
  std::set<int64_t> seen;
  // With 2000 draws, missing one of the seven values by chance is practically impossible.
  for (int i = 0; i < 2000; ++i) {
    auto v = secureRandInt(7);
    ASSERT_TRUE(v);
    ASSERT_GE(*v, 0);
    ASSERT_LT(*v, 7);
    seen.insert(*v);
  }
  EXPECT_EQ(seen.size(), 7u);
  auto bad = secureRandInt(0);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("failed to generate secure random number: ")) << bad.error().Text();
}

}  // namespace
}  // namespace tessaro::launcher
