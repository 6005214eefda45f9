// The JSON forms of the cloud-phone request records and the codec rules
// they show: required lists null or empty, optional keys only when set,
// keys matched exactly, the first error the one reported.
#include <gtest/gtest.h>

#include "common/format.h"
#include "openapi/gen/requests_PHONE/groups.h"
#include "openapi/gen/requests_PHONE/lifecycle.h"
#include "openapi/gen/requests_PHONE/management.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::requests_PHONE {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

TEST(PhoneRequestRecords, WrittenForms) {
  StartMobileProfilesRequest gateway{
      .Center = 0, .DisplayTimer = true, .HideLibrary = true, .HideSideBar = false, .Ids = {"p-1"}};
  StartMobileProfilesRequest wide{.Ids = {"p-1"}, .Width = 400};
  StartMobileProfilesRequest third{.HideLibrary = false, .Ids = json::List<std::string>::Empty()};
  StartMobileProfilesRequest tagged{.Ids = {"p-1"}, .MaterialTagIds = json::List<std::string>::Empty()};
  CallbackRequest all{
      .AppVersionId = "v", .EventTime = 1714557600, .Id = "x", .PackageName = "com.a", .Result = -1, .Type = 3};
  const struct {
    std::string name, got, want;
  } cases[] = {
      {"two ids", Text(StopMobileProfilesRequest{.Ids = {"a", "b"}}), R"({"ids":["a","b"]})"},
      {"a list never set is null", Text(HeartbeatMobileProfilesRequest{}), R"({"ids":null})"},
      {"an empty list is []", Text(MobileProfilesStatusReq{.Ids = json::List<std::string>::Empty()}), R"({"ids":[]})"},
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
      {"keys are case-sensitive", Rewrite<StopMobileProfilesRequest>, R"({"IDS":["a"]})", {}, "key 'ids' is required"},
      {"an unknown key is skipped whole", Rewrite<StopMobileProfilesRequest>, R"({"ids":["a"],"extra":{"n":[1,2,3]}})",
       R"({"ids":["a"]})"},
      {"null is an empty record, required keys untested", Rewrite<StopMobileProfilesRequest>, "null",
       R"({"ids":null})"},
      {"null then more text", Rewrite<StopMobileProfilesRequest>, "null x", {}, {}, "parse error"},
      {"an object then more text", Rewrite<StopMobileProfilesRequest>, R"({"ids":[]} {})", {}, {}, "parse error"},
      {"a number for a text",
       Rewrite<StopMobileProfilesRequest>,
       R"({"ids":[1]})",
       {},
       "parse error: expected string near offset 8 of '1'"},
      {"a long token cut in the excerpt",
       Rewrite<StopMobileProfilesRequest>,
       R"({"ids":[12345678901234]})",
       {},
       "parse error: expected string near offset 8 of '1234567890...'"},
      {"a token of 13 kept whole",
       Rewrite<StopMobileProfilesRequest>,
       R"({"ids":[1234567890123]})",
       {},
       "parse error: expected string near offset 8 of '1234567890123'"},
      {"a null text element",
       Rewrite<StopMobileProfilesRequest>,
       R"({"ids":[null]})",
       {},
       {},
       "parse error: expected string"},
      {"a repeated key: the later list", Rewrite<StopMobileProfilesRequest>, R"({"ids":["a"],"ids":["b","c"]})",
       R"({"ids":["b","c"]})"},
      {"an integer from a fraction", Rewrite<StartMobileProfilesRequest>, R"({"center":1.5,"ids":[]})", {}, {}, "1.5"},
      {"an integer from a text",
       Rewrite<StartMobileProfilesRequest>,
       R"({"center":"1","ids":[]})",
       {},
       R"(parse error: expected number near offset 10 of '"1"')"},
      {"an integer beyond 64 bits",
       Rewrite<StartMobileProfilesRequest>,
       R"({"ids":[],"width":9223372036854775808})",
       {},
       {},
       "value out of range"},
      {"a syntax error before a missing key", Rewrite<StopMobileProfilesRequest>, R"({"x":1,})", {}, {}, "parse error"},
      {"a deep unknown value is an error, not a crash",
       Rewrite<StopMobileProfilesRequest>,
       deep,
       {},
       {},
       "parse error: "},
      {"callback: id first", Rewrite<CallbackRequest>, "{}", {}, "key 'id' is required"},
      {"callback: then type", Rewrite<CallbackRequest>, R"({"id":""})", {}, "key 'type' is required"},
      {"callback: empty text counts", Rewrite<CallbackRequest>, R"({"id":"","type":0})"},
      {"transfer", Rewrite<TransferReadyMadeAccountRequest>, R"({"platform":null})", {}, "key 'platform' is required"},
  };
  structs::testing::RunCases(cases);

  // A present empty list and a missing one stay apart after reading.
  StopMobileProfilesRequest r;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"ids":[]})", r));
  EXPECT_FALSE(r.Ids.IsNil());
  EXPECT_TRUE(r.Ids.empty());
}

