// The account service's reply records: captured texts read and written
// again byte for byte, and the reading rules each family shows.
#include "openapi/gen/responses_PAM/signin.h"
#include "openapi/gen/responses_PAM/workspace.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_PAM {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// Must remain a string literal: the rows paste it between raw strings with no operator, and a
// variable could not be joined that way.
#define OK_STATUS R"("status":{"error_code":"","http_code":200,"message":""})"

// The current workspace, "w2", is the second entry of the list, and the count of 2 matches the
// number of entries. The last test of the workspace replies looks up these same values by field,
// so a change here has to be carried over there.
constexpr std::string_view kWorkspacesInfo =
    R"({"data":{"created_at":"2024-01-02T03:04:05Z","current_workspace_id":"w2","idp_user_id":"idp|1",)"
    R"("is_had_2fa":true,"total_count":2,"user_id":"u1","workspaces":[)"
    R"({"mfa_enabled":false,"name":"Shop","plan_name":"Team","role":"owner","workspace_id":"w1"},)"
    R"({"mfa_enabled":true,"name":"Lab","plan_name":"Free","role":"launcher","workspace_id":"w2"}]},)" OK_STATUS "}";

// A UserWorkspacesInfo "data" around one entry and a total count.
std::string Info(std::string_view totalCount, std::string_view entry = "") {
  // The count is pasted in as raw text, not as a number, so a caller can supply forms an integer
  // could not express: "1.0", "1e3", or a quoted "1" with its quotes. With no entry given, the
  // text ends in "workspaces":[]. The optional keys "current_workspace_id" and "idp_user_id" are
  // left out, and there is no envelope around the result.
  return std::string(R"({"created_at":"2024-01-02T03:04:05Z","is_had_2fa":false,"total_count":)") +
         std::string(totalCount) + R"(,"user_id":"u","workspaces":[)" + std::string(entry) + "]}";
}

