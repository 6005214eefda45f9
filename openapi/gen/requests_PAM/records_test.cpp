// The launcher's account request bodies: what each writes and reads.
#include "openapi/gen/requests_PAM/launcher.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::requests_PAM {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// Checks the launcher's account requests against exact JSON texts, and through them the general
// reading rules of the record layer. The first test reads and rewrites: key names match by exact
// letter case, unknown keys are skipped with their nested content, a repeated key takes its last
// value, and nothing but white space may follow the top-level value. A null counts as missing for
// a required key, yet a top-level null is accepted and leaves the record at its defaults. The
// second test writes records built in memory, including the escaping of special characters.
TEST(LauncherRequestRecords, CapturedTexts) {
  const Case cases[] = {
      {"refresh", Rewrite<RefreshToken>, R"({"email":"ana@example.com","refresh_token":"r1","workspace_id":"w1"})"},
      {"refresh without a workspace", Rewrite<RefreshToken>, R"({"refresh_token":"r1","email":"e"})",
       R"({"email":"e","refresh_token":"r1"})"},
      {"refresh needs its keys in order", Rewrite<RefreshToken>, "{}", {}, "key 'email' is required"},
      {"a null refresh token is missing",
       Rewrite<RefreshToken>,
       R"({"email":"e","refresh_token":null})",
       {},
       "key 'refresh_token' is required"},
      {"a key in another letter case does not match",
       Rewrite<RefreshToken>,
       R"({"email":"e","Refresh_Token":"r"})",
       {},
       "key 'refresh_token' is required"},
      {"top-level null leaves the record as it was", Rewrite<RefreshToken>, " null ",
       R"({"email":"","refresh_token":""})"},
      {"text after a top-level null", Rewrite<RefreshToken>, "null x", {}, {}, "after top-level value"},
      {"text after the object",
       Rewrite<RefreshToken>,
       R"({"email":"e","refresh_token":"r"} {})",
       {},
       {},
       "after top-level value"},
      {"the last of a repeated key wins", Rewrite<RefreshToken>,
       R"({"email":"a","refresh_token":"r","email":"b","skip":{"x":[1,{"y":null}]}})",
       R"({"email":"b","refresh_token":"r"})"},
      {"sign-in with a machine", Rewrite<LauncherSigninRequest>, R"({"machine_id":"m1"})"},
      {"sign-in without a machine", Rewrite<LauncherSigninRequest>, "{}"},
      {"key without an id", Rewrite<WorkspaceGetKey>, "{}"},
      {"key with an id", Rewrite<WorkspaceGetKey>, R"({"key_id":"k1"})"},
      {"features", Rewrite<IsFeatureEnabledRequest>, R"({"features":["browsers:quick","browsers:local"]})"},
      {"no features", Rewrite<IsFeatureEnabledRequest>, R"({"features":[]})"},
      {"features are text", Rewrite<IsFeatureEnabledRequest>, R"({"features":["a",1]})", {}, {}, "expected string"},
      {"a null feature name", Rewrite<IsFeatureEnabledRequest>, R"({"features":[null]})", {}, {}, "expected string"},
      {"features missing", Rewrite<IsFeatureEnabledRequest>, R"({"features":null})", {}, "key 'features' is required"},
  };
  // Needs no qualifier because the element type of the array brings in its own namespace for the
  // lookup.
  RunCases(cases);
}

TEST(LauncherRequestRecords, Writing) {
  // Writing is laxer than reading here: a list never set is written as null, and reading that same
  // text fails with "key 'features' is required". A caller with no features must set Empty() to
  // get [].
  IsFeatureEnabledRequest neverSet;
  EXPECT_EQ(Text(neverSet), R"({"features":null})");
  IsFeatureEnabledRequest empty;
  empty.Features = json::List<std::string>::Empty();
  EXPECT_EQ(Text(empty), R"({"features":[]})");

  RefreshToken r;
  r.Email = "a<b>&c\u2028";
  r.RefreshToken = "";
  EXPECT_EQ(Text(r), R"({"email":"a\u003cb\u003e\u0026c\u2028","refresh_token":""})");
  EXPECT_EQ(Text(WorkspaceGetKey{}), "{}");
  EXPECT_EQ(Text(LauncherSigninRequest{}), "{}");
}

}  // namespace
}  // namespace tessaro::gen::requests_PAM
