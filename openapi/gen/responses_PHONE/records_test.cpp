// Reading and writing the cloud-phone reply records: envelopes, the listed
// phone with its always-written last launch, and the group, limit, account
// and location records.
#include <gtest/gtest.h>

#include "common/format.h"
#include "openapi/gen/responses_PHONE/groups.h"
#include "openapi/gen/responses_PHONE/lifecycle.h"
#include "openapi/gen/responses_PHONE/management.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_PHONE {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// A macro and not a constant, so that the compiler can join it to the neighbouring string
// literals. Keep the space before STATUS: directly after a closing quote it would be read as a
// literal suffix and not expanded. It has no braces or comma of its own, and its keys are in
// written order, so the same text serves as input and as expected output.
#define STATUS R"("status":{"error_code":"","http_code":200,"message":""})"

// Covers what the envelopes share: optional data, required status, and unknown keys skipped at the
// top level and inside status.
TEST(PhoneReplyRecords, Envelopes) {
  // A row gives a name, the type to rewrite through and the input. The fourth value is the
  // expected JSON where it differs from the input, the fifth the message for a missing required
  // key, and the sixth the text of another decoding error. A null status counts as missing, but {}
  // is entered and fails on its own first key, error_code.
  const Case cases[] = {
      {"status only", Rewrite<StartMobileProfilesResponse>, "{" STATUS "}"},
      {"data null is absent", Rewrite<StartMobileProfilesResponse>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"stop data", Rewrite<StopMobileProfilesResponse>,
       R"({"data":{"fail_amount":0,"success_amount":1,"total_amount":1},)" STATUS "}"},
      {"status data", Rewrite<MobileProfilesStatusResp>,
       R"({"data":{"success_details":[{"id":"p-1","status":1}]},)" STATUS "}"},
      {"no status", Rewrite<StartMobileProfilesResponse>, R"({"data":{}})", {}, "key 'status' is required"},
      {"status null", Rewrite<GetMobileProfilesResponse>, R"({"status":null})", {}, "key 'status' is required"},
      {"an empty status: its own first key",
       Rewrite<StopMobileProfilesResponse>,
       R"({"status":{}})",
       {},
       "key 'error_code' is required"},
      {"a status key missing",
       Rewrite<MobileProfilesStatusResp>,
       R"({"status":{"error_code":"","message":""}})",
       {},
       "key 'http_code' is required"},
      {"unknown keys skipped at every level", Rewrite<SyncCountriesResponse>,
       R"({"extra":[{"a":1}],"status":{"error_code":"","extra":true,"http_code":200,"message":""}})", "{" STATUS "}"},
      {"sync without status", Rewrite<SyncCountriesResponse>, "{}", {}, "key 'status' is required"},
  };
  structs::testing::RunCases(cases);
}

