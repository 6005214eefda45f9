// Request bodies of the workspace operations: members, groups and
// invitations, the workspace's life cycle and two-factor switch, folders
// and their sharing, automation tokens, phone profiles and e-mail
// rendering.
//
// No record applies a default: an unset key is left out. Identifiers and
// addresses are plain text, except the two addresses of
// RevokeMemberInvitation, whose writing fails on one that is not e-mail
// text. Records that carry a profile password have no Go-style formatter,
// so they cannot be logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/members.h"

namespace tessaro::gen::requests_PAM {

struct AddUserToFolder {
  std::string Email{};
  std::string FolderId{};

  static const json::Table& JsonTable();
};

// The body of both adding a member and changing a member's role.
struct AddUserToWorkspace {
  std::string Email{};
  std::optional<std::string> GroupId{};
  std::string Role{};

  static const json::Table& JsonTable();
};

// Any text: the client knows no values.
using CreateAutomationTokenRequestExpirationPeriod = std::string;

// No key is required; writing fails on an expiry RFC 3339 cannot hold.
struct CreateAutomationTokenRequest {
  std::optional<int64_t> CustomSeconds{};
  std::optional<CreateAutomationTokenRequestExpirationPeriod> ExpirationPeriod{};
  std::optional<Time> ExpiresAt{};
  std::optional<std::string> Name{};

  static const json::Table& JsonTable();
};

// No key is required and none has a default: an unset name stays unset.
struct CreateFolder {
  std::optional<std::string> Comment{};
  std::optional<std::string> FolderType{};
  std::optional<std::string> Name{};

  static const json::Table& JsonTable();
};

struct LeaveWorkspace {
  std::string WorkspaceId{};

  static const json::Table& JsonTable();
};

struct MergeFolder {
  std::string From{};
  std::string To{};

  static const json::Table& JsonTable();
};

// One phone profile to move, with its password when it has one.
struct MoveProfileItem {
  std::optional<std::string> Password{};
  std::string ProfileId{};

  static const json::Table& JsonTable();
};

// Profiles: unset (left out), set without a list (null), or a list.
struct MoveMobileProfile {
  std::string DestFolderId{};
  std::optional<json::List<MoveProfileItem>> Profiles{};

  static const json::Table& JsonTable();
};

struct RemoveFolder {
  json::List<std::string> Ids{};

  static const json::Table& JsonTable();
};

struct RemoveUserFromFolder {
  std::string Email{};
  std::string FolderId{};

  static const json::Table& JsonTable();
};

struct RemoveUserFromWorkspace {
  std::string Email{};

  static const json::Table& JsonTable();
};

struct RemoveWorkspace {
  std::string WorkspaceId{};

  static const json::Table& JsonTable();
};

// Its keys are capitalised; Payload is written only when it holds a byte.
struct RenderEmailRequest {
  std::string Destination{};
  std::optional<std::string> Language{};
  json::Bytes Payload{};
  std::string Type{};

  static const json::Table& JsonTable();
};

struct RevokeAutomationTokensRequest {
  json::List<std::string> TokenIds{};

  static const json::Table& JsonTable();
};

// Both addresses are e-mail text: writing fails on one that is not.
struct RevokeMemberInvitation {
  json::List<json::Email> InviteeEmails{};
  json::Email InviterEmail{};

  static const json::Table& JsonTable();
};

struct ThirdPartyMetadataRequest {
  std::optional<std::string> AffiliateTrackingId{};

  static const json::Table& JsonTable();
};

struct TransferMobileProfilesRequest {
  json::List<std::string> Ids{};
  std::string TargetEmail{};

  static const json::Table& JsonTable();
};

struct Update2FA {
  bool Enable = false;

  static const json::Table& JsonTable();
};

struct UpdateFolder {
  std::optional<std::string> Comment{};
  std::string FolderId{};
  std::string Name{};

  static const json::Table& JsonTable();
};

struct WorkspaceGroupCopyRequest {
  std::optional<int64_t> Amount{};
  std::optional<std::string> Description{};
  std::string Name{};
  std::string SourceGroupId{};

  static const json::Table& JsonTable();
};

struct WorkspaceGroupFoldersRequest {
  json::List<std::string> FolderIds{};

  static const json::Table& JsonTable();
};

struct WorkspaceGroupUpdateRequest {
  std::optional<std::string> Description{};
  std::string Name{};
  json::List<structs::GroupPermissionEntry> Permissions{};

  static const json::Table& JsonTable();
};

struct WorkspaceSendInvite {
  std::string Email{};
  std::optional<std::string> GroupId{};
  std::string Role{};
  std::string WorkspaceId{};

  static const json::Table& JsonTable();
};

struct WorkspaceSetMemberGroupRequest {
  std::string GroupId{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PAM
