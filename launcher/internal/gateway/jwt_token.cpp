/*
 * Keeps one session entry per workspace and hands its token out, fetching a new pair from the
 * account service first when "exp" is near by server time. Caller and refresh both store through
 * Update, which also learns the clock skew that every expiry check here adds to local time. Caller
 * tokens take a separate path: first-party claims are read directly, others are resolved through
 * cognitoIdentityFor and its cache. LauncherSignin records the digest that IsSameToken looks for,
 * so a sign-in has to come first for a token to match the session.
 */
#include "launcher/internal/gateway/jwt_token.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "common/json/any_json.h"
#include "common/strings.h"
#include "common/sync/concurrent_map.h"
#include "common/sync/read_mostly.h"
#include "common/sync/single_flight.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::gateway {

// Update returns ErrJwtTokenMissing for an empty token, while Get and refresh return
// ErrJwtTokenNotFound when the workspace has no entry.
const Error ErrJwtTokenNotFound = NewError("jwt token not found");
const Error ErrJwtTokenMissing = NewError("jwt token missing");
const Error ErrCognitoIdentity = NewError("cannot resolve QVX identity for cognito token");

namespace {

using namespace std::chrono_literals;

// This is the HMAC message in MachineIDFor, so changing it changes the machine identifier of every
// host.
constexpr std::string_view kAppID = "tessaro_launcher";
// A token is refreshed when it expires sooner than this.
constexpr int64_t kRefreshMarginSeconds = 30;
// The token store's own calls run on a fresh Ctx with this deadline.
constexpr auto kOwnCallTimeout = 10s;
// Measured on the local clock from the moment a lookup is answered; see freshIdentity for the
// exact end.
constexpr auto kIdentityTTL = 30s;

// An absent claim and a nil one both give null. The pointer refers into claims, so it must not be
// used after the map is gone.
const nlohmann::json* ClaimOf(const utils::Claims& claims, std::string_view name) {
  auto it = claims.find(name);
  if (it == claims.end() || it->second.IsNil()) return nullptr;
  return &it->second.Json();
}

// A claim of another JSON type counts as absent: "sub" holding the number 7 gives nullopt instead
// of a type error thrown by get.
std::optional<std::string> TextClaimOf(const utils::Claims& claims, std::string_view name) {
  const nlohmann::json* v = ClaimOf(claims, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A skew learnt from a far-off "iat" puts server time near the ends of int64.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  // Signed overflow would be undefined behaviour, so the builtin does the sum and reports it.
  // Overflow needs two operands of the same sign, hence the sign of b alone tells which end was
  // passed: a present-day time plus a skew near INT64_MAX gives INT64_MAX.
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// First-party tokens carry the launcher's user and workspace fields.
bool isCognitoClaims(const utils::Claims& claims) {
  // Presence decides, not the value: a token with "userID" but no "workspaceID" stays first-party
  // and later fails on the missing claim, without any lookup.
  return !claims.contains("workspaceID") && !claims.contains("userID");
}

// Sets Authorization to the caller's token, then the propagated headers.
openapi::RequestEditorFn AuthJWTHeaderPAM(std::string token) {
  // The closure owns the token because the client runs the editor after this function has
  // returned.
  return [token = std::move(token)](const Ctx& ctx, openapi::Request& req) -> Error {
    req.headers.emplace_back("Authorization", "Bearer " + token);
    propagatingHeaders(ctx, req);
    return {};
  };
}

// Used for the refresh request, which proves itself with the refresh token in its body and sends
// no Authorization header.
openapi::RequestEditorFn MachineIDHeaderPAM(std::string machineID) {
  return [machineID = std::move(machineID)](const Ctx& ctx, openapi::Request& req) -> Error {
    req.headers.emplace_back("machineID", machineID);
    propagatingHeaders(ctx, req);
    return {};
  };
}

// Replaces any "X-Strict-Mode" the builder set, so that one line goes out.
Error XStrictModeEnable(const Ctx&, openapi::Request& req) {
  // Header names are case-insensitive in HTTP, so an exact comparison would leave a differently
  // cased duplicate in place.
  std::erase_if(req.headers, [](const auto& h) { return common::EqualFoldAscii(h.first, "X-Strict-Mode"); });
  req.headers.emplace_back("X-Strict-Mode", "true");
  return {};
}

// Expects a status of 400 or above, as LauncherSignin sorts out the lower ones first. Any 4xx
// without a rule of its own, such as 404, ends as ErrUnauthorized.
Error signinStatusError(int status, std::string_view body) {
  if (status >= 500) return ErrServiceUnavailable;
  if (status == 401 || status == 403) {
    // The service's own code is passed on when the body has one: a 403 with "PERMISSIONS_NOT_OK"
    // becomes an error with that status and code, while a bare 401 falls back to ErrUnauthorized.
    auto [code, message] = ParseErrorEnvelope(body);
    if (!code.empty()) return ErrorFromStatus(status, code, message);
    return ErrUnauthorized;
  }
  if (status == 429) return ErrTooManyRequests;
  return ErrUnauthorized;
}

// Entries are shared as pointers to const and replaced whole, so a thread still holding an old one
// sees a JWT, refresh token and "exp" that belong together. An unreadable "exp" is stored as its
// error and surfaces in Get.
struct token {
  std::string JWT;
  std::string RefreshToken;
  // JWT's "exp", read once when stored: Get runs on every cloud call.
  Result<int64_t> exp;
};

// A cache entry per subject. Email and Verified come from the claims of the token that caused the
// lookup, the user, workspace and role from the account service; expiresAt is local time, not
// server time.
struct cognitoIdentity {
  std::string UserID;
  std::string Email;
  std::string WorkspaceID;
  std::string WorkspaceRole;
  bool Verified = false;
  Time expiresAt;
};

// What IsSameToken compares of a token.
struct Identity {
  // The workspace is left out on purpose of the comparison: a token of the same user, role and
  // kind matches even if it names another workspace.
  std::string userID;
  std::string role;
  bool automation = false;
  // Being defaulted, the comparison takes in any field added later, which would tighten
  // IsSameToken at once.
  friend bool operator==(const Identity&, const Identity&) = default;
};

class jwtTokenImpl final : public JwtToken {
 public:
  jwtTokenImpl(std::shared_ptr<pamapi::ClientWithResponses> pam, std::shared_ptr<Clock> clock, std::string machineID)
      : pamClient_(std::move(pam)), clock_(std::move(clock)), MachineID(std::move(machineID)) {}

  // With no token given as seen, the flight skips its comparison and asks for a new pair however
  // long the stored one still lasts. The call can still join a refresh already running for the
  // workspace.
  Error ForceRefresh(std::string_view workspaceID) override { return refresh(workspaceID, std::nullopt); }

  // Works in two steps: the token and its freshness are read together from one entry, and a
  // refresh, if due, starts after that read has ended because it writes tokens_ itself.
  Result<std::string> Get(std::string_view workspaceID) override {
    std::string stored;
    bool fresh = false;
    Error err = withSession(workspaceID, [&](const token* entry) -> Error {
      if (!entry) return ErrJwtTokenNotFound;
      if (!entry->exp) return entry->exp.error();
      stored = entry->JWT;
      // With server time 1700000000, an "exp" of 1700000030 is kept and 1700000029 is refreshed.
      // The sum saturates since ServerNow may already sit at the end of int64.
      fresh = *entry->exp >= SaturatingAdd(ServerNow(), kRefreshMarginSeconds);
      return {};
    });
    if (err) return Fail(err);
    if (fresh) return stored;
    if (Error err = refresh(workspaceID, stored)) return Fail(err);
    // The flight reports only success, so the new token is read back from the map. It is returned
    // without a second expiry check, which keeps a very short-lived token from causing refresh
    // after refresh.
    auto now = session(workspaceID);
    if (!now) return Fail(ErrJwtTokenNotFound);
    return now->JWT;
  }

  std::string GetMachineID() const override { return MachineID; }

  Result<std::pair<std::string, std::string>> GetMetaFromToken(std::string_view tok) override {
    auto claims = utils::SharedTokenClaims(tok);
    if (!claims) return Fail(claims.error());
    // An identity-provider token names no launcher user, so this branch may send a request; the
    // first-party branch below reads claims only.
    if (isCognitoClaims(**claims)) {
      auto id = cognitoIdentityFor(tok, **claims);
      if (!id) return Fail(id.error());
      return std::pair{id->UserID, id->WorkspaceID};
    }
    auto workspace = utils::GetWorkspaceFromJWTToken(**claims);
    if (!workspace) return Fail(workspace.error());
    auto user = utils::GetUserFromJWTToken(**claims);
    if (!user) return Fail(user.error());
    return std::pair{user->first, *workspace};
  }

  // For a first-party token every field is required: one unreadable claim fails the whole call
  // with that claim's error instead of returning defaults.
  Result<TokenClaim> GetTokenClaims(std::string_view tok) override {
    auto shared = utils::SharedTokenClaims(tok);
    if (!shared) return Fail(shared.error());
    // The reference points into the object that shared holds, so shared has to stay in scope until
    // the last use of claims.
    const utils::Claims& claims = **shared;
    if (isCognitoClaims(claims)) {
      auto id = cognitoIdentityFor(tok, claims);
      if (!id) return Fail(id.error());
      // The order follows TokenClaim's fields; the literal false is IsAutomation, since
      // identity-provider tokens count as ordinary users here.
      return TokenClaim{id->UserID, id->Email, id->WorkspaceID, id->WorkspaceRole, false, id->Verified};
    }
    auto user = utils::GetUserFromJWTToken(claims);
    if (!user) return Fail(user.error());
    auto workspace = utils::GetWorkspaceFromJWTToken(claims);
    if (!workspace) return Fail(workspace.error());
    auto role = utils::GetWorkspaceRoleFromJWTToken(claims);
    if (!role) return Fail(role.error());
    auto automation = utils::GetIsAutomationFromJWTToken(claims);
    if (!automation) return Fail(automation.error());
    auto verified = utils::GetVerifiedFromJWTToken(claims);
    if (!verified) return Fail(verified.error());
    return TokenClaim{user->first, user->second, *workspace, *role, *automation, *verified};
  }

  // Unlike Get there is no margin and no refresh: a session with 10 s left is valid here although
  // the next Get would replace it.
  bool IsCurrentTokenValid(std::string_view workspaceID) override {
    // A session whose expiry cannot be read is no valid session.
    return withSession(workspaceID,
                       [&](const token* entry) { return entry && entry->exp && !(*entry->exp < ServerNow()); });
  }

  // A token expiring in the present second is not yet expired. An unreadable "exp" is returned as
  // an error, so callers must not take it for false.
  Result<bool> IsExpired(std::string_view tok) override {
    auto exp = expOf(tok);
    if (!exp) return Fail(exp.error());
    return *exp < ServerNow();
  }

  bool IsSameToken(std::string_view workspaceID, std::string_view tok) override {
    return withSession(workspaceID, [&](const token* entry) {
      // The digest check comes first, so a token no sign-in accepted costs a hash and a map lookup
      // and causes no identity request.
      if (!entry || !acceptedAtSignin(tok)) return false;
      auto given = comparableIdentity(tok);
      if (!given) return false;
      auto stored = comparableIdentity(entry->JWT);
      return stored && *given == *stored;
    });
  }

  Result<responses_PAM::Signin> LauncherSignin(const Ctx& ctx, std::string_view callerToken) override;

  Result<utils::Claims> QVXClaimsFromToken(std::string_view tok) override {
    auto claims = utils::GetTokenClaims(tok);
    if (!claims) return Fail(claims.error());
    // First-party claims go back exactly as they came, without "machineID".
    if (!isCognitoClaims(*claims)) return *claims;
    auto id = cognitoIdentityFor(tok, *claims);
    if (!id) return Fail(id.error());
    // Assigning by name overwrites the token's own "email" with the resolved one and keeps claims
    // not listed here, such as "jti".
    utils::Claims out = *claims;
    out["userID"] = utils::TextClaim(id->UserID);
    out["email"] = utils::TextClaim(id->Email);
    out["workspaceID"] = utils::TextClaim(id->WorkspaceID);
    out["workspaceRole"] = utils::TextClaim(id->WorkspaceRole);
    out["verified"] = utils::BoolClaim(id->Verified);
    out["isAutomation"] = utils::BoolClaim(false);
    out["machineID"] = utils::TextClaim(MachineID);
    return out;
  }

  // Local second 1700000000 with a skew of 100 gives 1700000100.
  int64_t ServerNow() const override { return SaturatingAdd(clock_->Now().Unix(), clockSkew_.load()); }

  Error Update(std::string_view workspaceID, std::string_view tok, std::string_view refreshToken) override {
    // Checked before anything changes, so an empty token leaves both the old session and the skew
    // untouched. A refresh answered with an empty token ends here too.
    if (tok.empty()) return ErrJwtTokenMissing;
    learnClockSkew(tok);
    // An "exp" that cannot be read does not fail the store; the error is kept in the entry for Get
    // and IsCurrentTokenValid to find.
    auto entry = std::make_shared<const token>(std::string(tok), std::string(refreshToken), expOf(tok));
    tokens_.Update([&](Sessions& all) { all.insert_or_assign(std::string(workspaceID), std::move(entry)); });
    return {};
  }

 private:
  using Sessions = std::map<std::string, std::shared_ptr<const token>, std::less<>>;

  // fn(the workspace's session or null), without taking a reference to it:
  // every caller check reads it.
  template <class F>
  auto withSession(std::string_view workspaceID, F&& fn) const -> std::invoke_result_t<F&, const token*> {
    // The entry pointer is meant for use inside fn only; Get, for instance, copies the JWT out
    // before it returns.
    return tokens_.Read([&](const Sessions& all) -> std::invoke_result_t<F&, const token*> {
      // The std::less<> of Sessions lets the map be searched with a string_view without building a
      // string.
      auto it = all.find(workspaceID);
      return fn(it == all.end() ? nullptr : it->second.get());
    });
  }

  // Takes a shared reference, so the entry outlives the read. The refresh relies on this, as it
  // uses the entry's refresh token during a request.
  std::shared_ptr<const token> session(std::string_view workspaceID) const {
    return tokens_.Read([&](const Sessions& all) -> std::shared_ptr<const token> {
      auto it = all.find(workspaceID);
      return it == all.end() ? nullptr : it->second;
    });
  }

  // Fails both for a token that cannot be parsed and for one without a usable "exp"; each caller
  // decides what that means.
  static Result<int64_t> expOf(std::string_view tok) {
    auto claims = utils::SharedTokenClaims(tok);
    if (!claims) return Fail(claims.error());
    return utils::GetExpDataFromJWTToken(**claims);
  }

  // An "iat" that is no time "exp" could be (not a number, beyond int64)
  // leaves the skew as it was.
  void learnClockSkew(std::string_view tok) {
    auto claims = utils::SharedTokenClaims(tok);
    if (!claims) return;
    auto iat = utils::GetIssuedAtFromJWTToken(**claims);
    int64_t skew = 0;
    // An "iat" of 1700000100 at local second 1700000000 gives a skew of 100, positive when the
    // service is ahead. On overflow skew holds a wrapped value, so the return must come before the
    // store.
    if (!iat || __builtin_sub_overflow(*iat, clock_->Now().Unix(), &skew)) {
      log::Log().Warnf("token carries no iat, clock offset against the backend cannot be determined");
      return;
    }
    // One skew serves all workspaces, and the latest stored token with a usable "iat" sets it.
    clockSkew_.store(skew);
  }

  // seen: the token the caller found near its expiry; a flight that finds
  // another one stored (a refresh that just ended) sends nothing.
  Error refresh(std::string_view workspaceID, std::optional<std::string> seen) {
    auto [fctx, cancel] = WithTimeout(Background(), kOwnCallTimeout);
    std::string ws(workspaceID);
    auto done = refreshSF_.Do(fctx, ws, [this, ws, seen = std::move(seen)](const Ctx& ctx) -> Result<bool> {
      // Read inside the flight, not before it, so that a flight starting right after another sees
      // the new pair and sends its current refresh token.
      auto entry = session(ws);
      if (!entry) return Fail(ErrJwtTokenNotFound);
      if (seen && entry->JWT != *seen) return true;
      auto claims = utils::SharedTokenClaims(entry->JWT);
      if (!claims) return Fail(claims.error());
      // The request needs the email from the stored token's claims, so a session without readable
      // user claims fails here before anything is sent.
      auto user = utils::GetUserFromJWTToken(**claims);
      if (!user) return Fail(user.error());
      auto pair = RefreshToken(ctx, user->second, ws, entry->RefreshToken);
      if (!pair) return Fail(pair.error());
      // The stored pair is replaced only at this last step, which is why every earlier failure
      // leaves it in place.
      if (Error err = Update(ws, pair->Token, pair->RefreshToken)) return Fail(err);
      return true;
    });
    cancel();
    return done ? Error{} : done.error();
  }

  Result<responses_PAM::Signin> RefreshToken(const Ctx& ctx, const std::string& email, const std::string& ws,
                                             const std::string& refreshToken);

  // The digests of caller tokens a sign-in accepted, with their "exp".
  bool acceptedAtSignin(std::string_view tok) {
    // Digest and time are worked out before the read to keep the section under it short.
    const std::string digest = utils::TokenDigest(tok);
    const int64_t now = ServerNow();
    return signedIn_.Read([&](const Accepted& all) {
      auto it = all.find(digest);
      // A digest counts through the second of its "exp", the same limit IsExpired uses.
      return it != all.end() && !(it->second < now);
    });
  }

  void rememberSignin(std::string_view tok) {
    auto exp = expOf(tok);
    if (!exp) return;  // a token without expiry is never taken as the session's
    const int64_t now = ServerNow();
    signedIn_.Update([&](Accepted& all) {
      // Each accepted sign-in sweeps out the digests past their "exp", so the map does not keep
      // them for the life of the process.
      std::erase_if(all, [now](const auto& entry) { return entry.second < now; });
      all.insert_or_assign(utils::TokenDigest(tok), *exp);
    });
  }

  // Every failure, a failed identity lookup included, gives nullopt, which IsSameToken treats as a
  // different token.
  std::optional<Identity> comparableIdentity(std::string_view tok) {
    auto shared = utils::SharedTokenClaims(tok);
    if (!shared) return std::nullopt;
    const utils::Claims& claims = **shared;
    if (isCognitoClaims(claims)) {
      auto id = cognitoIdentityFor(tok, claims);
      if (!id) return std::nullopt;
      return Identity{id->UserID, id->WorkspaceRole, false};
    }
    auto user = utils::GetUserFromJWTToken(claims);
    auto role = utils::GetWorkspaceRoleFromJWTToken(claims);
    auto automation = utils::GetIsAutomationFromJWTToken(claims);
    if (!user || !role || !automation) return std::nullopt;
    return Identity{user->first, *role, *automation};
  }

  Result<cognitoIdentity> cognitoIdentityFor(std::string_view tok, const utils::Claims& claims);
  // The cached identity of subject while it is younger than 30 s.
  std::optional<cognitoIdentity> freshIdentity(const std::string& subject) const;
  Result<cognitoIdentity> fetchCognitoIdentity(const Ctx& ctx, const std::string& tok, const utils::Claims& claims);
  Result<cognitoIdentity> identityFromWorkspacesInfo(const responses_PAM::UserWorkspacesInfo& info,
                                                     const utils::Claims& claims);

  const std::shared_ptr<pamapi::ClientWithResponses> pamClient_;
  const std::shared_ptr<Clock> clock_;
  const std::string MachineID;
  // Read on every cloud call and every caller check; written at sign-ins
  // and refreshes.
  common::ReadMostly<Sessions> tokens_;
  // Keyed by "sub", so different tokens of one subject share an entry.
  common::ConcurrentMap<std::string, cognitoIdentity> identities_;
  using Accepted = std::map<std::string, int64_t, std::less<>>;  // token digest -> its "exp"
  common::ReadMostly<Accepted> signedIn_;
  // Seconds to add to local time; 0 until a first usable "iat" arrives, which makes server time
  // equal local time.
  std::atomic<int64_t> clockSkew_{0};
  // Last, so that flights still running end before the rest goes.
  common::SingleFlight<std::string, cognitoIdentity> identitySF_{"identity"};
  // Keyed by workspace id, so a slow refresh of one workspace does not hold up another's.
  common::SingleFlight<std::string, bool> refreshSF_{"token-refresh"};
};

Result<responses_PAM::Signin> jwtTokenImpl::LauncherSignin(const Ctx& ctx, std::string_view callerToken) {
  // Derived from the caller's ctx, so the request ends at the caller's cancellation or at
  // kCallTimeout, whichever comes first.
  auto [cctx, cancel] = WithTimeout(ctx, kCallTimeout);
  gen::requests_PAM::LauncherSigninRequest body;
  body.MachineId = MachineID;
  auto reply = pamClient_->UserLauncherSigninWithResponse(cctx, body, {AuthJWTHeaderPAM(std::string(callerToken))});
  cancel();
  if (!reply) {
    log::Log().Errorf("launcher signin error %s", reply.error());
    return Fail(Errorf("%w: launcher signin request failed", ErrServiceUnavailable));
  }
  const int status = reply->StatusCode();
  if (status == 200) {
    const auto* rec = reply->JSONDefault.get();
    // A 200 can still carry an error in its envelope. The code is looked at before the data so
    // that the log names it.
    if (rec && !rec->Status.ErrorCode.empty()) {
      log::Log().Errorf("launcher signin error code %s %s", rec->Status.ErrorCode, rec->Status.Message);
      return Fail(ErrHTTPClientError);
    }
    if (!rec || !rec->Data) {
      log::Log().Errorf("launcher signin data is empty");
      return Fail(ErrHTTPClientError);
    }
    // Reached only with status 200, no error code and data present; any other outcome leaves no
    // digest behind.
    rememberSignin(callerToken);
    return *rec->Data;
  }
  log::Log().Errorf("launcher signin http status code: %d", status);
  // Other statuses below 400, such as 204 or 302, bring no sign-in data and are not failures
  // signinStatusError can sort.
  if (status < 400) return Fail(ErrHTTPClientError);
  return Fail(signinStatusError(status, reply->Body));
}

// Returns the new pair without storing it; the flight in refresh hands it to Update. An empty
// refresh token is sent as it is.
Result<responses_PAM::Signin> jwtTokenImpl::RefreshToken(const Ctx& ctx, const std::string& email,
                                                         const std::string& ws, const std::string& refreshToken) {
  gen::requests_PAM::RefreshToken body;
  body.Email = email;
  body.RefreshToken = refreshToken;
  body.WorkspaceId = ws;
  auto reply = pamClient_->UserRefreshTokenWithResponse(ctx, {.XStrictMode = "true"}, body,
                                                        {MachineIDHeaderPAM(MachineID), XStrictModeEnable});
  if (!reply) {
    log::Log().Errorf("launcher refresh token error %s", reply.error());
    return Fail(ErrHTTPClientError);
  }
  const int status = reply->StatusCode();
  if (status != 200) {
    log::Log().Errorf("launcher refresh token http status code: %d", status);
    // The mapping differs from the sign-in's: a 403 gives ErrRestrictedPermission here and a 502
    // ErrInternalCore.
    return Fail(OlderStatusError(status));
  }
  const auto* rec = reply->JSONDefault.get();
  if (rec && !rec->Status.ErrorCode.empty()) {
    log::Log().Errorf("launcher refresh token error code %s %s", rec->Status.ErrorCode, rec->Status.Message);
    return Fail(ErrHTTPClientError);
  }
  if (!rec || !rec->Data) {
    log::Log().Errorf("launcher refresh token  data is empty");
    return Fail(ErrHTTPClientError);
  }
  return *rec->Data;
}

Result<cognitoIdentity> jwtTokenImpl::cognitoIdentityFor(std::string_view tok, const utils::Claims& claims) {
  const std::string sub = TextClaimOf(claims, "sub").value_or("");
  // Without a subject there is no key to cache or share the lookup under, so it fails before any
  // request.
  if (sub.empty()) return Fail(ErrCognitoIdentity);
  if (auto id = freshIdentity(sub)) return *id;
  auto [fctx, cancel] = WithTimeout(Background(), kOwnCallTimeout);
  // The flight may outlive this caller's wait: it holds copies only.
  auto id =
      identitySF_.Do(fctx, sub, [this, sub, tok = std::string(tok), claims](const Ctx& ctx) -> Result<cognitoIdentity> {
        // Checked again because an earlier flight may have stored the identity between this
        // caller's first look and the start of this flight.
        if (auto id = freshIdentity(sub)) return *id;
        auto got = fetchCognitoIdentity(ctx, tok, claims);
        if (!got) return Fail(got.error());  // failures are never cached
        identities_.Store(sub, *got);
        return got;
      });
  cancel();
  return id;
}

std::optional<cognitoIdentity> jwtTokenImpl::freshIdentity(const std::string& subject) const {
  auto id = identities_.Load(subject);
  // Both times are local, so the clock skew plays no part. An identity stored at second 0 is used
  // at 29 and looked up again at 30.
  if (id && clock_->Now() < id->expiresAt) return id;
  return std::nullopt;
}

Result<cognitoIdentity> jwtTokenImpl::fetchCognitoIdentity(const Ctx& ctx, const std::string& tok,
                                                           const utils::Claims& claims) {
  // The caller's own token is the bearer, so the service answers for that user and not for the
  // launcher's session.
  auto reply = pamClient_->UserWorkspacesInfoWithResponse(ctx, {AuthJWTHeaderPAM(tok)});
  if (!reply) {
    log::Log().Errorf("cognito identity: workspaces info error %s", reply.error());
    return Fail(Errorf("%w: cognito identity request failed", ErrServiceUnavailable));
  }
  const int status = reply->StatusCode();
  if (status == 200) {
    const auto* rec = reply->JSONDefault.get();
    if (!rec || !rec->Data) {
      log::Log().Errorf("cognito identity: workspaces info data is empty");
      return Fail(ErrHTTPClientError);
    }
    if (!rec->Status.ErrorCode.empty()) {
      log::Log().Errorf("cognito identity: workspaces info error code %s %s", rec->Status.ErrorCode,
                        rec->Status.Message);
      return Fail(ErrHTTPClientError);
    }
    return identityFromWorkspacesInfo(*rec->Data, claims);
  }
  log::Log().Errorf("cognito identity: workspaces info http status code: %d", status);
  if (status >= 500) return Fail(ErrServiceUnavailable);
  // Order matters: 5xx is gone already, this takes leftovers such as 302, and only a real 4xx has
  // its body read for an error.
  if (status < 400) return Fail(ErrHTTPClientError);
  return Fail(ErrorFromResponseBody(status, reply->Body));
}

Result<cognitoIdentity> jwtTokenImpl::identityFromWorkspacesInfo(const responses_PAM::UserWorkspacesInfo& info,
                                                                 const utils::Claims& claims) {
  std::string workspace = info.CurrentWorkspaceId.value_or("");
  // The current workspace wins, and the first listed one stands in when it is absent or empty:
  // with "wa" and "wb" listed, current "wb" gives "wb" and none gives "wa".
  if (workspace.empty() && !info.Workspaces.empty()) workspace = info.Workspaces.front().WorkspaceId;
  if (info.UserId.empty() || workspace.empty()) {
    log::Log().Errorf("cognito identity: no user id or workspace resolved for the token");
    return Fail(ErrCognitoIdentity);
  }
  cognitoIdentity id;
  id.UserID = info.UserId;
  id.Email = TextClaimOf(claims, "email").value_or("");
  id.WorkspaceID = workspace;
  // The role comes from the matching list entry. A current workspace that is not listed is still
  // accepted, with an empty role.
  for (const auto& w : info.Workspaces) {
    if (w.WorkspaceId == workspace) {
      id.WorkspaceRole = w.Role;
      break;
    }
  }
  const nlohmann::json* verified = ClaimOf(claims, "email_verified");
  // Only a JSON true counts; the text "true" leaves Verified false, and the type check keeps
  // get<bool> from throwing.
  id.Verified = verified && verified->is_boolean() && verified->get<bool>();
  id.expiresAt = clock_->Now().Add(kIdentityTTL);
  return id;
}

}  // namespace

Result<std::string> HostMachineID() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    // A file that cannot be opened, or whose first line is blank, passes the turn to the next
    // path.
    if (!in) continue;
    std::string id;
    std::getline(in, id);
    while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
    if (!id.empty()) return id;
  }
  return Fail(NewError("no machine id on this host"));
}

