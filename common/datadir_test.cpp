/*
 * Points HOME at a temporary folder and checks the paths, the modes and the two ways a getter ends
 * the process. The creation step outlives a test, so the one that swaps it puts the old step back.
 * The death tests change HOME inside EXPECT_EXIT, whose statement runs in a child process, so the
 * parent's environment stays as it was.
 */
#include "common/datadir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace tessaro::common {
namespace {

using tessaro::testing::ScopedEnv;
using tessaro::testing::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // The mask drops the file type bits; 0 stands for a path that stat cannot read.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(DataDir, FirstGetterMakesTheDataFolderAndItsSubfolder) {
  TempDir home;
  ScopedEnv h("HOME", home.Path());
  EXPECT_EQ(GetLogsDir(), home.Join("qvx/logs"));
  EXPECT_EQ(ModeOf(home.Join("qvx")), 0700u);  // holds profiles, exports and tokens
  // Checks only that group and others cannot write, because the umask decides the rest: 0755 stays
  // 0755 under 022 and becomes 0700 under 077.
  EXPECT_EQ(ModeOf(home.Join("qvx/logs")) & 0022, 0u);
  EXPECT_EQ(GetDepsDir(), home.Join("qvx/deps"));
  EXPECT_EQ(GetConfigsDir(), home.Join("qvx/configs"));
  EXPECT_TRUE(std::filesystem::is_directory(home.Join("qvx/deps")));
  EXPECT_TRUE(std::filesystem::is_directory(home.Join("qvx/configs")));

  // An existing folder is left alone.
  ASSERT_EQ(::chmod(home.Join("qvx/logs").c_str(), 0750), 0);
  EXPECT_EQ(GetLogsDir(), home.Join("qvx/logs"));
  EXPECT_EQ(ModeOf(home.Join("qvx/logs")), 0750u);
}

TEST(DataDir, EveryGetterPassesItsPathThroughTheCreationStep) {
  TempDir home;
  ScopedEnv h("HOME", home.Path());
  std::vector<std::string> seen;
  CreateDirFn old = SetCreateDir([&](const std::string& path, mode_t) { seen.push_back(path); });
  EXPECT_EQ(GetConfigsDir(), home.Join("qvx/configs"));
  SetCreateDir(old);
  // The parent comes first. The recording step makes nothing, so the folder must still be absent
  // below.
  EXPECT_EQ(seen, (std::vector<std::string>{home.Join("qvx"), home.Join("qvx/configs")}));
  EXPECT_FALSE(std::filesystem::exists(home.Join("qvx")));
}

TEST(DataDirDeathTest, NoHomeFolderEndsTheProgram) {
  EXPECT_EXIT(
      {
        ::unsetenv("HOME");
        GetDataDir();
      },
      ::testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} can't find user home dir \\$HOME is not defined\n");
}

TEST(DataDirDeathTest, AFolderThatCannotBeMadeEndsTheProgram) {
  TempDir home;
  // Neither level exists, and mkdir makes one level only, so it fails with ENOENT.
  std::string missing = home.Join("gone/deeper");
  EXPECT_EXIT(
      {
        ::setenv("HOME", missing.c_str(), 1);
        GetLogsDir();
      },
      ::testing::ExitedWithCode(1), "can't create data dir mkdir " + missing + "/qvx: no such file or directory");
}

}  // namespace
}  // namespace tessaro::common