// Checks the list reply twice: first as text in and text out, then by decoding one reply and
// looking at the members, which shows values the written JSON cannot tell apart.
TEST(PhoneReplyRecords, ListedPhones) {
  // Set but empty values must survive: false, 0, "" and [] all come back in the full item. Times
  // keep their form too: +02:00 is not turned into UTC, .5 is not padded, and a single nanosecond
  // is not lost. A null inside items becomes an empty phone and not a gap, so [null] is written as
  // one item holding only a null last_launched_at. One bad time in the second item fails the whole
  // reply.
  const Case cases[] = {
      {"a page", Rewrite<GetMobileProfilesResponse>,
       R"({"data":{"items":[{"id":"p-1","serial_name":"Phone 1"}],"total":1},)" STATUS "}",
       R"({"data":{"items":[{"id":"p-1","last_launched_at":null,"serial_name":"Phone 1"}],"total":1},)" STATUS "}"},
      {"every key of an item", Rewrite<MobileProfileListItem>,
       R"({"created_at":"2024-05-01T10:00:00Z","equipment_info":{"bluetooth_mac":"b","city":"c","country_name":"n",)"
       R"("device_brand":"d","device_model":"m","device_name":"x","enable_sim":1,"imei":"i","language":"en",)"
       R"("mac":"a","net_type":2,"os_version":"12","phone_number":"+1","province":"p","time_zone":"UTC",)"
       R"("wifi_bssid":"w"},"folder_id":"f","group":{"id":"g","name":"G","remark":"r"},"id":"p-1",)"
       R"("is_personal_favorite":false,"is_workspace_favorite":true,)"
       R"("last_launched_at":"2024-05-01T10:00:00.5+02:00","proxy":{"isp_ip_id":"i","password":"pw","port":1080,)"
       R"("server":"s","type":"socks5","username":"u"},"remark":"","serial_name":"S","serial_no":"N","status":0,)"
       R"("tags":[],"updated_at":"2024-05-01T10:00:00.000000001-05:30","usecase_id":"uc","usecase_name":"U"})"},
      {"items empty stays present", Rewrite<GetMobileProfileData>, R"({"items":[]})"},
      {"items null is absent", Rewrite<GetMobileProfileData>, R"({"items":null,"page":1})", R"({"page":1})"},
      {"a null item is an empty item", Rewrite<GetMobileProfileData>, R"({"items":[null]})",
       R"({"items":[{"last_launched_at":null}]})"},
      {"an item with only its id", Rewrite<MobileProfileListItem>, R"({"id":"p-1"})",
       R"({"id":"p-1","last_launched_at":null})"},
      {"an empty item", Rewrite<MobileProfileListItem>, "{}", R"({"last_launched_at":null})"},
      {"last launch null stays absent", Rewrite<MobileProfileListItem>, R"({"last_launched_at":null})"},
      {"a time as a number fails the reply",
       Rewrite<GetMobileProfilesResponse>,
       R"({"data":{"items":[{"id":"p-1"},{"created_at":1714557600}]},)" STATUS "}",
       {},
       {},
       "not a JSON string"},
      {"a time that is not RFC 3339",
       Rewrite<MobileProfileListItem>,
       R"({"created_at":"2024-05-01 10:00:00"})",
       {},
       {},
       "parsing time"},
      {"a proxy kind with a text id", Rewrite<ProxyType>, R"({"id":"1"})", {}, {}, "expected number"},
      {"a proxy kind", Rewrite<ProxyType>, R"({"id":1,"name":"SOCKS5","type":"socks5"})"},
  };
  structs::testing::RunCases(cases);

  GetMobileProfilesResponse r;
  // UnmarshalJSON returns an error that tests true on failure, so ASSERT_FALSE means the decode
  // succeeded.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"data":{"items":[{"created_at":"2024-05-01T10:00:00Z","id":"p-1",)"
                                   R"("serial_name":"Phone 1"}],"total":1},)" STATUS "}",
                                   r));
  // ASSERT stops the test here if data or items is absent, which keeps the dereferences below from
  // reading an empty optional. The size check does the same for index 0.
  ASSERT_TRUE(r.Data && r.Data->Items);
  ASSERT_EQ(r.Data->Items->size(), 1u);
  const MobileProfileListItem& item = (*r.Data->Items)[0];
  // An empty optional never equals a value, so these comparisons prove both that the key was read
  // and what it held.
  EXPECT_EQ(item.Id, "p-1");
  EXPECT_EQ(item.SerialName, "Phone 1");
  EXPECT_FALSE(item.SerialNo);
  // The missing key leaves the member empty. The null seen in written phones is added on output
  // and is not stored.
  EXPECT_FALSE(item.LastLaunchedAt);
  ASSERT_TRUE(item.CreatedAt);
  // 2024-05-01 is day 19844 after 1970-01-01, and 19844 * 86400 + 10 * 3600 = 1714557600.
  EXPECT_EQ(item.CreatedAt->Unix(), 1714557600);
  EXPECT_EQ(r.Data->Total, 1);
  // Page and page size were not in the input, and they stay empty instead of turning into 0.
  EXPECT_FALSE(r.Data->Page);
  EXPECT_FALSE(r.Data->PageSize);
}