TEST(PhoneManagementRequests, WrittenForms) {
  UpdateMobileProfileRequest every{.FolderId = "f",
                                   .Id = "p-1",
                                   .IspIpId = "isp",
                                   .Name = "n",
                                   .PhoneNumber = "+1",
                                   .ProxyConfig = MobileProxyConfig{.Port = 1080, .TypeId = 1},
                                   .ProxyId = "px",
                                   .Remark = "r",
                                   .Tags = json::List<std::string>{"t"},
                                   .UsecaseId = "uc"};
  const CreateMobileProfileData two{.Quantity = 2, .Tags = json::List<std::string>{"a"}};
  CreateMobileProfilesRequest create{.Data = {two, CreateMobileProfileData{}}, .MobileType = "x"};
  const struct {
    std::string name, got, want;
  } cases[] = {
      {"an entry with nothing set", Text(CreateMobileProfileData{}), "{}"},
      {"quantity and tags only", Text(two), R"({"quantity":2,"tags":["a"]})"},
      {"creation with data never set", Text(CreateMobileProfilesRequest{.MobileType = "x"}),
       R"({"data":null,"mobile_type":"x"})"},
      {"a folder between the two", Text(CreateMobileProfilesRequest{.FolderId = "f", .MobileType = "x"}),
       R"({"data":null,"folder_id":"f","mobile_type":"x"})"},
      {"creation with entries", Text(create), R"({"data":[{"quantity":2,"tags":["a"]},{}],"mobile_type":"x"})"},
      {"update with only its id: tags null", Text(UpdateMobileProfileRequest{.Id = "p-1"}),
       R"({"id":"p-1","tags":null})"},
      {"update with a folder and no tags",
       Text(UpdateMobileProfileRequest{.FolderId = "f", .Tags = json::List<std::string>::Empty()}),
       R"({"folder_id":"f","id":"","tags":[]})"},
      {"update with every key: tags after remark", Text(every),
       R"({"folder_id":"f","id":"p-1","isp_ip_id":"isp","name":"n","phone_number":"+1",)"
       R"("proxy_config":{"port":1080,"type_id":1,"use_proxy_cfg":false},"proxy_id":"px","remark":"r",)"
       R"("tags":["t"],"usecase_id":"uc"})"},
      {"a proxy with zero values", Text(MobileProxyConfig{}), R"({"type_id":0,"use_proxy_cfg":false})"},
      {"network", Text(UpdateMobileNetworkReq{.Id = "p-1", .NetType = "wifi"}), R"({"id":"p-1","net_type":"wifi"})"},
      {"deletion of two", Text(DeleteMobileProfilesRequest{.Ids = {"p-1", "p-2"}}), R"({"ids":["p-1","p-2"]})"},
      {"deletion of a list never set", Text(DeleteMobileProfilesRequest{}), R"({"ids":null})"},
      {"proxy check", Text(CheckProxyRequest{.DetectType = "ip", .Password = "pw", .Port = 8080}),
       R"({"detect_type":"ip","password":"pw","port":8080})"},
      {"brands", Text(BrandListRequest{.AndroidVersion = 12}), R"({"android_version":12})"},
      {"ADB info", Text(ADBInfoRequest{.Ids = json::List<std::string>::Empty()}), R"({"ids":[]})"},
      {"ADB off: enabled false first", Text(ADBMobileProfilesRequest{.Ids = {"p-1"}}),
       R"({"enabled":false,"ids":["p-1"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(PhoneManagementRequests, Reading) {
  const Case cases[] = {
      {"proxy: the first of its two keys", Rewrite<MobileProxyConfig>, "{}", {}, "key 'type_id' is required"},
      {"proxy: then the second", Rewrite<MobileProxyConfig>, R"({"type_id":1})", {}, "key 'use_proxy_cfg' is required"},
      {"ADB switch: enabled first", Rewrite<ADBMobileProfilesRequest>, "{}", {}, "key 'enabled' is required"},
      {"ADB switch: then ids", Rewrite<ADBMobileProfilesRequest>, R"({"enabled":true})", {}, "key 'ids' is required"},
      {"creation: data first", Rewrite<CreateMobileProfilesRequest>, "{}", {}, "key 'data' is required"},
      {"creation: then the type",
       Rewrite<CreateMobileProfilesRequest>,
       R"({"data":[]})",
       {},
       "key 'mobile_type' is required"},
      {"creation entries read one by one", Rewrite<CreateMobileProfilesRequest>,
       R"({"data":[{"net_type":4,"proxy_information":"socks5://u:p@h:1"},{}],"mobile_type":"x"})"},
      {"network: id first", Rewrite<UpdateMobileNetworkReq>, "{}", {}, "key 'id' is required"},
      {"network: a null type is missing",
       Rewrite<UpdateMobileNetworkReq>,
       R"({"id":"p-1","net_type":null})",
       {},
       "key 'net_type' is required"},
      {"network: empty texts count", Rewrite<UpdateMobileNetworkReq>, R"({"id":"","net_type":""})"},
      {"network: a number for the type",
       Rewrite<UpdateMobileNetworkReq>,
       R"({"id":"p-1","net_type":4})",
       {},
       "parse error: expected string near offset 23 of '4'"},
      {"creation: a text for the type",
       Rewrite<CreateMobileProfileData>,
       R"({"net_type":"4g"})",
       {},
       R"(parse error: expected number near offset 12 of '"4g"')"},
      {"deletion: [] is present", Rewrite<DeleteMobileProfilesRequest>, R"({"ids":[]})"},
      {"deletion: {} fails", Rewrite<DeleteMobileProfilesRequest>, "{}", {}, "key 'ids' is required"},
      {"ADB info: [] is present", Rewrite<ADBInfoRequest>, R"({"ids":[]})"},
      {"ADB info: {} fails", Rewrite<ADBInfoRequest>, "{}", {}, "key 'ids' is required"},
      {"proxy check", Rewrite<CheckProxyRequest>, R"({"port":1})", {}, "key 'detect_type' is required"},
      {"brands", Rewrite<BrandListRequest>, "{}", {}, "key 'android_version' is required"},
      {"update with only its id", Rewrite<UpdateMobileProfileRequest>, R"({"id":"p-1"})",
       R"({"id":"p-1","tags":null})"},
      {"update: tags null is absent", Rewrite<UpdateMobileProfileRequest>, R"({"id":"p-1","tags":null})"},
      {"update: tags [] stay", Rewrite<UpdateMobileProfileRequest>, R"({"id":"p-1","tags":[]})"},
      {"update: an empty proxy fails on its own key",
       Rewrite<UpdateMobileProfileRequest>,
       R"({"id":"p-1","proxy_config":{}})",
       {},
       "key 'type_id' is required"},
      {"update: the proxy's key before the missing id",
       Rewrite<UpdateMobileProfileRequest>,
       R"({"proxy_config":{}})",
       {},
       "key 'type_id' is required"},
      {"update: a complete proxy, no id",
       Rewrite<UpdateMobileProfileRequest>,
       R"({"proxy_config":{"type_id":1,"use_proxy_cfg":true}})",
       {},
       "key 'id' is required"},
  };
  structs::testing::RunCases(cases);

  UpdateMobileProfileRequest r;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"id":"p-1"})", r));
  EXPECT_FALSE(r.Tags);
}

// Proxy passwords and proxy texts never reach a printed record.
TEST(PhoneManagementRequests, SecretsAreNeverPrinted) {
  CheckProxyRequest check{.DetectType = "ip", .Password = "s3cret", .Port = 8080, .Server = "127.0.0.1"};
  EXPECT_EQ(Sprintf("%+v", check),
            "{DetectType:ip IspIpId:<nil> Password:[redacted] Port:8080 ProxyType:<nil> Server:127.0.0.1 "
            "Username:<nil>}");
  EXPECT_EQ(Sprintf("%v", CheckProxyRequest{}), "{ <nil> <nil> <nil> <nil> <nil> <nil>}");
  MobileProxyConfig config{.Password = "s3cret", .TypeId = 20, .UseProxyCfg = true, .Username = "u"};
  EXPECT_EQ(Sprintf("%+v", config),
            "{City:<nil> Country:<nil> Password:[redacted] Port:<nil> Protocol:<nil> Region:<nil> Server:<nil> "
            "TypeId:20 UseProxyCfg:true Username:u}");
  CreateMobileProfileData entry{
      .ProxyInformation = "socks5://u:s3cret@127.0.0.1:1080", .Quantity = 1, .Tags = json::List<std::string>{"a", "b"}};
  const std::string shown = Sprintf("%+v", entry);
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("ProxyInformation:[redacted] Quantity:1"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Tags:[a b]"), std::string::npos) << shown;
}

}  // namespace
}  // namespace tessaro::gen::requests_PHONE
