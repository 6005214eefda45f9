/*
 * Checks the JSON form of the workspace records from both sides. The first test runs a table of
 * cases through RunCases, where Rewrite names the record type and a row gives the text to read
 * with the output or error expected. The others write a default record, ask BookmarksEnabled after
 * reading, and feed in a tree nested too deep. Together they fix which keys are required, the
 * order of keys on writing, and the difference between an absent, a null and an empty value.
 */
#include "openapi/gen/structs/workspace.h"

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::structs {
namespace {

using testing::Case;
using testing::Rewrite;

// Holds all 21 keys, the workspace's four first and the restriction's 17 after them, each group in
// alphabetical order, which is the order of writing. The optional switches set to false must come
// back as false, since a set optional is written whatever its value. The value of expires_at is
// beyond 32 bits, so the row also shows that the member keeps 64.
constexpr std::string_view kRestrictionsFull =
    R"({"billing_system":"stripe","features":[{"enabled":true,"name":"browsers:quick"},)"
    R"({"enabled":false,"name":"browsers:headless"}],"mfa_enabled":false,)"
    R"("workspace_id":"0f8fad5b-d9cb-469f-a165-70867728950e","active_profiles_count":3,)"
    R"("allowed_browser_types":["verdin","tarsier"],"allowed_object_size":104857600,)"
    R"("automation_available":true,"canceled":false,"cloud_profiles_count":100,"expires_at":1767225600000,)"
    R"("folders_count":10,"internal_name":"team_2024","is_bookmarks_enabled":false,)"
    R"("is_profile_password_enabled":true,"is_profile_transfer_enabled":true,"local_profiles_count":50,)"
    R"("max_phone_count":5,"plan_name":"Team","ratelimit":[{"limit_size":60,"operation":"all","window_size":"1m"}],)"
    R"("team_members_count":999})";

// Only the keys that are written for every restriction. The browser type list is empty but
// present, which satisfies the required key; a null there does not.
constexpr std::string_view kRestrictionsMinimal =
    R"({"allowed_browser_types":[],"cloud_profiles_count":0,"folders_count":0,"local_profiles_count":0,)"
    R"("max_phone_count":null,"plan_name":"","team_members_count":0})";

TEST(WorkspaceRecords, CapturedTexts) {
  // A row with three fields expects its input back unchanged. A fourth field gives a different
  // output; error rows leave it empty and put the message in the fifth. When several keys are
  // missing, the error names the first in table order: with plan_name and team_members_count both
  // absent, plan_name is reported. An error in a nested record fails the whole read, as with the
  // feature that has no name.
  const Case cases[] = {
      {"restrictions in full", Rewrite<WorkspaceRestrictions>, kRestrictionsFull},
      {"restrictions with an empty browser type list", Rewrite<WorkspaceRestrictions>, kRestrictionsMinimal},
      {"inlined keys first in the text, own keys first when written", Rewrite<WorkspaceRestrictions>,
       R"({"plan_name":"Free","allowed_browser_types":["verdin"],"cloud_profiles_count":1,"folders_count":1,)"
       R"("local_profiles_count":2,"team_members_count":0,"billing_system":"stripe"})",
       R"({"billing_system":"stripe","allowed_browser_types":["verdin"],"cloud_profiles_count":1,"folders_count":1,)"
       R"("local_profiles_count":2,"max_phone_count":null,"plan_name":"Free","team_members_count":0})"},
      {"restriction alone has the same form", Rewrite<Restriction>, kRestrictionsMinimal},
      {"max_phone_count absent is written null", Rewrite<WorkspaceRestrictions>,
       R"({"allowed_browser_types":[],"cloud_profiles_count":0,"folders_count":0,"local_profiles_count":0,)"
       R"("plan_name":"","team_members_count":0})",
       kRestrictionsMinimal},
      {"the writer's own output does not read back",
       Rewrite<WorkspaceRestrictions>,
       R"({"allowed_browser_types":null,"cloud_profiles_count":0,"folders_count":0,"local_profiles_count":0,)"
       R"("max_phone_count":null,"plan_name":"","team_members_count":0})",
       {},
       "key 'allowed_browser_types' is required"},
      {"first missing key in the restriction's order",
       Rewrite<WorkspaceRestrictions>,
       R"({"allowed_browser_types":[],"cloud_profiles_count":0,"folders_count":0,"local_profiles_count":0})",
       {},
       "key 'plan_name' is required"},
      {"a plan feature without a name fails the reply",
       Rewrite<WorkspaceRestrictions>,
       R"({"features":[{"enabled":true}],"allowed_browser_types":[],"cloud_profiles_count":0,"folders_count":0,)"
       R"("local_profiles_count":0,"plan_name":"","team_members_count":0})",
       {},
       "key 'name' is required"},
      {"a rate limit needs its window",
       Rewrite<RateLimit>,
       R"({"limit_size":60})",
       {},
       "key 'window_size' is required"},
      {"feature trees in key order", Rewrite<WorkspaceAllowedFeaturesData>,
       R"({"group":{"browsers":{"children":[{"children":[{"children":[],"key":"quick"}],"key":"start"}]},)"
       R"("profiles":{"children":[]}},"plan":{"features":["browsers:quick"]},"reason":"plan"})"},
      {"an empty feature map stays empty", Rewrite<WorkspaceAllowedFeaturesData>,
       R"({"group":{},"plan":{"features":[]}})"},
      {"a key in a root node is unknown", Rewrite<WorkspaceAllowedFeaturesData>,
       R"({"group":{"a":{"key":"x","children":[]}},"plan":{"features":[]}})",
       R"({"group":{"a":{"children":[]}},"plan":{"features":[]}})"},
      {"a node needs children",
       Rewrite<WorkspaceAllowedFeaturesData>,
       R"({"group":{"a":{"children":[{"key":"leaf","children":null}]}},"plan":{"features":[]}})",
       {},
       "key 'children' is required"},
      {"a child node needs a key",
       Rewrite<WorkspaceAllowedFeaturesData>,
       R"({"group":{"a":{"children":[{"children":[]}]}},"plan":{"features":[]}})",
       {},
       "key 'key' is required"},
      {"settings", Rewrite<Settings>, R"({"custom":[{"key":"theme","value":"dark"}],"language":"en"})"},
      {"unknown keys are dropped", Rewrite<Settings>, R"({"language":"pt","extra":{"a":[1,{"b":null}]}})",
       R"({"language":"pt"})"},
      {"a key in another letter case does not match",
       Rewrite<Settings>,
       R"({"Language":"en"})",
       {},
       "key 'language' is required"},
      {"a setting needs its value",
       Rewrite<Settings>,
       R"({"custom":[{"key":"theme"}],"language":"en"})",
       {},
       "key 'value' is required"},
  };
  testing::RunCases(cases);
}

TEST(WorkspaceRecords, UnsetRestrictionsAreWrittenWithTheSevenRequiredKeys) {
  // A default list is written as null, not as [], so this text differs from kRestrictionsMinimal
  // in that one key and would be refused on reading. Unset optionals are left out, except
  // max_phone_count.
  EXPECT_EQ(testing::Text(WorkspaceRestrictions{}),
            R"({"allowed_browser_types":null,"cloud_profiles_count":0,"folders_count":0,"local_profiles_count":0,)"
            R"("max_phone_count":null,"plan_name":"","team_members_count":0})");
}

TEST(WorkspaceRecords, BookmarksAreRefusedOnlyByAnExplicitFalse) {
  const struct {
    // Placed before the other members, so a non-empty flag brings its own comma and the empty one
    // still leaves valid JSON.
    std::string_view flag;
    bool enabled;
  } cases[] = {{"", true}, {R"("is_bookmarks_enabled":true,)", true}, {R"("is_bookmarks_enabled":false,)", false}};
  for (const auto& c : cases) {
    WorkspaceRestrictions r;
    std::string text = "{" + std::string(c.flag) +
                       R"("allowed_browser_types":[],"cloud_profiles_count":0,"folders_count":0,)"
                       R"("local_profiles_count":0,"plan_name":"","team_members_count":0})";
    // A set Error counts as true, so false means the text was read. ASSERT leaves the test here,
    // as the flag of a record that failed to read would prove nothing.
    ASSERT_FALSE(json::UnmarshalJSON(text, r)) << text;
    EXPECT_EQ(r.BookmarksEnabled(), c.enabled) << c.flag;
  }
}

TEST(WorkspaceRecords, DeepFeatureTreesFailWithoutCrashing) {
  std::string text = R"({"children":[)";
  // Each turn opens an object and a list, two levels. With the root's own pair the text nests
  // 10002 levels deep.
  for (int i = 0; i < 5000; ++i) text += R"({"key":"k","children":[)";
  for (int i = 0; i < 5000; ++i) text += "]}";
  text += "]}";
  FeatureRootNode root;
  Error err = json::UnmarshalJSON(text, root);
  ASSERT_TRUE(err);
  // The text is well formed, but the message is checked as well, since an error of another kind
  // would also satisfy the line above.
  EXPECT_NE(err.Text().find("exceeded max depth"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace tessaro::gen::structs
