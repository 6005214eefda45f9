#include "openapi/gen/structs/cookies.h"

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::structs {
namespace {

using testing::Case;
using testing::Rewrite;

#define OK_STATUS R"("status":{"error_code":"","http_code":200,"message":""})"

TEST(CookieRecords, CapturedTexts) {
  const Case cases[] = {
      {"cookie reply", Rewrite<ListCookiesResponse>,
       R"({"data":{"cookies":[{"created_at":"2024-05-01T10:00:00Z","data":[{"domain":".example.com",)"
       R"("expirationDate":1767225600.5,"hostOnly":false,"name":"sid","path":"/","sameSite":null,"value":"a\u003cb"},)"
       R"(null],"id":42}]},)" OK_STATUS "}"},
      {"cookie members are written in key order", Rewrite<CookiesItem>,
       R"({"data":[{"value":"v","name":"n","nested":{"b":[1,"x"],"a":{}}}]})",
       R"({"data":[{"name":"n","nested":{"a":{},"b":[1,"x"]},"value":"v"}]})"},
      {"an empty cookie object is an empty entry", Rewrite<CookiesItem>, R"({"data":[{},null,{"a":1}]})",
       R"({"data":[null,null,{"a":1}]})"},
      {"large integers become 64-bit floats", Rewrite<CookiesItem>,
       R"({"data":[{"expiry":12345678901234567890,"small":1000000}],"id":9007199254740993})",
       R"({"data":[{"expiry":12345678901234567000,"small":1000000}],"id":9007199254740993})"},
      {"a cookie entry that is no object fails",
       Rewrite<CookiesItem>,
       R"({"data":[{"a":1},"sid=1"]})",
       {},
       {},
       "expected {"},
      {"a reply with only data fails",
       Rewrite<ListCookiesResponse>,
       R"({"data":{"cookies":[]}})",
       {},
       "key 'status' is required"},
      {"a null status fails", Rewrite<ListCookiesResponse>, R"({"status":null})", {}, "key 'status' is required"},
      {"null data is no data", Rewrite<ListCookiesResponse>, R"({"data":null,)" OK_STATUS "}", "{" OK_STATUS "}"},
      {"missing data is no data", Rewrite<ListCookiesResponse>, "{" OK_STATUS "}"},
      {"data without cookies is an empty answer", Rewrite<ListCookiesResponse>, R"({"data":{},)" OK_STATUS "}"},
      {"advanced cookies", Rewrite<AdvancedCookies>, R"({"import":false,"target_website":""})"},
      {"advanced cookies without the site",
       Rewrite<AdvancedCookies>,
       R"({"import":true})",
       {},
       "key 'target_website' is required"},
      {"advanced cookies without both", Rewrite<AdvancedCookies>, "{}", {}, "key 'import' is required"},
  };
  testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::structs
