// What the account service says about a workspace's plan: restrictions
// with rate limits and plan features, the features a workspace may use
// with their feature tree, and a user's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/enums.h"

namespace tessaro::gen::structs {

using RateLimitOperation = std::string;  // "all"

// One request rate limit of a plan.
struct RateLimit {
  int64_t LimitSize = 0;
  std::optional<RateLimitOperation> Operation;
  std::string WindowSize;

  static const json::Table& JsonTable();
};

// One feature of a plan with its state.
struct PlanFeature {
  bool Enabled = false;
  std::string Name;

  static const json::Table& JsonTable();
};

// The limits and switches of a plan. "max_phone_count" is always written,
// null when unset.
struct Restriction {
  std::optional<int64_t> ActiveProfilesCount;
  json::List<BrowserType> AllowedBrowserTypes;
  std::optional<int64_t> AllowedObjectSize;
  std::optional<bool> AutomationAvailable;
  std::optional<bool> Canceled;
  int64_t CloudProfilesCount = 0;
  std::optional<int64_t> ExpiresAt;  // Unix milliseconds
  int64_t FoldersCount = 0;
  std::optional<std::string> InternalName;
  std::optional<bool> IsBookmarksEnabled;
  std::optional<bool> IsProfilePasswordEnabled;
  std::optional<bool> IsProfileTransferEnabled;
  int64_t LocalProfilesCount = 0;
  std::optional<int64_t> MaxPhoneCount;
  std::string PlanName;
  std::optional<json::List<RateLimit>> Ratelimit;
  int64_t TeamMembersCount = 0;

  static const json::Table& JsonTable();
};

// The plan restrictions of one workspace: its own keys, then the
// restriction's.
struct WorkspaceRestrictions {
  structs::Restriction Restriction;  // inlined
  std::optional<std::string> BillingSystem;
  std::optional<json::List<PlanFeature>> Features;
  std::optional<bool> MfaEnabled;
  std::optional<std::string> WorkspaceId;

  static const json::Table& JsonTable();

  // Bookmark export, import and copy are refused only when the plan says
  // false; absent counts as enabled.
  bool BookmarksEnabled() const { return Restriction.IsBookmarksEnabled.value_or(true); }
};

// A node of a feature tree; nodes nest to any depth, a leaf has "children"
// as an empty list.
struct FeatureChildNode {
  json::List<FeatureChildNode> Children;
  std::string Key;

  static const json::Table& JsonTable();
};

struct FeatureRootNode {
  json::List<FeatureChildNode> Children;

  static const json::Table& JsonTable();
};

// Feature trees by name: a JSON object whose every member is one entry.
using FeatureNode = json::Map<FeatureRootNode>;

struct WorkspacePlanData {
  json::List<std::string> Features;

  static const json::Table& JsonTable();
};

// The features a workspace may use.
struct WorkspaceAllowedFeaturesData {
  FeatureNode Group;
  WorkspacePlanData Plan;
  std::optional<std::string> Reason;

  static const json::Table& JsonTable();
};

// One custom setting as a pair of texts.
struct Setting {
  std::string Key;
  std::string Value;

  static const json::Table& JsonTable();
};

// A user's settings.
struct Settings {
  std::optional<json::List<Setting>> Custom;
  std::string Language;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::structs
