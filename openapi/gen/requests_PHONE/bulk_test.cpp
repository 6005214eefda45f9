// The bulk, tag, favourite and install request records: required lists
// null against [], false always written, the first missing key reported.
#include "openapi/gen/requests_PHONE/bulk.h"

#include <gtest/gtest.h>

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::requests_PHONE {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// Compares exact text, so a change in key order fails here as much as a wrong value does. The
// designated initializers leave some members out on purpose: an omitted required list must come
// out as null, an omitted flag as false, and an omitted optional list must leave no key.
TEST(PhoneBulkRequestRecords, WrittenForms) {
  const struct {
    // All three are strings, so swapping two of them in a row still compiles; keep the order name,
    // got, want.
    std::string name, got, want;
  } cases[] = {
      {"export of a list never set", Text(ExportMobileProfilesRequest{}), R"({"profile_ids":null})"},
      {"export of an empty list", Text(ExportMobileProfilesRequest{.ProfileIds = json::List<std::string>::Empty()}),
       R"({"profile_ids":[]})"},
      {"confirmation", Text(ConfirmMobileProfilesImportRequest{.ValidationId = "v-1"}), R"({"validation_id":"v-1"})"},
      {"one tag", Text(ModifyProfileTags{.ProfileId = "p-1", .Tags = {"t-1"}}),
       R"({"profile_id":"p-1","tags":["t-1"]})"},
      {"tags never set", Text(ModifyProfileTags{.ProfileId = "p-1"}), R"({"profile_id":"p-1","tags":null})"},
      {"false is written", Text(SetMobileFavoritesRequest{.ProfileIds = {"p-1", "p-2"}}),
       R"({"is_favorite":false,"profile_ids":["p-1","p-2"]})"},
      {"install without groups", Text(InstallAppsRequest{.Id = "a", .VersionId = "v"}),
       R"({"id":"a","version_id":"v"})"},
      {"install with empty groups between",
       Text(InstallAppsRequest{.Id = "a", .InstallGroupIds = json::List<std::string>::Empty(), .VersionId = "v"}),
       R"({"id":"a","install_group_ids":[],"version_id":"v"})"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Reading is stricter than writing: {"profile_ids":null} is what an unset list produces above, yet
// here it counts as a missing key.
TEST(PhoneBulkRequestRecords, Reading) {
  // A row that ends after its input expects neither different output nor an error, as with
  // {"profile_ids":[]}. The unknown key x is dropped on rewriting, nested content included, so
  // that row gives its output separately. In the last row both required keys are present, which
  // leaves the object in place of a list as the cause of the failure.
  const Case cases[] = {
      {"export ids null is missing",
       Rewrite<ExportMobileProfilesRequest>,
       R"({"profile_ids":null})",
       {},
       "key 'profile_ids' is required"},
      {"export ids empty", Rewrite<ExportMobileProfilesRequest>, R"({"profile_ids":[]})"},
      {"no validation id",
       Rewrite<ConfirmMobileProfilesImportRequest>,
       R"({"x":1})",
       {},
       "key 'validation_id' is required"},
      {"tags: neither key, the first reported", Rewrite<ModifyProfileTags>, "{}", {}, "key 'profile_id' is required"},
      {"tags: the list missing", Rewrite<ModifyProfileTags>, R"({"profile_id":"p"})", {}, "key 'tags' is required"},
      {"favourite without the flag",
       Rewrite<SetMobileFavoritesRequest>,
       R"({"profile_ids":["p-1"]})",
       {},
       "key 'is_favorite' is required"},
      {"favourite without ids",
       Rewrite<SetMobileFavoritesRequest>,
       R"({"is_favorite":true})",
       {},
       "key 'profile_ids' is required"},
      {"install: unknown keys skipped", Rewrite<InstallAppsRequest>, R"({"id":"a","x":{"y":[1]},"version_id":"v"})",
       R"({"id":"a","version_id":"v"})"},
      {"install without a version", Rewrite<InstallAppsRequest>, R"({"id":"a"})", {}, "key 'version_id' is required"},
      {"install: groups of the wrong kind",
       Rewrite<InstallAppsRequest>,
       R"({"id":"a","install_group_ids":{},"version_id":"v"})",
       {},
       {},
       "parse error"},
  };
  structs::testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::requests_PHONE