// Contrasts replies whose data is required, such as groups, limits and account checks, with the
// state and city replies, where a missing data key is accepted.
TEST(PhoneReplyRecords, GroupsLimitsAccountsAndLocations) {
  // The first problem in table order is the one reported, and nested records are checked on the
  // way. For the limit reply {"data":{}}, both the data's keys and status are missing, and the
  // message names current_used_value because data comes before status. In the same way, counts
  // without reddit and youtube report reddit. The cities row gives state first and expects cities
  // first, since output follows the table and not the input.
  const Case cases[] = {
      {"group", Rewrite<GetOrCreateGroupResponse>, R"({"data":{"id":"g","name":"G"},)" STATUS "}"},
      {"group without data", Rewrite<GetOrCreateGroupResponse>, "{" STATUS "}", {}, "key 'data' is required"},
      {"group data null",
       Rewrite<GetOrCreateGroupResponse>,
       R"({"data":null,)" STATUS "}",
       {},
       "key 'data' is required"},
      {"data before status", Rewrite<GetOrCreateGroupResponse>, "{}", {}, "key 'data' is required"},
      {"group data's first key", Rewrite<GroupData>, "{}", {}, "key 'id' is required"},
      {"limit data empty, no status: the nested key first",
       Rewrite<MetricLimitsResponse>,
       R"({"data":{}})",
       {},
       "key 'current_used_value' is required"},
      {"limit", Rewrite<MetricLimitsResponse>,
       R"({"data":{"current_used_value":3,"metric_code":"m","metric_limit":10,"remaining_limit":7},)" STATUS "}"},
      {"limit keys in order",
       Rewrite<LimitStat>,
       R"({"current_used_value":3,"metric_limit":10})",
       {},
       "key 'metric_code' is required"},
      {"account check", Rewrite<CheckReadyMadeAccountResponse>, R"({"data":{"available":false,"count":0},)" STATUS "}"},
      {"account check without count",
       Rewrite<CheckReadyMadeAccountResponse>,
       R"({"data":{"available":true},)" STATUS "}",
       {},
       "key 'count' is required"},
      {"account check data first key", Rewrite<CheckReadyMadeAccountData>, "{}", {}, "key 'available' is required"},
      {"counts lacking reddit and youtube",
       Rewrite<ReadyMadeAccountsCount>,
       R"({"instagram":1,"tiktok":2})",
       {},
       "key 'reddit' is required"},
      {"counts", Rewrite<CountReadyMadeAccountResponse>,
       R"({"data":{"instagram":1,"reddit":0,"tiktok":2,"youtube":3},)" STATUS "}"},
      {"states without data", Rewrite<GetStatesByCountryResponse>, "{" STATUS "}"},
      {"states data null", Rewrite<GetStatesByCountryResponse>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"states without status", Rewrite<GetStatesByCountryResponse>, R"({"data":{}})", {}, "key 'status' is required"},
      {"states empty stay present", Rewrite<StatesByCountryData>, R"({"country":"US","states":[]})"},
      {"states null are absent", Rewrite<StatesByCountryData>, R"({"states":null})", "{}"},
      {"cities: the list first", Rewrite<GetCitiesByStateResponse>,
       R"({"data":{"state":"CA","cities":["Los Angeles"]},)" STATUS "}",
       R"({"data":{"cities":["Los Angeles"],"state":"CA"},)" STATUS "}"},
      {"cities without status", Rewrite<GetCitiesByStateResponse>, "{}", {}, "key 'status' is required"},
      {"a country", Rewrite<Country>, R"({"id":"us","value":"United States"})"},
      {"an empty country", Rewrite<Country>, "{}"},
  };
  structs::testing::RunCases(cases);

  // Required data is written also when nothing in it was set.
  EXPECT_EQ(Text(MetricLimitsResponse{}),
            R"({"data":{"current_used_value":0,"metric_code":"","metric_limit":0,"remaining_limit":0},)"
            R"("status":{"error_code":"","http_code":0,"message":""}})");
}

