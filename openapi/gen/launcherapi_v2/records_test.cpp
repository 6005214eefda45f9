// The JSON forms of the version 2 records.
#include "openapi/gen/launcherapi_v2/records.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/cases_test_support.h"
#include "utils/validation.h"

namespace tessaro::gen::launcherapi_v2 {
namespace {

using structs::testing::Case;
using structs::testing::GeneralRewrite;

TEST(LauncherApiV2Records, CapturedTexts) {
  const Case cases[] = {
      {"a start result in full", GeneralRewrite<ProfileStartResponse>,
       R"({"data":{"browser_type":"verdin","core_version":120,"id":"p1","is_quick":false,"port":"9222",)"
       R"("proxy_ip_refreshed":true},"status":{"error_code":"","http_code":200,"message":"Profile started successfully"}})"},
      {"a failed start has no data", GeneralRewrite<ProfileStartResponse>,
       R"({"status":{"error_code":"PROFILE_ALREADY_RUNNING","http_code":409,"message":"running"}})"},
      {"a start result needs only its id, no default applied", GeneralRewrite<StartResponse>, "{}", R"({"id":""})"},
      {"the port is text",
       GeneralRewrite<StartResponse>,
       R"({"id":"p1","port":9222})",
       {},
       {},
       "cannot unmarshal number into Go struct field StartResponse.port of type string"},
  };
  structs::testing::RunCases(cases);
}

// The use case validates the bound parameters: the "default" mark of
// headless_mode is what lenient mode fills and strict mode asks for.
TEST(LauncherApiV2Records, HeadlessModeDefaultsOnlyThroughValidation) {
  StartBrowserProfileV2Params bound;
  auto [filled, err] = utils::ValidateAndPopulateJSON(bound, utils::PopulateDefaults);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(filled.HeadlessMode, false);
  EXPECT_FALSE(filled.AutomationType);

  auto [strict, serr] = utils::ValidateAndPopulateJSON(bound, utils::StrictValidation);
  EXPECT_EQ(serr.Text(), "missing field value: missing field 'headless_mode' in strict-mode");
}

}  // namespace
}  // namespace tessaro::gen::launcherapi_v2
