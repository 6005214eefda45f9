// The workspace read replies: captured texts read and written again byte
// for byte, and the envelope and list rules they show.
#include "openapi/gen/responses_PAM/members.h"

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_PAM {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// A macro, not a constant, because the compiler joins adjacent string literals and can do so just
// with literal text. It holds the key and its object without outer braces, so every use adds its
// own "{" and "}".
#define OK_STATUS R"("status":{"error_code":"","http_code":200,"message":""})"

// Keys stand in the order the writer uses, which a byte-for-byte comparison needs. The fraction is
// given as ".5" because trailing zeros would not survive the rewrite.
constexpr std::string_view kMember =
    R"({"email":"ana@example.com","folders_count":2,"group_id":"g1","group_name":"Sales","is_social":false,)"
    R"("joined_at":"2024-01-02T03:04:05Z","last_active_at":"2024-02-03T04:05:06.5Z","role":"manager",)"
    R"("sso_provider":"g","user_id":"u1"})";
// The text of a member with nothing set: the required keys appear with zero values, the unset time
// becomes the first second of year 1, and the optional keys, such as "group_id" and
// "last_active_at", are left out. It is used both as input and as expected output.
constexpr std::string_view kEmptyMember =
    R"({"email":"","folders_count":0,"is_social":false,"joined_at":"0001-01-01T00:00:00Z","role":"","user_id":""})";
// Serves as input and expected output at once, so its keys must also stay in the writer's order.
constexpr std::string_view kInvitation =
    R"({"email":"bo@example.com","expires_at":"2024-01-09T03:04:05Z","group_id":"g1","group_name":"Sales",)"
    R"("invited_at":"2024-01-02T03:04:05Z","role":"user","workspace_id":"w1"})";

// Every envelope, read from an object with only a complete status.
template <class E>
Case StatusOnly(const char* name) {
  // No expected text is given, so the rewrite must give back the input itself: an absent "data"
  // must not come back as null or as an empty object.
  return {name, Rewrite<E>, "{" OK_STATUS "}"};
}

// Checks the two envelope keys against each other. Data is read and checked when its key is met,
// so an error inside it is reported before a missing status is noticed.
TEST(WorkspaceReadReplies, Envelopes) {
  // A row gives a name, the rewrite to run and the input, then, where needed, the text expected
  // back, an error such as a missing key, or a fragment of an error such as "expected [". With
  // nothing after the input, the text must come back unchanged. Data of "{}" shows the difference
  // between records: the group list and permission map accept it and write it back, while the
  // balance fails on its required key.
  const Case cases[] = {
      StatusOnly<UserWorkspaceArrayResponse>("workspaces, status only"),
      StatusOnly<WorkspaceGroupDetailResponse>("group detail, status only"),
      StatusOnly<WorkspaceGroupFoldersResponse>("group folders, status only"),
      StatusOnly<WorkspaceGroupListResponse>("group list, status only"),
      StatusOnly<WorkspaceInvitationsArrayResponse>("invitations, status only"),
      StatusOnly<WorkspacePermissionMapResponse>("permission map, status only"),
      StatusOnly<WorkspaceStatsResponse>("stats, status only"),
      StatusOnly<WorkspaceUserArrayResponse>("members, status only"),
      StatusOnly<WorkspaceUserBalanceResponse>("balance, status only"),
      {"data null is absent", Rewrite<WorkspaceStatsResponse>, R"({"data":null,)" OK_STATUS "}", "{" OK_STATUS "}"},
      {"data without status", Rewrite<WorkspaceGroupListResponse>, R"({"data":{}})", {}, "key 'status' is required"},
      {"data {} where a key is required",
       Rewrite<WorkspaceUserBalanceResponse>,
       R"({"data":{},)" OK_STATUS "}",
       {},
       "key 'profiles_balance' is required"},
      {"data {} alone: the data's error comes first",
       Rewrite<WorkspaceUserBalanceResponse>,
       R"({"data":{}})",
       {},
       "key 'profiles_balance' is required"},
      {"data {} of the group list is present and empty", Rewrite<WorkspaceGroupListResponse>,
       R"({"data":{},)" OK_STATUS "}"},
      {"data {} of the permission map is present and empty", Rewrite<WorkspacePermissionMapResponse>,
       R"({"data":{},)" OK_STATUS "}"},
      {"Status in capitals is another key",
       Rewrite<WorkspaceStatsResponse>,
       R"({"Status":{"error_code":"","http_code":200,"message":""}})",
       {},
       "key 'status' is required"},
  };
  RunCases(cases);
}

// Mixes whole envelopes with bare records; a bare record is read without any status, which keeps a
// row to the rule it shows.
TEST(WorkspaceReadReplies, CapturedTexts) {
  // The constants are string views, which are turned into strings before being joined with "+".
  // The closing literals and the status macro merge at compile time. The second member holds zero
  // values throughout, which shows that a required key has to be present but may be empty.
  const std::string members = R"({"data":{"total_count":2,"users":[)" + std::string(kMember) + "," +
                              std::string(kEmptyMember) + "]}," OK_STATUS "}";
  // The list comes before its count here, while the member reply above has the count first;
  // swapping them would break the comparison with the written text.
  const std::string invitations =
      R"({"data":{"invitations":[)" + std::string(kInvitation) + R"(],"total_count":1},)" OK_STATUS "}";
  // Expected text for an input of "[null]". The null element skips the check for required keys and
  // is then written with zero values, whereas an element given as an object without "role" is
  // refused.
  const std::string nullMember = R"({"total_count":1,"users":[)" + std::string(kEmptyMember) + "]}";
  // The list rows separate three outcomes. A null in place of a required list is a missing key, a
  // null in place of an optional list leaves it unset, and an object in place of a list is a type
  // error. Null elements depend on the element type: a null member becomes an empty record, but a
  // null folder id fails with "expected string". The "{}" in the group list comes back as "{}",
  // since none of a group summary's keys is required.
  const Case cases[] = {
      {"members", Rewrite<WorkspaceUserArrayResponse>, members},
      {"no members yet", Rewrite<WorkspaceUserArray>, R"({"total_count":0,"users":[]})"},
      {"users null is missing",
       Rewrite<WorkspaceUserArray>,
       R"({"total_count":0,"users":null})",
       {},
       "key 'users' is required"},
      {"a null member is an empty one, unchecked", Rewrite<WorkspaceUserArray>, R"({"total_count":1,"users":[null]})",
       nullMember},
      {"a member missing its role",
       Rewrite<WorkspaceUserArray>,
       R"({"total_count":1,"users":[{"email":"e","folders_count":0,"is_social":false,)"
       R"("joined_at":"2024-01-02T03:04:05Z","user_id":"u"}]})",
       {},
       "key 'role' is required"},
      {"balance", Rewrite<WorkspaceUserBalanceResponse>,
       R"({"data":{"members_balance":-1,"profiles_balance":40},)" OK_STATUS "}"},
      {"balance without members", Rewrite<WorkspaceUserBalance>, R"({"profiles_balance":0})"},
      {"invitations", Rewrite<WorkspaceInvitationsArrayResponse>, invitations},
      {"only a count: invitations come first",
       Rewrite<WorkspaceInvitationArray>,
       R"({"total_count":3})",
       {},
       "key 'invitations' is required"},
      {"no invitation key at all", Rewrite<WorkspaceInvitationArray>, "{}", {}, "key 'invitations' is required"},
      {"groups", Rewrite<WorkspaceGroupListResponse>,
       R"({"data":{"groups":[{"description":"d","id":"g1","is_template":false,"member_count":3,"name":"Sales"},{}]},)" OK_STATUS
       "}"},
      {"groups []", Rewrite<WorkspaceGroupListData>, R"({"groups":[]})"},
      {"groups null", Rewrite<WorkspaceGroupListData>, R"({"groups":null})", "{}"},
      {"groups {} is not a list", Rewrite<WorkspaceGroupListData>, R"({"groups":{}})", {}, {}, "expected ["},
      {"no groups", Rewrite<WorkspaceGroupListData>, "{}"},
      {"group detail", Rewrite<WorkspaceGroupDetailResponse>,
       R"({"data":{"id":"g1","name":"Sales","permissions":[{"enabled":true,"key":"profiles.create"},)"
       R"({"key":"proxy.limit","value":"5"}]},)" OK_STATUS "}"},
      {"group folders", Rewrite<WorkspaceGroupFoldersResponse>, R"({"data":{"folder_ids":["f1","f2"]},)" OK_STATUS "}"},
      {"no group folders", Rewrite<WorkspaceGroupFolders>, R"({"folder_ids":[]})"},
      {"a number among the folder ids",
       Rewrite<WorkspaceGroupFolders>,
       R"({"folder_ids":["f1",2]})",
       {},
       {},
       "expected string"},
      {"a null folder id", Rewrite<WorkspaceGroupFolders>, R"({"folder_ids":[null]})", {}, {}, "expected string"},
      {"folder ids missing",
       Rewrite<WorkspaceGroupFolders>,
       R"({"folder_ids":null})",
       {},
       "key 'folder_ids' is required"},
      {"permission map", Rewrite<WorkspacePermissionMapResponse>,
       R"({"data":{"entries":[{"accepts_values":true,"description":"d","id":7,"name":"proxy.limit","parent_id":1}],)"
       R"("plan_features":[{"enabled":true,"name":"browsers:quick"}]},)" OK_STATUS "}"},
      {"a permission id is an integer",
       Rewrite<WorkspacePermissionMapData>,
       R"({"entries":[{"id":"7"}]})",
       {},
       {},
       "expected number"},
      {"stats", Rewrite<WorkspaceStatsResponse>,
       R"({"data":{"active_profiles_count":2,"active_profiles_limit":5,"profiles_cloud_count":10,)"
       R"("profiles_cloud_limit":100,"profiles_local_count":1,"profiles_local_limit":50,"users_count":3,)"
       R"("users_limit":10},)" OK_STATUS "}"},
      {"stats in key order, whatever the order read", Rewrite<WorkspaceStats>,
       R"({"users_limit":6,"users_count":5,"profiles_local_limit":4,"profiles_local_count":3,)"
       R"("profiles_cloud_limit":2,"profiles_cloud_count":1,"active_profiles_limit":0})",
       R"({"active_profiles_limit":0,"profiles_cloud_count":1,"profiles_cloud_limit":2,"profiles_local_count":3,)"
       R"("profiles_local_limit":4,"users_count":5,"users_limit":6})"},
      {"stats: the first missing required count",
       Rewrite<WorkspaceStats>,
       R"({"active_profiles_count":1})",
       {},
       "key 'profiles_cloud_count' is required"},
      {"stats missing only the member limit",
       Rewrite<WorkspaceStats>,
       R"({"profiles_cloud_count":1,"profiles_cloud_limit":2,"profiles_local_count":3,"profiles_local_limit":4,)"
       R"("users_count":5})",
       {},
       "key 'users_limit' is required"},
  };
  RunCases(cases);
}

// Records built in code are written without a check for required keys, so a writer has to fill
// them itself.
TEST(WorkspaceReadReplies, WrittenFromMemory) {
  // A list that was never set is written as null, and the reader refuses that same text with "key
  // 'users' is required". A default record therefore does not survive being written and read
  // again.
  EXPECT_EQ(Text(WorkspaceUserArray{}), R"({"total_count":0,"users":null})");
  EXPECT_EQ(Text(WorkspaceInvitationArray{}), R"({"invitations":null,"total_count":0})");
  EXPECT_EQ(Text(WorkspaceGroupFolders{}), R"({"folder_ids":null})");
  // An unset optional drops the key, while an optional that holds a never-set list writes null.
  // Reading that null gives an unset optional again, so the difference is lost on the way back.
  EXPECT_EQ(Text(WorkspaceGroupListData{}), "{}");
  EXPECT_EQ(Text(WorkspaceGroupListData{.Groups = json::List<structs::WorkspaceGroupSummary>{}}), R"({"groups":null})");
  // Six required counts are written as 0, and the two optional ones are left out because they are
  // unset, not because they are zero.
  EXPECT_EQ(Text(WorkspaceStats{}), R"({"profiles_cloud_count":0,"profiles_cloud_limit":0,"profiles_local_count":0,)"
                                    R"("profiles_local_limit":0,"users_count":0,"users_limit":0})");
  // The status is a plain member and is written even when untouched, with an "http_code" of 0.
  EXPECT_EQ(Text(UserWorkspaceArrayResponse{}), R"({"status":{"error_code":"","http_code":0,"message":""}})");

  // The opposite direction: a list read from "[]" must count as set, or it would be written back
  // as null.
  WorkspaceUserArray read;
  // The call's result tests true on an error, so false means the text was read. The assertion
  // stops the test before a half-read record is examined.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"total_count":0,"users":[]})", read));
  EXPECT_FALSE(read.Users.IsNil());
  WorkspaceGroupListData groups;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"groups":[]})", groups));
  // Asserted before the "->" below, as reaching into an empty optional is undefined behaviour.
  ASSERT_TRUE(groups.Groups);
  EXPECT_FALSE(groups.Groups->IsNil());
}

}  // namespace
}  // namespace tessaro::gen::responses_PAM
