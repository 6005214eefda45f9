// The import validation and application reply records: row key order, a
// row status held as sent, null rows and items kept as empty ones, the
// listings' required data, unknown keys skipped at every depth.
#include "openapi/gen/responses_PHONE/bulk.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_PHONE {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;

// A key and its value without outer braces, joined to the neighbouring raw strings by literal
// concatenation, so a case supplies the braces and the comma. The inner keys stand in the order in
// which the record writes them; a case with no separate expected text relies on that to get its
// input back.
#define STATUS R"("status":{"error_code":"","http_code":200,"message":""})"
// The tail of a validation result, placed after "rows" because these keys are written there.
// Another order here would break the cases that expect their input back. total_rows is 1 even
// where "rows" is empty, and the decoder accepts that.
#define COUNTS R"("total_rows":1,"valid_rows":0,"validation_id":"v-1")"

// Covers one row, the result that holds rows and the reply that holds the result, so a rule seen
// on the small record is seen again through its parents. A row's status is plain text: "pending"
// and "x" come back as sent.
TEST(PhoneBulkReplyRecords, Validation) {
  using Row = MobileProfilesImportRowResult;
  using Result = ValidateMobileProfilesImportResult;
  using Reply = ValidateMobileProfilesImportResponse;
  // An entry gives a name, the record to rewrite, the input and, where it differs, the expected
  // output; the slots after that hold an expected error. Missing keys are reported in table order:
  // {"invalid_rows":0,"rows":[]} lacks three keys and the message names total_rows, the first of
  // them. With {"invalid_rows":"1"} the wrong type is reported, although later keys are missing
  // too.
  const Case cases[] = {
      {"a failed row", Rewrite<Row>, R"({"error_message":"bad","profile_name":"a","row":2,"status":"error"})"},
      {"a passed row without message", Rewrite<Row>, R"({"profile_name":"a","row":1,"status":"success"})"},
      {"another status is kept", Rewrite<Row>, R"({"profile_name":"a","row":1,"status":"pending"})"},
      {"message null left out", Rewrite<Row>, R"({"error_message":null,"profile_name":"a","row":1,"status":"x"})",
       R"({"profile_name":"a","row":1,"status":"x"})"},
      {"a row key order is the table's", Rewrite<Row>, R"({"status":"e","row":3,"profile_name":"a"})",
       R"({"profile_name":"a","row":3,"status":"e"})"},
      {"a row without profile_name", Rewrite<Row>, R"({"row":1,"status":"x"})", {}, "key 'profile_name' is required"},
      {"a row without row", Rewrite<Row>, R"({"profile_name":"a","status":"x"})", {}, "key 'row' is required"},
      {"a row without status", Rewrite<Row>, R"({"profile_name":"a","row":1})", {}, "key 'status' is required"},
      {"an empty result", Rewrite<Result>, "{}", {}, "key 'invalid_rows' is required"},
      {"rows null is missing",
       Rewrite<Result>,
       R"({"invalid_rows":1,"rows":null,)" COUNTS "}",
       {},
       "key 'rows' is required"},
      {"rows empty", Rewrite<Result>, R"({"invalid_rows":0,"rows":[],)" COUNTS "}"},
      {"without total_rows", Rewrite<Result>, R"({"invalid_rows":0,"rows":[]})", {}, "key 'total_rows' is required"},
      {"without valid_rows",
       Rewrite<Result>,
       R"({"invalid_rows":0,"rows":[],"total_rows":1})",
       {},
       "key 'valid_rows' is required"},
      {"without validation_id",
       Rewrite<Result>,
       R"({"invalid_rows":0,"rows":[],"total_rows":1,"valid_rows":1})",
       {},
       "key 'validation_id' is required"},
      {"a null row is a zero row", Rewrite<Result>, R"({"invalid_rows":0,"rows":[null],)" COUNTS "}",
       R"({"invalid_rows":0,"rows":[{"profile_name":"","row":0,"status":""}],)" COUNTS "}"},
      {"a row lacking row fails the whole reply",
       Rewrite<Reply>,
       R"({"data":{"invalid_rows":0,"rows":[{"profile_name":"a","status":"x"}],)" COUNTS "}," STATUS "}",
       {},
       "key 'row' is required"},
      {"counts not compared, any 64-bit value", Rewrite<Result>,
       R"({"invalid_rows":-9223372036854775808,"rows":[],"total_rows":9223372036854775807,"valid_rows":5,)"
       R"("validation_id":""})"},
      {"a reply without result", Rewrite<Reply>, "{" STATUS "}"},
      {"data null is absent", Rewrite<Reply>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"a reply without status", Rewrite<Reply>, R"({"data":null})", {}, "key 'status' is required"},
      {"unknown keys skipped at every depth", Rewrite<Reply>,
       R"({"x":[{}],"data":{"invalid_rows":0,"y":null,"rows":[{"z":{"a":1},"profile_name":"a","row":1,)"
       R"("status":"success"}],)" COUNTS "}," STATUS "}",
       R"({"data":{"invalid_rows":0,"rows":[{"profile_name":"a","row":1,"status":"success"}],)" COUNTS "}," STATUS "}"},
      {"a count as text", Rewrite<Result>, R"({"invalid_rows":"1"})", {}, {}, "parse error"},
  };
  // The entries above are only descriptions until this call runs them.
  structs::testing::RunCases(cases);
}

