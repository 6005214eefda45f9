/*
 * Checks the cloud-phone records in three ways: JSON texts read and written again, the rule that
 * decides whether phones were started, and the printed form of an ADB item. The first test is a
 * table of texts for RunCases; the other two call the record's own code directly.
 */
#include "openapi/gen/structs/phone.h"

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::structs {
namespace {

using testing::Case;
using testing::Rewrite;

TEST(PhoneRecords, CapturedTexts) {
  // Pairs of cases mark the borders between similar inputs. A null list vanishes while an empty
  // one stays, a null list element becomes {}, and a null required key gives the same error as a
  // missing one. The port is accepted as "5555" and refused as 5555.
  const Case cases[] = {
      {"start data", Rewrite<StartMobileProfilesData>,
       R"({"fail_amount":1,"fail_details":[{"code":4001,"error_code":"PHONE_BUSY","id":"m2","msg":"busy"}],)"
       R"("success_amount":1,"success_details":[{"id":"m1","proxy_ip_refreshed":false,"url":"wss://127.0.0.1:7000/m1"}],)"
       R"("total_amount":2})"},
      {"start data with nothing set", Rewrite<StartMobileProfilesData>, "{}"},
      {"null lists are absent, empty lists stay", Rewrite<StartMobileProfilesData>,
       R"({"fail_details":null,"success_details":[],"total_amount":null})", R"({"success_details":[]})"},
      {"a null failure item is an empty one", Rewrite<StartMobileProfilesData>, R"({"fail_details":[null]})",
       R"({"fail_details":[{}]})"},
      {"stop data", Rewrite<StopMobileProfilesData>,
       R"({"fail_amount":0,"fail_details":[],"success_amount":2,"total_amount":2})"},
      {"stop data drops success items it does not hold", Rewrite<StopMobileProfilesData>,
       R"({"success_details":[{"id":"m1"}],"success_amount":1})", R"({"success_amount":1})"},
      {"status data", Rewrite<MobileProfilesStatusData>,
       R"({"success_amount":1,"success_details":[{"adb_status":"on","auto_stopped_at":"2024-05-01T10:00:00+02:00",)"
       R"("id":"m1","running_time_secs":3600,"serial_name":"SN1","status":2}]})"},
      {"a status of text fails", Rewrite<StatusSuccessDetails>, R"({"status":"2"})", {}, {}, "expected number"},
      {"ADB switch data", Rewrite<ADBMobileProfilesData>,
       R"({"fail_amount":0,"success_amount":1,"success_details":[{"id":"m1"},{}],"total_amount":1})"},
      {"ADB info with a text port", Rewrite<ADBInfoData>,
       R"({"items":[{"code":0,"id":"m1","ip":"127.0.0.1","msg":"","port":"5555","pwd":"x1","status":"active"},)"
       R"({"status":"rebooting"}]})"},
      {"ADB info with a numeric port fails",
       Rewrite<ADBInfoData>,
       R"({"items":[{"port":5555}]})",
       {},
       {},
       "expected string"},
      {"brand and model", Rewrite<BrandModelPair>, R"({"surface_brand_name":"Pixel","surface_model_name":"8 Pro"})"},
      {"brand without model",
       Rewrite<BrandModelPair>,
       R"({"surface_brand_name":"Pixel"})",
       {},
       "key 'surface_model_name' is required"},
      {"null brand",
       Rewrite<BrandModelPair>,
       R"({"surface_brand_name":null,"surface_model_name":"8"})",
       {},
       "key 'surface_brand_name' is required"},
      {"both missing: brand first", Rewrite<BrandModelPair>, "{}", {}, "key 'surface_brand_name' is required"},
  };
  testing::RunCases(cases);
}

TEST(PhoneRecords, PhonesStartOnlyWithSuccessItemsAndCount) {
  // Each false row breaks the rule in its own way: a count of 2 with an empty list, an item with a
  // count of 0, an item with no count, which is taken as 0, and neither of the two.
  const struct {
    std::string_view text;
    bool started;
  } cases[] = {
      {R"({"success_amount":1,"success_details":[{"id":"m1","url":"u"}]})", true},
      {R"({"success_amount":2,"success_details":[]})", false},
      {R"({"success_amount":0,"success_details":[{"id":"m1"}]})", false},
      {R"({"success_details":[{"id":"m1"}]})", false},
      {"{}", false},
  };
  for (const auto& c : cases) {
    // A fresh record for each text keeps members set by an earlier row from leaking into the next.
    StartMobileProfilesData d;
    // UnmarshalJSON returns an error that tests true on failure, so false means the text was read.
    ASSERT_FALSE(json::UnmarshalJSON(c.text, d)) << c.text;
    EXPECT_EQ(d.Started(), c.started) << c.text;
  }
}

// Code, Msg and Status stay unset to show <nil> beside the redacted password.
TEST(PhoneRecords, AdbPasswordIsNeverPrinted) {
  ADBInfoItem item;
  item.Id = "m1";
  item.Ip = "127.0.0.1";
  item.Port = "5555";
  item.Pwd = "x1";
  EXPECT_EQ(Sprintf("%+v", item), "{Code:<nil> Id:m1 Ip:127.0.0.1 Msg:<nil> Port:5555 Pwd:[redacted] Status:<nil>}");
}

}  // namespace
}  // namespace tessaro::gen::structs
