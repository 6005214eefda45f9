/*
 * Binds the JSON keys of seven reply records to their C++ fields and marks each key as required or
 * optional. The row order inside a table matters twice: keys are written in that order, and when
 * several required keys are missing the first one in the table is the one reported. The explicit
 * instantiations at the end answer the extern template declarations in the header, so code that
 * includes the header links against the envelopes made here.
 */
#include "openapi/gen/responses_PAM/members.h"

namespace tessaro::gen::responses_PAM {

const json::Table& WorkspaceGroupFolders::JsonTable() {
  using R = WorkspaceGroupFolders;
  // A function-local static is built on the first call, under the language's thread-safe
  // initialisation, and the returned reference stays valid until static objects are destroyed at
  // exit. A null "folder_ids" counts as missing, while "[]" satisfies the required key.
  static const json::Table t = json::Table::Of<R>(
      "WorkspaceGroupFolders", {
                                   {"folder_ids", &R::FolderIds, json::Required, {.name = "FolderIds"}},
                               });
  return t;
}

const json::Table& WorkspaceGroupListData::JsonTable() {
  using R = WorkspaceGroupListData;
  // With an optional key, both "{}" and a null "groups" leave the field unset, and it is then
  // written as "{}".
  static const json::Table t =
      json::Table::Of<R>("WorkspaceGroupListData", {
                                                       {"groups", &R::Groups, json::Optional, {.name = "Groups"}},
                                                   });
  return t;
}

const json::Table& WorkspaceInvitationArray::JsonTable() {
  using R = WorkspaceInvitationArray;
  // With "invitations" ahead of "total_count", an input of "{}" is reported as lacking
  // "invitations".
  static const json::Table t = json::Table::Of<R>(
      "WorkspaceInvitationArray", {
                                      {"invitations", &R::Invitations, json::Required, {.name = "Invitations"}},
                                      {"total_count", &R::TotalCount, json::Required, {.name = "TotalCount"}},
                                  });
  return t;
}

const json::Table& WorkspacePermissionMapData::JsonTable() {
  using R = WorkspacePermissionMapData;
  // As no row is required, "{}" reads without error and is written back as "{}".
  static const json::Table t = json::Table::Of<R>(
      "WorkspacePermissionMapData", {
                                        {"entries", &R::Entries, json::Optional, {.name = "Entries"}},
                                        {"plan_features", &R::PlanFeatures, json::Optional, {.name = "PlanFeatures"}},
                                    });
  return t;
}

const json::Table& WorkspaceStats::JsonTable() {
  using R = WorkspaceStats;
  // Rows follow the alphabetical order of their keys, whatever order the input had. Given just
  // "active_profiles_count", the reader names "profiles_cloud_count", the first required row. An
  // optional count that holds 0 is still written; an unset one is left out.
  static const json::Table t = json::Table::Of<R>(
      "WorkspaceStats",
      {
          {"active_profiles_count", &R::ActiveProfilesCount, json::Optional, {.name = "ActiveProfilesCount"}},
          {"active_profiles_limit", &R::ActiveProfilesLimit, json::Optional, {.name = "ActiveProfilesLimit"}},
          {"profiles_cloud_count", &R::ProfilesCloudCount, json::Required, {.name = "ProfilesCloudCount"}},
          {"profiles_cloud_limit", &R::ProfilesCloudLimit, json::Required, {.name = "ProfilesCloudLimit"}},
          {"profiles_local_count", &R::ProfilesLocalCount, json::Required, {.name = "ProfilesLocalCount"}},
          {"profiles_local_limit", &R::ProfilesLocalLimit, json::Required, {.name = "ProfilesLocalLimit"}},
          {"users_count", &R::UsersCount, json::Required, {.name = "UsersCount"}},
          {"users_limit", &R::UsersLimit, json::Required, {.name = "UsersLimit"}},
      });
  return t;
}

const json::Table& WorkspaceUserArray::JsonTable() {
  using R = WorkspaceUserArray;
  // Here "total_count" sorts before the list, the reverse of the invitations table, so it leads on
  // the wire.
  static const json::Table t = json::Table::Of<R>(
      "WorkspaceUserArray", {
                                {"total_count", &R::TotalCount, json::Required, {.name = "TotalCount"}},
                                {"users", &R::Users, json::Required, {.name = "Users"}},
                            });
  return t;
}

const json::Table& WorkspaceUserBalance::JsonTable() {
  using R = WorkspaceUserBalance;
  // The optional balance may be absent or negative, for example -1, but data of "{}" fails on
  // "profiles_balance".
  static const json::Table t =
      json::Table::Of<R>("WorkspaceUserBalance",
                         {
                             {"members_balance", &R::MembersBalance, json::Optional, {.name = "MembersBalance"}},
                             {"profiles_balance", &R::ProfilesBalance, json::Required, {.name = "ProfilesBalance"}},
                         });
  return t;
}

}  // namespace tessaro::gen::responses_PAM

// These stand outside the namespace and need a matching extern declaration in the header; an
// extern one without its definition here can end in an undefined symbol at link time.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserWorkspaceArray>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::WorkspaceGroupDetail>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceGroupFolders>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceGroupListData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceInvitationArray>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspacePermissionMapData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceStats>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceUserArray>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::WorkspaceUserBalance>;
