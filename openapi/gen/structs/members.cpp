#include "openapi/gen/structs/members.h"

namespace tessaro::gen::structs {

const json::Table& WorkspaceUser::JsonTable() {
  using R = WorkspaceUser;
  static const json::Table t =
      json::Table::Of<R>("WorkspaceUser",
                         {
                             {"email", &R::Email, json::Required, {.name = "Email"}},
                             {"folders_count", &R::FoldersCount, json::Required, {.name = "FoldersCount"}},
                             {"group_id", &R::GroupId, json::Optional, {.name = "GroupId"}},
                             {"group_name", &R::GroupName, json::Optional, {.name = "GroupName"}},
                             {"is_social", &R::IsSocial, json::Required, {.name = "IsSocial"}},
                             {"joined_at", &R::JoinedAt, json::Required, {.name = "JoinedAt"}},
                             {"last_active_at", &R::LastActiveAt, json::Optional, {.name = "LastActiveAt"}},
                             {"role", &R::Role, json::Required, {.name = "Role"}},
                             {"sso_provider", &R::SsoProvider, json::Optional, {.name = "SsoProvider"}},
                             {"user_id", &R::UserId, json::Required, {.name = "UserId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& WorkspaceInvitation::JsonTable() {
  using R = WorkspaceInvitation;
  static const json::Table t =
      json::Table::Of<R>("WorkspaceInvitation",
                         {
                             {"email", &R::Email, json::Required, {.name = "Email"}},
                             {"expires_at", &R::ExpiresAt, json::Required, {.name = "ExpiresAt"}},
                             {"group_id", &R::GroupId, json::Optional, {.name = "GroupId"}},
                             {"group_name", &R::GroupName, json::Optional, {.name = "GroupName"}},
                             {"invited_at", &R::InvitedAt, json::Required, {.name = "InvitedAt"}},
                             {"role", &R::Role, json::Required, {.name = "Role"}},
                             {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& WorkspaceGroupSummary::JsonTable() {
  using R = WorkspaceGroupSummary;
  static const json::Table t =
      json::Table::Of<R>("WorkspaceGroupSummary",
                         {
                             {"description", &R::Description, json::Optional, {.name = "Description"}},
                             {"id", &R::Id, json::Optional, {.name = "Id"}},
                             {"is_template", &R::IsTemplate, json::Optional, {.name = "IsTemplate"}},
                             {"member_count", &R::MemberCount, json::Optional, {.name = "MemberCount"}},
                             {"name", &R::Name, json::Optional, {.name = "Name"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& GroupPermissionEntry::JsonTable() {
  using R = GroupPermissionEntry;
  static const json::Table t = json::Table::Of<R>("GroupPermissionEntry",
                                                  {
                                                      {"enabled", &R::Enabled, json::Optional, {.name = "Enabled"}},
                                                      {"key", &R::Key, json::Optional, {.name = "Key"}},
                                                      {"value", &R::Value, json::Optional, {.name = "Value"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& WorkspaceGroupDetail::JsonTable() {
  using R = WorkspaceGroupDetail;
  static const json::Table t =
      json::Table::Of<R>("WorkspaceGroupDetail",
                         {
                             {"description", &R::Description, json::Optional, {.name = "Description"}},
                             {"id", &R::Id, json::Optional, {.name = "Id"}},
                             {"is_template", &R::IsTemplate, json::Optional, {.name = "IsTemplate"}},
                             {"name", &R::Name, json::Optional, {.name = "Name"}},
                             {"permissions", &R::Permissions, json::Optional, {.name = "Permissions"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& PermissionCatalogueEntry::JsonTable() {
  using R = PermissionCatalogueEntry;
  static const json::Table t =
      json::Table::Of<R>("PermissionCatalogueEntry",
                         {
                             {"accepts_values", &R::AcceptsValues, json::Optional, {.name = "AcceptsValues"}},
                             {"description", &R::Description, json::Optional, {.name = "Description"}},
                             {"id", &R::Id, json::Optional, {.name = "Id"}},
                             {"name", &R::Name, json::Optional, {.name = "Name"}},
                             {"parent_id", &R::ParentId, json::Optional, {.name = "ParentId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& UserWorkspaceInfo::JsonTable() {
  using R = UserWorkspaceInfo;
  static const json::Table t =
      json::Table::Of<R>("UserWorkspaceInfo",
                         {
                             {"mfa_enabled", &R::MfaEnabled, json::Required, {.name = "MfaEnabled"}},
                             {"name", &R::Name, json::Required, {.name = "Name"}},
                             {"plan_name", &R::PlanName, json::Required, {.name = "PlanName"}},
                             {"role", &R::Role, json::Required, {.name = "Role"}},
                             {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& UserWorkspace::JsonTable() {
  using R = UserWorkspace;
  static const json::Table t =
      json::Table::Of<R>("UserWorkspace",
                         {
                             {"mfa_enabled", &R::MfaEnabled, json::Required, {.name = "MfaEnabled"}},
                             {"name", &R::Name, json::Required, {.name = "Name"}},
                             {"role", &R::Role, json::Required, {.name = "Role"}},
                             {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& Folder::JsonTable() {
  using R = Folder;
  static const json::Table t =
      json::Table::Of<R>("Folder",
                         {
                             {"comment", &R::Comment, json::Optional, {.name = "Comment"}},
                             {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
                             {"folder_id", &R::FolderId, json::Required, {.name = "FolderId"}},
                             {"folder_type", &R::FolderType, json::Required, {.name = "FolderType"}},
                             {"name", &R::Name, json::Required, {.name = "Name"}},
                             {"profiles_count", &R::ProfilesCount, json::Required, {.name = "ProfilesCount"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& UserFolder::JsonTable() {
  using R = UserFolder;
  static const json::Table t = json::Table::Of<R>("UserFolder",
                                                  {
                                                      json::Inline(&R::Folder, {.name = "Folder"}),
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& FolderUser::JsonTable() {
  using R = FolderUser;
  static const json::Table t = json::Table::Of<R>("FolderUser",
                                                  {
                                                      {"email", &R::Email, json::Required, {.name = "Email"}},
                                                      {"role", &R::Role, json::Required, {.name = "Role"}},
                                                      {"user_id", &R::UserId, json::Required, {.name = "UserId"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& CommissionHistoryRecord::JsonTable() {
  using R = CommissionHistoryRecord;
  static const json::Table t = json::Table::Of<R>(
      "CommissionHistoryRecord",
      {
          {"commission_amount", &R::CommissionAmount, json::Required, {.name = "CommissionAmount"}},
          {"created_at", &R::CreatedAt, json::Optional, {.name = "CreatedAt"}},
          {"invitee_email", &R::InviteeEmail, json::Required, {.name = "InviteeEmail"}},
          {"source_payment_amount", &R::SourcePaymentAmount, json::Optional, {.name = "SourcePaymentAmount"}},
          {"state", &R::State, json::Required, {.name = "State"}},
          {"unlock_date", &R::UnlockDate, json::Required, {.name = "UnlockDate"}},
      },
      {.mergeRepeated = true});
  return t;
}

}  // namespace tessaro::gen::structs
