// The account service's workspace operations against the fake cloud:
// members, groups, invitations, the workspace's life cycle, folders,
// automation tokens, folder sharing, phone profiles, referral commissions
// and e-mail rendering. What goes on the wire, byte for byte, and which
// reply each answer gives.
#include <gtest/gtest.h>

#include "openapi/gen/pamapi/client.h"
#include "openapi/gen/structs/client_cases_test_support.h"
#include "testing/fake_cloud/account.h"

namespace tessaro::gen::pamapi {
namespace {

using structs::testing::AuthEditor;
using structs::testing::Fields;
using structs::testing::Out;
using structs::testing::ReplyScenario;
using structs::testing::SlotReplyOp;
using structs::testing::WireCase;
using testing::EnvelopeJson;
using testing::Json;
using testing::Route;

// Used as a suffix, so text placed before it by the client is accepted.
constexpr std::string_view kEmailErr = "email: failed to pass regex validation";
// The children entries nest: "quick" sits under "browsers" and has an empty children list of its
// own, so the decoder meets the recursive shape and its end.
const std::string kAllowedFeatures = EnvelopeJson(
    200, "", "",
    R"({"group":{"browsers":{"children":[{"children":[],"key":"quick"}]}},"plan":{"features":["browsers:quick"]}})");
// The adjacent raw literals are joined into one string by the compiler. Replies uses it again with
// a charset and as plain text, and checks its token_id and expires_at, so those values are tied to
// that test.
const std::string kCreated = EnvelopeJson(
    201, "", "",
    R"({"created_at":"2024-01-02T03:04:05Z","expires_at":"2025-01-02T03:04:05Z","name":"ci","token":"at_1",)"
    R"("token_id":"t1"})");
// Has active_profiles_limit but no active_profiles_count. DecodedReplies depends on that gap to
// show that an absent count stays unset; adding the key here would break it.
const std::string kStats = EnvelopeJson(
    200, "", "",
    R"({"active_profiles_limit":5,"profiles_cloud_count":1,"profiles_cloud_limit":2,"profiles_local_count":3,)"
    R"("profiles_local_limit":4,"users_count":5,"users_limit":6})");

using C = ClientWithResponses;
using Case = WireCase<C>;

// The two invitees are valid and the inviter can be replaced, so Invitations("a@") is a request
// with exactly one bad address. Setting the values raises nothing; the check runs when the request
// is built.
requests_PAM::RevokeMemberInvitation Invitations(std::string inviter = "ana@example.com") {
  requests_PAM::RevokeMemberInvitation r;
  r.InviteeEmails = {json::Email{"bo@example.com"}, json::Email{"cy@example.com"}};
  r.InviterEmail.value = std::move(inviter);
  return r;
}

// One route per operation, each answering with a complete reply at its
// status (201 for a token creation, 200 for the others).
struct WorkspaceRoutes {
  // The declaration order is the order InstallWorkspaceRoutes must follow in its designated
  // initializers. An operation inserted in one list and not at the same place in the other does
  // not compile or is left without a route.
  Route DeleteDueWorkspaces, FolderAddUser, FolderRemoveUser, FolderUsers, GetCommissionHistory,
      GetWorkspaceAllowedFeatures, MobileProfileMove, ReferralCommissionsReconciliation, RenderEmail,
      RevokeMemberInvitation, TransferMobileProfiles, UpdateWorkspace2FA, WorkspaceAddUser, WorkspaceAutomationToken,
      WorkspaceChangeUserRole, WorkspaceCreate, WorkspaceCreateAutomationToken, WorkspaceCreateFolder, WorkspaceFolders,
      WorkspaceFoldersForUser, WorkspaceGetAutomationTokenLimits, WorkspaceGroupCopy, WorkspaceGroupDelete,
      WorkspaceGroupDetail, WorkspaceGroupFolders, WorkspaceGroupFoldersUpdate, WorkspaceGroupList,
      WorkspaceGroupUpdate, WorkspaceInvitations, WorkspaceJoin, WorkspaceLeave, WorkspaceListAutomationTokens,
      WorkspaceMergeFolder, WorkspacePermissionMap, WorkspaceRemove, WorkspaceRemoveFolders, WorkspaceRemoveMemberGroup,
      WorkspaceRemoveUser, WorkspaceRevokeAutomationTokens, WorkspaceSendInvite, WorkspaceSetMemberGroup,
      WorkspaceStats, WorkspaceThirdPartyMeta, WorkspaceUpdateFolder, WorkspaceUserBalance, WorkspaceUsers;
};

// Several operations share a path and differ by method alone, such as GET and POST on
// /workspace/automation_token, or GET, PUT and DELETE on /workspace/groups/{group_id}. The method
// is therefore part of what identifies a route. Names in braces stand for the path parameters a
// call fills in.
WorkspaceRoutes InstallWorkspaceRoutes(testing::FakeCloud& cloud, std::string_view base) {
  // status is the HTTP status and defaults to 200; the token creation is the one caller that
  // passes another. The envelope inside body carries its own http_code, so the two have to be kept
  // in step by hand, as kCreated does with 201.
  auto on = [&](std::string_view method, std::string_view path, std::string body, int status = 200) {
    return cloud.On(method, std::string(base) + std::string(path)).Reply(Json(status, std::move(body)));
  };
  // Wraps a data document in a 200 envelope with empty error code and message.
  auto data = [](std::string d) { return EnvelopeJson(200, "", "", std::move(d)); };
  // Success without data, copied into the routes of operations whose reply carries none.
  const std::string qvx = EnvelopeJson(200);
  return {
      .DeleteDueWorkspaces = on("POST", "/workspace/delete_due", qvx),
      .FolderAddUser = on("POST", "/folder/user_add", qvx),
      .FolderRemoveUser = on("POST", "/folder/user_remove", qvx),
      .FolderUsers =
          on("GET", "/folder/users",
             data(R"({"total_count":1,"users":[{"email":"bo@example.com","role":"viewer","user_id":"u2"}]})")),
      .GetCommissionHistory = on("GET", "/referral/commissions/history", data(R"({"commissions":[],"total_count":0})")),
      .GetWorkspaceAllowedFeatures = on("GET", "/workspace/allowed_features", kAllowedFeatures),
      .MobileProfileMove = on("POST", "/mobile_profile/move", qvx),
      .ReferralCommissionsReconciliation = on("POST", "/referral/commissions/reconciliation", qvx),
      .RenderEmail =
          on("POST", "/email/render",
             data(R"({"dynamicTemplateData":{"n":1},"from":{"email":"no-reply@example.com"},"templateId":"d-1",)"
                  R"("to":"ana@example.com"})")),
      .RevokeMemberInvitation = on("POST", "/workspace/p/revoke_invitation", qvx),
      .TransferMobileProfiles = on("POST", "/folder/phone/transfer", qvx),
      .UpdateWorkspace2FA = on("POST", "/workspace/update_2fa", qvx),
      .WorkspaceAddUser = on("POST", "/workspace/user_add", qvx),
      .WorkspaceAutomationToken = on("GET", "/workspace/automation_token", data(R"({"token":"at_1"})")),
      .WorkspaceChangeUserRole = on("POST", "/workspace/user_change_role", qvx),
      .WorkspaceCreate = on("POST", "/workspace/create", data(R"({"id":"w2"})")),
      .WorkspaceCreateAutomationToken = on("POST", "/workspace/automation_token", kCreated, 201),
      .WorkspaceCreateFolder = on("POST", "/workspace/folder_create", data(R"({"id":"f9"})")),
      .WorkspaceFolders = on("GET", "/workspace/folders", data(R"({"folders":[]})")),
      .WorkspaceFoldersForUser = on("GET", "/workspace/folders_for_user", data(R"({"folders":[]})")),
      .WorkspaceGetAutomationTokenLimits = on("GET", "/workspace/automation_token_limits",
                                              data(R"({"active_count":1,"active_limit":3,"plan_name":"Team"})")),
      .WorkspaceGroupCopy = on("POST", "/workspace/group_copy", qvx),
      .WorkspaceGroupDelete = on("DELETE", "/workspace/groups/{group_id}", qvx),
      .WorkspaceGroupDetail =
          on("GET", "/workspace/groups/{group_id}",
             data(R"({"id":"g1","name":"Sales","permissions":[{"enabled":true,"key":"profiles.create"}]})")),
      .WorkspaceGroupFolders = on("GET", "/workspace/groups/{group_id}/folders", data(R"({"folder_ids":["f1"]})")),
      .WorkspaceGroupFoldersUpdate = on("PUT", "/workspace/groups/{group_id}/folders", qvx),
      .WorkspaceGroupList = on("GET", "/workspace/groups", data(R"({"groups":[{"id":"g1","name":"Sales"}]})")),
      .WorkspaceGroupUpdate = on("PUT", "/workspace/groups/{group_id}", qvx),
      .WorkspaceInvitations = on("GET", "/workspace/invitations", data(R"({"invitations":[],"total_count":0})")),
      .WorkspaceJoin = on("GET", "/workspace/join", qvx),
      .WorkspaceLeave = on("POST", "/workspace/leave", qvx),
      .WorkspaceListAutomationTokens = on("GET", "/workspace/automation_tokens", data(R"({"tokens":[]})")),
      .WorkspaceMergeFolder = on("POST", "/workspace/folder_merge", qvx),
      .WorkspacePermissionMap = on("GET", "/workspace/permission_map", data(R"({})")),
      .WorkspaceRemove = on("POST", "/workspace/remove", qvx),
      .WorkspaceRemoveFolders = on("POST", "/workspace/folders_remove", qvx),
      .WorkspaceRemoveMemberGroup = on("DELETE", "/workspace/members/{user_id}/group", qvx),
      .WorkspaceRemoveUser = on("POST", "/workspace/user_remove", qvx),
      .WorkspaceRevokeAutomationTokens =
          on("POST", "/workspace/automation_tokens/revoke", data(R"({"revoked_count":1,"revoked_ids":["t1"]})")),
      .WorkspaceSendInvite = on("POST", "/workspace/send_invite", qvx),
      .WorkspaceSetMemberGroup = on("PUT", "/workspace/members/{user_id}/group", qvx),
      .WorkspaceStats = on("GET", "/workspace/statistics", kStats),
      .WorkspaceThirdPartyMeta = on("POST", "/workspace/third_party_metadata", qvx),
      .WorkspaceUpdateFolder = on("POST", "/workspace/folder_update", qvx),
      .WorkspaceUserBalance =
          on("GET", "/workspace/user_balance", data(R"({"members_balance":2,"profiles_balance":40})")),
      .WorkspaceUsers = on("GET", "/workspace/users", data(R"({"total_count":0,"users":[]})")),
  };
}

// Each operation driven with values its typed form accepts.
std::vector<SlotReplyOp<C>> AllFortySix(const WorkspaceRoutes& r) {
  // The number after the route names the reply slot: 0 means JSONDefault, 200 means JSON200 and
  // 201 means JSON201. Four operations are bound to a status: token creation to 201, and token
  // limits, listing and revoking to 200. Most requests may be empty, but path parameters need real
  // text and the withdrawal needs addresses that pass the check. Tests look operations up by the
  // name given here.
  return {
      {"DeleteDueWorkspaces", r.DeleteDueWorkspaces, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.DeleteDueWorkspacesWithResponse(ctx)); }},
      {"FolderAddUser", r.FolderAddUser, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.FolderAddUserWithResponse(ctx, {})); }},
      {"FolderRemoveUser", r.FolderRemoveUser, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.FolderRemoveUserWithResponse(ctx, {})); }},
      {"FolderUsers", r.FolderUsers, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.FolderUsersWithResponse(ctx, {})); }},
      {"GetCommissionHistory", r.GetCommissionHistory, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.GetCommissionHistoryWithResponse(ctx, {})); }},
      {"GetWorkspaceAllowedFeatures", r.GetWorkspaceAllowedFeatures, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.GetWorkspaceAllowedFeaturesWithResponse(ctx)); }},
      {"MobileProfileMove", r.MobileProfileMove, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.MobileProfileMoveWithResponse(ctx, {})); }},
      {"ReferralCommissionsReconciliation", r.ReferralCommissionsReconciliation, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.ReferralCommissionsReconciliationWithResponse(ctx)); }},
      {"RenderEmail", r.RenderEmail, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.RenderEmailWithResponse(ctx, {})); }},
      {"RevokeMemberInvitation", r.RevokeMemberInvitation, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.RevokeMemberInvitationWithResponse(ctx, Invitations())); }},
      {"TransferMobileProfiles", r.TransferMobileProfiles, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.TransferMobileProfilesWithResponse(ctx, {})); }},
      {"UpdateWorkspace2FA", r.UpdateWorkspace2FA, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.UpdateWorkspace2FAWithResponse(ctx, {})); }},
      {"WorkspaceAddUser", r.WorkspaceAddUser, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceAddUserWithResponse(ctx, {})); }},
      {"WorkspaceAutomationToken", r.WorkspaceAutomationToken, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceAutomationTokenWithResponse(ctx, {})); }},
      {"WorkspaceChangeUserRole", r.WorkspaceChangeUserRole, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceChangeUserRoleWithResponse(ctx, {})); }},
      {"WorkspaceCreate", r.WorkspaceCreate, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceCreateWithResponse(ctx)); }},
      {"WorkspaceCreateAutomationToken", r.WorkspaceCreateAutomationToken, 201,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceCreateAutomationTokenWithResponse(ctx, {})); }},
      {"WorkspaceCreateFolder", r.WorkspaceCreateFolder, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceCreateFolderWithResponse(ctx, {}, {})); }},
      {"WorkspaceFolders", r.WorkspaceFolders, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceFoldersWithResponse(ctx, {})); }},
      {"WorkspaceFoldersForUser", r.WorkspaceFoldersForUser, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceFoldersForUserWithResponse(ctx, {})); }},
      {"WorkspaceGetAutomationTokenLimits", r.WorkspaceGetAutomationTokenLimits, 200,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGetAutomationTokenLimitsWithResponse(ctx)); }},
      {"WorkspaceGroupCopy", r.WorkspaceGroupCopy, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGroupCopyWithResponse(ctx, {})); }},
      {"WorkspaceGroupDelete", r.WorkspaceGroupDelete, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGroupDeleteWithResponse(ctx, "g1")); }},
      {"WorkspaceGroupDetail", r.WorkspaceGroupDetail, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGroupDetailWithResponse(ctx, "g1")); }},
      {"WorkspaceGroupFolders", r.WorkspaceGroupFolders, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGroupFoldersWithResponse(ctx, "g1")); }},
      {"WorkspaceGroupFoldersUpdate", r.WorkspaceGroupFoldersUpdate, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGroupFoldersUpdateWithResponse(ctx, "g1", {})); }},
      {"WorkspaceGroupList", r.WorkspaceGroupList, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGroupListWithResponse(ctx)); }},
      {"WorkspaceGroupUpdate", r.WorkspaceGroupUpdate, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGroupUpdateWithResponse(ctx, "g1", {})); }},
      {"WorkspaceInvitations", r.WorkspaceInvitations, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceInvitationsWithResponse(ctx, {})); }},
      {"WorkspaceJoin", r.WorkspaceJoin, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceJoinWithResponse(ctx, {})); }},
      {"WorkspaceLeave", r.WorkspaceLeave, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceLeaveWithResponse(ctx, {})); }},
      {"WorkspaceListAutomationTokens", r.WorkspaceListAutomationTokens, 200,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceListAutomationTokensWithResponse(ctx, {})); }},
      {"WorkspaceMergeFolder", r.WorkspaceMergeFolder, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceMergeFolderWithResponse(ctx, {})); }},
      {"WorkspacePermissionMap", r.WorkspacePermissionMap, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspacePermissionMapWithResponse(ctx)); }},
      {"WorkspaceRemove", r.WorkspaceRemove, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceRemoveWithResponse(ctx, {})); }},
      {"WorkspaceRemoveFolders", r.WorkspaceRemoveFolders, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceRemoveFoldersWithResponse(ctx, {})); }},
      {"WorkspaceRemoveMemberGroup", r.WorkspaceRemoveMemberGroup, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceRemoveMemberGroupWithResponse(ctx, "u1")); }},
      {"WorkspaceRemoveUser", r.WorkspaceRemoveUser, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceRemoveUserWithResponse(ctx, {})); }},
      {"WorkspaceRevokeAutomationTokens", r.WorkspaceRevokeAutomationTokens, 200,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceRevokeAutomationTokensWithResponse(ctx, {})); }},
      {"WorkspaceSendInvite", r.WorkspaceSendInvite, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceSendInviteWithResponse(ctx, {})); }},
      {"WorkspaceSetMemberGroup", r.WorkspaceSetMemberGroup, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceSetMemberGroupWithResponse(ctx, "u1", {})); }},
      {"WorkspaceStats", r.WorkspaceStats, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceStatsWithResponse(ctx)); }},
      {"WorkspaceThirdPartyMeta", r.WorkspaceThirdPartyMeta, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceThirdPartyMetaWithResponse(ctx, {})); }},
      {"WorkspaceUpdateFolder", r.WorkspaceUpdateFolder, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceUpdateFolderWithResponse(ctx, {}, {})); }},
      {"WorkspaceUserBalance", r.WorkspaceUserBalance, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceUserBalanceWithResponse(ctx)); }},
      {"WorkspaceUsers", r.WorkspaceUsers, 0,
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceUsersWithResponse(ctx, {})); }},
  };
}

