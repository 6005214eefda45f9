/*
 * Describes the JSON form of the workspace replies: the user's workspace information, the key
 * pair, the feature check, and the workspace and folder lists. Each table is built on the first
 * call to its JsonTable and then reused. List elements such as workspaces and folder users come
 * from the structs namespace and are not described here. Two keys may be absent, both in
 * UserWorkspacesInfo; the rest are required.
 */
#include "openapi/gen/responses_PAM/workspace.h"

namespace tessaro::gen::responses_PAM {

const json::Table& UserWorkspacesInfo::JsonTable() {
  using R = UserWorkspacesInfo;
  // "is_had_2fa" and "total_count" are required although their members have defaults, so false and
  // 0 are accepted when sent, but an object that leaves either out is an error.
  static const json::Table t = json::Table::Of<R>(
      "UserWorkspacesInfo",
      {
          {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
          {"current_workspace_id", &R::CurrentWorkspaceId, json::Optional, {.name = "CurrentWorkspaceId"}},
          {"idp_user_id", &R::IdpUserId, json::Optional, {.name = "IdpUserId"}},
          {"is_had_2fa", &R::IsHad2fa, json::Required, {.name = "IsHad2fa"}},
          {"total_count", &R::TotalCount, json::Required, {.name = "TotalCount"}},
          {"user_id", &R::UserId, json::Required, {.name = "UserId"}},
          {"workspaces", &R::Workspaces, json::Required, {.name = "Workspaces"}},
      });
  return t;
}

const json::Table& WorkspaceKeyResponseData::JsonTable() {
  using R = WorkspaceKeyResponseData;
  // The "prv" row means the record's JSON text holds the secret in full. Having no formatter does
  // not protect that text, so it must be kept out of logs too.
  static const json::Table t =
      json::Table::Of<R>("WorkspaceKeyResponseData", {
                                                         {"key_type", &R::KeyType, json::Required, {.name = "KeyType"}},
                                                         {"prv", &R::Prv, json::Required, {.name = "Prv"}},
                                                         {"pub", &R::Pub, json::Required, {.name = "Pub"}},
                                                     });
  return t;
}

const json::Table& FeatureEnabledData::JsonTable() {
  using R = FeatureEnabledData;
  // Feature names are the keys of the map, not rows of this table, so a new feature needs no
  // change here. Look a name up before using its value: an absent name is not the same as false.
  static const json::Table t =
      json::Table::Of<R>("FeatureEnabledData", {
                                                   {"features", &R::Features, json::Required, {.name = "Features"}},
                                               });
  return t;
}

const json::Table& UserWorkspaceArray::JsonTable() {
  using R = UserWorkspaceArray;
  static const json::Table t = json::Table::Of<R>(
      "UserWorkspaceArray", {
                                {"total_count", &R::TotalCount, json::Required, {.name = "TotalCount"}},
                                {"workspaces", &R::Workspaces, json::Required, {.name = "Workspaces"}},
                            });
  return t;
}

const json::Table& UserFolderArray::JsonTable() {
  using R = UserFolderArray;
  static const json::Table t =
      json::Table::Of<R>("UserFolderArray", {
                                                {"folders", &R::Folders, json::Required, {.name = "Folders"}},
                                            });
  return t;
}

const json::Table& FolderUserArray::JsonTable() {
  using R = FolderUserArray;
  // The count is read on its own and not checked against the list: a "total_count" of 40 with 10
  // users is a valid page. Do not use it as a bound when indexing Users.
  static const json::Table t =
      json::Table::Of<R>("FolderUserArray", {
                                                {"total_count", &R::TotalCount, json::Required, {.name = "TotalCount"}},
                                                {"users", &R::Users, json::Required, {.name = "Users"}},
                                            });
  return t;
}

}  // namespace tessaro::gen::responses_PAM

// These match the header's extern lines one for one. UserWorkspaceArray has no envelope, and the
// restriction and allowed-features envelopes wrap structs types, so none of them is listed here.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserWorkspacesInfo>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceKeyResponseData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::FeatureEnabledData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserFolderArray>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::FolderUserArray>;
