// The workspace request bodies: what each writes and reads, lists that are
// never set against empty ones, the three states of "profiles", the two
// e-mail text keys and the capitalised e-mail rendering keys.
#include "openapi/gen/requests_PAM/workspace.h"

#include "common/format.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::requests_PAM {
namespace {

using structs::testing::Case;
using structs::testing::kPrintable;
using structs::testing::Rewrite;
using structs::testing::Text;

// Reading reports this text as it stands. On a failed write, Text puts "error: " in front, which
// the writing test adds before it compares.
constexpr std::string_view kEmailErr = "email: failed to pass regex validation";

// Profile passwords cannot be printed with the Go-style formatter.
static_assert(!kPrintable<MoveProfileItem> && !kPrintable<MoveMobileProfile>);

// Each row reads a JSON text into a record and writes it back, so a pass shows that the key names,
// the required keys and the output order all agree.
TEST(WorkspaceRequestRecords, CapturedTexts) {
  // After the name, the record and the input come the expected output, the exact error and a
  // looser error text. With the input alone the same text must come back, as for {"ids":[]}.
  // "Payload":"" needs its own output because an empty payload is dropped, and so does
  // "profiles":null, which reads as unset. The looser text serves errors whose full wording is not
  // fixed here, such as "illegal base64".
  const Case cases[] = {
      {"folder share", Rewrite<AddUserToFolder>, R"({"email":"a+b@example.com","folder_id":"f1"})"},
      {"folder share, a plain address unchecked", Rewrite<AddUserToFolder>, R"({"email":"a@","folder_id":"f1"})"},
      {"folder unshare", Rewrite<RemoveUserFromFolder>, R"({"email":"a@","folder_id":"f1"})"},
      {"add a member to a group", Rewrite<AddUserToWorkspace>,
       R"({"email":"bo@example.com","group_id":"g1","role":"user"})"},
      {"add a member", Rewrite<AddUserToWorkspace>, R"({"email":"bo@example.com","role":"manager"})"},
      {"add a member, empty", Rewrite<AddUserToWorkspace>, "{}", {}, "key 'email' is required"},
      {"remove a member", Rewrite<RemoveUserFromWorkspace>, R"({"email":"x"})"},
      {"create a token, all keys", Rewrite<CreateAutomationTokenRequest>,
       R"({"custom_seconds":3600,"expiration_period":"30d","expires_at":"2025-01-02T03:04:05+01:00","name":"ci"})"},
      {"create a token, nothing set", Rewrite<CreateAutomationTokenRequest>, "{}"},
      {"create a token, a number as the expiry",
       Rewrite<CreateAutomationTokenRequest>,
       R"({"expires_at":5})",
       {},
       "Time.UnmarshalJSON: input is not a JSON string"},
      {"create a folder, nothing set", Rewrite<CreateFolder>, "{}"},
      {"create a folder, only a name", Rewrite<CreateFolder>, R"({"name":"Shops"})"},
      {"create a folder, all keys", Rewrite<CreateFolder>, R"({"comment":"","folder_type":"mobile","name":"n"})"},
      {"third-party metadata, nothing set", Rewrite<ThirdPartyMetadataRequest>, "{}"},
      {"third-party metadata", Rewrite<ThirdPartyMetadataRequest>, R"({"affiliate_tracking_id":"aff-1"})"},
      {"leave", Rewrite<LeaveWorkspace>, R"({"workspace_id":"w1"})"},
      {"remove a workspace", Rewrite<RemoveWorkspace>, R"({"workspace_id":"w1"})"},
      {"remove a workspace, empty", Rewrite<RemoveWorkspace>, "{}", {}, "key 'workspace_id' is required"},
      {"merge folders", Rewrite<MergeFolder>, R"({"from":"f1","to":"f2"})"},
      {"merge folders without a target", Rewrite<MergeFolder>, R"({"from":"f1"})", {}, "key 'to' is required"},
      {"move phone profiles", Rewrite<MoveMobileProfile>,
       R"({"dest_folder_id":"f1","profiles":[{"password":"pw","profile_id":"p1"},{"profile_id":"p2"}]})"},
      {"move, profiles unset", Rewrite<MoveMobileProfile>, R"({"dest_folder_id":"f1"})"},
      {"move, profiles null is unset", Rewrite<MoveMobileProfile>, R"({"dest_folder_id":"f1","profiles":null})",
       R"({"dest_folder_id":"f1"})"},
      {"move, no profiles", Rewrite<MoveMobileProfile>, R"({"dest_folder_id":"f1","profiles":[]})"},
      {"move, an element without its id",
       Rewrite<MoveMobileProfile>,
       R"({"dest_folder_id":"f1","profiles":[{"password":"pw"}]})",
       {},
       "key 'profile_id' is required"},
      {"move, no folder", Rewrite<MoveMobileProfile>, R"({"profiles":[]})", {}, "key 'dest_folder_id' is required"},
      {"remove folders", Rewrite<RemoveFolder>, R"({"ids":["f1","f2"]})"},
      {"remove folders, ids []", Rewrite<RemoveFolder>, R"({"ids":[]})"},
      {"remove folders, ids null", Rewrite<RemoveFolder>, R"({"ids":null})", {}, "key 'ids' is required"},
      {"render an e-mail", Rewrite<RenderEmailRequest>,
       R"({"Destination":"a@b.c","Language":"de","Payload":"AQID","Type":"welcome"})"},
      {"render, an empty payload left out", Rewrite<RenderEmailRequest>,
       R"({"Destination":"d","Payload":"","Type":"t"})", R"({"Destination":"d","Type":"t"})"},
      {"render, keys in lower case are other keys",
       Rewrite<RenderEmailRequest>,
       R"({"destination":"d","type":"t"})",
       {},
       "key 'Destination' is required"},
      {"render, empty", Rewrite<RenderEmailRequest>, "{}", {}, "key 'Destination' is required"},
      {"render, a payload that is not base64",
       Rewrite<RenderEmailRequest>,
       R"({"Destination":"d","Payload":"!!","Type":"t"})",
       {},
       {},
       "illegal base64"},
      {"revoke tokens", Rewrite<RevokeAutomationTokensRequest>, R"({"token_ids":["t1"]})"},
      {"revoke tokens, none", Rewrite<RevokeAutomationTokensRequest>, R"({"token_ids":[]})"},
      {"revoke tokens, missing", Rewrite<RevokeAutomationTokensRequest>, "{}", {}, "key 'token_ids' is required"},
      {"withdraw invitations", Rewrite<RevokeMemberInvitation>,
       R"({"invitee_emails":["bo@example.com","cy@example.com"],"inviter_email":"ana@example.com"})"},
      {"withdraw, a failing inviter is no missing key",
       Rewrite<RevokeMemberInvitation>,
       R"({"invitee_emails":[],"inviter_email":"a@"})",
       {},
       kEmailErr},
      {"withdraw, a failing invitee",
       Rewrite<RevokeMemberInvitation>,
       R"({"invitee_emails":["bo@example.com","nope"],"inviter_email":"ana@example.com"})",
       {},
       kEmailErr},
      {"withdraw, empty", Rewrite<RevokeMemberInvitation>, "{}", {}, "key 'invitee_emails' is required"},
      {"transfer phone profiles", Rewrite<TransferMobileProfilesRequest>, R"({"ids":["p1"],"target_email":"a@"})"},
      {"transfer, no target",
       Rewrite<TransferMobileProfilesRequest>,
       R"({"ids":[]})",
       {},
       "key 'target_email' is required"},
      {"two-factor off", Rewrite<Update2FA>, R"({"enable":false})"},
      {"two-factor null", Rewrite<Update2FA>, R"({"enable":null})", {}, "key 'enable' is required"},
      {"update a folder", Rewrite<UpdateFolder>, R"({"comment":"c","folder_id":"f1","name":"n"})"},
      {"update a folder, empty", Rewrite<UpdateFolder>, "{}", {}, "key 'folder_id' is required"},
      {"copy a group, amount 0 first", Rewrite<WorkspaceGroupCopyRequest>,
       R"({"amount":0,"name":"n","source_group_id":"g1"})"},
      {"copy a group, all keys", Rewrite<WorkspaceGroupCopyRequest>,
       R"({"amount":2,"description":"d","name":"n","source_group_id":"g1"})"},
      {"copy a group without a source",
       Rewrite<WorkspaceGroupCopyRequest>,
       R"({"name":"n"})",
       {},
       "key 'source_group_id' is required"},
      {"group folders", Rewrite<WorkspaceGroupFoldersRequest>, R"({"folder_ids":["f1","f2"]})"},
      {"group folders, a number among them",
       Rewrite<WorkspaceGroupFoldersRequest>,
       R"({"folder_ids":[1]})",
       {},
       {},
       "expected string"},
      {"update a group", Rewrite<WorkspaceGroupUpdateRequest>,
       R"({"description":"d","name":"n","permissions":[{"enabled":true,"key":"k","value":"v"},{}]})"},
      {"update a group, an empty entry", Rewrite<WorkspaceGroupUpdateRequest>, R"({"name":"n","permissions":[{}]})"},
      {"update a group, permissions null",
       Rewrite<WorkspaceGroupUpdateRequest>,
       R"({"name":"n","permissions":null})",
       {},
       "key 'permissions' is required"},
      {"invite", Rewrite<WorkspaceSendInvite>, R"({"email":"a@","group_id":"g1","role":"user","workspace_id":"w1"})"},
      {"invite, empty", Rewrite<WorkspaceSendInvite>, "{}", {}, "key 'email' is required"},
      {"member group", Rewrite<WorkspaceSetMemberGroupRequest>, R"({"group_id":"g1"})"},
      {"member group, empty", Rewrite<WorkspaceSetMemberGroupRequest>, "{}", {}, "key 'group_id' is required"},
  };
  // The error rows separate a key that is absent from one that is present but bad. An inviter of
  // "a@" reports the failed address check, not a missing key. Lower-case "destination" is not
  // itself an error; the read fails because 'Destination' never appeared. A missing key inside a
  // list element, such as 'profile_id', fails the whole body.
  RunCases(cases);
}

// Builds records in code, because some states cannot come from reading: a required list that was
// never set is written as null, but reading null there is an error.
TEST(WorkspaceRequestRecords, Writing) {
  EXPECT_EQ(Text(CreateFolder{}), "{}");
  // A key left out must take its comma with it, including when it would have stood before the one
  // key that is written.
  EXPECT_EQ(Text(CreateFolder{.Name = "n"}), R"({"name":"n"})") << "no default for the name, no comma";
  EXPECT_EQ(Text(CreateAutomationTokenRequest{}), "{}");
  EXPECT_EQ(Text(ThirdPartyMetadataRequest{}), "{}");
  EXPECT_EQ(Text(Update2FA{}), R"({"enable":false})");
  // A default list is "never set" and differs from an empty one. It is written as null, a text
  // that reading refuses for this required key.
  EXPECT_EQ(Text(RemoveFolder{}), R"({"ids":null})");
  // Empty() gives a list that is set and has no elements, which is how a caller gets [].
  EXPECT_EQ(Text(RemoveFolder{.Ids = json::List<std::string>::Empty()}), R"({"ids":[]})");
  EXPECT_EQ(Text(TransferMobileProfilesRequest{}), R"({"ids":null,"target_email":""})");
  EXPECT_EQ(Text(WorkspaceGroupUpdateRequest{.Name = "n"}), R"({"name":"n","permissions":null})");
  // Naming the entry type makes the braces hold one entry with nothing set. That entry is written
  // as {}, so the list has one element and is not empty.
  EXPECT_EQ(Text(WorkspaceGroupUpdateRequest{.Name = "n", .Permissions = {structs::GroupPermissionEntry{}}}),
            R"({"name":"n","permissions":[{}]})");
  EXPECT_EQ(Text(WorkspaceGroupCopyRequest{.Name = "n", .SourceGroupId = "g"}),
            R"({"name":"n","source_group_id":"g"})");
  EXPECT_EQ(Text(AddUserToWorkspace{.Email = "e", .Role = "r"}), R"({"email":"e","role":"r"})");

  // The three states of "profiles".
  EXPECT_EQ(Text(MoveMobileProfile{.DestFolderId = "f"}), R"({"dest_folder_id":"f"})");
  // The optional is set but the list inside it is not. The key therefore appears, with null as its
  // value.
  EXPECT_EQ(Text(MoveMobileProfile{.DestFolderId = "f", .Profiles = json::List<MoveProfileItem>{}}),
            R"({"dest_folder_id":"f","profiles":null})");
  // Here both the optional and the list are set, so the key appears with [].
  EXPECT_EQ(Text(MoveMobileProfile{.DestFolderId = "f", .Profiles = json::List<MoveProfileItem>::Empty()}),
            R"({"dest_folder_id":"f","profiles":[]})");

  RenderEmailRequest render{.Destination = "d", .Payload = {1, 2, 3}, .Type = "t"};
  EXPECT_EQ(Text(render), R"({"Destination":"d","Payload":"AQID","Type":"t"})");
  // Emptying the bytes is enough to drop the key, since this field has no std::optional around it.
  render.Payload = {};
  EXPECT_EQ(Text(render), R"({"Destination":"d","Type":"t"})");

  // Writing fails on an address that is not e-mail text, and on an expiry
  // RFC 3339 cannot hold.
  RevokeMemberInvitation revoke;
  // The inviter is valid, so the error below can come only from the list.
  revoke.InviterEmail.value = "ana@example.com";
  // The good address comes first and the bad one second, which shows that checking goes on past
  // the first element.
  revoke.InviteeEmails = {json::Email{"bo@example.com"}, json::Email{"bo"}};
  EXPECT_EQ(Text(revoke), "error: " + std::string(kEmailErr));
  // With no invitees left, none can cause the next error, so it has to come from the inviter.
  revoke.InviteeEmails = json::List<json::Email>::Empty();
  revoke.InviterEmail.value = "";
  EXPECT_EQ(Text(revoke), "error: " + std::string(kEmailErr));
  CreateAutomationTokenRequest token;
  // This is midnight UTC on 1 January 10000. RFC 3339 has four digits for the year, so one second
  // less, 253402300799, is the last value that fits.
  token.ExpiresAt = Time::FromUnix(253402300800);  // year 10000
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix and leaves the rest of the message open.
  EXPECT_EQ(Text(token).rfind("error: ", 0), 0u) << Text(token);
}

// Looks at the records after reading, including what a failed read leaves in them, which a round
// trip through text cannot show.
TEST(WorkspaceRequestRecords, Reading) {
  // Each element is read fresh: the first one's password stays its own.
  MoveMobileProfile move;
  // UnmarshalJSON returns an error that tests true on failure, so ASSERT_FALSE here means that
  // reading succeeded.
  ASSERT_FALSE(json::UnmarshalJSON(
      R"({"dest_folder_id":"f","profiles":[{"password":"pw","profile_id":"p1"},{"profile_id":"p2"}]})", move));
  // This and the size check stop the test on failure, because the lines below dereference the
  // optional and index element 1.
  ASSERT_TRUE(move.Profiles);
  ASSERT_EQ(move.Profiles->size(), 2u);
  EXPECT_EQ((*move.Profiles)[0].Password, "pw");
  EXPECT_FALSE((*move.Profiles)[1].Password);

  MoveMobileProfile unset;
  // Null leaves the optional without a value; it does not become a set optional around an unset
  // list, the form that would be written as null.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"dest_folder_id":"f","profiles":null})", unset));
  EXPECT_FALSE(unset.Profiles);

  CreateFolder folder;
  ASSERT_FALSE(json::UnmarshalJSON("{}", folder));
  // Each optional counts as true once it holds a value, so a single check covers all three fields.
  EXPECT_FALSE(folder.Name || folder.Comment || folder.FolderType);

  RemoveFolder ids;
  // The key appears twice on purpose. The second list replaces the first, so "a" is gone and the
  // two are not joined.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"ids":["a"],"ids":[]})", ids));
  // Being empty is not enough: the list must also count as set, so that it would be written as []
  // and not as null.
  EXPECT_FALSE(ids.Ids.IsNil());
  EXPECT_TRUE(ids.Ids.empty()) << "the elements read replace those held";

  RenderEmailRequest render;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"Destination":"d","Payload":"AQID","Type":"t"})", render));
  // The parentheses keep the macro from taking the commas inside the braces as separators between
  // its arguments.
  EXPECT_EQ(render.Payload, (json::Bytes{1, 2, 3}));

  // A failing address takes its place as empty text; a failing inviter
  // keeps what the record held. Reading stops at the first error.
  RevokeMemberInvitation revoke;
  // A known old value makes it visible whether the failed read below overwrites the field.
  revoke.InviterEmail.value = "old@example.com";
  // The bad inviter stands first in the text, so reading ends there and the valid list after it is
  // not reached.
  EXPECT_EQ(json::UnmarshalJSON(R"({"inviter_email":"x","invitee_emails":["bo@example.com"]})", revoke).Text(),
            kEmailErr);
  EXPECT_EQ(revoke.InviterEmail.value, "old@example.com");
  // A fresh record, so the two elements counted below can come only from this read.
  RevokeMemberInvitation list;
  EXPECT_EQ(json::UnmarshalJSON(R"({"invitee_emails":["bo@example.com","nope","cy@example.com"]})", list).Text(),
            kEmailErr);
  ASSERT_EQ(list.InviteeEmails.size(), 2u);
  EXPECT_EQ(list.InviteeEmails[1].value, "");
}

}  // namespace
}  // namespace tessaro::gen::requests_PAM