// SetUp runs before each TEST_F, so every test begins with the installed answers, whatever an
// earlier one put in their place.
class PamWorkspaceTest : public structs::testing::ClientTest<C, WorkspaceRoutes> {
 protected:
  void SetUp() override { Start(InstallWorkspaceRoutes, NewClientWithResponses); }
};

// A POST without a body must still state Content-Length: 0, and has no Content-Type line. The
// field text is compared in order, with the editor's fields before the length.
const std::string kNoBodyPost = std::string(structs::testing::kEditorFields) + "Content-Length: 0\r\n";
// Shared by adding a member and changing a role. The + in the address stays as it is inside JSON,
// while the query cases expect it as %2B.
const std::string kMember = R"({"email":"bo+1@example.com","group_id":"g1","role":"manager"})";

// Every operation once, and the parameter forms that matter.
TEST_F(PamWorkspaceTest, WireForms) {
  // One request value drives two operations, which is what makes their bodies comparable byte for
  // byte.
  const requests_PAM::AddUserToWorkspace member{.Email = "bo+1@example.com", .GroupId = "g1", .Role = "manager"};
  requests_PAM::WorkspaceGroupUpdateRequest group{.Name = "Sales"};
  structs::GroupPermissionEntry create;
  create.Enabled = true;
  create.Key = "profiles.create";
  // The second entry has nothing set and is expected as {}, so unset permission fields are left
  // out while the entry keeps its place in the list.
  group.Permissions = {create, structs::GroupPermissionEntry{}};
  requests_PAM::MoveMobileProfile move{.DestFolderId = "f2"};
  // The second profile has no password, and its expected object holds profile_id alone rather than
  // an empty password.
  move.Profiles = json::List<requests_PAM::MoveProfileItem>{{.Password = "pw", .ProfileId = "p1"}, {.ProfileId = "p2"}};
  // ExpiresAt is not set, and the expected body has no key for it.
  requests_PAM::CreateAutomationTokenRequest token{.ExpirationPeriod = "30d", .Name = "ci"};
  // An explicitly empty list is written as [], while a list that was never set is written as null.
  // Two cases below pin the difference, so Empty() cannot be replaced by {}.
  const requests_PAM::RemoveFolder none{.Ids = json::List<std::string>::Empty()};
  // Payload is raw bytes and travels as base64: 01 02 03 splits into the six-bit values 0, 16, 8,
  // 3, which spell "AQID". The keys of this request are capitalised on the wire, unlike those of
  // the other bodies here.
  const requests_PAM::RenderEmailRequest render{
      .Destination = "ana@example.com", .Payload = {1, 2, 3}, .Type = "welcome"};
  // The fields are label, call, method, target and body, with an optional last one for the exact
  // header text. Calls that capture by reference use the locals above, which outlive the run.
  const Case cases[] = {
      // Members, groups and invitations.
      {"copy a group, amount 0 first",
       [](const C& c, const Ctx& ctx) {
         // Amount 0 has to appear as "amount":0. Dropping zero values would leave the service
         // without the number.
         return Out(c.WorkspaceGroupCopyWithResponse(ctx, {.Amount = 0, .Name = "n", .SourceGroupId = "g1"},
                                                     {AuthEditor()}));
       },
       "POST", "/gw/workspace/group_copy", R"({"amount":0,"name":"n","source_group_id":"g1"})"},
      {"group list",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGroupListWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/workspace/groups", ""},
      {"delete a group: one escaped segment, no body",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGroupDeleteWithResponse(ctx, "a b/c", {AuthEditor()})); },
       "DELETE", "/gw/workspace/groups/a%20b%2Fc", ""},
      {"group detail",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGroupDetailWithResponse(ctx, "g1", {AuthEditor()})); },
       "GET", "/gw/workspace/groups/g1", ""},
      {"update a group: a PUT with its body",
       [&](const C& c, const Ctx& ctx) {
         // The id goes into the path and group into the body, so the body itself has no id.
         return Out(c.WorkspaceGroupUpdateWithResponse(ctx, "g1", group, {AuthEditor()}));
       },
       "PUT", "/gw/workspace/groups/g1",
       R"({"name":"Sales","permissions":[{"enabled":true,"key":"profiles.create"},{}]})"},
      {"group folders",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceGroupFoldersWithResponse(ctx, "g 1", {AuthEditor()})); },
       "GET", "/gw/workspace/groups/g%201/folders", ""},
      {"set a group's folders",
       [](const C& c, const Ctx& ctx) {
         return Out(c.WorkspaceGroupFoldersUpdateWithResponse(ctx, "g1", {.FolderIds = {"f1", "f2"}}, {AuthEditor()}));
       },
       "PUT", "/gw/workspace/groups/g1/folders", R"({"folder_ids":["f1","f2"]})"},
      {"invitations, all three set: group_id first",
       [](const C& c, const Ctx& ctx) {
         // The query is written in name order, not in the order of the struct's fields: Limit and
         // Offset come first below, yet group_id leads on the wire.
         return Out(
             c.WorkspaceInvitationsWithResponse(ctx, {.Limit = 20, .Offset = 0, .GroupId = "g1"}, {AuthEditor()}));
       },
       "GET", "/gw/workspace/invitations?group_id=g1&limit=20&offset=0", ""},
      {"invitations, an empty group is sent",
       [](const C& c, const Ctx& ctx) {
         // An empty text still yields group_id=, and the zeros are written too, so nothing is
         // dropped for being empty.
         return Out(c.WorkspaceInvitationsWithResponse(ctx, {.Limit = 0, .Offset = 0, .GroupId = ""}, {AuthEditor()}));
       },
       "GET", "/gw/workspace/invitations?group_id=&limit=0&offset=0", ""},
      {"join with empty values: all four, in name order",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceJoinWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/workspace/join?email=&role=&token=&workspace_id=", ""},
      {"join: + and @ escaped",
       [](const C& c, const Ctx& ctx) {
         // In a query + must become %2B, because a bare + reads as a space. The space in "j t" is
         // itself sent as +, and @ becomes %40.
         return Out(c.WorkspaceJoinWithResponse(
             ctx, {.Email = "a+b@c.d", .WorkspaceId = "w1", .Role = "user", .Token = "j t"}, {AuthEditor()}));
       },
       "GET", "/gw/workspace/join?email=a%2Bb%40c.d&role=user&token=j+t&workspace_id=w1", ""},
      {"leave",
       [](const C& c, const Ctx& ctx) {
         return Out(c.WorkspaceLeaveWithResponse(ctx, {.WorkspaceId = "w1"}, {AuthEditor()}));
       },
       "POST", "/gw/workspace/leave", R"({"workspace_id":"w1"})"},
      {"take a member out of a group: no body",
       [](const C& c, const Ctx& ctx) {
         // The parameter sits in the middle of the path, so its slash has to be escaped for the
         // closing /group to stay the next segment.
         return Out(c.WorkspaceRemoveMemberGroupWithResponse(ctx, "a b/c", {AuthEditor()}));
       },
       "DELETE", "/gw/workspace/members/a%20b%2Fc/group", ""},
      {"put a member into a group",
       [](const C& c, const Ctx& ctx) {
         return Out(c.WorkspaceSetMemberGroupWithResponse(ctx, "u1", {.GroupId = "g1"}, {AuthEditor()}));
       },
       "PUT", "/gw/workspace/members/u1/group", R"({"group_id":"g1"})"},
      {"withdraw invitations",
       [](const C& c, const Ctx& ctx) {
         // The typed form checks the inviter and each invitee, so Invitations() supplies valid
         // ones; see RefusedBeforeSending for the failing ones.
         return Out(c.RevokeMemberInvitationWithResponse(ctx, Invitations(), {AuthEditor()}));
       },
       "POST", "/gw/workspace/p/revoke_invitation",
       R"({"invitee_emails":["bo@example.com","cy@example.com"],"inviter_email":"ana@example.com"})"},
      {"permission map",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspacePermissionMapWithResponse(ctx, {AuthEditor()})); },
       "GET", "/gw/workspace/permission_map", ""},
      {"invite, a plain address unchecked",
       [](const C& c, const Ctx& ctx) {
         // Email is a plain string in this request and goes out as given, in contrast to the
         // checked addresses of the withdrawal.
         return Out(c.WorkspaceSendInviteWithResponse(ctx, {.Email = "a@", .Role = "user", .WorkspaceId = "w1"},
                                                      {AuthEditor()}));
       },
       "POST", "/gw/workspace/send_invite", R"({"email":"a@","role":"user","workspace_id":"w1"})"},
      {"statistics",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceStatsWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/workspace/statistics", ""},
      {"add a member",
       [&](const C& c, const Ctx& ctx) { return Out(c.WorkspaceAddUserWithResponse(ctx, member, {AuthEditor()})); },
       "POST", "/gw/workspace/user_add", kMember},
      {"change a role: the same bytes",
       [&](const C& c, const Ctx& ctx) {
         // Takes the same request type as adding a member, so both cases compare with kMember.
         return Out(c.WorkspaceChangeUserRoleWithResponse(ctx, member, {AuthEditor()}));
       },
       "POST", "/gw/workspace/user_change_role", kMember},
      {"balance",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceUserBalanceWithResponse(ctx, {AuthEditor()})); }, "GET",
       "/gw/workspace/user_balance", ""},
      {"remove a member",
       [](const C& c, const Ctx& ctx) {
         // "bo" is no address at all and is sent unchanged, since this request does not check it.
         return Out(c.WorkspaceRemoveUserWithResponse(ctx, {.Email = "bo"}, {AuthEditor()}));
       },
       "POST", "/gw/workspace/user_remove", R"({"email":"bo"})"},
      {"members, group unset: 0 sent",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceUsersWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/workspace/users?limit=0&offset=0", ""},
      {"members, group empty: sent empty",
       [](const C& c, const Ctx& ctx) {
         // Set to empty is different from not set: group_id= appears here and is absent in the
         // case above.
         return Out(c.WorkspaceUsersWithResponse(ctx, {.Limit = 20, .Offset = 40, .GroupId = ""}, {AuthEditor()}));
       },
       "GET", "/gw/workspace/users?group_id=&limit=20&offset=40", ""},
      // Life cycle, folders and automation tokens.
      {"allowed features",
       [](const C& c, const Ctx& ctx) { return Out(c.GetWorkspaceAllowedFeaturesWithResponse(ctx, {AuthEditor()})); },
       "GET", "/gw/workspace/allowed_features", ""},
      {"automation token, nothing set",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceAutomationTokenWithResponse(ctx, {}, {AuthEditor()})); },
       "GET", "/gw/workspace/automation_token", ""},
      {"automation token, a period and strict mode as given",
       [](const C& c, const Ctx& ctx) {
         // The period goes into the query, where the space in "7 d" becomes +. Strict mode goes
         // into a header and keeps its capital T, so the client does not normalise the value.
         // Fields builds the expected header text with the extra line in its place.
         return Out(c.WorkspaceAutomationTokenWithResponse(ctx, {.ExpirationPeriod = "7 d", .XStrictMode = "True"},
                                                           {AuthEditor()}));
       },
       "GET", "/gw/workspace/automation_token?expiration_period=7+d", "", Fields("", "X-Strict-Mode: True\r\n")},
      {"create a token",
       [&](const C& c, const Ctx& ctx) {
         // The same path as the GET cases above; the method alone makes this the creation.
         return Out(c.WorkspaceCreateAutomationTokenWithResponse(ctx, token, {AuthEditor()}));
       },
       "POST", "/gw/workspace/automation_token", R"({"expiration_period":"30d","name":"ci"})"},
      {"token limits",
       [](const C& c, const Ctx& ctx) {
         return Out(c.WorkspaceGetAutomationTokenLimitsWithResponse(ctx, {AuthEditor()}));
       },
       "GET", "/gw/workspace/automation_token_limits", ""},
      {"list tokens, nothing set: no query",
       [](const C& c, const Ctx& ctx) {
         // Limit and offset are optional for this operation, so an empty request has no query and
         // no question mark. The member list, by contrast, sends both as 0.
         return Out(c.WorkspaceListAutomationTokensWithResponse(ctx, {}, {AuthEditor()}));
       },
       "GET", "/gw/workspace/automation_tokens", ""},
      {"list tokens, limit and offset",
       [](const C& c, const Ctx& ctx) {
         return Out(c.WorkspaceListAutomationTokensWithResponse(ctx, {.Limit = 10, .Offset = 20}, {AuthEditor()}));
       },
       "GET", "/gw/workspace/automation_tokens?limit=10&offset=20", ""},
      {"list tokens, state last",
       [](const C& c, const Ctx& ctx) {
         // State is declared first but written last, because the query follows the names: limit,
         // offset, state.
         return Out(c.WorkspaceListAutomationTokensWithResponse(ctx, {.State = "active", .Limit = 10, .Offset = 20},
                                                                {AuthEditor()}));
       },
       "GET", "/gw/workspace/automation_tokens?limit=10&offset=20&state=active", ""},
      {"revoke tokens",
       [](const C& c, const Ctx& ctx) {
         return Out(c.WorkspaceRevokeAutomationTokensWithResponse(ctx, {.TokenIds = {"t1"}}, {AuthEditor()}));
       },
       "POST", "/gw/workspace/automation_tokens/revoke", R"({"token_ids":["t1"]})"},
      {"create a workspace: a POST without a body",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceCreateWithResponse(ctx, {AuthEditor()})); }, "POST",
       "/gw/workspace/create", "", kNoBodyPost},
      {"delete due workspaces: a POST without a body",
       [](const C& c, const Ctx& ctx) { return Out(c.DeleteDueWorkspacesWithResponse(ctx, {AuthEditor()})); }, "POST",
       "/gw/workspace/delete_due", "", kNoBodyPost},
      {"create a folder: no default name",
       [](const C& c, const Ctx& ctx) {
         // The first braces are the parameters, which hold the strict-mode header, and the second
         // are the body. The unset name is left out rather than sent with a default.
         return Out(c.WorkspaceCreateFolderWithResponse(ctx, {}, {.FolderType = "mobile"}, {AuthEditor()}));
       },
       "POST", "/gw/workspace/folder_create", R"({"folder_type":"mobile"})"},
      {"create a folder, strict mode after Content-Type",
       [](const C& c, const Ctx& ctx) {
         // An empty request still has a body, {}, so it carries a Content-Type, and the
         // strict-mode line comes after it.
         return Out(c.WorkspaceCreateFolderWithResponse(ctx, {.XStrictMode = "true"}, {}, {AuthEditor()}));
       },
       "POST", "/gw/workspace/folder_create", "{}", Fields("{}", "X-Strict-Mode: true\r\n")},
      {"merge folders",
       [](const C& c, const Ctx& ctx) {
         return Out(c.WorkspaceMergeFolderWithResponse(ctx, {.From = "f1", .To = "f2"}, {AuthEditor()}));
       },
       "POST", "/gw/workspace/folder_merge", R"({"from":"f1","to":"f2"})"},
      {"update a folder, strict mode",
       [](const C& c, const Ctx& ctx) {
         // The body text appears twice, once as the expected body and once for Fields, which
         // builds the matching header text. Both have to be changed together.
         return Out(c.WorkspaceUpdateFolderWithResponse(ctx, {.XStrictMode = "true"}, {.FolderId = "f1", .Name = "n"},
                                                        {AuthEditor()}));
       },
       "POST", "/gw/workspace/folder_update", R"({"folder_id":"f1","name":"n"})",
       Fields(R"({"folder_id":"f1","name":"n"})", "X-Strict-Mode: true\r\n")},
      {"update a folder with the caller's body",
       [](const C& c, const Ctx& ctx) {
         // The caller's type and bytes are used as given. The header text is spelled out in full:
         // Content-Type, strict mode, the editor's fields, then a length of 3 for "raw".
         return Out(c.WorkspaceUpdateFolderWithBodyWithResponse(ctx, {.XStrictMode = "1"}, "text/plain", "raw",
                                                                {AuthEditor()}));
       },
       "POST", "/gw/workspace/folder_update", "raw",
       "Content-Type: text/plain\r\nX-Strict-Mode: 1\r\n" + std::string(structs::testing::kEditorFields) +
           "Content-Length: 3\r\n"},
      {"folders, nothing set",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceFoldersWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/workspace/folders", ""},
      {"folders of a type",
       [](const C& c, const Ctx& ctx) {
         // folder_type is optional: given, it is sent; not given, as in the case above, the query
         // is gone altogether.
         return Out(c.WorkspaceFoldersWithResponse(ctx, {.FolderType = "browser"}, {AuthEditor()}));
       },
       "GET", "/gw/workspace/folders?folder_type=browser", ""},
      {"a user's folders, an empty address sent",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceFoldersForUserWithResponse(ctx, {}, {AuthEditor()})); },
       "GET", "/gw/workspace/folders_for_user?email=", ""},
      {"a user's folders, email before folder_type",
       [](const C& c, const Ctx& ctx) {
         // The address is sent even when empty, as the case above shows, while folder_type appears
         // just when set. Together they come in name order.
         return Out(c.WorkspaceFoldersForUserWithResponse(ctx, {.Email = "a+b@c.d", .FolderType = "mobile"},
                                                          {AuthEditor()}));
       },
       "GET", "/gw/workspace/folders_for_user?email=a%2Bb%40c.d&folder_type=mobile", ""},
      {"remove folders, none",
       [&](const C& c, const Ctx& ctx) { return Out(c.WorkspaceRemoveFoldersWithResponse(ctx, none, {AuthEditor()})); },
       "POST", "/gw/workspace/folders_remove", R"({"ids":[]})"},
      {"remove folders, never set",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceRemoveFoldersWithResponse(ctx, {}, {AuthEditor()})); },
       "POST", "/gw/workspace/folders_remove", R"({"ids":null})"},
      {"remove a workspace",
       [](const C& c, const Ctx& ctx) {
         return Out(c.WorkspaceRemoveWithResponse(ctx, {.WorkspaceId = "w1"}, {AuthEditor()}));
       },
       "POST", "/gw/workspace/remove", R"({"workspace_id":"w1"})"},
      {"third-party metadata, nothing set",
       [](const C& c, const Ctx& ctx) { return Out(c.WorkspaceThirdPartyMetaWithResponse(ctx, {}, {AuthEditor()})); },
       "POST", "/gw/workspace/third_party_metadata", "{}"},
      {"two-factor off",
       [](const C& c, const Ctx& ctx) {
         // False is the whole message here. If false values were dropped, the body would be {} and
         // could not turn the feature off.
         return Out(c.UpdateWorkspace2FAWithResponse(ctx, {.Enable = false}, {AuthEditor()}));
       },
       "POST", "/gw/workspace/update_2fa", R"({"enable":false})"},
      // Folder sharing, phone profiles, referral and e-mail.
      {"render an e-mail",
       [&](const C& c, const Ctx& ctx) { return Out(c.RenderEmailWithResponse(ctx, render, {AuthEditor()})); },
       "POST", "/gw/email/render", R"({"Destination":"ana@example.com","Payload":"AQID","Type":"welcome"})"},
      {"transfer phone profiles",
       [](const C& c, const Ctx& ctx) {
         // TargetEmail is a plain string, so "a@" passes without a check.
         return Out(c.TransferMobileProfilesWithResponse(ctx, {.Ids = {"p1"}, .TargetEmail = "a@"}, {AuthEditor()}));
       },
       "POST", "/gw/folder/phone/transfer", R"({"ids":["p1"],"target_email":"a@"})"},
      {"share a folder",
       [](const C& c, const Ctx& ctx) {
         return Out(c.FolderAddUserWithResponse(ctx, {.Email = "bo@example.com", .FolderId = "f1"}, {AuthEditor()}));
       },
       "POST", "/gw/folder/user_add", R"({"email":"bo@example.com","folder_id":"f1"})"},
      {"unshare a folder",
       [](const C& c, const Ctx& ctx) {
         // Sends the same body as sharing the folder; the path alone tells the two operations
         // apart.
         return Out(c.FolderRemoveUserWithResponse(ctx, {.Email = "bo@example.com", .FolderId = "f1"}, {AuthEditor()}));
       },
       "POST", "/gw/folder/user_remove", R"({"email":"bo@example.com","folder_id":"f1"})"},
      {"folder users, the id escaped",
       [](const C& c, const Ctx& ctx) {
         // The id is a query value here, so its space becomes + and its & becomes %26. Left bare,
         // the & would cut the id to "a b" and begin another parameter.
         return Out(c.FolderUsersWithResponse(ctx, {.FolderId = "a b&c", .Limit = 10, .Offset = 5}, {AuthEditor()}));
       },
       "GET", "/gw/folder/users?folder_id=a+b%26c&limit=10&offset=5", ""},
      {"folder users, all empty: all sent",
       [](const C& c, const Ctx& ctx) { return Out(c.FolderUsersWithResponse(ctx, {}, {AuthEditor()})); }, "GET",
       "/gw/folder/users?folder_id=&limit=0&offset=0", ""},
      {"move phone profiles",
       [&](const C& c, const Ctx& ctx) { return Out(c.MobileProfileMoveWithResponse(ctx, move, {AuthEditor()})); },
       "POST", "/gw/mobile_profile/move",
       R"({"dest_folder_id":"f2","profiles":[{"password":"pw","profile_id":"p1"},{"profile_id":"p2"}]})"},
      {"commission history",
       [](const C& c, const Ctx& ctx) {
         // Offset 0 is written out rather than dropped, as with the other plain numbers.
         return Out(c.GetCommissionHistoryWithResponse(ctx, {.Limit = 10, .Offset = 0}, {AuthEditor()}));
       },
       "GET", "/gw/referral/commissions/history?limit=10&offset=0", ""},
      {"reconcile commissions: a POST without a body",
       [](const C& c, const Ctx& ctx) {
         return Out(c.ReferralCommissionsReconciliationWithResponse(ctx, {AuthEditor()}));
       },
       "POST", "/gw/referral/commissions/reconciliation", "", kNoBodyPost},
  };
  structs::testing::RunWireCases<C>(cloud, *client, cases);
}

