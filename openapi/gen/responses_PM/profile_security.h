// Reply envelopes of the profile manager's login and password protection.
// The profile token is carried, never printed: the Go-style formatter of
// ProfileToken shows it as "[redacted]".
#pragma once

#include <string>

#include "common/format.h"
#include "common/json/record.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_PM {

struct ProfileToken {
  std::string Token;

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const ProfileToken& t);
using ProfileLoginResponse = structs::Envelope<ProfileToken>;

// Its data are texts the client reads no meaning into.
using EnableSecurityResponse = structs::Envelope<json::List<std::string>>;

}  // namespace tessaro::gen::responses_PM

// The envelopes' tables are made once, in profile_security.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileToken>;
extern template struct tessaro::gen::structs::Envelope<tessaro::json::List<std::string>>;