// Covers replies with the usual envelope and the token list, which has none. Since no key of the
// token list is required, a body with just a "status" reads as an empty record, and a caller
// cannot tell a refusal from a missing list by the read result.
TEST(SigninReplies, CapturedTexts) {
  // Reading stops at the first error, so a broken "data" hides a faulty "status" after it. A
  // repeated "data" is checked alone: the refresh token of the first does not excuse its absence
  // in the second. The number 1704164645 is the same instant as 2024-01-02T03:04:05Z, yet it is
  // refused because a time must be a string. Template numbers are held as doubles, so
  // 9007199254740993, which is 2^53 + 1, comes back as 9007199254740992. An "expired_at" is plain
  // text, so month 13 passes.
  const Case cases[] = {
      {"sign-in", Rewrite<SigninResponse>, R"({"data":{"refresh_token":"r1","token":"a.b.c"},)" OK_STATUS "}"},
      {"sign-in refused", Rewrite<SigninResponse>,
       R"({"status":{"error_code":"PERMISSIONS_NOT_OK","http_code":403,"message":"no"}})"},
      {"data null is absent", Rewrite<SigninResponse>, R"({"data":null,)" OK_STATUS "}", "{" OK_STATUS "}"},
      {"top-level null", Rewrite<SigninResponse>, "null", R"({"status":{"error_code":"","http_code":0,"message":""}})"},
      {"an empty token decodes", Rewrite<SigninResponse>, R"({"data":{"refresh_token":"","token":""},)" OK_STATUS "}"},
      {"no status",
       Rewrite<SigninResponse>,
       R"({"data":{"refresh_token":"r","token":"t"}})",
       {},
       "key 'status' is required"},
      {"status null", Rewrite<SigninResponse>, R"({"status":null})", {}, "key 'status' is required"},
      {"a missing refresh token is reported before a missing status",
       Rewrite<SigninResponse>,
       R"({"data":{"token":"t"}})",
       {},
       "key 'refresh_token' is required"},
      {"a status after a broken data is not read",
       Rewrite<SigninResponse>,
       R"({"data":{"token":"t"},"status":{}})",
       {},
       "key 'refresh_token' is required"},
      {"keys differ by case",
       Rewrite<Signin>,
       R"({"Token":"t","Refresh_token":"r"})",
       {},
       "key 'refresh_token' is required"},
      {"a repeated data is read again, checked alone",
       Rewrite<SigninResponse>,
       R"({"data":{"refresh_token":"r","token":"t"},"data":{"token":"u"},)" OK_STATUS "}",
       {},
       "key 'refresh_token' is required"},
      {"a status lacking its message",
       Rewrite<SigninResponse>,
       R"({"status":{"error_code":"E","http_code":401}})",
       {},
       "key 'message' is required"},
      {"extra keys inside status are skipped", Rewrite<SigninResponse>,
       R"({"status":{"error_code":"","http_code":200,"message":"","trace":{"id":[1]}}})", "{" OK_STATUS "}"},
      {"single sign-on", Rewrite<SSOResponse>, R"({"data":{"user_id":"u","verified":true},)" OK_STATUS "}"},
      {"verified is a boolean", Rewrite<SSO>, R"({"user_id":"u","verified":"true"})", {}, {}, "expected bool"},
      {"identity", Rewrite<UserIdentityResponse>, R"({"data":{"identity":"id-1"},)" OK_STATUS "}"},
      {"user by e-mail", Rewrite<UserByEmailResponse>,
       R"({"data":{"created_at":"2024-01-02T03:04:05Z","email":"a@b.c","idp_user_id":"i","user_id":"u"},)" OK_STATUS
       "}"},
      {"half a second", Rewrite<UserByEmail>, R"({"created_at":"2024-01-02T03:04:05.5Z","email":"e","user_id":"u"})"},
      {"an hour east", Rewrite<UserByEmail>, R"({"created_at":"2024-01-02T04:04:05+01:00","email":"e","user_id":"u"})"},
      {"only the first missing key",
       Rewrite<UserByEmail>,
       R"({"created_at":"2024-01-02T03:04:05Z"})",
       {},
       "key 'email' is required"},
      {"created_at as a number",
       Rewrite<UserByEmail>,
       R"({"created_at":1704164645,"email":"e","user_id":"u"})",
       {},
       "Time.UnmarshalJSON: input is not a JSON string"},
      {"a refused time counts as seen", Rewrite<UserByEmail>, R"({"created_at":"yesterday"})", {}, {}, "parsing time"},
      {"created_at null",
       Rewrite<UserByEmail>,
       R"({"created_at":null,"email":"e","user_id":"u"})",
       {},
       "key 'created_at' is required"},
      {"settings", Rewrite<UserSettingsResponse>,
       R"({"data":{"custom":[{"key":"theme","value":"dark"}],"language":"en"},)" OK_STATUS "}"},
      {"token list", Rewrite<TokenListResponse>, R"({"tokens":[{"expired_at":"soon","token":"t1"},{"token":"t2"}]})"},
      {"expired_at is any text", Rewrite<TokenListResponse>, R"({"tokens":[{"expired_at":"2024-13-99"}]})"},
      {"token list without tokens", Rewrite<TokenListResponse>, "{}"},
      {"an empty token list", Rewrite<TokenListResponse>, R"({"tokens":[]})"},
      {"null items are entries", Rewrite<TokenListResponse>, R"({"tokens":[null,{}]})", R"({"tokens":[{},{}]})"},
      {"a token list has no envelope", Rewrite<TokenListResponse>, R"({"status":{"error_code":"E"}})", "{}"},
      {"rendered e-mail, template data in key order", Rewrite<RenderEmailResponse>,
       R"({"data":{"dynamicTemplateData":{"z":[1,2.5,"x",null,true],"a":{"y":1,"b":false}},)"
       R"("from":{"email":"no-reply@example.com","name":"Team"},"templateId":"d-1","to":"a@b.c"},)" OK_STATUS "}",
       R"({"data":{"dynamicTemplateData":{"a":{"b":false,"y":1},"z":[1,2.5,"x",null,true]},)"
       R"("from":{"email":"no-reply@example.com","name":"Team"},"templateId":"d-1","to":"a@b.c"},)" OK_STATUS "}"},
      {"empty template data", Rewrite<RenderedEmail>,
       R"({"dynamicTemplateData":{},"from":{"email":"e"},"templateId":"t","to":"a"})"},
      {"a repeated template data replaces the map", Rewrite<RenderedEmail>,
       R"({"dynamicTemplateData":{"a":1},"dynamicTemplateData":{"b":2},"from":{"email":"e"},"templateId":"t","to":"a"})",
       R"({"dynamicTemplateData":{"b":2},"from":{"email":"e"},"templateId":"t","to":"a"})"},
      {"a number beyond a float's exact range", Rewrite<RenderedEmail>,
       R"({"dynamicTemplateData":{"n":9007199254740993},"from":{"email":"e"},"templateId":"t","to":"a"})",
       R"({"dynamicTemplateData":{"n":9007199254740992},"from":{"email":"e"},"templateId":"t","to":"a"})"},
      {"template data missing",
       Rewrite<RenderedEmail>,
       R"({"from":{"email":"e"},"templateId":"t","to":"a"})",
       {},
       "key 'dynamicTemplateData' is required"},
      {"from as text",
       Rewrite<RenderedEmail>,
       R"({"dynamicTemplateData":{},"from":"e","templateId":"t","to":"a"})",
       {},
       {},
       "expected {"},
      {"to as an object",
       Rewrite<RenderedEmail>,
       R"({"dynamicTemplateData":{},"from":{"email":"e"},"templateId":"t","to":{}})",
       {},
       {},
       "expected string"},
  };
  RunCases(cases);
}