// "." and ".." as a path parameter, and an address that is not e-mail
// text in the typed withdrawal, send nothing.
TEST_F(PamWorkspaceTest, RefusedBeforeSending) {
  // By the URL rules a "." or ".." segment is removed when a path is resolved, so
  // /workspace/groups/.. would come to mean /workspace. Escaping does not help with these two, as
  // the dot is an ordinary character, so the client refuses them.
  for (std::string id : {".", ".."}) {
    // These seven are the operations with a path parameter. The array is rebuilt for each id
    // because the lambdas refer to the loop's own variable. The folder update uses its WithBody
    // form, which shows that the refusal does not depend on a typed body.
    const std::function<Error()> calls[] = {
        [&] { return client->WorkspaceGroupDeleteWithResponse(Background(), id).error(); },
        [&] { return client->WorkspaceGroupDetailWithResponse(Background(), id).error(); },
        [&] { return client->WorkspaceGroupUpdateWithResponse(Background(), id, {}).error(); },
        [&] { return client->WorkspaceGroupFoldersWithResponse(Background(), id).error(); },
        [&] { return client->WorkspaceGroupFoldersUpdateWithBodyWithResponse(Background(), id, "", "").error(); },
        [&] { return client->WorkspaceRemoveMemberGroupWithResponse(Background(), id).error(); },
        [&] { return client->WorkspaceSetMemberGroupWithResponse(Background(), id, {}).error(); },
    };
    for (const auto& call : calls) {
      Error err = call();
      // The id is printed because the loop runs the same calls twice, and the failing operation
      // alone would not tell which segment was let through.
      ASSERT_TRUE(err) << id;
      // Compares with the error value rather than its text, so the wording may change without
      // breaking the test.
      EXPECT_TRUE(Is(err, openapi::ErrDotPathSegment)) << err.Text();
    }
  }
  // Two bad requests: one with a failing inviter and valid invitees, the other with a valid
  // inviter and "nope" added as a third invitee. The second shows that the check goes through the
  // whole list and does not stop after the inviter or the first entry.
  for (const auto& bad : {Invitations("a@"), [] {
                            auto r = Invitations();
                            r.InviteeEmails.push_back(json::Email{"nope"});
                            return r;
                          }()}) {
    auto sent = client->RevokeMemberInvitationWithResponse(Background(), bad);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().Text().ends_with(kEmailErr)) << sent.error().Text();
  }
  // The builder refuses by itself, without a client, so the check happens before any connection is
  // considered.
  auto built = NewRevokeMemberInvitationRequest("http://127.0.0.1:1/gw", Invitations("a@"));
  ASSERT_FALSE(built);
  requests_PAM::CreateAutomationTokenRequest beyond;
  // One second after 9999-12-31T23:59:59Z, which is 253402300799. RFC 3339 text has room for four
  // year digits, so this time cannot be written and the call must fail instead of sending a
  // malformed date.
  beyond.ExpiresAt = Time::FromUnix(253402300800);  // year 10000
  EXPECT_FALSE(client->WorkspaceCreateAutomationTokenWithResponse(Background(), beyond));
  // Covers every client call above: seven operations with two ids, two withdrawals and one token
  // creation, 17 in all. It has to stay at the end to count them.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

