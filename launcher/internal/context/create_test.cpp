#include "launcher/internal/context/create.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/datadir.h"
#include "launcher/internal/context/env.h"
#include "launcher/internal/context/mobile_runner.h"
#include "launcher/internal/context/script_runner.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::context {
namespace {

struct CreateCase {
  std::string gwEnv;
  std::string backendEnv;
  friend void PrintTo(const CreateCase& c, std::ostream* os) { *os << "{" << c.gwEnv << "}"; }
};

class CreateTest : public ::testing::TestWithParam<CreateCase> {
 protected:
  tessaro::testing::TempDir home;
  tessaro::testing::ScopedEnv homeEnv{"HOME", home.Path()};
};

// Every accessor answers the one instance Create made, whatever the
// environment; an unknown one leaves the cloud addresses empty.
TEST_P(CreateTest, BuildsEveryServiceOnceAndInitSucceeds) {
  context::Setup();
  const std::string dataDir = common::GetDataDir();
  cfg::LauncherConfig config;
  config.GwEnv = GetParam().gwEnv;
  config.ExportDirectory = home.Join("exports");
  auto ctx = Create("3.2.1", dataDir, config);
  ASSERT_NE(ctx, nullptr);

  EXPECT_EQ(ctx->BackendEnv(), GetParam().backendEnv);
  EXPECT_EQ(ctx->GWEnv(), GetParam().gwEnv);
  EXPECT_EQ(ctx->Version(), "3.2.1");
  EXPECT_EQ(ctx->ExportDir(), home.Join("exports"));

  auto same = [](const auto& a, const auto& b) { return a != nullptr && a == b; };
  EXPECT_TRUE(same(ctx->BrowserCores(), ctx->BrowserCores()));
  EXPECT_TRUE(same(ctx->BrowserProcess(), ctx->BrowserProcess()));
  EXPECT_TRUE(same(ctx->BrowserService(), ctx->BrowserService()));
  EXPECT_TRUE(same(ctx->CookiesService(), ctx->CookiesService()));
  EXPECT_TRUE(same(ctx->ExportService(), ctx->ExportService()));
  EXPECT_TRUE(same(ctx->ExportStatus(), ctx->ExportStatus()));
  EXPECT_TRUE(same(ctx->GatewayClient(), ctx->GatewayClient()));
  EXPECT_TRUE(same(ctx->ImportService(), ctx->ImportService()));
  EXPECT_TRUE(same(ctx->ImportStatus(), ctx->ImportStatus()));
  EXPECT_TRUE(same(ctx->JwtToken(), ctx->JwtToken()));
  EXPECT_TRUE(same(ctx->LocalDataCleaner(), ctx->LocalDataCleaner()));
  EXPECT_TRUE(same(ctx->LogCloudStorage(), ctx->LogCloudStorage()));
  EXPECT_TRUE(same(ctx->MobileRunner(), ctx->MobileRunner()));
  EXPECT_TRUE(same(ctx->ObjectStorage(), ctx->ObjectStorage()));
  EXPECT_TRUE(same(ctx->PMClient(), ctx->PMClient()));
  EXPECT_TRUE(same(ctx->ProfileDataState(), ctx->ProfileDataState()));
  EXPECT_TRUE(same(ctx->ProfileLocalStorage(), ctx->ProfileLocalStorage()));
  EXPECT_TRUE(same(ctx->ProfileStatus(), ctx->ProfileStatus()));
  EXPECT_TRUE(same(ctx->ProxyService(), ctx->ProxyService()));
  EXPECT_TRUE(same(ctx->ScriptRunner(), ctx->ScriptRunner()));
  EXPECT_TRUE(same(ctx->SyncStorage(), ctx->SyncStorage()));

  // An empty data folder: nothing installed, nothing to prepare.
  auto init = ctx->Init();
  EXPECT_TRUE(init.has_value()) << init.error().Text();
  EXPECT_TRUE(std::filesystem::is_directory(dataDir + "/profiles"));
  auto scripts = ctx->ScriptRunner()->GetScripts();
  EXPECT_FALSE(scripts.has_value() && !scripts->empty());
}

INSTANTIATE_TEST_SUITE_P(Environments, CreateTest,
                         ::testing::Values(CreateCase{"local", "local"}, CreateCase{"nowhere", ""}, CreateCase{"", ""}),
                         [](const auto& info) {
                           return info.param.gwEnv.empty() ? std::string("empty") : info.param.gwEnv;
                         });

}  // namespace
}  // namespace tessaro::launcher::context