// Covers the limits of integer counts, required keys inside list entries, and maps as well as
// lists that are null, empty or repeated.
TEST(WorkspaceReplies, CapturedTexts) {
  // A null "max_phone_count" has to come back as null, unlike an unset optional, which drops its
  // key. The key may also be absent: the row without a plan name omits both, and the error names
  // "plan_name" although "max_phone_count" comes earlier in key order.
  const std::string restrictions =
      R"({"allowed_browser_types":["verdin"],"cloud_profiles_count":1,"folders_count":1,"local_profiles_count":1,)"
      R"("max_phone_count":null,"plan_name":"Free","team_members_count":1})";
  // This is 2^63 - 1, the largest signed 64-bit value. The list beside it is empty and the text
  // still reads, so the count is not compared with the number of entries.
  const std::string i64max = Info("9223372036854775807");
  const std::string workspacesInfo(kWorkspacesInfo);
  const std::string restrictionsReply = R"({"data":)" + restrictions + "," OK_STATUS "}";
  // The first is 2^63, one past the limit, and must be refused instead of wrapping to a negative
  // count. "1.0" and "1e3" are valid JSON numbers with whole values, but the integer parser takes
  // neither a fraction nor an exponent. The quoted one fails earlier, on its type.
  const std::string beyond = Info("9223372036854775808"), fraction = Info("1.0"), exponent = Info("1e3"),
                    quoted = Info(R"("1")");
  // Complete but for "role", so the error can come from nothing else. The message names the key
  // alone, without telling which entry or list it was in.
  const std::string noRole = Info("1", R"({"mfa_enabled":false,"name":"n","plan_name":"p","workspace_id":"w"})");
  // The same entry with its role restored and "workspace_id" taken out. That key is last in order,
  // so this also shows that the check runs to the end of the entry.
  const std::string noWorkspace = Info("1", R"({"mfa_enabled":false,"name":"n","plan_name":"p","role":"r"})");
  // One missing key inside "data" loses the whole reply, even with a complete status. Maps are
  // written in key order and the last repeat wins: b true, a false, b false gives a false, b
  // false. Map values must be real booleans, so neither 1 nor "true" is taken. A null user becomes
  // an entry with three empty texts. For "{} x" the error is the trailing text, not the missing
  // "total_count", so the required keys are judged after the end of the input has been checked.
  const Case cases[] = {
      {"workspace information", Rewrite<UserWorkspacesInfoResponse>, workspacesInfo},
      {"the largest count", Rewrite<UserWorkspacesInfo>, i64max},
      {"a count beyond 64 bits", Rewrite<UserWorkspacesInfo>, beyond, {}, {}, "out of range"},
      {"a count with a fraction", Rewrite<UserWorkspacesInfo>, fraction, {}, {}, "parsing \"1.0\": invalid syntax"},
      {"a count with an exponent", Rewrite<UserWorkspacesInfo>, exponent, {}, {}, "parsing \"1e3\": invalid syntax"},
      {"a count in quotes", Rewrite<UserWorkspacesInfo>, quoted, {}, {}, "expected number"},
      {"created_at missing loses the reply",
       Rewrite<UserWorkspacesInfoResponse>,
       R"({"data":{"is_had_2fa":false,"total_count":0,"user_id":"u","workspaces":[]},)" OK_STATUS "}",
       {},
       "key 'created_at' is required"},
      {"an entry without its role", Rewrite<UserWorkspacesInfo>, noRole, {}, "key 'role' is required"},
      {"an entry without its workspace",
       Rewrite<UserWorkspacesInfo>,
       noWorkspace,
       {},
       "key 'workspace_id' is required"},
      {"a status without its code",
       Rewrite<UserWorkspacesInfoResponse>,
       R"({"status":{"http_code":200,"message":""}})",
       {},
       "key 'error_code' is required"},
      {"workspace key", Rewrite<WorkspaceKeyResponse>,
       R"({"data":{"key_type":"server_generated","prv":"p1","pub":"p2"},)" OK_STATUS "}"},
      {"key data null", Rewrite<WorkspaceKeyResponse>, R"({"data":null,)" OK_STATUS "}", "{" OK_STATUS "}"},
      {"key without its private half",
       Rewrite<WorkspaceKeyResponseData>,
       R"({"key_type":"k","pub":"p"})",
       {},
       "key 'prv' is required"},
      {"restrictions", Rewrite<GetRestriction>, restrictionsReply},
      {"restrictions missing a plan name",
       Rewrite<GetRestriction>,
       R"({"data":{"allowed_browser_types":[],"cloud_profiles_count":0,"folders_count":0,"local_profiles_count":0,)"
       R"("team_members_count":0},)" OK_STATUS "}",
       {},
       "key 'plan_name' is required"},
      {"features", Rewrite<IsFeatureEnabledResponse>,
       R"({"data":{"features":{"browsers:local":false,"browsers:quick":true}},)" OK_STATUS "}"},
      {"features in key order, the last repeat wins", Rewrite<FeatureEnabledData>,
       R"({"features":{"b":true,"a":false,"b":false}})", R"({"features":{"a":false,"b":false}})"},
      {"no features", Rewrite<FeatureEnabledData>, R"({"features":{}})"},
      {"features missing", Rewrite<FeatureEnabledData>, R"({"features":null})", {}, "key 'features' is required"},
      {"a feature holding 1", Rewrite<FeatureEnabledData>, R"({"features":{"a":1}})", {}, {}, "expected bool"},
      {"a feature holding text", Rewrite<FeatureEnabledData>, R"({"features":{"a":"true"}})", {}, {}, "expected bool"},
      {"allowed features", Rewrite<GetWorkspaceAllowedFeatures>,
       R"({"data":{"group":{"browsers":{"children":[{"children":[],"key":"quick"}]}},)"
       R"("plan":{"features":["browsers:quick"]}},)" OK_STATUS "}"},
      {"user's workspaces", Rewrite<UserWorkspaceArray>,
       R"({"total_count":1,"workspaces":[{"mfa_enabled":false,"name":"n","role":"owner","workspace_id":"w"}]})"},
      {"an empty workspace list", Rewrite<UserWorkspaceArray>, R"({"total_count":0,"workspaces":[]})"},
      {"workspaces missing", Rewrite<UserWorkspaceArray>, R"({"total_count":0})", {}, "key 'workspaces' is required"},
      {"folders", Rewrite<UserFolderArrayResponse>,
       R"({"data":{"folders":[{"comment":"c","created_at":"2024-01-02T03:04:05Z","folder_id":"f","folder_type":"browser",)"
       R"("name":"n","profiles_count":2}]},)" OK_STATUS "}"},
      {"folders missing", Rewrite<UserFolderArray>, "{}", {}, "key 'folders' is required"},
      {"folder users", Rewrite<FolderUserArrayResponse>,
       R"({"data":{"total_count":3,"users":[{"email":"a@b.c","role":"viewer","user_id":"u"}]},)" OK_STATUS "}"},
      {"a null user is an empty entry", Rewrite<FolderUserArray>, R"({"total_count":1,"users":[null]})",
       R"({"total_count":1,"users":[{"email":"","role":"","user_id":""}]})"},
      {"folder users with neither key", Rewrite<FolderUserArray>, "{}", {}, "key 'total_count' is required"},
      {"trailing text beats missing keys", Rewrite<FolderUserArray>, "{} x", {}, {}, "after top-level value"},
  };
  RunCases(cases);
}

