/*
 * Describes a workspace's limits, plan features and settings to the JSON layer, one table for each
 * record. A missing required key fails the read, and the first one in row order is the one
 * reported; an optional key may be missing. Apart from the inlined record, rows are sorted by key,
 * which is also the order of writing, so a new row belongs at its alphabetical place. The tables
 * are function-local statics: each is built when its method first runs, and later calls return a
 * reference to the same table.
 */
#include "openapi/gen/structs/workspace.h"

namespace tessaro::gen::structs {

// A limit needs both its size and its window, while operation may be left out. An object with only
// limit_size fails on window_size; one with only operation fails on limit_size, the earlier row.
const json::Table& RateLimit::JsonTable() {
  using R = RateLimit;
  static const json::Table t =
      json::Table::Of<R>("RateLimit",
                         {
                             {"limit_size", &R::LimitSize, json::Required, {.name = "LimitSize"}},
                             {"operation", &R::Operation, json::Optional, {.name = "Operation"}},
                             {"window_size", &R::WindowSize, json::Required, {.name = "WindowSize"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// The enabled key has to be stated: {"name":"x"} fails with 'enabled' reported and is not taken
// for a disabled feature.
const json::Table& PlanFeature::JsonTable() {
  using R = PlanFeature;
  static const json::Table t = json::Table::Of<R>("PlanFeature",
                                                  {
                                                      {"enabled", &R::Enabled, json::Required, {.name = "Enabled"}},
                                                      {"name", &R::Name, json::Required, {.name = "Name"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

// Six of the seventeen keys are required. An empty object reports allowed_browser_types, because
// active_profiles_count before it is optional. The max_phone_count row alone uses the Nullable
// mode, so don't fold it in with the optional counts when changing rows. These rows also become
// part of WorkspaceRestrictions, which inlines this record, so a change here alters both formats.
const json::Table& Restriction::JsonTable() {
  using R = Restriction;
  static const json::Table t = json::Table::Of<R>(
      "Restriction",
      {
          {"active_profiles_count", &R::ActiveProfilesCount, json::Optional, {.name = "ActiveProfilesCount"}},
          {"allowed_browser_types", &R::AllowedBrowserTypes, json::Required, {.name = "AllowedBrowserTypes"}},
          {"allowed_object_size", &R::AllowedObjectSize, json::Optional, {.name = "AllowedObjectSize"}},
          {"automation_available", &R::AutomationAvailable, json::Optional, {.name = "AutomationAvailable"}},
          {"canceled", &R::Canceled, json::Optional, {.name = "Canceled"}},
          {"cloud_profiles_count", &R::CloudProfilesCount, json::Required, {.name = "CloudProfilesCount"}},
          {"expires_at", &R::ExpiresAt, json::Optional, {.name = "ExpiresAt"}},
          {"folders_count", &R::FoldersCount, json::Required, {.name = "FoldersCount"}},
          {"internal_name", &R::InternalName, json::Optional, {.name = "InternalName"}},
          {"is_bookmarks_enabled", &R::IsBookmarksEnabled, json::Optional, {.name = "IsBookmarksEnabled"}},
          {"is_profile_password_enabled",
           &R::IsProfilePasswordEnabled,
           json::Optional,
           {.name = "IsProfilePasswordEnabled"}},
          {"is_profile_transfer_enabled",
           &R::IsProfileTransferEnabled,
           json::Optional,
           {.name = "IsProfileTransferEnabled"}},
          {"local_profiles_count", &R::LocalProfilesCount, json::Required, {.name = "LocalProfilesCount"}},
          {"max_phone_count", &R::MaxPhoneCount, json::Nullable, {.name = "MaxPhoneCount"}},
          {"plan_name", &R::PlanName, json::Required, {.name = "PlanName"}},
          {"ratelimit", &R::Ratelimit, json::Optional, {.name = "Ratelimit"}},
          {"team_members_count", &R::TeamMembersCount, json::Required, {.name = "TeamMembersCount"}},
      },
      {.mergeRepeated = true});
  return t;
}

// Inline puts the keys of Restriction at the same level as the four declared here, not inside an
// object of their own. Its required keys therefore hold here too: an object with only workspace_id
// still fails for want of allowed_browser_types. A key added to Restriction must not repeat
// billing_system, features, mfa_enabled or workspace_id, since they would share one object.
const json::Table& WorkspaceRestrictions::JsonTable() {
  using R = WorkspaceRestrictions;
  static const json::Table t =
      json::Table::Of<R>("WorkspaceRestrictions",
                         {
                             json::Inline(&R::Restriction, {.name = "Restriction"}),
                             {"billing_system", &R::BillingSystem, json::Optional, {.name = "BillingSystem"}},
                             {"features", &R::Features, json::Optional, {.name = "Features"}},
                             {"mfa_enabled", &R::MfaEnabled, json::Optional, {.name = "MfaEnabled"}},
                             {"workspace_id", &R::WorkspaceId, json::Optional, {.name = "WorkspaceId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// The children key is required on every node, so a node with nothing below it must still carry the
// key. Without both keys, children is the one reported.
const json::Table& FeatureChildNode::JsonTable() {
  using R = FeatureChildNode;
  static const json::Table t = json::Table::Of<R>("FeatureChildNode",
                                                  {
                                                      {"children", &R::Children, json::Required, {.name = "Children"}},
                                                      {"key", &R::Key, json::Required, {.name = "Key"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

// The root differs from a child node in having no row for key: if the input names one, it is
// dropped as an unknown key and not written back.
const json::Table& FeatureRootNode::JsonTable() {
  using R = FeatureRootNode;
  static const json::Table t = json::Table::Of<R>("FeatureRootNode",
                                                  {
                                                      {"children", &R::Children, json::Required, {.name = "Children"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

// Here features must be present, unlike the optional key of the same name in
// WorkspaceRestrictions; {} fails.
const json::Table& WorkspacePlanData::JsonTable() {
  using R = WorkspacePlanData;
  static const json::Table t = json::Table::Of<R>("WorkspacePlanData",
                                                  {
                                                      {"features", &R::Features, json::Required, {.name = "Features"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

// The group and plan parts are both needed, even when only one of them is of interest to the
// reader; with both missing, group is reported. A reason may be absent, and code that uses it has
// to allow for that.
const json::Table& WorkspaceAllowedFeaturesData::JsonTable() {
  using R = WorkspaceAllowedFeaturesData;
  static const json::Table t = json::Table::Of<R>("WorkspaceAllowedFeaturesData",
                                                  {
                                                      {"group", &R::Group, json::Required, {.name = "Group"}},
                                                      {"plan", &R::Plan, json::Required, {.name = "Plan"}},
                                                      {"reason", &R::Reason, json::Optional, {.name = "Reason"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

// A setting is a complete pair. {"key":"a"} fails on value and is not read as a request to clear
// the setting.
const json::Table& Setting::JsonTable() {
  using R = Setting;
  static const json::Table t = json::Table::Of<R>("Setting",
                                                  {
                                                      {"key", &R::Key, json::Required, {.name = "Key"}},
                                                      {"value", &R::Value, json::Required, {.name = "Value"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

// Only language is required, so {} fails on it although custom comes first in the table: optional
// rows are passed over when missing keys are looked for.
const json::Table& Settings::JsonTable() {
  using R = Settings;
  static const json::Table t = json::Table::Of<R>("Settings",
                                                  {
                                                      {"custom", &R::Custom, json::Optional, {.name = "Custom"}},
                                                      {"language", &R::Language, json::Required, {.name = "Language"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

}  // namespace tessaro::gen::structs
