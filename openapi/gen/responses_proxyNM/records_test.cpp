// Reading and writing the proxy network's reply records: the location
// catalogue, connection addresses and users, the ISP proxies with their
// credentials, and the ISP orders.
#include <gtest/gtest.h>

#include <limits>

#include "common/format.h"
#include "common/json/any_json.h"
#include "openapi/gen/responses_proxyNM/isp.h"
#include "openapi/gen/responses_proxyNM/locations.h"
#include "openapi/gen/responses_proxyNM/orders.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_proxyNM {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// A bare key and value without braces, so a case can join it after its data or wrap it alone. Its
// keys stand in the writer's order, on which the exact text comparisons depend.
#define STATUS R"("status":{"error_code":"","http_code":200,"message":""})"
// Holds no quotes; the raw strings around it supply them. Ids are written in this form, lower case
// with hyphens, so a text using it comes back unchanged, and the ids given in capitals, in braces
// or behind urn:uuid: are expected to end up as this text.
#define UUID "6ba7b810-9dad-11d1-80b4-00c04fd430c8"

// Covers the frame around the payload: data may be missing, status may not. An absent data and a
// null one both come back without the key, while an empty list inside data is kept.
TEST(ProxyLocationRecords, Envelopes) {
  // A row holds a name, the record's rewriter, the input and the expected output, left off when
  // the input should come back as it is. A refused input has an empty output and gives its message
  // in the fifth place, or a fragment of it in the sixth. Null depends on its place: as data it
  // means absent, as status it counts as missing, and as the whole body it leaves a default record
  // with http_code 0 and raises no required-key error.
  const Case cases[] = {
      {"countries", Rewrite<GetProxyCountriesResponse>,
       R"({"data":{"countries":[{"code":"DE","name":"Germany"},{"code":"","name":""}]},)" STATUS "}"},
      {"regions", Rewrite<GetProxyRegionsResponse>,
       R"({"data":{"regions":[{"code":"BE","country":{"code":"DE","name":"Germany"},"name":"Berlin"}]},)" STATUS "}"},
      {"cities: the region is a location", Rewrite<GetProxyCitiesResponse>,
       R"({"data":{"cities":[{"code":"ber","country":{"code":"DE","name":"Germany"},"name":"Berlin",)"
       R"("region":{"code":"BE","name":"Berlin"}}]},)" STATUS "}"},
      {"isps", Rewrite<GetProxyISPsResponse>,
       R"({"data":{"city":"ber","country":"DE","isps":[{"code":"dtag","effective_availability":"high",)"
       R"("name":"Telekom"},{"code":"vf","name":"Vodafone"}],"region":"BE"},)" STATUS "}"},
      {"connection addresses", Rewrite<GetProxyConnectionURLsResponse>,
       R"({"data":{"connection_urls":["h:8080:u:p"," h:1:u:p:x "]},)" STATUS "}"},
      {"profile set-up", Rewrite<GetProxyProfileSetUPResponse>,
       R"({"data":{"country":"de","protocol":"http","session_type":"sticky"},)" STATUS "}"},
      {"user", Rewrite<GetProxyUserResponse>,
       R"({"data":{"billing_id":"b","traffic":9223372036854775807,"workspace_id":"w"},)" STATUS "}"},
      {"all users", Rewrite<GetAllProxyUsersResponse>,
       R"({"data":{"users":[{"billing_id":"b","created_at":"2024-05-01T10:00:00.5+02:00","nodemaven_id":"n",)"
       R"("workspace_id":"w"}]},)" STATUS "}"},
      {"without data: status alone", Rewrite<GetProxyUserResponse>, "{" STATUS "}"},
      {"data null is absent", Rewrite<GetProxyConnectionURLsResponse>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"an empty address list is present", Rewrite<GetProxyConnectionURLsResponse>,
       R"({"data":{"connection_urls":[]},)" STATUS "}"},
      {"data without its list",
       Rewrite<GetProxyConnectionURLsResponse>,
       R"({"data":{},)" STATUS "}",
       {},
       "key 'connection_urls' is required"},
      {"no status", Rewrite<GetProxyCountriesResponse>, R"({"data":{"countries":[]}})", {}, "key 'status' is required"},
      {"status null", Rewrite<GetProxyCountriesResponse>, R"({"status":null})", {}, "key 'status' is required"},
      {"a status without error_code",
       Rewrite<GetProxyUserResponse>,
       R"({"status":{"http_code":404,"message":"no user"}})",
       {},
       "key 'error_code' is required"},
      {"Status is another key",
       Rewrite<GetProxyUserResponse>,
       R"({"Status":{"error_code":"","http_code":200,"message":""}})",
       {},
       "key 'status' is required"},
      {"unknown keys skipped with their values", Rewrite<GetProxyUserResponse>,
       R"({"data":{"billing_id":"b","extra":{"a":[1,{"b":null}]},"traffic":1,"workspace_id":"w"},"x":[],)" STATUS "}",
       R"({"data":{"billing_id":"b","traffic":1,"workspace_id":"w"},)" STATUS "}"},
      {"the whole body null", Rewrite<GetProxyUserResponse>, "null",
       R"({"status":{"error_code":"","http_code":0,"message":""}})"},
      {"text after a top-level null", Rewrite<GetProxyUserResponse>, "null x", {}, {}, "after top-level value"},
  };
  // The user row's traffic, 9223372036854775807, is the largest int64_t and must survive exactly;
  // a reader going through double would round it up to 9223372036854775808.
  structs::testing::RunCases(cases);
}

