/*
 * Runs the quick profile and ready profile records through a read and a write and compares the
 * resulting text or error. The shared literals hold their keys in table order, so the same text
 * can serve as input and as expected output. The case table covers dropped keys, empty blobs and
 * the order of errors; a separate test puts the minimal ready profile inside an envelope.
 */
#include "openapi/gen/structs/quick_profile.h"

#include "openapi/gen/structs/cases_test_support.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::structs {
namespace {

using testing::Case;
using testing::Rewrite;

// This is a macro and not a constant because the compiler joins only adjacent string literals.
// Each raw literal closes before the backslash: inside a raw string the backslash and line break
// would become part of the text.
#define CORE                                                                                                 \
  R"({"auto_update_core":false,"browser":{"browser_type":"verdin","core_version":132,"os_type":"windows"},)" \
  R"("browser_version":"132.0.6834.83"})"

// Holds every key that ReadyProfile and ReadyProfileCore declare, so a new optional key should be
// added here at its place in the table. The second extension has no id, and custom_dns is set but
// empty; both must survive the rewrite, with no id added and the empty text kept.
constexpr std::string_view kReadyFull =
    R"({"browser_extensions":[{"id":"ext1","name":"Blocker","store":"chrome","url":"https://store.example/x"},)"
    R"({"name":"Dark","store":"firefox","url":"https://addons.example/y"}],"core":{"abort_start_if_proxy_leaks":true,)"
    R"("auto_update_core":false,"browser":{"browser_type":"verdin","core_minor_version":3,"core_version":132,)"
    R"("os_type":"windows"},"browser_version":"132.0.6834.83","geolocation_fill_based_on_external_ip":true,)"
    R"("proxy":{"host":"127.0.0.1","isp_ip_id":"isp1","port":8080,"save_traffic":true,"type":"http"},)"
    R"("timezone_fill_based_on_external_ip":false},"custom_dns":"","custom_start_urls":["https://example.com/"],)"
    R"("fingerprint":{"cmd_params":{"params":[{"flag":"load-extension","value":"/a,/b"}]},"geolocation":)"
    R"({"accuracy":20,"altitude":0,"latitude":52.52,"longitude":13.405}},"flags":)" FLAGS14
    R"(,"folder_id":"quickprofiles","is_local":true,"name":"quick-1","original_fingerprint":"eyJhIjoxfQ==",)"
    R"("original_profile_meta":"AAEC"})";

// Holds just the required keys. It is also the expected output for empty blobs and the payload of
// the envelope test, so a newly required key has to be added here, in table order, for all three
// to pass.
constexpr std::string_view kReadyMinimal =
    R"({"core":)" CORE R"(,"fingerprint":{},"flags":)" FLAGS14 R"(,"folder_id":"f1","is_local":false,"name":"Shop"})";

TEST(QuickProfileRecords, CapturedTexts) {
  // One error is reported, and a nested record fails before the outer one looks for its missing
  // keys. In "a missing flag comes first", fingerprint is absent and stands before flags in the
  // table, yet audio_masking is reported because it fails while the flags object is being read.
  // When core and name are missing at the same level, table order decides and core is named. In
  // the rewrite case unknown keys vanish at each depth, and latitude 55.755826 returns as
  // 55.755825, which is what rounding to single precision gives.
  const Case cases[] = {
      {"ready profile in full", Rewrite<ReadyProfile>, kReadyFull},
      {"ready profile with its required keys", Rewrite<ReadyProfile>, kReadyMinimal},
      {"a rewrite keeps only the declared keys", Rewrite<ReadyProfile>,
       R"({"name":"Shop","vendor_hint":{"x":[1,2]},"is_local":false,"folder_id":"f1","flags":)" FLAGS14
       R"(,"fingerprint":{"geolocation":{"accuracy":20,"altitude":0,"latitude":55.755826,"longitude":37.6173,)"
       R"("source":"ip"},"navigator":{"hardware_concurrency":8,"platform":"Win32","user_agent":"UA","device_memory":8}},)"
       R"("core":{"channel":"beta","auto_update_core":false,"browser":{"browser_type":"verdin","core_version":132,)"
       R"("os_type":"windows","arch":"x64"},"browser_version":"132.0.6834.83"},"original_fingerprint":""})",
       R"({"core":)" CORE R"(,"fingerprint":{"geolocation":{"accuracy":20,"altitude":0,"latitude":55.755825,)"
       R"("longitude":37.6173},"navigator":{"hardware_concurrency":8,"platform":"Win32","user_agent":"UA"}},"flags":)" FLAGS14
       R"(,"folder_id":"f1","is_local":false,"name":"Shop"})"},
      {"empty original blobs are left out", Rewrite<ReadyProfile>,
       R"({"core":)" CORE R"(,"fingerprint":{},"flags":)" FLAGS14
       R"(,"folder_id":"f1","is_local":false,"name":"Shop","original_fingerprint":"","original_profile_meta":null})",
       kReadyMinimal},
      {"original blobs must be base64",
       Rewrite<ReadyProfile>,
       R"({"core":)" CORE R"(,"fingerprint":{},"flags":)" FLAGS14
       R"(,"folder_id":"f1","is_local":false,"name":"Shop","original_profile_meta":"AA*C"})",
       {},
       {},
       "illegal base64 data at input byte"},
      {"ready profile without is_local",
       Rewrite<ReadyProfile>,
       R"({"core":)" CORE R"(,"fingerprint":{},"flags":)" FLAGS14 R"(,"folder_id":"f1","name":"Shop"})",
       {},
       "key 'is_local' is required"},
      {"without core and name only core is reported",
       Rewrite<ReadyProfile>,
       R"({"fingerprint":{},"flags":)" FLAGS14 R"(,"folder_id":"f1","is_local":true})",
       {},
       "key 'core' is required"},
      {"a core without its browser fails first",
       Rewrite<ReadyProfile>,
       R"({"core":{"auto_update_core":true,"browser_version":"1"},"name":"x"})",
       {},
       "key 'browser' is required"},
      {"the core's browser is checked inside",
       Rewrite<ReadyProfile>,
       R"({"core":{"auto_update_core":true,"browser":{"core_version":1,"os_type":"linux"},"browser_version":"1"}})",
       {},
       "key 'browser_type' is required"},
      {"core keys reported in order",
       Rewrite<ReadyProfileCore>,
       R"({"browser_version":"1"})",
       {},
       "key 'auto_update_core' is required"},
      {"a core without the fill switches is written without them", Rewrite<ReadyProfileCore>, CORE},
      {"quick parameters", Rewrite<QuickProfileMetaParams>,
       R"({"custom_start_urls":["https://a.example/"],"fingerprint":{"timezone":{"zone":"UTC"}},"flags":)" FLAGS14
       R"(})"},
      {"quick parameters with flags but no fingerprint",
       Rewrite<QuickProfileMetaParams>,
       R"({"flags":)" FLAGS14 R"(})",
       {},
       "key 'fingerprint' is required"},
      {"a missing flag comes first",
       Rewrite<QuickProfileMetaParams>,
       R"({"flags":{"fonts_masking":"mask"}})",
       {},
       "key 'audio_masking' is required"},
      {"version 3 parameters from the empty object", Rewrite<QuickProfileMetaParamsV3>, "{}"},
      {"version 3 parameters", Rewrite<QuickProfileMetaParamsV3>,
       R"({"custom_start_urls":[],"fingerprint":{},"flags":{"proxy_masking":"custom"},"proxy":{"host":"127.0.0.1","type":"socks5"}})"},
      {"version 4 has no start pages", Rewrite<QuickProfileMetaParamsV4>,
       R"({"custom_start_urls":["https://a.example/"],"flags":{},"proxy":{"host":"127.0.0.1"}})",
       R"({"flags":{},"proxy":{"host":"127.0.0.1"}})"},
  };
  testing::RunCases(cases);
}

// The envelope puts its own keys in order too: data moves ahead of status, and error_code ahead of
// http_code. The trace and meta keys are dropped, while the empty message and error_code stay.
TEST(QuickProfileRecords, StartPayloadRewrite) {
  const std::string in =
      std::string(R"({"status":{"http_code":200,"message":"","error_code":"","trace":"t"},"data":)") +
      std::string(kReadyMinimal) + R"(,"meta":{}})";
  auto out = Rewrite<Envelope<ReadyProfile>>(in);
  // Ends the test on failure, so that *out below is not read without a value. The error text is
  // evaluated only in that case.
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*out, std::string(R"({"data":)") + std::string(kReadyMinimal) +
                      R"(,"status":{"error_code":"","http_code":200,"message":""}})");
}

}  // namespace
}  // namespace tessaro::gen::structs