// An unset container and an empty one have to stay distinct in memory and on the wire, because the
// reader takes null for a missing key and an empty list or map for a value.
TEST(WorkspaceReplies, AbsentAndEmptyStayApart) {
  // The count is written as 0 and the list as null; nothing is refused on writing, although both
  // keys are required on reading.
  EXPECT_EQ(Text(UserWorkspaceArray{}), R"({"total_count":0,"workspaces":null})");
  // The reader would refuse this very text with "key 'features' is required".
  EXPECT_EQ(Text(FeatureEnabledData{}), R"({"features":null})");
  // The nested sender keeps its required "email" as an empty text and drops the optional "name".
  EXPECT_EQ(Text(RenderedEmail{}), R"({"dynamicTemplateData":null,"from":{"email":""},"templateId":"","to":""})");

  // Reading "{}" must mark the map as set even though no entry is added; otherwise it would be
  // written back as null.
  FeatureEnabledData empty;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"features":{}})", empty));
  // Both checks are needed: the first tells the map from a never-set one, the second shows that it
  // has no entries.
  EXPECT_FALSE(empty.Features.IsNil());
  EXPECT_TRUE(empty.Features.empty());

  // The second "tokens" holds no entries, so a reader that appended to the first list, or left it
  // alone, would still show the entry "a".
  TokenListResponse tokens;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"tokens":[{"token":"a"}],"tokens":[]})", tokens));
  // The optional must be engaged before it is dereferenced in the next check.
  ASSERT_TRUE(tokens.Tokens);
  EXPECT_TRUE(tokens.Tokens->empty()) << "a repeated list is emptied first";

  // Checks the fields themselves. A rewrite alone would not notice two keys of the same type bound
  // to each other's fields, because reading and writing would swap them alike.
  UserWorkspacesInfoResponse info;
  ASSERT_FALSE(json::UnmarshalJSON(kWorkspacesInfo, info));
  // Stops here if "data" is absent, as the checks below dereference it.
  ASSERT_TRUE(info.Data);
  EXPECT_EQ(info.Data->CurrentWorkspaceId, "w2");
  // Index 1 is the "w2" entry, so entries keep the order of the text.
  EXPECT_EQ(info.Data->Workspaces[1].Role, "launcher");
  // The parse result is dereferenced without a check, which relies on the literal being a valid
  // time.
  EXPECT_EQ(info.Data->CreatedAt, *ParseRFC3339("2024-01-02T03:04:05Z"));
}

