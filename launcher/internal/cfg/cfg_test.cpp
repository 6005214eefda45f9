/*
 * Points HOME at a temporary folder and checks that asking for the export path creates the data
 * folder qvx but leaves exports inside it unmade.
 */
#include "launcher/internal/cfg/cfg.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace tessaro::launcher::cfg {
namespace {

TEST(GetDefaultExportDir, GivesThePathWithoutMakingTheFolder) {
  tessaro::testing::TempDir home;
  tessaro::testing::ScopedEnv env("HOME", home.Path());
  EXPECT_EQ(GetDefaultExportDir(), home.Join("qvx/exports"));
  EXPECT_TRUE(std::filesystem::is_directory(home.Join("qvx")));
  EXPECT_FALSE(std::filesystem::exists(home.Join("qvx/exports")));
}

}  // namespace
}  // namespace tessaro::launcher::cfg