// Reads the payload records without an envelope, so an error here comes from the record itself and
// not from a missing status.
TEST(ProxyLocationRecords, Values) {
  // A null list element is judged by its type: a record stays at its defaults without a
  // required-key check, a string fails. Whole numbers are read strictly: 1.5, 1e3 and the quoted
  // "5" are refused, as is 9223372036854775808, one above the int64_t maximum. With several keys
  // missing, the first in field order is named: {"workspace_id":""} lacks billing_id and traffic,
  // and billing_id is reported. A repeated key replaces the earlier list, so one country followed
  // by [] ends as [].
  const Case cases[] = {
      {"a null region is an empty region", Rewrite<GetProxyRegionsData>, R"({"regions":[null]})",
       R"({"regions":[{"code":"","country":{"code":"","name":""},"name":""}]})"},
      {"a null address fails",
       Rewrite<GetProxyConnectionURLsData>,
       R"({"connection_urls":["a",null]})",
       {},
       {},
       "expected string"},
      {"an address that is a number fails",
       Rewrite<GetProxyConnectionURLsData>,
       R"({"connection_urls":[1]})",
       {},
       {},
       "expected string"},
      {"a region's country without code: the nested error first",
       Rewrite<RegionData>,
       R"({"code":"BE","country":{"name":"Germany"}})",
       {},
       "key 'code' is required"},
      {"a city's region without name",
       Rewrite<CityData>,
       R"({"code":"c","country":{"code":"","name":""},"region":{"code":"r"}})",
       {},
       "key 'name' is required"},
      {"a city without region",
       Rewrite<CityData>,
       R"({"code":"c","country":{"code":"","name":""},"name":"n"})",
       {},
       "key 'region' is required"},
      {"negative traffic", Rewrite<GetProxyUserData>, R"({"billing_id":"","traffic":-5,"workspace_id":""})"},
      {"quoted traffic",
       Rewrite<GetProxyUserData>,
       R"({"billing_id":"","traffic":"5","workspace_id":""})",
       {},
       {},
       "expected number"},
      {"fractional traffic",
       Rewrite<GetProxyUserData>,
       R"({"billing_id":"","traffic":1.5,"workspace_id":""})",
       {},
       {},
       "parse error"},
      {"traffic with an exponent",
       Rewrite<GetProxyUserData>,
       R"({"billing_id":"","traffic":1e3,"workspace_id":""})",
       {},
       {},
       "parse error"},
      {"traffic beyond 64 bits",
       Rewrite<GetProxyUserData>,
       R"({"billing_id":"","traffic":9223372036854775808,"workspace_id":""})",
       {},
       {},
       "parse error"},
      {"user keys missing: the first in field order",
       Rewrite<GetProxyUserData>,
       R"({"workspace_id":""})",
       {},
       "key 'billing_id' is required"},
      {"a repeated list is refilled", Rewrite<GetProxyCountriesData>,
       R"({"countries":[{"code":"a","name":"a"}],"countries":[]})", R"({"countries":[]})"},
      {"an ISP without name",
       Rewrite<GetProxyISPsData>,
       R"({"city":"","country":"","isps":[{"code":"c"}],"region":""})",
       {},
       "key 'name' is required"},
      {"a user with a bad time",
       Rewrite<GetAllProxyUsersData>,
       R"({"users":[{"billing_id":"","created_at":"2024-05-01","nodemaven_id":"","workspace_id":""}]})",
       {},
       {},
       "parsing time"},
      {"set-up without session type",
       Rewrite<structs::ProxySettings>,
       R"({"country":"de","protocol":"http"})",
       {},
       "key 'session_type' is required"},
  };
  // Nested records are checked as they are read, before the outer one: the region whose country
  // has no code also lacks its own name, yet the message names code.
  structs::testing::RunCases(cases);

  // A list never set is written null, an empty one [].
  EXPECT_EQ(Text(GetProxyRegionsData{}), R"({"regions":null})");
  // MakeEmpty turns the unset list into a present one. Neither state has elements, so the
  // difference shows in the written text.
  GetProxyRegionsData empty;
  empty.Regions.MakeEmpty();
  EXPECT_EQ(Text(empty), R"({"regions":[]})");

  GetProxyConnectionURLsResponse r;
  // UnmarshalJSON hands back an error, so false means the read succeeded. ASSERT ends the test on
  // failure, before the checks below look into a half-filled record.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"data":{"connection_urls":["h:8080:u:p"]},)" STATUS "}", r));
  ASSERT_TRUE(r.Data);
  // Must hold before element 0 is read; going on with an empty list would index past its end.
  ASSERT_EQ(r.Data->ConnectionUrls.size(), 1u);
  EXPECT_EQ(r.Data->ConnectionUrls[0], "h:8080:u:p");
}

