// The authenticator of local callers: turns the bearer text of a request
// into the caller's user and workspace, keeps the launcher's own session of
// that workspace signed in with the caller's token, and issues and checks
// the phone-app tokens handed to the phone launcher.
//
//   auto auth = NewAuth(jwtToken, browserService, cleaner);
//   auto who = auth->Authenticate(ctx, request.Header("Authorization"));
//   if (!who) return HandleAuthErrors(who.error());
//   Use(who->UserID, who->WorkspaceID);
//
// Every error result of Authenticate, AuthenticatePhoneAppToken and
// GetClaimFromRequest is meant for HandleAuthErrors: service failures stay
// reachable in the chain, so they decide the code.
//
// All methods may be called from any thread at once. Each Auth has its own
// sign-in flights and its own record of scanned workspaces. A sign-in runs
// on a thread of the Auth with the starter's values and deadline but not its
// cancellation; the retroactive scans run on tasks the Auth owns, and the
// destructor joins both. No token or secret reaches a log or an error text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "utils/jwt.h"

namespace tessaro::launcher::service {
class BrowserService;
}  // namespace tessaro::launcher::service
namespace tessaro::launcher::cleanup {
class Cleaner;
}  // namespace tessaro::launcher::cleanup

namespace tessaro::launcher::auth {

// Who a caller is.
struct Identity {
  std::string UserID;
  std::string WorkspaceID;
  friend bool operator==(const Identity&, const Identity&) = default;
};

class Auth {
 public:
  virtual ~Auth() = default;

  // Checks the caller's authorization text ("Bearer <token>"), signs the
  // launcher in for the workspace when its session is not this token's,
  // tells the browser profile service, and starts the workspace's
  // retroactive scan once.
  virtual Result<Identity> Authenticate(const Ctx& ctx, std::string_view authorization) = 0;
  // Checks an authorization text that carries a phone-app token: its
  // signature under the phone-app secret and its expiry. No sign-in, no
  // notification, no scan.
  virtual Result<Identity> AuthenticatePhoneAppToken(std::string_view authorization) = 0;
  // Signs a copy of claims ("iat" now, no "nbf", "exp" 30 days on) with the
  // phone-app secret; empty when signing fails.
  virtual std::string IssuePhoneAppToken(const utils::Claims& claims) = 0;
  // IssuePhoneAppToken of the claims the token store reads from the
  // caller's bare token (no "Bearer "); the store's error as it is.
  virtual Result<std::string> IssuePhoneAppTokenFromToken(std::string_view token) = 0;
  // The unchecked claims of the token in an authorization text; only for a
  // text that Authenticate accepted in the same request.
  virtual Result<gateway::TokenClaim> GetClaimFromRequest(std::string_view authorization) = 0;
};

// A phone-app token lives this long.
inline constexpr Duration kPhoneAppTokenLifetime = std::chrono::hours(24 * 30);

struct AuthOptions {
  // Issue times of phone-app tokens; null: the system clock. Caller tokens
  // are judged on the token store's clock (JwtToken::ServerNow).
  std::shared_ptr<Clock> clock{};
  // The phone-app secret; empty: the process-wide setting (cfg::PhoneAppSecret),
  // whose own default is the built-in secret.
  std::string phoneAppSecret{};
};

// The token store and browser service must not be null; the cleaner may be
// (no scans then).
std::shared_ptr<Auth> NewAuth(std::shared_ptr<gateway::JwtToken> jwtToken,
                              std::shared_ptr<service::BrowserService> browserService,
                              std::shared_ptr<cleanup::Cleaner> cleaner, AuthOptions options = {});

// The token of an authorization text: a leading "bearer " removed, then a
// leading "Bearer "; nothing else is trimmed.
std::string_view TokenFromAuthorization(std::string_view authorization);

}  // namespace tessaro::launcher::auth