// Sends each operation through the shared slot checks. The slot number stored in AllFortySix tells
// the runner which reply field to look for, so a wrong number there shows up here.
TEST_F(PamWorkspaceTest, ReplySlots) {
  const auto ops = AllFortySix(*routes);
  structs::testing::RunSlotReplies<C>(*client, ops);
}

// Scripted answers and what each call then gives.
TEST_F(PamWorkspaceTest, Replies) {
  // Replaces the header list with a JSON type that has a charset parameter. The parameter must not
  // stop the reply from being decoded.
  auto withCharset = [](int status, std::string body) {
    testing::Answer a = Json(status, std::move(body));
    a.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    return a;
  };
  const std::string limit = EnvelopeJson(409, "LIMIT", "too many", R"({"active_count":5,"active_limit":5})");
  const std::string refused = EnvelopeJson(400, "BAD", "no");

  // Replaces the installed answer. Later blocks replace it again, so each call must come directly
  // after the Reply it is meant to see.
  routes->WorkspaceCreateAutomationToken.Reply(withCharset(201, kCreated));
  auto created = client->WorkspaceCreateAutomationTokenWithResponse(Background(), {});
  ASSERT_TRUE(created && created->JSON201 && created->JSON201->Data) << (created ? "" : created.error().Text());
  // Just the slot of the received status is filled, so a caller can tell the outcomes apart by
  // which one is set.
  EXPECT_FALSE(created->JSON409);
  EXPECT_EQ(created->JSON201->Data->TokenId, "t1");
  // Compares points in time and not text, so the record has to hold a parsed date.
  EXPECT_EQ(created->JSON201->Data->ExpiresAt, *ParseRFC3339("2025-01-02T03:04:05Z"));

  // The 409 has a slot of its own with a different data type: it carries the limit figures, not a
  // token.
  routes->WorkspaceCreateAutomationToken.Reply(Json(409, limit));
  auto full = client->WorkspaceCreateAutomationTokenWithResponse(Background(), {});
  ASSERT_TRUE(full && full->JSON409 && full->JSON409->Data);
  EXPECT_FALSE(full->JSON201);
  EXPECT_EQ(full->JSON409->Data->ActiveLimit, 5);

  routes->WorkspaceCreateAutomationToken.Reply(Json(400, refused));
  auto bad = client->WorkspaceCreateAutomationTokenWithResponse(Background(), {});
  // A 400 has no slot in this operation. The call still succeeds, both slots stay empty, and the
  // caller can read the status and the untouched body.
  ASSERT_TRUE(bad) << bad.error().Text();
  EXPECT_FALSE(bad->JSON201 || bad->JSON409);
  EXPECT_EQ(bad->StatusCode(), 400);
  EXPECT_EQ(bad->Body, refused);

  // None of these fills a slot or gives an error. The first has the right status but is not JSON;
  // the other two have statuses without a slot, so their bodies are not decoded and neither the
  // broken text nor the missing status key is noticed.
  const ReplyScenario createScenarios[] = {
      {"201 as plain text", testing::Text(201, kCreated), false, ""},
      {"400 with a body that is not JSON", Json(400, "{not json"), false, ""},
      {"500 with no status", Json(500, "{}"), false, ""},
  };
  const auto ops = AllFortySix(*routes);
  // Finds the call by its name in AllFortySix, so the scenarios use the same arguments as
  // ReplySlots. The text must match an entry there.
  auto call = [&](std::string_view name) { return structs::testing::CallOf<C>(ops, name); };
  structs::testing::RunReplyScenarios<C>(*client, "WorkspaceCreateAutomationToken",
                                         routes->WorkspaceCreateAutomationToken, call("WorkspaceCreateAutomationToken"),
                                         createScenarios);

  const std::string denied = EnvelopeJson(403, "PERMISSIONS_NOT_OK", "no");
  // The limits reply is bound to status 200, so a 403 with perfectly good JSON leaves the slot
  // empty and is not an error.
  const ReplyScenario deniedLimits[] = {{"403 JSON", Json(403, denied), false, ""}};
  structs::testing::RunReplyScenarios<C>(*client, "WorkspaceGetAutomationTokenLimits",
                                         routes->WorkspaceGetAutomationTokenLimits,
                                         call("WorkspaceGetAutomationTokenLimits"), deniedLimits);
  // The same refusal gives the opposite result here, because this operation decodes into
  // JSONDefault whatever the status, and the charset does not matter.
  const ReplyScenario deniedFeatures[] = {{"403 JSON with a charset", withCharset(403, denied), true, ""}};
  structs::testing::RunReplyScenarios<C>(*client, "GetWorkspaceAllowedFeatures", routes->GetWorkspaceAllowedFeatures,
                                         call("GetWorkspaceAllowedFeatures"), deniedFeatures);

  testing::Answer html = testing::Text(502, "<html><body>Bad gateway</body></html>");
  // The type decides: an HTML page from something in between is not decoded, so it leaves the slot
  // empty instead of causing a parse error. The caller still has the status to go by.
  html.headers = {{"Content-Type", "text/html"}};
  // A JSON reply to an operation with a default slot is decoded, so a missing status key fails the
  // call. Compare the 500 with {} above, which passes because it has no slot to decode into.
  const ReplyScenario removeScenarios[] = {
      {"200 without status", Json(200, R"({"data":""})"), false, "key 'status' is required"},
      {"an HTML error page", html, false, ""},
  };
  structs::testing::RunReplyScenarios<C>(*client, "WorkspaceRemove", routes->WorkspaceRemove, call("WorkspaceRemove"),
                                         removeScenarios);

  // This operation's data is text, so an object there fails. The offset counts from 0: {"data":
  // takes positions 0 to 7, which puts the offending brace at 8. An empty text is a valid value
  // and decodes.
  const ReplyScenario shareScenarios[] = {
      {"an object as data", Json(200, R"({"data":{"a":1},"status":{"error_code":"","http_code":200,"message":""}})"),
       false, "parse error: expected string near offset 8 of '{'"},
      {"an empty text as data", Json(200, R"({"data":"","status":{"error_code":"","http_code":200,"message":""}})"),
       true, ""},
  };
  structs::testing::RunReplyScenarios<C>(*client, "FolderAddUser", routes->FolderAddUser, call("FolderAddUser"),
                                         shareScenarios);
}