// Both listings require "data", yet {} satisfies them because the keys inside are optional. A bare
// null at the top is another matter: the checks for required keys do not apply, the record keeps
// its defaults, and it is written with http_code 0 and empty texts.
TEST(PhoneBulkReplyRecords, Applications) {
  // The installable apps use app_version_info_list and the catalogue app_version_list; a key of
  // one family is unknown to the other, so AppShopItem reduces three such keys to {}. A null
  // inside a list of records keeps its place as {}, while a null for the list itself drops the
  // key. A total of 0 is still written, since a present zero is not an absent value.
  const Case cases[] = {
      {"data {} is a present empty page", Rewrite<GetApplicationsResponse>, R"({"data":{},)" STATUS "}"},
      {"status only lacks data", Rewrite<GetInstallableAppsResponse>, "{" STATUS "}", {}, "key 'data' is required"},
      {"data is tested before status", Rewrite<GetApplicationsResponse>, "{}", {}, "key 'data' is required"},
      {"data but no status", Rewrite<GetInstallableAppsResponse>, R"({"data":{}})", {}, "key 'status' is required"},
      {"null is an empty record, data written as {}", Rewrite<GetApplicationsResponse>, "null",
       R"({"data":{},"status":{"error_code":"","http_code":0,"message":""}})"},
      {"every installable key", Rewrite<InstallableAppsData>,
       R"({"items":[{"app_icon":"i","app_name":"n","app_version_info_list":[{"id":"v","install_status":1,)"
       R"("version_code":7,"version_name":"1.0"}],"id":"a","install_status":2,"package_name":"com.a"}],"page":1,)"
       R"("page_size":20,"total":1})"},
      {"every catalogue key", Rewrite<AppShopListData>,
       R"({"items":[{"app_icon":"i","app_name":"n","app_version_list":[{"id":"v","version_code":7,)"
       R"("version_name":"1.0"}],"id":"a"}],"page":1,"page_size":20,"total":1})"},
      {"null items and versions are empty ones", Rewrite<AppShopListData>,
       R"({"items":[null,{"app_version_list":[null]}]})", R"({"items":[{},{"app_version_list":[{}]}]})"},
      {"the other family's keys are skipped", Rewrite<AppShopItem>,
       R"({"app_version_info_list":[{}],"install_status":1,"package_name":"p"})", "{}"},
      {"unknown keys skipped at every depth", Rewrite<GetInstallableAppsResponse>,
       R"({"data":{"x":1,"items":[{"y":[],"app_version_info_list":[{"z":{}}]}]},"w":null,)" STATUS "}",
       R"({"data":{"items":[{"app_version_info_list":[{}]}]},)" STATUS "}"},
      {"items null is absent", Rewrite<InstallableAppsData>, R"({"items":null,"total":0})", R"({"total":0})"},
  };
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::responses_PHONE
