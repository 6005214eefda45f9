// The people and structure of a workspace as the account service reports
// them: members and invitations, permission groups and the permission
// catalogue, a user's workspaces, folders with their users, and referral
// commissions. Identifiers of users, workspaces and folders are plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"

namespace tessaro::gen::structs {

// A member of a workspace; "role" is a role word ("owner", "manager",
// "launcher", "user", "unassigned").
struct WorkspaceUser {
  std::string Email;
  int64_t FoldersCount = 0;
  std::optional<std::string> GroupId;
  std::optional<std::string> GroupName;
  bool IsSocial = false;
  Time JoinedAt;
  std::optional<Time> LastActiveAt;
  std::string Role;
  std::optional<std::string> SsoProvider;
  std::string UserId;

  static const json::Table& JsonTable();
};

struct WorkspaceInvitation {
  std::string Email;
  Time ExpiresAt;
  std::optional<std::string> GroupId;
  std::optional<std::string> GroupName;
  Time InvitedAt;
  std::string Role;
  std::string WorkspaceId;

  static const json::Table& JsonTable();
};

struct WorkspaceGroupSummary {
  std::optional<std::string> Description;
  std::optional<std::string> Id;
  std::optional<bool> IsTemplate;
  std::optional<int64_t> MemberCount;
  std::optional<std::string> Name;

  static const json::Table& JsonTable();
};

struct GroupPermissionEntry {
  std::optional<bool> Enabled;
  std::optional<std::string> Key;
  std::optional<std::string> Value;

  static const json::Table& JsonTable();
};

struct WorkspaceGroupDetail {
  std::optional<std::string> Description;
  std::optional<std::string> Id;
  std::optional<bool> IsTemplate;
  std::optional<std::string> Name;
  std::optional<json::List<GroupPermissionEntry>> Permissions;

  static const json::Table& JsonTable();
};

// One entry of the permission catalogue; its ids are integers.
struct PermissionCatalogueEntry {
  std::optional<bool> AcceptsValues;
  std::optional<std::string> Description;
  std::optional<int64_t> Id;
  std::optional<std::string> Name;
  std::optional<int64_t> ParentId;

  static const json::Table& JsonTable();
};

// One workspace of the signed-in user, with its plan.
struct UserWorkspaceInfo {
  bool MfaEnabled = false;
  std::string Name;
  std::string PlanName;
  std::string Role;
  std::string WorkspaceId;

  static const json::Table& JsonTable();
};

struct UserWorkspace {
  bool MfaEnabled = false;
  std::string Name;
  std::string Role;
  std::string WorkspaceId;

  static const json::Table& JsonTable();
};

// A folder of profiles; "folder_type" is "browser" or "mobile".
struct Folder {
  std::optional<std::string> Comment;
  Time CreatedAt;
  std::string FolderId;
  std::string FolderType;
  std::string Name;
  int64_t ProfilesCount = 0;

  static const json::Table& JsonTable();
};

// A folder as listed for a user: exactly the folder's keys.
struct UserFolder {
  structs::Folder Folder;  // inlined

  static const json::Table& JsonTable();
};

using UserFolderRole = std::string;

// A user who has access to a folder.
struct FolderUser {
  std::string Email;
  UserFolderRole Role;
  std::string UserId;

  static const json::Table& JsonTable();
};

// One referral commission; amounts in hundredths of the currency unit.
struct CommissionHistoryRecord {
  int64_t CommissionAmount = 0;
  std::optional<Time> CreatedAt;
  std::string InviteeEmail;
  std::optional<int64_t> SourcePaymentAmount;
  std::string State;
  Time UnlockDate;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::structs
