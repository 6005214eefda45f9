// Request bodies of the profile manager's login, password protection and
// favourites calls. The passwords are carried, never printed: the Go-style
// formatters show them as "[redacted]".
#pragma once

#include <optional>
#include <string>

#include "common/format.h"
#include "common/json/record.h"
#include "openapi/gen/structs/enums.h"

namespace tessaro::gen::requests_PM {

// A profile's id and password, for its profile token.
struct ProfileLogin {
  std::string Password;
  std::string ProfileId;

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const ProfileLogin& login);

// One profile to protect. The two passwords are sent as given; the client
// does not compare them.
struct EnableSecurityProfile {
  std::string ConfirmPassword;
  std::string Password;
  std::string ProfileId;
  // The actions the password guards; set: written even when never filled (null).
  std::optional<json::List<structs::ProfileRestrictedAction>> Restricted{};

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const EnableSecurityProfile& p);

struct EnableSecurity {
  json::List<EnableSecurityProfile> Profiles;  // null when never set

  static const json::Table& JsonTable();
};

struct DisableSecurity {
  json::List<std::string> ProfileIds;  // plain texts; null when never set

  static const json::Table& JsonTable();
};

// The body of both favourite calls. The ids are UUIDs, written in 36
// lower-case characters.
struct SetFavoritesRequest {
  bool IsFavorite = false;
  json::List<json::Uuid> ProfileIds;  // null when never set

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PM