// The decoded records hold what the service sent.
TEST_F(PamWorkspaceTest, DecodedReplies) {
  // Uses the answers installed by SetUp unchanged, so the expected values below are those written
  // in InstallWorkspaceRoutes and its constants.
  auto stats = client->WorkspaceStatsWithResponse(Background());
  ASSERT_TRUE(stats && stats->JSONDefault && stats->JSONDefault->Data);
  // kStats leaves this count out. The record shows it as unset rather than 0, and the missing key
  // is not an error.
  EXPECT_FALSE(stats->JSONDefault->Data->ActiveProfilesCount);
  EXPECT_EQ(stats->JSONDefault->Data->ActiveProfilesLimit, 5);
  EXPECT_EQ(stats->JSONDefault->Data->UsersLimit, 6);

  auto detail = client->WorkspaceGroupDetailWithResponse(Background(), "g1");
  ASSERT_TRUE(detail && detail->JSONDefault && detail->JSONDefault->Data);
  // Permissions is optional in the record, so it is tested before its first entry is read.
  ASSERT_TRUE(detail->JSONDefault->Data->Permissions);
  EXPECT_EQ(detail->JSONDefault->Data->Permissions->at(0).Key, "profiles.create");

  auto users = client->FolderUsersWithResponse(Background(), {.FolderId = "f1"});
  ASSERT_TRUE(users && users->JSONDefault && users->JSONDefault->Data);
  EXPECT_EQ(users->JSONDefault->Data->Users.at(0).Role, "viewer");

  // The empty request is enough, as the fake's answer does not depend on it. The reply's keys are
  // in camel case, templateId among them, so this also checks that mapping.
  auto email = client->RenderEmailWithResponse(Background(), {});
  ASSERT_TRUE(email && email->JSONDefault && email->JSONDefault->Data);
  EXPECT_EQ(email->JSONDefault->Data->TemplateId, "d-1");

  auto created = client->WorkspaceCreateWithResponse(Background());
  ASSERT_TRUE(created && created->JSONDefault && created->JSONDefault->Data);
  EXPECT_EQ(created->JSONDefault->Data->Id, "w2");

  auto revoked = client->WorkspaceRevokeAutomationTokensWithResponse(Background(), {});
  // Revoking is bound to status 200, so the chain goes through JSON200 and not JSONDefault.
  // RevokedIds is optional and needs its own test before it is dereferenced.
  ASSERT_TRUE(revoked && revoked->JSON200 && revoked->JSON200->Data && revoked->JSON200->Data->RevokedIds);
  // Compares the whole list, so an extra or a missing id fails as well as a wrong one.
  EXPECT_EQ(*revoked->JSON200->Data->RevokedIds, (json::List<std::string>{"t1"}));

  auto balance = client->WorkspaceUserBalanceWithResponse(Background());
  ASSERT_TRUE(balance && balance->JSONDefault && balance->JSONDefault->Data);
  EXPECT_EQ(balance->JSONDefault->Data->MembersBalance, 2);
}

