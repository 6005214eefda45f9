/*
 * Ties the JSON keys of the workspace request bodies to the fields of their records. Each
 * JsonTable function builds its table on the first call and hands out the same one afterwards, and
 * reading and writing JSON both work from these rows. A row names the key, the field, and whether
 * the key is required. A required key that is missing or null makes reading fail, and it is
 * written even when its field was never set; an optional one may be absent and is left out while
 * unset. Rows stand in alphabetical order of their keys, which is also the order the tests expect
 * in the output.
 */
#include "openapi/gen/requests_PAM/workspace.h"

namespace tessaro::gen::requests_PAM {

// Both keys are required. The address is an ordinary string here, so "a@" is read and written
// without complaint.
const json::Table& AddUserToFolder::JsonTable() {
  using R = AddUserToFolder;
  // A local static is initialised once, even when several threads make the first call together,
  // and lives until the program ends. The returned reference therefore stays valid for callers
  // that keep it; the other functions rely on the same rule.
  static const json::Table t =
      json::Table::Of<R>("AddUserToFolder", {
                                                {"email", &R::Email, json::Required, {.name = "Email"}},
                                                {"folder_id", &R::FolderId, json::Required, {.name = "FolderId"}},
                                            });
  return t;
}

// Without a group the body shrinks to the address and the role, as in {"email":"e","role":"r"}; no
// null is written for "group_id".
const json::Table& AddUserToWorkspace::JsonTable() {
  using R = AddUserToWorkspace;
  static const json::Table t =
      json::Table::Of<R>("AddUserToWorkspace", {
                                                   {"email", &R::Email, json::Required, {.name = "Email"}},
                                                   {"group_id", &R::GroupId, json::Optional, {.name = "GroupId"}},
                                                   {"role", &R::Role, json::Required, {.name = "Role"}},
                                               });
  return t;
}

// With every row optional, "{}" is a valid body and nothing checks that some expiry was given. An
// expiry that is set can still make writing fail, when its year needs more than four digits.
const json::Table& CreateAutomationTokenRequest::JsonTable() {
  using R = CreateAutomationTokenRequest;
  static const json::Table t =
      json::Table::Of<R>("CreateAutomationTokenRequest",
                         {
                             {"custom_seconds", &R::CustomSeconds, json::Optional, {.name = "CustomSeconds"}},
                             {"expiration_period", &R::ExpirationPeriod, json::Optional, {.name = "ExpirationPeriod"}},
                             {"expires_at", &R::ExpiresAt, json::Optional, {.name = "ExpiresAt"}},
                             {"name", &R::Name, json::Optional, {.name = "Name"}},
                         });
  return t;
}

// An optional text that is set but empty is still written: "comment":"" survives reading and
// writing, while a comment that was never set leaves no key.
const json::Table& CreateFolder::JsonTable() {
  using R = CreateFolder;
  static const json::Table t =
      json::Table::Of<R>("CreateFolder", {
                                             {"comment", &R::Comment, json::Optional, {.name = "Comment"}},
                                             {"folder_type", &R::FolderType, json::Optional, {.name = "FolderType"}},
                                             {"name", &R::Name, json::Optional, {.name = "Name"}},
                                         });
  return t;
}

const json::Table& LeaveWorkspace::JsonTable() {
  using R = LeaveWorkspace;
  static const json::Table t = json::Table::Of<R>(
      "LeaveWorkspace", {
                            {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                        });
  return t;
}

// Both ends are required, so {"from":"f1"} is refused with "key 'to' is required".
const json::Table& MergeFolder::JsonTable() {
  using R = MergeFolder;
  static const json::Table t =
      json::Table::Of<R>("MergeFolder", {
                                            {"from", &R::From, json::Required, {.name = "From"}},
                                            {"to", &R::To, json::Required, {.name = "To"}},
                                        });
  return t;
}

// Describes one element of the "profiles" list in MoveMobileProfile. An element without
// "profile_id" makes reading the whole outer body fail; one without a password is fine and is
// written without that key.
const json::Table& MoveProfileItem::JsonTable() {
  using R = MoveProfileItem;
  static const json::Table t =
      json::Table::Of<R>("MoveProfileItem", {
                                                {"password", &R::Password, json::Optional, {.name = "Password"}},
                                                {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                                            });
  return t;
}

// An optional that holds a list has three written forms: no key when unset, null when set to a
// list that was never filled in, and [] when set to an empty one. Reading turns null into unset,
// so the second form does not survive a round trip.
const json::Table& MoveMobileProfile::JsonTable() {
  using R = MoveMobileProfile;
  static const json::Table t = json::Table::Of<R>(
      "MoveMobileProfile", {
                               {"dest_folder_id", &R::DestFolderId, json::Required, {.name = "DestFolderId"}},
                               {"profiles", &R::Profiles, json::Optional, {.name = "Profiles"}},
                           });
  return t;
}

// A list that was never set is written as null, which reading then refuses as a missing key. To
// send no ids, the field must be set to an empty list, which gives [].
const json::Table& RemoveFolder::JsonTable() {
  using R = RemoveFolder;
  static const json::Table t = json::Table::Of<R>("RemoveFolder", {
                                                                      {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                                                  });
  return t;
}

// Has the same keys as AddUserToFolder but its own table, so a key renamed in one does not change
// in the other.
const json::Table& RemoveUserFromFolder::JsonTable() {
  using R = RemoveUserFromFolder;
  static const json::Table t =
      json::Table::Of<R>("RemoveUserFromFolder", {
                                                     {"email", &R::Email, json::Required, {.name = "Email"}},
                                                     {"folder_id", &R::FolderId, json::Required, {.name = "FolderId"}},
                                                 });
  return t;
}

// The body holds the address alone and does not say which workspace is meant.
const json::Table& RemoveUserFromWorkspace::JsonTable() {
  using R = RemoveUserFromWorkspace;
  static const json::Table t =
      json::Table::Of<R>("RemoveUserFromWorkspace", {
                                                        {"email", &R::Email, json::Required, {.name = "Email"}},
                                                    });
  return t;
}

const json::Table& RemoveWorkspace::JsonTable() {
  using R = RemoveWorkspace;
  static const json::Table t = json::Table::Of<R>(
      "RemoveWorkspace", {
                             {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                         });
  return t;
}

// Keys are matched with their capitals: a body with "destination" fails because 'Destination' is
// missing. Payload is optional although its field is no std::optional; being empty counts as
// unset, so "Payload":"" is read and then dropped on writing. Its bytes travel as base64, so 1, 2,
// 3 become "AQID".
const json::Table& RenderEmailRequest::JsonTable() {
  using R = RenderEmailRequest;
  static const json::Table t = json::Table::Of<R>(
      "RenderEmailRequest", {
                                {"Destination", &R::Destination, json::Required, {.name = "Destination"}},
                                {"Language", &R::Language, json::Optional, {.name = "Language"}},
                                {"Payload", &R::Payload, json::Optional, {.name = "Payload"}},
                                {"Type", &R::Type, json::Required, {.name = "Type"}},
                            });
  return t;
}

// An empty list is accepted, but a body without the key is not.
const json::Table& RevokeAutomationTokensRequest::JsonTable() {
  using R = RevokeAutomationTokensRequest;
  static const json::Table t = json::Table::Of<R>("RevokeAutomationTokensRequest",
                                                  {
                                                      {"token_ids", &R::TokenIds, json::Required, {.name = "TokenIds"}},
                                                  });
  return t;
}

// The only table here over checked e-mail fields. One failing address, in the list or as the
// inviter, makes reading or writing the whole body fail.
const json::Table& RevokeMemberInvitation::JsonTable() {
  using R = RevokeMemberInvitation;
  static const json::Table t = json::Table::Of<R>(
      "RevokeMemberInvitation", {
                                    {"invitee_emails", &R::InviteeEmails, json::Required, {.name = "InviteeEmails"}},
                                    {"inviter_email", &R::InviterEmail, json::Required, {.name = "InviterEmail"}},
                                });
  return t;
}

const json::Table& ThirdPartyMetadataRequest::JsonTable() {
  using R = ThirdPartyMetadataRequest;
  static const json::Table t = json::Table::Of<R>(
      "ThirdPartyMetadataRequest",
      {
          {"affiliate_tracking_id", &R::AffiliateTrackingId, json::Optional, {.name = "AffiliateTrackingId"}},
      });
  return t;
}

// The target address is plain text and goes unchecked, unlike the addresses in
// RevokeMemberInvitation.
const json::Table& TransferMobileProfilesRequest::JsonTable() {
  using R = TransferMobileProfilesRequest;
  static const json::Table t = json::Table::Of<R>(
      "TransferMobileProfilesRequest", {
                                           {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                           {"target_email", &R::TargetEmail, json::Required, {.name = "TargetEmail"}},
                                       });
  return t;
}

// The field is a plain bool and cannot be unset, so a fresh record writes "enable":false. Reading
// refuses a missing or null key, so leaving it out cannot pass for switching off.
const json::Table& Update2FA::JsonTable() {
  using R = Update2FA;
  static const json::Table t =
      json::Table::Of<R>("Update2FA", {
                                          {"enable", &R::Enable, json::Required, {.name = "Enable"}},
                                      });
  return t;
}

// The name is required even when only the comment changes, so a caller has to send the current
// name along.
const json::Table& UpdateFolder::JsonTable() {
  using R = UpdateFolder;
  static const json::Table t =
      json::Table::Of<R>("UpdateFolder", {
                                             {"comment", &R::Comment, json::Optional, {.name = "Comment"}},
                                             {"folder_id", &R::FolderId, json::Required, {.name = "FolderId"}},
                                             {"name", &R::Name, json::Required, {.name = "Name"}},
                                         });
  return t;
}

// An amount of 0 is a set value and is written; only an unset amount leaves its key out.
const json::Table& WorkspaceGroupCopyRequest::JsonTable() {
  using R = WorkspaceGroupCopyRequest;
  static const json::Table t =
      json::Table::Of<R>("WorkspaceGroupCopyRequest",
                         {
                             {"amount", &R::Amount, json::Optional, {.name = "Amount"}},
                             {"description", &R::Description, json::Optional, {.name = "Description"}},
                             {"name", &R::Name, json::Required, {.name = "Name"}},
                             {"source_group_id", &R::SourceGroupId, json::Required, {.name = "SourceGroupId"}},
                         });
  return t;
}

// Elements must be strings: [1] fails the read instead of being converted.
const json::Table& WorkspaceGroupFoldersRequest::JsonTable() {
  using R = WorkspaceGroupFoldersRequest;
  static const json::Table t = json::Table::Of<R>(
      "WorkspaceGroupFoldersRequest", {
                                          {"folder_ids", &R::FolderIds, json::Required, {.name = "FolderIds"}},
                                      });
  return t;
}

// An entry may be empty, so [{}] is valid, but null in place of the list is refused.
const json::Table& WorkspaceGroupUpdateRequest::JsonTable() {
  using R = WorkspaceGroupUpdateRequest;
  static const json::Table t = json::Table::Of<R>(
      "WorkspaceGroupUpdateRequest", {
                                         {"description", &R::Description, json::Optional, {.name = "Description"}},
                                         {"name", &R::Name, json::Required, {.name = "Name"}},
                                         {"permissions", &R::Permissions, json::Required, {.name = "Permissions"}},
                                     });
  return t;
}

// Adds "workspace_id" to the keys of AddUserToWorkspace, with the group again optional.
const json::Table& WorkspaceSendInvite::JsonTable() {
  using R = WorkspaceSendInvite;
  static const json::Table t = json::Table::Of<R>(
      "WorkspaceSendInvite", {
                                 {"email", &R::Email, json::Required, {.name = "Email"}},
                                 {"group_id", &R::GroupId, json::Optional, {.name = "GroupId"}},
                                 {"role", &R::Role, json::Required, {.name = "Role"}},
                                 {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                             });
  return t;
}

// The group is required here, unlike in the invitation, so leaving the key out cannot express "no
// group".
const json::Table& WorkspaceSetMemberGroupRequest::JsonTable() {
  using R = WorkspaceSetMemberGroupRequest;
  static const json::Table t = json::Table::Of<R>("WorkspaceSetMemberGroupRequest",
                                                  {
                                                      {"group_id", &R::GroupId, json::Required, {.name = "GroupId"}},
                                                  });
  return t;
}

}  // namespace tessaro::gen::requests_PAM