std::string MachineIDFor(std::string_view hostID) {
  if (hostID.empty()) return std::string(kMachineIDUnknown);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The host id is the key and kAppID the message; swapping them would give every host a new
  // identifier. SHA-256 sets n to 32, hence 64 hex digits.
  if (!HMAC(EVP_sha256(), hostID.data(), static_cast<int>(hostID.size()),
            reinterpret_cast<const unsigned char*>(kAppID.data()), kAppID.size(), md, &n)) {
    return std::string(kMachineIDUnknown);
  }
  return common::LowerHex(std::string_view(reinterpret_cast<const char*>(md), n));
}

std::shared_ptr<JwtToken> New(std::shared_ptr<pamapi::ClientWithResponses> pamClient, JwtTokenOptions options) {
  auto clock = options.clock ? options.clock : SystemClock();
  // A host without an id does not stop the store from being built: the error turns into
  // kMachineIDUnknown. The identifier is worked out once and stays fixed for the store's life.
  auto host = options.hostID ? options.hostID() : HostMachineID();
  std::string machineID = host ? MachineIDFor(*host) : std::string(kMachineIDUnknown);
  return std::make_shared<jwtTokenImpl>(std::move(pamClient), std::move(clock), std::move(machineID));
}

}  // namespace tessaro::launcher::gateway
