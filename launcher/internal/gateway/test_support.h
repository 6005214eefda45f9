// What the gateway's tests share: the log they read, first-party claims,
// tokens signed on a test clock, and unsigned ones ("alg":"none") built by
// hand for shapes a signer cannot make (no "exp", an "exp" of another kind).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json/record.h"
#include "common/logger.h"
#include "testing/log_capture.h"
#include "utils/jwt.h"

namespace tessaro::launcher::gateway::testing {

// The process-wide logger of the test program writes here, at debug.
inline tessaro::testing::CaptureWriter& Logged() {
  static const auto out = [] {
    auto w = std::make_shared<tessaro::testing::CaptureWriter>();
    common::GetOrCreateLoggerFromConfig(false, false, false, "console", "debug", w);
    return w;
  }();
  return *out;
}

inline utils::Claims FirstPartyClaims(std::string_view user, std::string_view workspace,
                                      std::string_view role = "owner", bool automation = false) {
  return utils::Claims{{"userID", utils::TextClaim(user)},
                       {"email", utils::TextClaim(std::string(user) + "@example.com")},
                       {"workspaceID", utils::TextClaim(workspace)},
                       {"workspaceRole", utils::TextClaim(role)},
                       {"isAutomation", utils::BoolClaim(automation)},
                       {"verified", utils::BoolClaim(true)}};
}

// Signs with HS256 on clock; "exp" = now + ttl, "iat" = now + iatOffset.
class Signer {
 public:
  explicit Signer(std::shared_ptr<Clock> clock) : clock_(clock), jwt_(clock) { jwt_.SetSecret("test-secret"); }

  std::string Sign(utils::Claims claims, Duration ttl, Duration iatOffset = Duration(0)) const {
    claims["iat"] = utils::IntClaim(clock_->Now().Add(iatOffset).Unix());
    return jwt_.GenerateJWTTokenFor(claims, ttl);
  }

 private:
  std::shared_ptr<Clock> clock_;
  utils::JWT jwt_;
};

inline std::string Base64URL(std::string_view raw) {
  std::string s = json::Base64Encode(raw);
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// An unsigned token carrying exactly these claims.
inline std::string UnsignedToken(const utils::Claims& claims) {
  return Base64URL(R"({"alg":"none","typ":"JWT"})") + "." + Base64URL(*json::Marshal(claims)) + ".";
}

}  // namespace tessaro::launcher::gateway::testing
