// Reading and writing the IP lookup service's reply.
#include "openapi/gen/responses_PROXY/ip.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_PROXY {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;

// A bare member without braces or a leading comma, so that a case can put it after "data" or use
// it alone. It is a macro because adjacent string literals are joined at compile time.
#define STATUS R"("status":{"error_code":"","http_code":200,"message":""})"
// A complete object with its braces, its keys in the table's order, so that the captured reply can
// be compared with its own rewritten text.
#define DATA                                                                                     \
  R"({"accuracy":20,"altitude":34.5,"country_code":"DE","ip":"198.51.100.23","latitude":52.52,)" \
  R"("longitude":13.405,"timezone":"Europe/Berlin"})"

// Each case reads a text into the named record and writes it again; a case with only an input
// expects that same text back. Near 1, floats lie about 1.2e-7 apart, so 1.00000001 becomes 1.
// 1e-50 is below the smallest float, about 1.4e-45, and becomes 0. 3.4028234e38 rounds to the
// largest float, written 3.4028235e+38, whereas 1e39 is refused. A document that is null as a
// whole leaves the defaults and raises no missing-status error.
TEST(IpLookupRecords, ReadForms) {
  const Case cases[] = {
      {"captured reply", Rewrite<IpResponse>, R"({"data":)" DATA "," STATUS "}"},
      {"32-bit values written back shortest", Rewrite<IpResponseData>,
       R"({"accuracy":0.1,"altitude":-0,"country_code":"","ip":"::1","latitude":-90,"longitude":179.99998,)"
       R"("timezone":""})"},
      {"a value read at 32-bit precision", Rewrite<IpResponseData>,
       R"({"accuracy":1.00000001,"altitude":1e-50,"country_code":"","ip":"","latitude":3.4028234e38,)"
       R"("longitude":0,"timezone":""})",
       R"({"accuracy":1,"altitude":0,"country_code":"","ip":"","latitude":3.4028235e+38,"longitude":0,)"
       R"("timezone":""})"},
      {"data without ip",
       Rewrite<IpResponse>,
       R"({"data":{"accuracy":1,"altitude":1,"country_code":"DE","latitude":1,"longitude":1,"timezone":"t"},)" STATUS
       "}",
       {},
       "key 'ip' is required"},
      {"without altitude and ip: altitude first",
       Rewrite<IpResponseData>,
       R"({"accuracy":1,"country_code":"DE","latitude":1,"longitude":1,"timezone":"t"})",
       {},
       "key 'altitude' is required"},
      {"a quoted latitude", Rewrite<IpResponseData>, R"({"latitude":"52.52"})", {}, {}, "expected number"},
      {"beyond the 32-bit range", Rewrite<IpResponseData>, R"({"longitude":1e39})", {}, {}, "out of range"},
      {"null data is absent", Rewrite<IpResponse>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"an error inside data beats the missing status",
       Rewrite<IpResponse>,
       R"({"data":{"accuracy":1}})",
       {},
       "key 'altitude' is required"},
      {"complete data without status", Rewrite<IpResponse>, R"({"data":)" DATA "}", {}, "key 'status' is required"},
      {"keys are case-sensitive", Rewrite<IpResponse>, R"({"Status":{}})", {}, "key 'status' is required"},
      {"the whole document null", Rewrite<IpResponse>, "null",
       R"({"status":{"error_code":"","http_code":0,"message":""}})"},
  };
  // The cases compare text only, so the read below also checks that values reach the right
  // members.
  structs::testing::RunCases(cases);

  IpResponse r;
  // UnmarshalJSON returns its error, so a false result means the read succeeded.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"data":)" DATA "," STATUS "}", r));
  // ASSERT ends the test here if Data is empty, which keeps the dereferences below from touching
  // an empty optional.
  ASSERT_TRUE(r.Data);
  // The f suffix matters: 52.52 as a double differs from the nearest float, and the comparison
  // would fail.
  EXPECT_EQ(r.Data->Latitude, 52.52f);
  EXPECT_EQ(r.Data->Ip, "198.51.100.23");
}

}  // namespace
}  // namespace tessaro::gen::responses_PROXY
