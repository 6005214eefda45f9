/*
 * Feeds captured JSON texts for the workspace, group, permission, folder and commission records
 * through Rewrite, which reads a text into the record type and writes it out again. A case with a
 * single text expects that text back unchanged. A second text is the expected result where the
 * round trip alters the input, and the slots after it hold the expected error. RunCases takes the
 * whole table, so a new record or rule needs a new row rather than a new test.
 */
#include "openapi/gen/structs/members.h"

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::structs {
namespace {

using testing::Case;
using testing::Rewrite;

// Getting a text back unchanged also checks key order and empty values, so an input has to list
// its keys in the order the record writes them. The group summary keeps "description":"",
// "is_template":false and "member_count":0, while "{}" stays "{}": an optional key that is absent
// is told apart from one that is present with an empty value.
TEST(MemberRecords, CapturedTexts) {
  const Case cases[] = {
      {"workspace user", Rewrite<WorkspaceUser>,
       R"({"email":"ana@example.com","folders_count":2,"group_id":"g1","group_name":"Launchers","is_social":true,)"
       R"("joined_at":"2024-03-01T09:30:00Z","last_active_at":"2024-05-01T10:00:00.5+02:00","role":"user",)"
       R"("sso_provider":"Google","user_id":"7d444840-9dc0-11d1-b245-5ffdce74fad2"})"},
      {"a null point in time is absent", Rewrite<WorkspaceUser>,
       R"({"email":"a@b.c","folders_count":0,"is_social":false,"joined_at":"2024-03-01T09:30:00Z",)"
       R"("last_active_at":null,"role":"owner","user_id":"u"})",
       R"({"email":"a@b.c","folders_count":0,"is_social":false,"joined_at":"2024-03-01T09:30:00Z",)"
       R"("role":"owner","user_id":"u"})"},
      {"a point in time must be a string",
       Rewrite<WorkspaceUser>,
       R"({"email":"a@b.c","folders_count":0,"is_social":false,"joined_at":1709285400,"role":"owner","user_id":"u"})",
       {},
       "Time.UnmarshalJSON: input is not a JSON string"},
      {"workspace invitation", Rewrite<WorkspaceInvitation>,
       R"({"email":"new@example.com","expires_at":"2024-06-01T00:00:00Z","invited_at":"2024-05-25T08:00:00-03:00",)"
       R"("role":"manager","workspace_id":"w1"})"},
      {"an invitation needs its workspace",
       Rewrite<WorkspaceInvitation>,
       R"({"email":"x","expires_at":"2024-06-01T00:00:00Z","invited_at":"2024-05-25T08:00:00Z","role":"user"})",
       {},
       "key 'workspace_id' is required"},
      {"a group summary with nothing set", Rewrite<WorkspaceGroupSummary>, "{}"},
      {"group summary", Rewrite<WorkspaceGroupSummary>,
       R"({"description":"","id":"g1","is_template":false,"member_count":0,"name":"Launchers"})"},
      {"group detail with a null and a partial permission", Rewrite<WorkspaceGroupDetail>,
       R"({"id":"g1","permissions":[{"enabled":true,"key":"profile_start","value":"all"},null,{"key":"k"}]})",
       R"({"id":"g1","permissions":[{"enabled":true,"key":"profile_start","value":"all"},{},{"key":"k"}]})"},
      {"catalogue ids are numbers", Rewrite<PermissionCatalogueEntry>,
       R"({"accepts_values":false,"description":"Start profiles","id":12,"name":"profile_start","parent_id":3})"},
      {"a quoted catalogue id fails", Rewrite<PermissionCatalogueEntry>, R"({"id":"12"})", {}, {}, "expected number"},
      {"workspace with its plan", Rewrite<UserWorkspaceInfo>,
       R"({"mfa_enabled":true,"name":"Shop","plan_name":"Team","role":"owner","workspace_id":"w1"})"},
      {"workspace info needs its role",
       Rewrite<UserWorkspaceInfo>,
       R"({"mfa_enabled":true,"name":"Shop","plan_name":"Team","workspace_id":"w1"})",
       {},
       "key 'role' is required"},
      {"workspace", Rewrite<UserWorkspace>,
       R"({"mfa_enabled":false,"name":"Shop","role":"launcher","workspace_id":"w1"})"},
      {"listed folder with an empty comment", Rewrite<UserFolder>,
       R"({"comment":"","created_at":"2024-01-02T03:04:05Z","folder_id":"f1","folder_type":"browser",)"
       R"("name":"Default folder","profiles_count":7})"},
      {"listed folder without id and name",
       Rewrite<UserFolder>,
       R"({"created_at":"2024-01-02T03:04:05Z","folder_type":"mobile","profiles_count":0})",
       {},
       "key 'folder_id' is required"},
      {"folder alone", Rewrite<Folder>,
       R"({"created_at":"2024-01-02T03:04:05Z","folder_id":"f1","folder_type":"mobile","name":"Phones","profiles_count":1})"},
      {"folder user with any role word", Rewrite<FolderUser>, R"({"email":"a@b.c","role":"viewer","user_id":"u"})"},
      {"unknown keys are dropped", Rewrite<FolderUser>,
       R"({"avatar":{"url":"x","sizes":[1,2]},"email":"a@b.c","role":"viewer","Email":"b@c.d","user_id":"u"})",
       R"({"email":"a@b.c","role":"viewer","user_id":"u"})"},
      {"folder user keys reported in order", Rewrite<FolderUser>, R"({"user_id":"u"})", {}, "key 'email' is required"},
      {"commission without the optional keys", Rewrite<CommissionHistoryRecord>,
       R"({"commission_amount":1250,"invitee_email":"friend@example.com","state":"frozen",)"
       R"("unlock_date":"2024-07-01T00:00:00Z"})"},
      {"commission in full", Rewrite<CommissionHistoryRecord>,
       R"({"commission_amount":1250,"created_at":"2024-06-01T12:00:00Z","invitee_email":"friend@example.com",)"
       R"("source_payment_amount":12500,"state":"available","unlock_date":"2024-07-01T00:00:00Z"})"},
  };
  testing::RunCases(cases);
}

}  // namespace
}  // namespace tessaro::gen::structs