// A time is written with the offset it was given and with the shortest fraction that keeps its
// value.
TEST(SigninReplies, TimesAsWritten) {
  // One record is used throughout and just its time changes, so the empty "email" and "user_id"
  // appear in each expected text.
  UserByEmail u;
  u.CreatedAt = *ParseRFC3339("2024-01-02T03:04:05Z");
  EXPECT_EQ(Text(u), R"({"created_at":"2024-01-02T03:04:05Z","email":"","user_id":""})");
  // The fraction ".500" comes back as ".5": the value is kept, the trailing zeros are not.
  u.CreatedAt = *ParseRFC3339("2024-01-02T03:04:05.500Z");
  EXPECT_EQ(Text(u), R"({"created_at":"2024-01-02T03:04:05.5Z","email":"","user_id":""})");
  // This is the same instant as 03:04:05Z above, but it is not converted to UTC; the "+01:00" has
  // to be carried along with the time.
  u.CreatedAt = *ParseRFC3339("2024-01-02T04:04:05+01:00");
  EXPECT_EQ(Text(u), R"({"created_at":"2024-01-02T04:04:05+01:00","email":"","user_id":""})");
  // One second after 9999-12-31T23:59:59Z. RFC 3339 has room for four year digits, so this time
  // has no valid text.
  u.CreatedAt = Time::FromUnix(253402300800);  // year 10000
  // The failed write shows up as "error: " in the returned text, and the test looks for that mark
  // instead of a fixed message.
  EXPECT_NE(Text(u).find("error: "), std::string::npos) << Text(u);
}

}  // namespace
}  // namespace tessaro::gen::responses_PAM
