/*
 * Runs the atomic replacement against real temporary folders. The tests look at the target's
 * content and mode and at the folder's list of names, so a leftover temporary file shows up as an
 * extra name. They cover a dropped write, a commit, a link as target, and failures in opening and
 * renaming.
 */
#include "utils/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "testing/file_tree.h"
#include "testing/temp_dir.h"

namespace tessaro::utils {
namespace {

using tessaro::testing::ModeOf;
using tessaro::testing::Names;
using tessaro::testing::ReadFile;
using tessaro::testing::TempDir;
using tessaro::testing::WriteFile;

TEST(AtomicFile, ReplacesTheTargetOnlyOnCommit) {
  TempDir dir;
  const std::string target = dir.Join("tool");
  WriteFile(target, "old");
  {
    // The inner scope ends without Commit, so the destructor has to clean up.
    auto f = AtomicFile::Create(target);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    ASSERT_TRUE(f->Write("half"));
    EXPECT_EQ(ReadFile(target), "old");  // a write in progress leaves the old file whole
    EXPECT_EQ(ModeOf(f->TempPath()), 0600u);
    EXPECT_THAT(f->TempPath(), ::testing::MatchesRegex(".*/\\.tool\\.tmp-[0-9a-f]{32}"));
  }  // dropped: removed
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"tool"});
  EXPECT_EQ(ReadFile(target), "old");

  auto f = AtomicFile::Create(target);
  ASSERT_TRUE(f.has_value());
  // Two writes show that the pieces are joined in order.
  ASSERT_TRUE(f->Write("new "));
  ASSERT_TRUE(f->Write("content"));
  ASSERT_EQ(f->Chmod(0755), nullptr);
  ASSERT_EQ(f->Commit(), nullptr);
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(ModeOf(target), 0755u);
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"tool"});
}

// rename replaces the directory entry itself, so the link goes and the file it pointed to keeps
// its content.
TEST(AtomicFile, ALinkAtTheTargetIsReplacedNotFollowed) {
  TempDir dir;
  WriteFile(dir.Join("elsewhere"), "keep");
  std::filesystem::create_symlink(dir.Join("elsewhere"), dir.Join("version"));
  ASSERT_EQ(WriteFileAtomic(dir.Join("version"), "1.2", 0644), nullptr);
  EXPECT_FALSE(std::filesystem::is_symlink(dir.Join("version")));
  EXPECT_EQ(ReadFile(dir.Join("version")), "1.2");
  EXPECT_EQ(ModeOf(dir.Join("version")), 0644u);
  EXPECT_EQ(ReadFile(dir.Join("elsewhere")), "keep");
}

TEST(AtomicFile, FailuresNameTheirStepAndLeaveNothing) {
  TempDir dir;
  auto missing = AtomicFile::Create(dir.Join("none/tool"));
  ASSERT_FALSE(missing.has_value());
  // rfind with position 0 tests for a prefix; the random digits that follow cannot be known.
  EXPECT_EQ(missing.error().Text().rfind("open " + dir.Join("none/.tool.tmp-"), 0), 0u) << missing.error().Text();

  std::filesystem::create_directories(dir.Join("busy/inside"));
  // Create succeeds here because it makes ".busy.tmp-..." beside the folder and does not touch
  // "busy"; the clash appears at the rename.
  auto onFolder = AtomicFile::Create(dir.Join("busy"));
  ASSERT_TRUE(onFolder.has_value());
  Error err = onFolder->Commit();  // a file cannot replace a folder that holds something
  EXPECT_EQ(err.Text().rfind("rename ", 0), 0u) << err.Text();
  // onFolder is still alive at this point, so it was the failed Commit, not the destructor, that
  // removed the temporary file.
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"busy"});

  auto unique = CreateUniqueFile(dir.Path(), "dependency-", ".zip");
  ASSERT_TRUE(unique.has_value());
  EXPECT_EQ(ModeOf(unique->second), 0600u);
  EXPECT_TRUE(unique->second.ends_with(".zip"));
}

}  // namespace
}  // namespace tessaro::utils
