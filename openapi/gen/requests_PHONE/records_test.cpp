// The JSON forms of the cloud-phone request records and the codec rules
// they show: required lists null or empty, optional keys only when set,
// keys matched exactly, the first error the one reported.
#include <gtest/gtest.h>

#include "openapi/gen/requests_PHONE/groups.h"
#include "openapi/gen/requests_PHONE/lifecycle.h"
#include "openapi/gen/structs/cases_test.h"

namespace tessaro::gen::requests_PHONE {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

TEST(PhoneRequestRecords, WrittenForms) {
  StartMobileProfilesRequest gateway{.Center = 0, .DisplayTimer = true, .HideLibrary = true, .HideSideBar = false,
                                     .Ids = {"p-1"}};
  StartMobileProfilesRequest wide{.Ids = {"p-1"}, .Width = 400};
  StartMobileProfilesRequest third{.HideLibrary = false, .Ids = json::List<std::string>::Empty()};
  StartMobileProfilesRequest tagged{.Ids = {"p-1"}, .MaterialTagIds = json::List<std::string>::Empty()};
  CallbackRequest all{.AppVersionId = "v", .EventTime = 1714557600, .Id = "x", .PackageName = "com.a",
                      .Result = -1, .Type = 3};
  const struct {
    std::string name, got, want;
  } cases[] = {
      {"two ids", Text(StopMobileProfilesRequest{.Ids = {"a", "b"}}), R"({"ids":["a","b"]})"},
      {"a list never set is null", Text(HeartbeatMobileProfilesRequest{}), R"({"ids":null})"},
      {"an empty list is []", Text(MobileProfilesStatusReq{.Ids = json::List<std::string>::Empty()}),
       R"({"ids":[]})"},
      {"the gateway's start", Text(gateway),
       R"({"center":0,"display_timer":true,"hide_library":true,"hide_side_bar":false,"ids":["p-1"]})"},
      {"only ids", Text(StartMobileProfilesRequest{.Ids = {"p-1"}}), R"({"ids":["p-1"]})"},
      {"width after ids", Text(wide), R"({"ids":["p-1"],"width":400})"},
      {"no comma before the first key written", Text(third), R"({"hide_library":false,"ids":[]})"},
      {"an optional list set empty", Text(tagged), R"({"ids":["p-1"],"material_tag_ids":[]})"},
      {"HTML characters, controls and U+2028 escaped",
       Text(StopMobileProfilesRequest{.Ids = {"<a&b>\t\x01\xe2\x80\xa8\xff"}}),
       R"({"ids":["\u003ca\u0026b\u003e\t\u0001\u2028\ufffd"]})"},
      {"callback with the two required keys", Text(CallbackRequest{.Id = "x"}), R"({"id":"x","type":0})"},
      {"callback with every key", Text(all),
       R"({"app_version_id":"v","event_time":1714557600,"id":"x","package_name":"com.a","result":-1,"type":3})"},
      {"transfer", Text(TransferReadyMadeAccountRequest{.Platform = "tiktok"}), R"({"platform":"tiktok"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(PhoneRequestRecords, Reading) {
  const std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const Case cases[] = {
      {"ids", Rewrite<StopMobileProfilesRequest>, R"({"ids":["a","b"]})"},
      {"ids null is missing", Rewrite<StopMobileProfilesRequest>, R"({"ids":null})", {}, "key 'ids' is required"},
      {"no ids", Rewrite<HeartbeatMobileProfilesRequest>, "{}", {}, "key 'ids' is required"},
      {"ids empty", Rewrite<MobileProfilesStatusReq>, R"({"ids":[]})"},
      {"keys are case-sensitive", Rewrite<StopMobileProfilesRequest>, R"({"IDS":["a"]})", {},
       "key 'ids' is required"},
      {"an unknown key is skipped whole", Rewrite<StopMobileProfilesRequest>,
       R"({"ids":["a"],"extra":{"n":[1,2,3]}})", R"({"ids":["a"]})"},
      {"null is an empty record, required keys untested", Rewrite<StopMobileProfilesRequest>, "null",
       R"({"ids":null})"},
      {"null then more text", Rewrite<StopMobileProfilesRequest>, "null x", {}, {}, "parse error"},
      {"an object then more text", Rewrite<StopMobileProfilesRequest>, R"({"ids":[]} {})", {}, {}, "parse error"},
      {"a number for a text", Rewrite<StopMobileProfilesRequest>, R"({"ids":[1]})", {},
       "parse error: expected string near offset 8 of '1'"},
      {"a long token cut in the excerpt", Rewrite<StopMobileProfilesRequest>, R"({"ids":[12345678901234]})", {},
       "parse error: expected string near offset 8 of '1234567890...'"},
      {"a token of 13 kept whole", Rewrite<StopMobileProfilesRequest>, R"({"ids":[1234567890123]})", {},
       "parse error: expected string near offset 8 of '1234567890123'"},
      {"a null text element", Rewrite<StopMobileProfilesRequest>, R"({"ids":[null]})", {}, {},
       "parse error: expected string"},
      {"a repeated key: the later list", Rewrite<StopMobileProfilesRequest>, R"({"ids":["a"],"ids":["b","c"]})",
       R"({"ids":["b","c"]})"},
      {"an integer from a fraction", Rewrite<StartMobileProfilesRequest>, R"({"center":1.5,"ids":[]})", {}, {},
       "1.5"},
      {"an integer from a text", Rewrite<StartMobileProfilesRequest>, R"({"center":"1","ids":[]})", {},
       R"(parse error: expected number near offset 10 of '"1"')"},
      {"an integer beyond 64 bits", Rewrite<StartMobileProfilesRequest>,
       R"({"ids":[],"width":9223372036854775808})", {}, {}, "value out of range"},
      {"a syntax error before a missing key", Rewrite<StopMobileProfilesRequest>, R"({"x":1,})", {}, {},
       "parse error"},
      {"a deep unknown value is an error, not a crash", Rewrite<StopMobileProfilesRequest>, deep, {}, {},
       "parse error: "},
      {"callback: id first", Rewrite<CallbackRequest>, "{}", {}, "key 'id' is required"},
      {"callback: then type", Rewrite<CallbackRequest>, R"({"id":""})", {}, "key 'type' is required"},
      {"callback: empty text counts", Rewrite<CallbackRequest>, R"({"id":"","type":0})"},
      {"transfer", Rewrite<TransferReadyMadeAccountRequest>, R"({"platform":null})", {},
       "key 'platform' is required"},
  };
  structs::testing::RunCases(cases);

  // A present empty list and a missing one stay apart after reading.
  StopMobileProfilesRequest r;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"ids":[]})", r));
  EXPECT_FALSE(r.Ids.IsNil());
  EXPECT_TRUE(r.Ids.empty());
}

}  // namespace
}  // namespace tessaro::gen::requests_PHONE