// Reply wrappers and records that share a name stay apart; the status-bound
// wrappers have no JSONDefault.
TEST(PamWorkspaceShapes, NamesStayApart) {
  // All checks in this test are made by the compiler: if a name came to mean the wrong type, the
  // build would stop. The wrapper holds status, body and slots, while the responses_PAM type is
  // the decoded document.
  static_assert(!std::is_same_v<WorkspaceStatsResponse, responses_PAM::WorkspaceStatsResponse>);
  static_assert(!std::is_same_v<RenderEmailResponse, responses_PAM::RenderEmailResponse>);
  // element_type is the type the slot points to. These two lines tie a slot to its record, also
  // where the record's name differs from the wrapper's.
  static_assert(std::is_same_v<decltype(WorkspaceUsersResponse::JSONDefault)::element_type,
                               responses_PAM::WorkspaceUserArrayResponse>);
  static_assert(std::is_same_v<decltype(WorkspaceCreateAutomationTokenResponse::JSON409)::element_type,
                               responses_PAM::CreateAutomationTokenLimitExceeded>);
  // Marks the test as passed explicitly, since nothing is left to check at run time.
  SUCCEED();
}

// A failed send names the address without its query: the join token stays
// out of the error text.
TEST(PamWorkspaceErrors, JoinTokenLeftOutOfErrors) {
  // Creating the client opens no connection that could fail here; the error is expected from the
  // send below, as nothing should be listening on port 1.
  auto c = NewClient("http://127.0.0.1:1/gw");
  ASSERT_TRUE(c) << c.error().Text();
  // The other parameters are filled in too, so the query is complete and the token stands among
  // ordinary values.
  auto sent = (*c)->WorkspaceJoin(Background(), {.Email = "a@b.c", .WorkspaceId = "w", .Role = "r", .Token = "s3cr3t"});
  ASSERT_FALSE(sent);
  // npos means the text was not found, so this passes when the token is absent. The next line
  // requires the path to be present, which keeps an empty error text from passing as well.
  EXPECT_EQ(sent.error().Text().find("s3cr3t"), std::string::npos) << sent.error().Text();
  EXPECT_NE(sent.error().Text().find("/gw/workspace/join"), std::string::npos) << sent.error().Text();
}

}  // namespace
}  // namespace tessaro::gen::pamapi
