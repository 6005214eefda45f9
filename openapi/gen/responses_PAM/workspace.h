// Reply records of the account service's workspace operations: the user's
// workspace information, the workspace key pair, the plan restrictions,
// the feature check, the allowed features, the user's workspaces and two
// folder lists. Envelopes hold "data" (optional) and "status".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/members.h"
#include "openapi/gen/structs/workspace.h"

namespace tessaro::gen::responses_PAM {

// The signed-in user and the workspaces the user belongs to.
struct UserWorkspacesInfo {
  Time CreatedAt;
  std::optional<std::string> CurrentWorkspaceId;
  std::optional<std::string> IdpUserId;
  bool IsHad2fa = false;
  int64_t TotalCount = 0;
  std::string UserId;
  json::List<structs::UserWorkspaceInfo> Workspaces;

  static const json::Table& JsonTable();
};
using UserWorkspacesInfoResponse = structs::Envelope<UserWorkspacesInfo>;

// A workspace's key pair. "prv" is a secret: the record has no Go-style
// formatter, so it cannot be logged.
struct WorkspaceKeyResponseData {
  std::string KeyType;  // the storage accepts only "server_generated"
  std::string Prv;
  std::string Pub;

  static const json::Table& JsonTable();
};
using WorkspaceKeyResponse = structs::Envelope<WorkspaceKeyResponseData>;

using GetRestriction = structs::Envelope<structs::WorkspaceRestrictions>;

// Each asked feature's name and whether the workspace may use it.
struct FeatureEnabledData {
  json::Map<bool> Features;

  static const json::Table& JsonTable();
};
using IsFeatureEnabledResponse = structs::Envelope<FeatureEnabledData>;

using GetWorkspaceAllowedFeatures = structs::Envelope<structs::WorkspaceAllowedFeaturesData>;

struct UserWorkspaceArray {
  int64_t TotalCount = 0;
  json::List<structs::UserWorkspace> Workspaces;

  static const json::Table& JsonTable();
};

struct UserFolderArray {
  json::List<structs::UserFolder> Folders;

  static const json::Table& JsonTable();
};
using UserFolderArrayResponse = structs::Envelope<UserFolderArray>;

// One page of a folder's users and the count the service reports.
struct FolderUserArray {
  int64_t TotalCount = 0;
  json::List<structs::FolderUser> Users;

  static const json::Table& JsonTable();
};
using FolderUserArrayResponse = structs::Envelope<FolderUserArray>;

}  // namespace tessaro::gen::responses_PAM

// The envelopes' tables are made once, in workspace.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserWorkspacesInfo>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceKeyResponseData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::FeatureEnabledData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserFolderArray>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::FolderUserArray>;