// Guards the formatter in lifecycle.cpp: replacing Secret with Shown for the password would make
// the first expectation fail.
TEST(PhoneReplyRecords, ProxyPasswordIsNeverPrinted) {
  // Designated initialisers must follow the order of declaration, so moving members in MobileProxy
  // can break this line. IspIpId and Type are left out on purpose for the check, to show how empty
  // members print between set ones.
  MobileProxy proxy{.Password = "s3cret", .Port = 1080, .Server = "127.0.0.1", .Username = "u"};
  EXPECT_EQ(Sprintf("%+v", proxy),
            "{IspIpId:<nil> Password:[redacted] Port:1080 Server:127.0.0.1 Type:<nil> Username:u}");
  // Without the plus sign only the values are printed. An absent password prints as nil here, not
  // as [redacted].
  EXPECT_EQ(Sprintf("%v", MobileProxy{}), "{<nil> <nil> <nil> <nil> <nil> <nil>}");
}

// Every management envelope decodes from status alone except the proxy
// test's, which requires data and tests it first.
TEST(PhoneManagementReplies, Envelopes) {
  // Holding the rewrite function as data lets the same four checks run over seven reply types, so
  // a new envelope needs only one more row.
  const struct {
    const char* name;
    structs::testing::RewriteFn rewrite;
  } envelopes[] = {
      {"creation", Rewrite<CreateMobileProfilesResponse>}, {"update", Rewrite<UpdateMobileProfileResponse>},
      {"deletion", Rewrite<DeleteMobileProfilesResponse>}, {"brands", Rewrite<BrandListResponse>},
      {"configuration", Rewrite<GetMobileConfigResponse>}, {"ADB info", Rewrite<ADBInfoResponse>},
      {"ADB switch", Rewrite<ADBMobileProfilesResponse>},
  };
  for (const auto& e : envelopes) {
    // Built anew on each pass, because the rows take their rewrite function from the current
    // envelope.
    const Case cases[] = {
        {"status only", e.rewrite, "{" STATUS "}"},
        {"data null is absent", e.rewrite, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
        {"{} fails on status", e.rewrite, "{}", {}, "key 'status' is required"},
        {"an empty status: its first key", e.rewrite, R"({"status":{}})", {}, "key 'error_code' is required"},
    };
    // The case names repeat for each envelope, so the trace adds the envelope's name to a failure
    // message. It must come before RunCases, and it ends with the loop body, so names do not pile
    // up.
    SCOPED_TRACE(e.name);
    structs::testing::RunCases(cases);
  }
  // Required data changes the answers seen above: status alone now fails, null data counts as
  // missing, and {} reports data instead of status. Empty data is enough, though, since none of
  // its own keys is required. The last row mixes the key order and adds an unknown key, expecting
  // sorted keys back and the unknown one gone.
  const Case proxy[] = {
      {"status only", Rewrite<CheckProxyResponse>, "{" STATUS "}", {}, "key 'data' is required"},
      {"{}: data before status", Rewrite<CheckProxyResponse>, "{}", {}, "key 'data' is required"},
      {"data null", Rewrite<CheckProxyResponse>, R"({"data":null,)" STATUS "}", {}, "key 'data' is required"},
      {"empty data is written", Rewrite<CheckProxyResponse>,
       R"({"status":{"error_code":"","http_code":200,)"
       R"("message":""},"data":{}})",
       R"({"data":{},)" STATUS "}"},
      {"data without status", Rewrite<CheckProxyResponse>, R"({"data":{}})", {}, "key 'status' is required"},
      {"data written in table order", Rewrite<CheckProxyResponse>,
       R"({"data":{"timezone":"UTC","outbound_ip":"127.0.0.1","isp":"i","detect_status":true,"subdivision":"s",)"
       R"("message":"ok","country_name":"n","country_code":"c","city":"x","extra":{}},)" STATUS "}",
       R"({"data":{"city":"x","country_code":"c","country_name":"n","detect_status":true,"isp":"i","message":"ok",)"
       R"("outbound_ip":"127.0.0.1","subdivision":"s","timezone":"UTC"},)" STATUS "}"},
  };
  structs::testing::RunCases(proxy);
  // A default reply shows the difference between the two envelope kinds: required data is written
  // as {} even when nothing was set, while optional data, in the next check, is left out
  // altogether.
  EXPECT_EQ(Text(CheckProxyResponse{}), R"({"data":{},"status":{"error_code":"","http_code":0,"message":""}})");
  EXPECT_EQ(Text(DeleteMobileProfilesResponse{}), R"({"status":{"error_code":"","http_code":0,"message":""}})");
}

// Sends filled data through each management reply other than the proxy test's, mostly expecting
// the input back unchanged.
TEST(PhoneManagementReplies, Data) {
  // The batch total of 3000000000 is above the 32-bit signed maximum of 2147483647, so a narrower
  // member could not hold it. Its disagreement with the other amounts also shows that sums are not
  // checked. In the configuration row an empty country stays in its list as {}. The brand pair has
  // required keys, so one incomplete pair fails the whole list. The ADB port is text, "5555",
  // unlike the numeric port of MobileProxy.
  const Case cases[] = {
      {"a creation batch", Rewrite<CreateMobileProfilesResponse>,
       R"({"data":{"details":[{"code":0,"env_serial_no":"e","equipment_info":{"device_brand":"b","net_type":1},)"
       R"("id":"p-1","index":0,"msg":"","profile_name":"n","tags":["a"]}],"fail_amount":0,"success_amount":1,)"
       R"("total_amount":3000000000},)" STATUS "}"},
      {"details [] stay", Rewrite<CreateMobileProfileResult>, R"({"details":[]})"},
      {"details absent are not written", Rewrite<CreateMobileProfileResult>, R"({"details":null,"fail_amount":1})",
       R"({"fail_amount":1})"},
      {"an updated phone", Rewrite<UpdateMobileProfileResponse>,
       R"({"data":{"fail_details":[{"code":1,"error_code":"E","id":"p-2","msg":"m"}],)"
       R"("profile":{"id":"p-1","last_launched_at":null,"tags":[]}},)" STATUS "}"},
      {"a deletion batch", Rewrite<DeleteMobileProfileData>,
       R"({"fail_amount":1,"fail_details":[],"success_amount":1,"total_amount":2})"},
      {"brands", Rewrite<BrandListResponse>,
       R"({"data":[{"surface_brand_name":"Pixel","surface_model_name":"8"}],)" STATUS "}"},
      {"a brand without its model",
       Rewrite<BrandListResponse>,
       R"({"data":[{"surface_brand_name":"Pixel"}],)" STATUS "}",
       {},
       "key 'surface_model_name' is required"},
      {"brands []", Rewrite<BrandListResponse>, R"({"data":[],)" STATUS "}"},
      {"configuration", Rewrite<GetMobileConfigResponse>,
       R"({"data":{"adb_available":false,"android_versions":["12","13"],"countries":[{"id":"us","value":"US"},{}],)"
       R"("languages":[],"proxy_types":[{"id":1,"name":"HTTP","type":"http"}]},)" STATUS "}"},
      {"ADB offered null is absent", Rewrite<MobileConfigData>, R"({"adb_available":null})", "{}"},
      {"a proxy kind with a text id",
       Rewrite<MobileConfigData>,
       R"({"proxy_types":[{"id":"1"}]})",
       {},
       {},
       "expected number"},
      {"ADB info", Rewrite<ADBInfoResponse>, R"({"data":{"items":[{"id":"p-1","port":"5555","pwd":"x"}]},)" STATUS "}"},
      {"ADB switch", Rewrite<ADBMobileProfilesResponse>,
       R"({"data":{"success_amount":1,"success_details":[{"id":"p-1"}],"total_amount":1},)" STATUS "}"},
  };
  structs::testing::RunCases(cases);

  // Reads the large total into the member itself, since matching text alone would not show the
  // stored number.
  CreateMobileProfileResult r;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"total_amount":3000000000})", r));
  EXPECT_EQ(r.TotalAmount, int64_t{3000000000});
  MobileConfigData c;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"adb_available":false})", c));
  // Compares with false on purpose: an empty optional is not equal to false, so this passes only
  // if the key was read. EXPECT_FALSE on the member would test for presence instead and fail here.
  EXPECT_EQ(c.AdbAvailable, false);
}

}  // namespace
}  // namespace tessaro::gen::responses_PHONE
