// The JSON forms of the version 4 records.
#include "openapi/gen/launcherapi_v4/records.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::launcherapi_v4 {
namespace {

using structs::testing::Case;
using structs::testing::GeneralRewrite;

TEST(LauncherApiV4Records, CapturedTexts) {
  const Case cases[] = {
      {"required members read as zero values", GeneralRewrite<QuickProfile>, "{}",
       R"({"browser_type":"","os_type":"","strict_mode":false})"},
      {"a quick profile in full", GeneralRewrite<QuickProfile>,
       R"({"advanced_cookies":{"import":true,"target_website":"https://a.example"},"automation":"puppeteer",)"
       R"("browser_type":"tarsier","cookies":"[]","core_minor_version":0,"core_version":115,"is_headless":true,)"
       R"("os_type":"macos","parameters":{"fingerprint":{},"flags":{"canvas_noise":"mask"},)"
       R"("proxy":{"host":"127.0.0.1","port":1080}},"script_file":"a.js","script_is_builtin":true,)"
       R"("script_object_id":"5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f","script_params":[{"name":"n","value":null}],)"
       R"("strict_mode":true,"window_mode":"restore","vellum_cookies":""})"},
      {"version 4 parameters have no start URLs", GeneralRewrite<QuickProfile>,
       R"({"parameters":{"custom_start_urls":["https://a.example"]},"strict_mode":true})",
       R"({"browser_type":"","os_type":"","parameters":{},"strict_mode":true})"},
  };
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::launcherapi_v4
