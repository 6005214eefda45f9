// The per-workspace session token store: the launcher's own token pair of
// each workspace, in memory only, refreshed shortly before it expires; the
// machine identifier; and what the store can tell about a caller's token.
//
//   auto jwt = New(CreatePamClient(gwURL));
//   auto signin = jwt->LauncherSignin(ctx, callerToken);   // then
//   jwt->Update(workspaceID, signin->Token, signin->RefreshToken);
//   auto token = jwt->Get(workspaceID);                    // refreshed when "exp" is near
//
// Every operation may run on any thread. Refreshes run one at a time per
// workspace; sign-in, refresh and identity requests are made with no lock
// held. Tokens are secrets: nothing here logs one, and only the SHA-256 of
// a caller token that a sign-in accepted is kept (until its "exp").
//
// A caller token is first-party when its claims hold "workspaceID" or
// "userID"; otherwise it is an identity-provider token, resolved to a user
// and workspace through the account service (cached 30 s per subject).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "openapi/gen/pamapi/client.h"
#include "utils/jwt.h"

namespace tessaro::launcher::gateway {

namespace pamapi = gen::pamapi;
namespace responses_PAM = gen::responses_PAM;

// Errors of the store.
extern const Error ErrJwtTokenNotFound;  // "jwt token not found"
extern const Error ErrJwtTokenMissing;   // "jwt token missing"
extern const Error ErrCognitoIdentity;   // "cannot resolve QVX identity for cognito token"

inline constexpr std::string_view kMachineIDUnknown = "machine_id_unknown";

// The claims of a caller token, as the local authentication reads them.
struct TokenClaim {
  std::string UserID;
  std::string Email;
  std::string WorkspaceID;
  std::string WorkspaceRole;
  bool IsAutomation = false;
  bool Verified = false;
};

class JwtToken {
 public:
  virtual ~JwtToken() = default;

  // Refreshes the workspace's session now.
  virtual Error ForceRefresh(std::string_view workspaceID) = 0;
  // The workspace's session token, refreshed first when its "exp" is less
  // than server time + 30 s. A failed refresh keeps the stored pair.
  virtual Result<std::string> Get(std::string_view workspaceID) = 0;
  virtual std::string GetMachineID() const = 0;
  // (user id, workspace id) of a caller token.
  virtual Result<std::pair<std::string, std::string>> GetMetaFromToken(std::string_view token) = 0;
  virtual Result<TokenClaim> GetTokenClaims(std::string_view token) = 0;
  // A session is stored and its "exp" is readable and not past.
  virtual bool IsCurrentTokenValid(std::string_view workspaceID) = 0;
  // "exp" lies before server time.
  virtual Result<bool> IsExpired(std::string_view token) = 0;
  // The token is one a successful LauncherSignin sent (and not past its
  // "exp"), and it has the stored session's user, role and automation kind.
  virtual bool IsSameToken(std::string_view workspaceID, std::string_view token) = 0;
  // Signs the launcher in with the caller's token; stores nothing but the
  // token's digest (see IsSameToken).
  virtual Result<responses_PAM::Signin> LauncherSignin(const Ctx& ctx, std::string_view callerToken) = 0;
  // The claims of a caller token; an identity-provider token's completed
  // with the resolved user, workspace, role, flags and "machineID".
  virtual Result<utils::Claims> QVXClaimsFromToken(std::string_view token) = 0;
  // The service's present second (Unix time): local time corrected by the
  // offset the last stored "iat" told. Every expiry the store judges is
  // judged against it; callers that keep tokens until their "exp" use it too.
  virtual int64_t ServerNow() const = 0;
  // Stores a session; an empty token fails with ErrJwtTokenMissing. Its
  // "iat" sets the clock skew against the service.
  virtual Error Update(std::string_view workspaceID, std::string_view token, std::string_view refreshToken) = 0;
};

// The host's machine identifier (/etc/machine-id, else
// /var/lib/dbus/machine-id), trimmed; an error when there is none.
Result<std::string> HostMachineID();

// HMAC-SHA256 of "tessaro_launcher" keyed with the host id, in 64 lower-case
// hex digits; kMachineIDUnknown for an empty host id.
std::string MachineIDFor(std::string_view hostID);

struct JwtTokenOptions {
  // Local time; null: the system clock.
  std::shared_ptr<Clock> clock{};
  // The host id source; null: HostMachineID.
  std::function<Result<std::string>()> hostID{};
};

// The store over its own account client (CreatePamClient).
std::shared_ptr<JwtToken> New(std::shared_ptr<pamapi::ClientWithResponses> pamClient, JwtTokenOptions options = {});

}  // namespace tessaro::launcher::gateway
