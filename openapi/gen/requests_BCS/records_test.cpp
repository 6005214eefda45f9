// The JSON forms of the browser core service's request records.
#include "openapi/gen/requests_BCS/core.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::requests_BCS {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// The complete core in written key order and without spaces, so it can serve both as input and as
// the exact text expected back.
constexpr std::string_view kCore =
    R"({"browser_type":"verdin","major_version":120,"minor_version":"3","os_type":"linux_amd64"})";

// Compares exact text, so a change in key order or an added default fails here even when the JSON
// means the same.
TEST(CoreRequestRecords, WrittenForms) {
  UpdateCoreStatusRequest status;
  status.Status = "s";
  status.BrowserCoreMain = {.BrowserType = "verdin", .MajorVersion = 120, .MinorVersion = "3", .OsType = "linux_amd64"};
  AddCoreRequest add;
  add.BrowserCoreMain = status.BrowserCoreMain;
  // Set but empty, the counterpart of a request with no type: the first must write the key, the
  // second must write {}.
  BrowserCoresListRequest emptyType;
  emptyType.BrowserType = "";

  struct {
    std::string name, got, want;
  } cases[] = {
      {"status before the core's keys", Text(status),
       R"({"status":"s","browser_type":"verdin","major_version":120,"minor_version":"3","os_type":"linux_amd64"})"},
      {"add: the core's keys only", Text(add), std::string(kCore)},
      {"remove: no default filled in", Text(RemoveCoreRequest{}),
       R"({"browser_type":"","major_version":0,"minor_version":"","os_type":""})"},
      {"list without a type asks for every type", Text(BrowserCoresListRequest{}), "{}"},
      {"list with an empty type keeps it", Text(emptyType), R"({"browser_type":""})"},
  };
  // EXPECT_EQ does not stop the test, so one run reports each failing form, labelled with its case
  // name.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Reads text into a record and writes it back, or expects an exact error. Where several keys are
// missing, the first in checking order is the one reported: {} lacks all five keys and names
// 'status'.
TEST(CoreRequestRecords, ReadForms) {
  // Error offsets count from 0 and point at the offending value. With "verdin" as browser type,
  // the value of major_version starts at 41; a one-digit 1 there puts the value of minor_version
  // at 59. Changing the sample text moves both. The list filter case also shows that an unknown
  // key, even with nested content, is skipped and not written back.
  const Case cases[] = {
      {"add round trip", Rewrite<AddCoreRequest>, kCore},
      {"remove round trip", Rewrite<RemoveCoreRequest>, kCore},
      {"status read in any order, written first", Rewrite<UpdateCoreStatusRequest>,
       R"({"os_type":"linux_amd64","minor_version":"3","status":"s","major_version":120,"browser_type":"verdin"})",
       R"({"status":"s","browser_type":"verdin","major_version":120,"minor_version":"3","os_type":"linux_amd64"})"},
      {"status checked first", Rewrite<UpdateCoreStatusRequest>, "{}", {}, "key 'status' is required"},
      {"then the core's keys in order",
       Rewrite<UpdateCoreStatusRequest>,
       R"({"status":"s","major_version":1})",
       {},
       "key 'browser_type' is required"},
      {"minor version before os type",
       Rewrite<UpdateCoreStatusRequest>,
       R"({"status":"s","browser_type":"verdin","major_version":1})",
       {},
       "key 'minor_version' is required"},
      {"os type last",
       Rewrite<AddCoreRequest>,
       R"({"browser_type":"verdin","major_version":1,"minor_version":"2"})",
       {},
       "key 'os_type' is required"},
      {"null is a missing key",
       Rewrite<RemoveCoreRequest>,
       R"({"browser_type":"verdin","major_version":null,"minor_version":"2","os_type":"x"})",
       {},
       "key 'major_version' is required"},
      {"minor version is text",
       Rewrite<AddCoreRequest>,
       R"({"browser_type":"verdin","major_version":1,"minor_version":2,"os_type":"x"})",
       {},
       "parse error: expected string near offset 59 of '2'"},
      {"major version is an integer",
       Rewrite<AddCoreRequest>,
       R"({"browser_type":"verdin","major_version":"1","minor_version":"2","os_type":"x"})",
       {},
       R"(parse error: expected number near offset 41 of '"1"')"},
      {"list filter", Rewrite<BrowserCoresListRequest>, R"({"browser_type":"tarsier","extra":{"a":[1]}})",
       R"({"browser_type":"tarsier"})"},
      {"list filter null stays absent", Rewrite<BrowserCoresListRequest>, R"({"browser_type":null})", "{}"},
  };
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::requests_BCS
