// Request bodies of the account service's calls on the road of a profile
// start: the launcher's sign-in, the token refresh, the workspace key and
// the feature check.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"

namespace tessaro::gen::requests_PAM {

// The feature names to check for the workspace of the call's bearer token.
struct IsFeatureEnabledRequest {
  json::List<std::string> Features;  // null when never set

  static const json::Table& JsonTable();
};

// The machine the launcher runs on.
struct LauncherSigninRequest {
  std::optional<std::string> MachineId;

  static const json::Table& JsonTable();
};

// A workspace's refresh token, sent back for a new token pair. It carries a
// secret: the record has no Go-style formatter, so it cannot be logged.
struct RefreshToken {
  std::string Email;
  std::string RefreshToken;
  std::optional<std::string> WorkspaceId;

  static const json::Table& JsonTable();
};

// The key asked for; without an id the workspace's own key pair.
struct WorkspaceGetKey {
  std::optional<std::string> KeyId;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PAM