// Keys are in writing order, so the text serves as both input and expected output. The port has a
// space on each side, which would reveal trimming or a conversion to a number.
#define CREDS R"({"host":"127.0.0.1","password":"pw","port":" 8080 ","protocol":"socks5","username":"u"})"
// The password pw appears twice, in its own key and inside proxy_string, so searching the
// formatted record for pw tests both places.
#define ISPIP                                                                                                 \
  R"({"country":"DE","expires_at":"2024-06-01T00:00:00Z","ip_address":"198.51.100.7","ip_id":")" UUID R"(",)" \
  R"("order_id":"00000000-0000-0000-0000-000000000000","password":"pw","port":"8080","protocol":"http",)"     \
  R"("proxy_string":"198.51.100.7:8080:u:pw","status":"active","username":"u"})"
// Carries the two optional profile keys, and a time whose milliseconds and +05:30 offset must be
// kept rather than turned into UTC.
#define ITEM                                                                                                     \
  R"({"assignment_state":"assigned","country":"DE","expires_at":"2024-06-01T00:00:00.123+05:30","ip_id":")" UUID \
  R"(","profile_id":"p-1","profile_type":"browser","protocol":"http","status":"active"})"

// Two shapes of data use the same envelope: one record for credentials, a list for addresses and
// proxies. The wrong shape fails at its opening bracket: [] for a record gives "expected {", {}
// for a list gives "expected [".
TEST(IspProxyRecords, Envelopes) {
  // Data is finished before status is looked for, so {"data":[{}]} reports the element's missing
  // country and not the status. {"data":{}} is a present record and must have its keys, unlike
  // null. A null element skips that check and is written with default values, but without
  // profile_id and profile_type, which are optional.
  const Case cases[] = {
      {"credentials", Rewrite<ISPLaunchCredentialsResponse>, R"({"data":)" CREDS "," STATUS "}"},
      {"credentials absent", Rewrite<ISPLaunchCredentialsResponse>, "{" STATUS "}"},
      {"credentials null", Rewrite<ISPLaunchCredentialsResponse>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"credentials empty",
       Rewrite<ISPLaunchCredentialsResponse>,
       R"({"data":{},)" STATUS "}",
       {},
       "key 'host' is required"},
      {"credentials as a list",
       Rewrite<ISPLaunchCredentialsResponse>,
       R"({"data":[],)" STATUS "}",
       {},
       {},
       "expected {"},
      {"complete credentials without status",
       Rewrite<ISPLaunchCredentialsResponse>,
       R"({"data":)" CREDS "}",
       {},
       "key 'status' is required"},
      {"a status without message",
       Rewrite<ISPLaunchCredentialsResponse>,
       R"({"status":{"error_code":"","http_code":200}})",
       {},
       "key 'message' is required"},
      {"resolved addresses", Rewrite<ResolveISPIPResponse>, R"({"data":[)" ISPIP "]," STATUS "}"},
      {"listed proxies", Rewrite<ListISPProxiesResponse>, R"({"data":[)" ITEM "]," STATUS "}"},
      {"an empty list is present", Rewrite<ListISPProxiesResponse>, R"({"data":[],)" STATUS "}"},
      {"list absent", Rewrite<ListISPProxiesResponse>, "{" STATUS "}"},
      {"list null is absent", Rewrite<ResolveISPIPResponse>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"list as an object", Rewrite<ResolveISPIPResponse>, R"({"data":{},)" STATUS "}", {}, {}, "expected ["},
      {"a null element is an empty element", Rewrite<ListISPProxiesResponse>, R"({"data":[null],)" STATUS "}",
       R"({"data":[{"assignment_state":"","country":"","expires_at":"0001-01-01T00:00:00Z",)"
       R"("ip_id":"00000000-0000-0000-0000-000000000000","protocol":"","status":""}],)" STATUS "}"},
      {"an element's error before the missing status",
       Rewrite<ResolveISPIPResponse>,
       R"({"data":[{}]})",
       {},
       "key 'country' is required"},
      {"unknown keys in envelope and element", Rewrite<ListISPProxiesResponse>,
       R"({"data":[{"assignment_state":"available","country":"","expires_at":"2024-06-01T00:00:00Z","extra":[1],)"
       R"("ip_id":")" UUID R"(","protocol":"","status":"EXPIRED"}],"more":{"a":1},)" STATUS "}",
       R"({"data":[{"assignment_state":"available","country":"","expires_at":"2024-06-01T00:00:00Z",)"
       R"("ip_id":")" UUID R"(","protocol":"","status":"EXPIRED"}],)" STATUS "}"},
  };
  structs::testing::RunCases(cases);

  // A present list without value is written null.
  ListISPProxiesResponse nil;
  // Makes data present while its list stays unset. Reading {"data":null} does not lead here, since
  // that leaves data absent; the state arises when a record is built in code.
  nil.Data.emplace();
  // Confirms the starting state, so the null below comes from an unset list; an empty one would
  // give [].
  ASSERT_TRUE(nil.Data->IsNil());
  nil.Status.HttpCode = 200;
  // The data key is still written, which sets this state apart from an absent list.
  EXPECT_EQ(Text(nil), R"({"data":null,)" STATUS "}");
}

TEST(IspProxyRecords, Values) {
  // A value that cannot be read stops the read before required keys are checked:
  // {"order_id":"abc"} reports the length 3 and not a missing country. The id in parentheses needs
  // the R"x( delimiter, because its )" would end a plain raw string. Times lose trailing zeros in
  // the fraction and a zero offset becomes Z, so .120000+00:00 comes back as .12Z.
  const Case cases[] = {
      {"no profile keys", Rewrite<ISPProxyListItem>,
       R"({"assignment_state":"available","country":"","expires_at":"2024-06-01T00:00:00Z","ip_id":")" UUID
       R"(","protocol":"","status":""})"},
      {"profile keys null stay absent", Rewrite<ISPProxyListItem>,
       R"({"assignment_state":"","country":"","expires_at":"2024-06-01T00:00:00Z","ip_id":")" UUID
       R"(","profile_id":null,"profile_type":null,"protocol":"","status":""})",
       R"({"assignment_state":"","country":"","expires_at":"2024-06-01T00:00:00Z","ip_id":")" UUID
       R"(","protocol":"","status":""})"},
      {"an upper-case id in braces, written canonical", Rewrite<ISPProxyListItem>,
       R"({"assignment_state":"","country":"","expires_at":"2024-06-01T00:00:00Z",)"
       R"("ip_id":"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}","protocol":"","status":""})",
       R"({"assignment_state":"","country":"","expires_at":"2024-06-01T00:00:00Z","ip_id":")" UUID
       R"(","protocol":"","status":""})"},
      {"an id behind urn:uuid: and one without hyphens", Rewrite<ISPIPData>,
       R"({"country":"DE","expires_at":"2024-06-01T00:00:00Z","ip_address":"198.51.100.7",)"
       R"("ip_id":"URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8","order_id":"00000000000000000000000000000000",)"
       R"("password":"pw","port":"8080","protocol":"http","proxy_string":"198.51.100.7:8080:u:pw",)"
       R"("status":"active","username":"u"})",
       ISPIP},
      {"an id in parentheses",
       Rewrite<ISPProxyListItem>,
       R"x({"ip_id":"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)"})x",
       {},
       "invalid UUID format"},
      {"a short order id: the reader's error, not the missing keys",
       Rewrite<ISPIPData>,
       R"({"order_id":"abc"})",
       {},
       "invalid UUID length: 3"},
      {"an order id that is a number", Rewrite<ISPIPData>, R"({"order_id":1})", {}, {}, "expected string"},
      {"a time as a number", Rewrite<ISPIPData>, R"({"expires_at":1717200000})", {}, {}, "not a JSON string"},
      {"a bare date", Rewrite<ISPProxyListItem>, R"({"expires_at":"2024-06-01"})", {}, {}, "parsing time"},
      {"fractions and offsets written back", Rewrite<ISPProxyListItem>,
       R"({"assignment_state":"","country":"","expires_at":"2024-06-01T00:00:00.120000+00:00","ip_id":")" UUID
       R"(","protocol":"","status":""})",
       R"({"assignment_state":"","country":"","expires_at":"2024-06-01T00:00:00.12Z","ip_id":")" UUID
       R"(","protocol":"","status":""})"},
      {"the port passes unchanged", Rewrite<ISPLaunchCredentials>, CREDS},
      {"a port that is a number", Rewrite<ISPLaunchCredentials>, R"({"port":8080})", {}, {}, "expected string"},
      {"credential keys missing in field order",
       Rewrite<ISPLaunchCredentials>,
       R"({"host":"h","port":"1","protocol":"","username":""})",
       {},
       "key 'password' is required"},
      {"list item keys missing in field order",
       Rewrite<ISPProxyListItem>,
       R"({"country":"","expires_at":"2024-06-01T00:00:00Z","ip_id":")" UUID R"("})",
       {},
       "key 'assignment_state' is required"},
  };
  // Missing keys are named in field order: the last list item lacks assignment_state, protocol and
  // status, and the first of these is reported.
  structs::testing::RunCases(cases);

  ISPLaunchCredentialsResponse r;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"data":)" CREDS "," STATUS "}", r));
  ASSERT_TRUE(r.Data);
  // Both spaces remain, so code that needs a number has to trim and parse the port itself.
  EXPECT_EQ(r.Data->Port, " 8080 ");

  // The secrets never show.
  EXPECT_EQ(Sprintf("%+v", *r.Data),
            "{Host:127.0.0.1 Password:[redacted] Port: 8080  Protocol:socks5 Username:[redacted]}");
  // Unlike the credentials, this record repeats its password inside another field, proxy_string,
  // which must not reveal it either.
  ISPIPData ip;
  ASSERT_FALSE(json::UnmarshalJSON(ISPIP, ip));
  const std::string shown = Sprintf("%v", ip);
  EXPECT_EQ(shown.find("pw"), std::string::npos) << shown;
  // Guards against an empty or wholly hidden result, which would pass the search for pw without
  // proving much.
  EXPECT_NE(shown.find("198.51.100.7"), std::string::npos) << shown;
}

