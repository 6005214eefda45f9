// The JSON forms of the version 3 records.
#include "openapi/gen/launcherapi_v3/records.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/cases_test_support.h"
#include "utils/validation.h"

namespace tessaro::gen::launcherapi_v3 {
namespace {

using structs::testing::Case;
using structs::testing::GeneralRewrite;

TEST(LauncherApiV3Records, CapturedTexts) {
  const Case cases[] = {
      {"every member optional", GeneralRewrite<QuickProfile>, "{}"},
      {"a quick profile in full", GeneralRewrite<QuickProfile>,
       R"({"advanced_cookies":{"import":false,"target_website":""},"automation":"selenium","browser_type":"verdin",)"
       R"("cookies":"[]","core_minor_version":1,"core_version":120,"is_headless":false,"os_type":"android",)"
       R"("parameters":{"custom_start_urls":[],"fingerprint":{},"flags":{"quic_mode":"disabled"},)"
       R"("proxy":{"host":"127.0.0.1","type":"socks5"}},"script_file":"a.js","script_is_builtin":false,)"
       R"("script_object_id":"5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f","script_params":[{"name":"n","value":3}],)"
       R"("window_mode":"minimized","vellum_cookies":"v"})"},
      {"a script object id must be a UUID",
       GeneralRewrite<QuickProfile>,
       R"({"script_object_id":"x"})",
       {},
       "invalid UUID length: 1"},
      {"the proxy inside keeps its rules",
       GeneralRewrite<QuickProfile>,
       R"({"parameters":{"proxy":{}}})",
       {},
       "key 'host' is required"},
  };
  structs::testing::RunCases(cases);
}

TEST(LauncherApiV3Records, AbsentMembersStayAbsentUntilValidation) {
  QuickProfile q;
  ASSERT_FALSE(json::Unmarshal("{}", q));
  EXPECT_FALSE(q.BrowserType);
  EXPECT_FALSE(q.OsType);

  auto [filled, err] = utils::ValidateAndPopulateJSON(q, utils::PopulateDefaults);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(filled.BrowserType, "verdin");
  EXPECT_EQ(filled.IsHeadless, false);
  EXPECT_EQ(filled.OsType, "windows");
}

}  // namespace
}  // namespace tessaro::gen::launcherapi_v3
