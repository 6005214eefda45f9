/*
 * Runs tables of paths through the cleaning, joining and splitting functions and compares the
 * exact text.
 */
#include "utils/path.h"

#include <gtest/gtest.h>

namespace tessaro::utils {
namespace {

TEST(Path, Clean) {
  // "a/../.." and "/../a" show the two fates of an unmatched "..": kept in a relative path,
  // dropped at the root.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},       {"a/b", "a/b"},   {"a//b/", "a/b"},       {"./a/./b", "a/b"},
      {"a/../b", "b"}, {"../a", "../a"}, {"a/../..", ".."},      {"/../a", "/a"},
      {"/", "/"},      {"//a", "/a"},    {"a/b/../../..", ".."}, {"/a/b/..", "/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(JoinPath("/base/", "events/create"), "/base/events/create");
  EXPECT_EQ(JoinPath("", "x/"), "x");
  EXPECT_EQ(JoinPath("", ""), "");
}

TEST(Path, DirBaseAndExtAsGoHasThem) {
  struct Case {
    std::string in, dir, base, ext;
  } cases[] = {
      {"desktop.bin", ".", "desktop.bin", ".bin"},
      {"/opt/x/cli.tar.gz", "/opt/x", "cli.tar.gz", ".gz"},
      {"/a", "/", "a", ""},
      {"a/b/", "a/b", "b", ""},
      {"", ".", ".", ""},
      {"/", "/", "/", ""},
      {"sub.d/tool", "sub.d", "tool", ""},
  };
  // For "a/b/" the directory is "a/b" while the base is "b", so joining dir and base does not
  // always give the input back.
  for (const Case& c : cases) {
    EXPECT_EQ(DirPath(c.in), c.dir) << c.in;
    EXPECT_EQ(BasePath(c.in), c.base) << c.in;
    EXPECT_EQ(ExtPath(c.in), c.ext) << c.in;
  }
}

}  // namespace
}  // namespace tessaro::utils