// 9007199254740993 is 2^53 + 1, the first positive whole number a double cannot hold. It stands
// twice: quantity is an int64_t and keeps it, while b inside ips becomes a float and rounds to
// 9007199254740992. Key y stands before x so that sorting shows.
#define SYNC                                                                                                     \
  R"({"balance_after":"12.50","country":"DE","expires_at":"2024-06-01T00:00:00Z",)"                              \
  R"("ips":{"a":{"y":[1,"t",true,null],"x":0.5},"b":9007199254740993},"ips_amount":2,"order_id":")" UUID R"(",)" \
  R"("protocol":"http","quantity":9007199254740993,"status":"completed","workspace_id":"not-a-uuid"})"
// Differs from SYNC in two places, both inside ips: x now precedes y, and b is one lower. A
// difference elsewhere would mean that a typed field was altered.
#define SYNC_OUT                                                                                                 \
  R"({"balance_after":"12.50","country":"DE","expires_at":"2024-06-01T00:00:00Z",)"                              \
  R"("ips":{"a":{"x":0.5,"y":[1,"t",true,null]},"b":9007199254740992},"ips_amount":2,"order_id":")" UUID R"(",)" \
  R"("protocol":"http","quantity":9007199254740993,"status":"completed","workspace_id":"not-a-uuid"})"
// The balance is the text "0" and keeps its quotes; the record refuses a bare number there.
#define ASYNC R"({"balance_after":"0","order_id":")" UUID R"(","status":"pending","workspace_id":"w"})"
// The half second and the -07:00 offset must both return as .5-07:00.
#define SUMMARY                                                                     \
  R"({"country":"DE","expires_at":"2024-06-01T00:00:00.5-07:00","order_id":")" UUID \
  R"(","protocol":"socks5","quantity":3,"status":"active"})"
// An empty ips object satisfies the required key and must come back as {}, not as null.
#define DETAIL                                                                                       \
  R"({"country":"DE","expires_at":"2024-06-01T00:00:00Z","ips":{},"ips_amount":0,"order_id":")" UUID \
  R"(","protocol":"http","status":"active"})"

// Sync and async orders are not told apart by content: the caller picks the record type before
// reading, as these rows do.
TEST(IspOrderRecords, Envelopes) {
  // Errors follow the order of reading: a page without results is reported before the missing
  // status, and {"status":{}} fails inside status, on error_code. An in_stock of -1 passes, as the
  // reader checks no range.
  const Case cases[] = {
      {"info", Rewrite<GetISPInfoResponse>,
       R"({"data":{"available_countries":[{"country_code":"DE","country_name":"Germany","in_stock":-1}],)"
       R"("available_durations":[30,90],"available_quantities":[],"minimum_quantity":1},)" STATUS "}"},
      {"a sync order: nested keys sorted, numbers as floats", Rewrite<ISPOrderSyncResponse>,
       R"({"data":)" SYNC "," STATUS "}", R"({"data":)" SYNC_OUT "," STATUS "}"},
      {"an async order", Rewrite<ISPOrderAsyncResponse>, R"({"data":)" ASYNC "," STATUS "}"},
      {"a page of orders", Rewrite<GetISPOrdersResponse>,
       R"({"data":{"count":2,"is_last_page":true,"results":[)" SUMMARY ",null]}," STATUS "}",
       R"({"data":{"count":2,"is_last_page":true,"results":[)" SUMMARY
       R"(,{"country":"","expires_at":"0001-01-01T00:00:00Z","order_id":"00000000-0000-0000-0000-000000000000",)"
       R"("protocol":"","quantity":0,"status":""}]},)" STATUS "}"},
      {"an order in detail", Rewrite<GetISPOrderResponse>, R"({"data":)" DETAIL "," STATUS "}"},
      {"data null is absent", Rewrite<GetISPOrderResponse>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"no status", Rewrite<ISPOrderAsyncResponse>, R"({"data":)" ASYNC "}", {}, "key 'status' is required"},
      {"an empty status", Rewrite<GetISPInfoResponse>, R"({"status":{}})", {}, "key 'error_code' is required"},
      {"data's missing key hides the missing status",
       Rewrite<GetISPOrdersResponse>,
       R"({"data":{"count":1,"is_last_page":false}})",
       {},
       "key 'results' is required"},
  };
  structs::testing::RunCases(cases);
}

TEST(IspOrderRecords, Values) {
  // For ips, {} counts as present and null as missing, whereas [] fails on its type. A repeated
  // ips replaces the whole map, and a key repeated inside it keeps the last value: {"a":1} and
  // then {"b":1,"b":2e0} leave {"b":2}. Keys are sorted by byte at both depths, capitals first: B,
  // a, b outside and Z, z inside.
  const Case cases[] = {
      {"ips empty is present", Rewrite<ISPOrderDetailData>, DETAIL},
      {"ips null is missing",
       Rewrite<ISPOrderDetailData>,
       R"({"country":"","expires_at":"2024-06-01T00:00:00Z","ips":null,"ips_amount":0,"order_id":")" UUID
       R"(","protocol":"","status":""})",
       {},
       "key 'ips' is required"},
      {"ips missing",
       Rewrite<ISPOrderDetailData>,
       R"({"country":"","expires_at":"2024-06-01T00:00:00Z","ips_amount":0,"order_id":")" UUID
       R"(","protocol":"","status":""})",
       {},
       "key 'ips' is required"},
      {"ips as an array", Rewrite<ISPOrderDetailData>, R"({"ips":[]})", {}, {}, "expected {"},
      {"a repeated ips replaces the map; the last entry wins", Rewrite<ISPOrderDetailData>,
       R"({"country":"","expires_at":"2024-06-01T00:00:00Z","ips":{"a":1},"ips":{"b":1,"b":2e0},"ips_amount":0,)"
       R"("order_id":")" UUID R"(","protocol":"","status":""})",
       R"({"country":"","expires_at":"2024-06-01T00:00:00Z","ips":{"b":2},"ips_amount":0,"order_id":")" UUID
       R"(","protocol":"","status":""})"},
      {"map entries in key byte order", Rewrite<ISPOrderDetailData>,
       R"({"country":"","expires_at":"2024-06-01T00:00:00Z","ips":{"b":1,"B":2,"a":{"z":1,"Z":2}},"ips_amount":0,)"
       R"("order_id":")" UUID R"(","protocol":"","status":""})",
       R"({"country":"","expires_at":"2024-06-01T00:00:00Z","ips":{"B":2,"a":{"Z":2,"z":1},"b":1},"ips_amount":0,)"
       R"("order_id":")" UUID R"(","protocol":"","status":""})"},
      {"a null duration fails", Rewrite<GetISPInfoData>, R"({"available_durations":[30,null]})", {}, {}, "parse error"},
      {"a null country is an empty one", Rewrite<GetISPInfoData>,
       R"({"available_countries":[null],"available_durations":[],"available_quantities":[1],"minimum_quantity":0})",
       R"({"available_countries":[{"country_code":"","country_name":"","in_stock":0}],"available_durations":[],)"
       R"("available_quantities":[1],"minimum_quantity":0})"},
      {"a fractional quantity", Rewrite<ISPOrderSummaryData>, R"({"quantity":1.5})", {}, {}, "parse error"},
      {"balance as a number", Rewrite<ISPOrderAsyncData>, R"({"balance_after":12.5})", {}, {}, "expected string"},
      {"workspace is plain text", Rewrite<ISPOrderAsyncData>,
       R"({"balance_after":"","order_id":")" UUID R"(","status":"","workspace_id":"{x}"})"},
      {"order id abc", Rewrite<ISPOrderAsyncData>, R"({"order_id":"abc"})", {}, "invalid UUID length: 3"},
      {"order id in parentheses",
       Rewrite<ISPOrderSyncData>,
       R"x({"order_id":"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)"})x",
       {},
       "invalid UUID format"},
      {"a time as a number", Rewrite<ISPOrderSummaryData>, R"({"expires_at":1})", {}, {}, "not a JSON string"},
      {"a bare date", Rewrite<ISPOrderDetailData>, R"({"expires_at":"2024-06-01"})", {}, {}, "parsing time"},
      {"a nanosecond fraction and an offset kept", Rewrite<ISPOrderSummaryData>,
       R"({"country":"","expires_at":"2024-06-01T23:59:59.000000001+14:00","order_id":")" UUID
       R"(","protocol":"","quantity":0,"status":""})"},
      {"Status is not status",
       Rewrite<ISPOrderAsyncData>,
       R"({"balance_after":"","order_id":")" UUID R"(","Status":"x","workspace_id":""})",
       {},
       "key 'status' is required"},
      {"sync keys missing in field order",
       Rewrite<ISPOrderSyncData>,
       R"({"balance_after":"","quantity":1})",
       {},
       "key 'country' is required"},
      {"page keys missing", Rewrite<PaginatedISPOrdersData>, R"({"results":[]})", {}, "key 'count' is required"},
  };
  // Key names match by case: Status is skipped as unknown, so status is still reported missing.
  structs::testing::RunCases(cases);

  // ips keeps what it read: numbers as floats.
  ISPOrderSyncData sync;
  // Reads into the typed record, so the stored values are checked without the writer in between.
  ASSERT_FALSE(json::UnmarshalJSON(SYNC, sync));
  EXPECT_EQ(sync.Quantity, 9007199254740993);
  // Counts the top-level entries a and b; the keys nested in a do not add to it.
  ASSERT_EQ(sync.Ips.size(), 2u);
  // Stored without a uuid check, whereas OrderId refuses malformed text.
  EXPECT_EQ(sync.WorkspaceId, "not-a-uuid");
  // Kept as text, so the trailing zero remains; as a number it would be 12.5.
  EXPECT_EQ(sync.BalanceAfter, "12.50");

  // A number JSON cannot hold fails the write.
  ISPOrderDetailData bad;
  // Starts from a record that can be written, so the value added next is what makes the write
  // fail.
  ASSERT_FALSE(json::UnmarshalJSON(DETAIL, bad));
  // Adds an entry to the empty map. nlohmann::json can hold an infinite double in memory although
  // JSON has no notation for it, and its own dump would write null.
  bad.Ips["n"] = json::Any(nlohmann::json(std::numeric_limits<double>::infinity()));
  // False here means the write failed, the reverse of UnmarshalJSON, where false means no error.
  // The caller must get the failure instead of a text with null in it.
  EXPECT_FALSE(json::MarshalJSON(bad));
}

}  // namespace
}  // namespace tessaro::gen::responses_proxyNM
