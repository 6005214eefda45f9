#include "utils/path.h"

#include <gtest/gtest.h>

namespace tessaro::utils {
namespace {

TEST(Path, Clean) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},          {"a/b", "a/b"},       {"a//b/", "a/b"},  {"./a/./b", "a/b"}, {"a/../b", "b"},
      {"../a", "../a"},   {"a/../..", ".."},    {"/../a", "/a"},   {"/", "/"},         {"//a", "/a"},
      {"a/b/../../..", ".."}, {"/a/b/..", "/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(JoinPath("/base/", "events/create"), "/base/events/create");
  EXPECT_EQ(JoinPath("", "x/"), "x");
  EXPECT_EQ(JoinPath("", ""), "");
}

}  // namespace
}  // namespace tessaro::utils
