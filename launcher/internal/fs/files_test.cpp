/*
 * Checks atomic replacement and whole-file reading against real files in a temporary folder made
 * for each test. Besides the content, the tests list folder names to prove that no temporary file
 * stays behind. An Error converts to true on failure, so ASSERT_FALSE around a write means it
 * succeeded. Unqualified ReadFile is the testing helper, and fs::ReadFile is the function under
 * test.
 */
#include "launcher/internal/fs/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "testing/temp_dir.h"

namespace tessaro::launcher::fs {
namespace {

namespace stdfs = std::filesystem;
using tessaro::testing::ReadFile;
using tessaro::testing::TempDir;
using tessaro::testing::WriteFile;

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(WriteFileAtomic, ReplacesTheTargetThroughATemporaryFile) {
  TempDir tmp;
  const std::string target = tmp.Join("state.json");
  ASSERT_FALSE(WriteFileAtomic(target, "first"));
  EXPECT_EQ(ReadFile(target), "first");
  ASSERT_FALSE(WriteFileAtomic(target, ""));
  EXPECT_EQ(ReadFile(target), "");
  // By default the temporary file is made in this same folder, so a leftover would show up as a
  // second name.
  EXPECT_EQ(Names(tmp.Path()), (std::set<std::string>{"state.json"}));

  // The temporary file elsewhere, under the caller's pattern.
  stdfs::create_directory(tmp.Join("side"));
  ASSERT_FALSE(WriteFileAtomic(target, "second", {.tempDir = tmp.Join("side"), .tempPattern = "pending-*"}));
  EXPECT_EQ(ReadFile(target), "second");
  EXPECT_TRUE(Names(tmp.Join("side")).empty());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask 077 keeps the group and other bits, which must all be clear.
  EXPECT_EQ(st.st_mode & 077, 0u) << "0600 by default";
}

TEST(WriteFileAtomic, ALinkIsReplacedNeverFollowed) {
  TempDir tmp;
  const std::string outside = tmp.Join("outside");
  WriteFile(outside, "keep");
  const std::string target = tmp.Join("QCV");
  stdfs::create_symlink(outside, target);
  ASSERT_FALSE(WriteFileAtomic(target, "7"));
  EXPECT_EQ(ReadFile(outside), "keep");
  EXPECT_FALSE(stdfs::is_symlink(target));
  EXPECT_EQ(ReadFile(target), "7");
}

TEST(WriteFileAtomic, AFailureLeavesTheTargetAndNoTemporaryFile) {
  TempDir tmp;
  const std::string target = tmp.Join("dir");
  // A file cannot be renamed over a folder, so the write gets as far as the rename and fails
  // there, with a finished temporary file to clean up.
  stdfs::create_directory(target);
  WriteFile(target + "/inside", "x");
  Error err = WriteFileAtomic(target, "data");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("rename"), std::string::npos) << err.Text();
  EXPECT_EQ(Names(tmp.Path()), (std::set<std::string>{"dir"}));
  EXPECT_EQ(ReadFile(target + "/inside"), "x");

  // No temporary folder: nothing is written.
  EXPECT_TRUE(WriteFileAtomic(tmp.Join("file"), "data", {.tempDir = tmp.Join("missing")}));
  EXPECT_FALSE(stdfs::exists(tmp.Join("file")));
}

TEST(ReadFile, WholeContentOrTheError) {
  TempDir tmp;
  // Larger than the 8192-byte read buffer, so the content has to be joined from at least 13 reads.
  std::string big(100000, 'z');
  WriteFile(tmp.Join("big"), big);
  auto got = fs::ReadFile(tmp.Join("big"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, big);
  auto missing = fs::ReadFile(tmp.Join("missing"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("no such file or directory"), std::string::npos) << missing.error().Text();
}

}  // namespace
}  // namespace tessaro::launcher::fs
