// Reply records of the account service's workspace reads: the user's
// workspaces, the member list and balance, the workspace's counts and
// limits, the permission map, the invitations and the groups with their
// folders. Envelopes hold "data" (optional, written first) and "status".
//
// Every list tells "never set" (written null) from empty ("[]"); a null
// element of a list of records reads as a record with nothing set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/responses_PAM/workspace.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/members.h"
#include "openapi/gen/structs/workspace.h"

namespace tessaro::gen::responses_PAM {

using UserWorkspaceArrayResponse = structs::Envelope<UserWorkspaceArray>;

using WorkspaceGroupDetailResponse = structs::Envelope<structs::WorkspaceGroupDetail>;

// The folders of a group; each id must be JSON text.
struct WorkspaceGroupFolders {
  json::List<std::string> FolderIds;

  static const json::Table& JsonTable();
};
using WorkspaceGroupFoldersResponse = structs::Envelope<WorkspaceGroupFolders>;

struct WorkspaceGroupListData {
  std::optional<json::List<structs::WorkspaceGroupSummary>> Groups;

  static const json::Table& JsonTable();
};
using WorkspaceGroupListResponse = structs::Envelope<WorkspaceGroupListData>;

// One page of invitations and the count the service reports.
struct WorkspaceInvitationArray {
  json::List<structs::WorkspaceInvitation> Invitations;
  int64_t TotalCount = 0;

  static const json::Table& JsonTable();
};
using WorkspaceInvitationsArrayResponse = structs::Envelope<WorkspaceInvitationArray>;

// The permission catalogue and the plan's features; no key is required.
struct WorkspacePermissionMapData {
  std::optional<json::List<structs::PermissionCatalogueEntry>> Entries;
  std::optional<json::List<structs::PlanFeature>> PlanFeatures;

  static const json::Table& JsonTable();
};
using WorkspacePermissionMapResponse = structs::Envelope<WorkspacePermissionMapData>;

// The workspace's counts and limits; the two optional ones come first on
// the wire.
struct WorkspaceStats {
  std::optional<int64_t> ActiveProfilesCount;
  std::optional<int64_t> ActiveProfilesLimit;
  int64_t ProfilesCloudCount = 0;
  int64_t ProfilesCloudLimit = 0;
  int64_t ProfilesLocalCount = 0;
  int64_t ProfilesLocalLimit = 0;
  int64_t UsersCount = 0;
  int64_t UsersLimit = 0;

  static const json::Table& JsonTable();
};
using WorkspaceStatsResponse = structs::Envelope<WorkspaceStats>;

// One page of members and the count the service reports.
struct WorkspaceUserArray {
  int64_t TotalCount = 0;
  json::List<structs::WorkspaceUser> Users;

  static const json::Table& JsonTable();
};
using WorkspaceUserArrayResponse = structs::Envelope<WorkspaceUserArray>;

struct WorkspaceUserBalance {
  std::optional<int64_t> MembersBalance;
  int64_t ProfilesBalance = 0;

  static const json::Table& JsonTable();
};
using WorkspaceUserBalanceResponse = structs::Envelope<WorkspaceUserBalance>;

}  // namespace tessaro::gen::responses_PAM

// The envelopes' tables are made once, in members.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserWorkspaceArray>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::WorkspaceGroupDetail>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceGroupFolders>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceGroupListData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceInvitationArray>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspacePermissionMapData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceStats>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceUserArray>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceUserBalance>;
