// Reading the browser core service's reply records.
#include "openapi/gen/responses_BCS/core.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_BCS {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;

// A macro and not a constant, because the compiler joins neighbouring string literals and the
// cases paste this between others. It has no braces or commas around it, so the case supplies
// them. Keep the space before STATUS at each use: directly after a closing quote it would be read
// as a literal suffix.
#define STATUS R"("status":{"error_code":"","http_code":200,"message":""})"
// The keys stand in table order, so a record read from them is written back as the same text. The
// enclosing braces are left to the user of the macro.
#define LINKS                                                                                             \
  R"("browser_version":"120.0.1","url_darwin_amd64":"da","url_darwin_arm64":"dr","url_linux_amd64":"l",)" \
  R"("url_windows_amd64":"w")"

// Status is the required half of an envelope and data the optional one. Null counts as absent for
// both, so a null status is an error while null data simply disappears from the output.
TEST(CoreReplyRecords, Envelopes) {
  // In the last row the status object is present but incomplete, so the error names its inner key
  // 'http_code' and not 'status'.
  const Case cases[] = {
      {"status only", Rewrite<GetLatestCoreResponse>, "{" STATUS "}"},
      {"data null is absent", Rewrite<GetLatestCoreResponse>, R"({"data":null,)" STATUS "}", "{" STATUS "}"},
      {"no status", Rewrite<GetLatestCoreResponse>, R"({"data":{"verdin":120}})", {}, "key 'status' is required"},
      {"status null", Rewrite<GetCoreDownloadLinkResponse>, R"({"status":null})", {}, "key 'status' is required"},
      {"status of the list",
       Rewrite<BrowserCoresListResponse>,
       R"({"data":{"core_versions":[]}})",
       {},
       "key 'status' is required"},
      {"a status key missing",
       Rewrite<BrowserCoresListResponse>,
       R"({"status":{"error_code":"","message":""}})",
       {},
       "key 'http_code' is required"},
  };
  structs::testing::RunCases(cases);
}

// Covers the one payload here that is a map and not a record: its keys are free, so there is no
// required key inside data, only rules for the values.
TEST(CoreReplyRecords, LatestCoreMap) {
  // Entries come out sorted by key, which is why tarsier moves ahead of verdin. The values must be
  // plain integers: 1e2 is refused although it equals 100, and the 64-bit row uses the smallest
  // int64_t. The offsets differ by kind of error. In {"data":{"verdin":1.5} the number starts at
  // character 18, and a value of the wrong type is reported there, but a number that does not
  // parse as an integer is reported at 17, the colon before it.
  const Case cases[] = {
      {"one entry", Rewrite<GetLatestCoreResponse>, R"({"data":{"verdin":120},)" STATUS "}"},
      {"written in key order", Rewrite<GetLatestCoreResponse>, R"({"data":{"verdin":120,"tarsier":128},)" STATUS "}",
       R"({"data":{"tarsier":128,"verdin":120},)" STATUS "}"},
      {"a repeated key keeps its last value", Rewrite<GetLatestCoreResponse>, R"({"data":{"a":1,"a":2},)" STATUS "}",
       R"({"data":{"a":2},)" STATUS "}"},
      {"64-bit values", Rewrite<GetLatestCoreResponse>, R"({"data":{"a":-9223372036854775808},)" STATUS "}"},
      {"an empty map is written as null", Rewrite<GetLatestCoreResponse>, R"({"data":{},)" STATUS "}",
       R"({"data":null,)" STATUS "}"},
      {"a fraction",
       Rewrite<GetLatestCoreResponse>,
       R"({"data":{"verdin":1.5},)" STATUS "}",
       {},
       R"(parse error: strconv.ParseInt: parsing "1.5": invalid syntax near offset 17 of '1.5')"},
      {"a quoted number",
       Rewrite<GetLatestCoreResponse>,
       R"({"data":{"verdin":"120"},)" STATUS "}",
       {},
       R"(parse error: expected number near offset 18 of '"120"')"},
      {"an exponent",
       Rewrite<GetLatestCoreResponse>,
       R"({"data":{"verdin":1e2},)" STATUS "}",
       {},
       R"(parse error: strconv.ParseInt: parsing "1e2": invalid syntax near offset 17 of '1e2')"},
      {"null value",
       Rewrite<GetLatestCoreResponse>,
       R"({"data":{"verdin":null},)" STATUS "}",
       {},
       "parse error: expected number near offset 18 of 'null'"},
      {"data not an object",
       Rewrite<GetLatestCoreResponse>,
       R"({"data":[120],)" STATUS "}",
       {},
       "parse error: expected { near offset 8 of '['"},
  };
  structs::testing::RunCases(cases);

  // {} is present: the gateway tells it from a reply without data.
  GetLatestCoreResponse r;
  // UnmarshalJSON returns an error value that tests false on success, hence ASSERT_FALSE for a
  // read that must work. The member is inspected directly because the written form of an empty map
  // is null, which would read back as no data at all.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"data":{},)" STATUS "}", r));
  // Must be an ASSERT: it ends the test when Data is unset, before the next line dereferences it.
  ASSERT_TRUE(r.Data);
  EXPECT_TRUE(r.Data->empty());
  // Reads into the same r on purpose, so the second reply meets a record that already holds data.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"data":{"verdin":121},)" STATUS "}", r));
  ASSERT_TRUE(r.Data);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*r.Data, (json::Map<int64_t>{{"verdin", 121}}));
}

// The payload is read both alone and inside its envelope, to show which of two possible errors
// comes out.
TEST(CoreReplyRecords, DownloadLinks) {
  // In the third row both url_darwin_arm64 and url_windows_amd64 are missing, and the earlier
  // table row is named. In the nested row the links and the status are missing; data is checked as
  // soon as its object has been read, before the envelope looks for its own keys, so
  // 'url_darwin_amd64' is reported.
  const Case cases[] = {
      {"every link", Rewrite<GetCoreDownloadLinkResponse>, R"({"data":{)" LINKS "}," STATUS "}"},
      {"empty links stay empty text", Rewrite<GetCoreDownloadLinkData>,
       R"({"browser_version":"1","url_darwin_amd64":"","url_darwin_arm64":"","url_linux_amd64":"l",)"
       R"("url_windows_amd64":""})"},
      {"the first missing link in key order",
       Rewrite<GetCoreDownloadLinkData>,
       R"({"browser_version":"1","url_darwin_amd64":"","url_linux_amd64":"l"})",
       {},
       "key 'url_darwin_arm64' is required"},
      {"version first", Rewrite<GetCoreDownloadLinkData>, "{}", {}, "key 'browser_version' is required"},
      {"a nested error wins over the envelope's",
       Rewrite<GetCoreDownloadLinkResponse>,
       R"({"data":{"browser_version":"1"}})",
       {},
       "key 'url_darwin_amd64' is required"},
      {"linux link null",
       Rewrite<GetCoreDownloadLinkData>,
       R"({"browser_version":"1","url_darwin_amd64":"","url_darwin_arm64":"","url_linux_amd64":null,)"
       R"("url_windows_amd64":""})",
       {},
       "key 'url_linux_amd64' is required"},
  };
  structs::testing::RunCases(cases);
}

TEST(CoreReplyRecords, CoresList) {
  // Already in the writer's form, with keys in table order and no spaces, so it must come back
  // unchanged. It includes a version without full versions and a type without versions, since an
  // empty list is valid at both levels.
  constexpr std::string_view kFull =
      R"({"data":{"core_versions":[{"browser_type":"verdin","versions":[{"full_versions":["120.0.1","120.0.2"],)"
      R"("major_version":120},{"full_versions":[],"major_version":121}]},{"browser_type":"Some Type",)"
      R"("versions":[]}]},)" STATUS "}";
  // Here a fraction is reported at the number itself: in {"full_versions":[],"major_version":1.5}
  // the 1 is character 36, unlike the map values above, where the colon is named. The last row
  // puts unknown keys at four levels, x, y, total and extra, with nested and null values among
  // them, and expects them gone while the known neighbours survive.
  const Case cases[] = {
      {"types and versions, type as plain text", Rewrite<BrowserCoresListResponse>, kFull},
      {"an empty list is valid", Rewrite<BrowserCoresListResponseData>, R"({"core_versions":[]})"},
      {"null is a missing key",
       Rewrite<BrowserCoresListResponseData>,
       R"({"core_versions":null})",
       {},
       "key 'core_versions' is required"},
      {"missing", Rewrite<BrowserCoresListResponseData>, "{}", {}, "key 'core_versions' is required"},
      {"a type without versions",
       Rewrite<BrowserCoresData>,
       R"({"browser_type":"verdin"})",
       {},
       "key 'versions' is required"},
      {"a type without its name",
       Rewrite<BrowserCoresData>,
       R"({"versions":[]})",
       {},
       "key 'browser_type' is required"},
      {"a version without full versions",
       Rewrite<BrowserCoreVersion>,
       R"({"major_version":1})",
       {},
       "key 'full_versions' is required"},
      {"a version without its number",
       Rewrite<BrowserCoreVersion>,
       R"({"full_versions":[]})",
       {},
       "key 'major_version' is required"},
      {"a fractional major version",
       Rewrite<BrowserCoreVersion>,
       R"({"full_versions":[],"major_version":1.5})",
       {},
       R"(parse error: strconv.ParseInt: parsing "1.5": invalid syntax near offset 36 of '1.5')"},
      {"a null full version",
       Rewrite<BrowserCoreVersion>,
       R"({"full_versions":[null],"major_version":1})",
       {},
       "parse error: expected string near offset 18 of 'null'"},
      {"unknown keys are dropped at any depth", Rewrite<BrowserCoresListResponse>,
       R"({"data":{"core_versions":[{"browser_type":"verdin","x":1,"versions":[{"full_versions":[],"y":{"z":[]},)"
       R"("major_version":1}]}],"total":1},"extra":null,)" STATUS "}",
       R"({"data":{"core_versions":[{"browser_type":"verdin","versions":[{"full_versions":[],"major_version":1}]}]},)" STATUS
       "}"},
  };
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::responses_BCS
