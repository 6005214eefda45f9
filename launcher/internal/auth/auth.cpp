/*
 * Authenticates a caller in stages: strip the prefix, judge the token by its own claims, then
 * compare it with the workspace's stored session and sign in only when the two do not belong
 * together. Sign-ins go through one flight per workspace, which stores the new session and then
 * records the token's digest; later calls check that record along with the session. After a
 * success the browser service is told and the workspace's first scan is started. The phone-app
 * methods stay apart from all this: they rely on a secret of their own and touch neither sessions,
 * digests nor scans.
 */
#include "launcher/internal/auth/auth.h"

#include <map>
#include <set>
#include <utility>

#include "common/format.h"
#include "common/sync/read_mostly.h"
#include "common/sync/single_flight.h"
#include "common/sync/task_group.h"
#include "launcher/internal/browser/cleanup/cleaner.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/cfg/values.h"
#include "launcher/internal/errors.h"

namespace tessaro::launcher::auth {
namespace {

// The digests of the tokens that a sign-in of each workspace presented,
// each with the token's "exp" (Unix seconds), judged on the token store's
// clock as the tokens themselves are. Read on every caller check, written
// at sign-ins.
class SignedInTokens {
 public:
  bool Contains(const std::string& workspaceID, const std::string& digest, int64_t now) const {
    return byWorkspace_.Read([&](const ByWorkspace& all) {
      auto ws = all.find(workspaceID);
      if (ws == all.end()) return false;
      auto it = ws->second.find(digest);
      // An entry counts through the second of its "exp": with 1000 it holds at now 1000 and fails
      // at 1001. Add drops entries on the same edge, so the two agree.
      return it != ws->second.end() && now <= it->second;
    });
  }

  // Adds the digest and drops the entries of the workspace whose "exp" has passed.
  void Add(const std::string& workspaceID, const std::string& digest, int64_t exp, int64_t now) {
    byWorkspace_.Update([&](ByWorkspace& all) {
      auto& tokens = all[workspaceID];
      // Only this workspace is swept; stale entries of another wait for its own next sign-in. The
      // sweep runs before the insert, so the new digest stays even if its "exp" has already
      // passed.
      std::erase_if(tokens, [now](const auto& entry) { return entry.second < now; });
      // Earlier digests remain beside the new one, so two live tokens of one identity can take
      // turns without a sign-in each time.
      tokens[digest] = exp;
    });
  }

 private:
  using ByWorkspace = std::map<std::string, std::map<std::string, int64_t>, std::less<>>;
  common::ReadMostly<ByWorkspace> byWorkspace_;
};

class AuthImpl final : public Auth {
 public:
  // The clock is copied into phoneAppJWT_ and later moved into clock_. Members are initialised in
  // the order of their declaration, so clock_ has to stay declared after phoneAppJWT_.
  AuthImpl(std::shared_ptr<gateway::JwtToken> jwtToken, std::shared_ptr<service::BrowserService> browserService,
           std::shared_ptr<cleanup::Cleaner> cleaner, std::shared_ptr<Clock> clock, std::string secret)
      : phoneAppJWT_(clock),
        phoneAppSecret_(std::move(secret)),
        jwtToken_(std::move(jwtToken)),
        browserService_(std::move(browserService)),
        cleaner_(std::move(cleaner)),
        clock_(std::move(clock)) {
    // Reads the member, since the parameter has been moved from by now.
    phoneAppJWT_.SetSecret(phoneAppSecret_);
  }

  ~AuthImpl() override {
    // The flights and scans reach the members above: end them first.
    signinSF_.reset();
    scans_.Stop();
  }

  Result<Identity> Authenticate(const Ctx& ctx, std::string_view authorization) override {
    const std::string token(TokenFromAuthorization(authorization));
    auto who = checkToken(token);
    if (!who) return who;
    // A failure returns before the notification and the scan, so a refused sign-in does not use up
    // the workspace's one scan.
    if (Error err = ensureSignedIn(ctx, who->WorkspaceID, token)) return Fail(err);
    browserService_->OnAuthenticationSuccess(ctx);
    // The cleaner is tested first, so that without one no workspace is recorded as scanned.
    if (cleaner_ && firstOfWorkspace(who->WorkspaceID)) startScan(*who);
    return who;
  }

  Result<Identity> AuthenticatePhoneAppToken(std::string_view authorization) override {
    const std::string token(TokenFromAuthorization(authorization));
    // The signature comes first: the store reads expiry and identity only from a token that this
    // secret has signed.
    if (auto verified = utils::VerifyJWTToken(token, phoneAppSecret_); !verified) {
      return Fail(Errorf("%w: error parsing phone-app token: %w", ErrInvalidToken, verified.error()));
    }
    if (Error err = checkExpiry(token)) return Fail(err);
    auto meta = jwtToken_->GetMetaFromToken(token);
    if (!meta || meta->first.empty() || meta->second.empty()) {
      return Fail(Errorf("%w: error getting metadata from token", ErrInvalidToken));
    }
    return Identity{meta->first, meta->second};
  }

  std::string IssuePhoneAppToken(const utils::Claims& claims) override {
    utils::Claims copy = claims;
    copy["iat"] = utils::IntClaim(clock_->Now().Unix());
    copy.erase("nbf");
    // "exp" follows from the lifetime: 30 days are 2,592,000 seconds, so an "iat" of 1,700,000,000
    // gives 1,702,592,000.
    return phoneAppJWT_.GenerateJWTTokenFor(copy, kPhoneAppTokenLifetime);
  }

  Result<std::string> IssuePhoneAppTokenFromToken(std::string_view token) override {
    auto claims = jwtToken_->QVXClaimsFromToken(token);
    if (!claims) return Fail(claims.error());
    return IssuePhoneAppToken(*claims);
  }

  Result<gateway::TokenClaim> GetClaimFromRequest(std::string_view authorization) override {
    auto claim = jwtToken_->GetTokenClaims(TokenFromAuthorization(authorization));
    if (!claim) return Fail(Errorf("%w: error getting metadata from token: %w", ErrInvalidToken, claim.error()));
    return claim;
  }

 private:
  // Expiry, then user and workspace; no network call for an empty token.
  Result<Identity> checkToken(const std::string& token) {
    if (token.empty()) return Fail(Errorf("%w: %w", ErrInvalidToken, utils::ErrEmptyToken));
    // Expiry is judged before identity, so an expired token that also lacks a workspace is
    // reported as expired.
    if (Error err = checkExpiry(token)) return Fail(err);
    auto meta = jwtToken_->GetMetaFromToken(token);
    // Both errors are wrapped: the cause stays in the chain, so that an unreachable service can be
    // answered as such and not as an invalid token.
    if (!meta) return Fail(Errorf("%w: error getting metadata from token: %w", ErrInvalidToken, meta.error()));
    if (meta->first.empty() || meta->second.empty()) {
      return Fail(Errorf("%w: token names no user or workspace", ErrInvalidToken));
    }
    return Identity{meta->first, meta->second};
  }

  Error checkExpiry(const std::string& token) {
    // The result has two levels: no value means that the token could not be judged, a value of
    // true that it has expired.
    auto expired = jwtToken_->IsExpired(token);
    if (!expired) return Errorf("%w: %w", ErrInvalidToken, expired.error());
    if (*expired) return ErrTokenExpired;
    return nullptr;
  }

  // The stored session of the workspace is this token's: valid, of the same
  // identity, and made by a sign-in that presented this very token.
  bool sessionIsTokens(const std::string& workspaceID, const std::string& token, const std::string& digest) {
    // Each test is needed. Different tokens of one identity pass the second alike, so the digest
    // tells which were presented; and a digest stays recorded after another user's sign-in
    // replaced the session, so it is not enough alone.
    return jwtToken_->IsCurrentTokenValid(workspaceID) && jwtToken_->IsSameToken(workspaceID, token) &&
           signedInTokens_.Contains(workspaceID, digest, jwtToken_->ServerNow());
  }

  // Signs in through the workspace's flight until the session is this
  // token's. A caller that shared the flight of another token goes again.
  Error ensureSignedIn(const Ctx& ctx, const std::string& workspaceID, const std::string& token) {
    const std::string digest = utils::TokenDigest(token);
    // Say A's flight is running when B joins it: B gets A's digest, which is not its own, finds
    // its token still unrecorded and starts or joins the next flight. An error ends the loop at
    // once.
    while (!sessionIsTokens(workspaceID, token, digest)) {
      // The strings are captured by value because a caller whose ctx ends leaves while the flight
      // runs on.
      auto done = signinSF_->Do(ctx, workspaceID, [this, workspaceID, token, digest](const Ctx& fctx) {
        return signIn(fctx, workspaceID, token, digest);
      });
      if (!done) return done.error();
      // The flight settled this token: done, even if its entry has expired since.
      if (*done == digest) return nullptr;
    }
    return nullptr;
  }

  // One flight: the digest of the token it settled.
  Result<std::string> signIn(const Ctx& ctx, const std::string& workspaceID, const std::string& token,
                             const std::string& digest) {
    // Asked again inside the flight: an earlier one may have settled this token between the
    // caller's check and this start.
    if (sessionIsTokens(workspaceID, token, digest)) return digest;
    auto signin = jwtToken_->LauncherSignin(ctx, token);
    if (!signin) return Fail(Errorf("error signing in: %w", signin.error()));
    if (Error err = jwtToken_->Update(workspaceID, signin->Token, signin->RefreshToken)) {
      // The store's own error is replaced by a fixed text, so its cause does not travel up the
      // chain.
      return Fail(NewError("error updating token"));
    }
    const int64_t now = jwtToken_->ServerNow();
    // Recorded only once the session is stored. A token without a readable "exp" gets now as its
    // limit and so counts for the current second only; the returned digest still settles the
    // callers of this flight.
    signedInTokens_.Add(workspaceID, digest, expOf(token).value_or(now), now);
    return digest;
  }

  static std::optional<int64_t> expOf(const std::string& token) {
    auto claims = utils::SharedTokenClaims(token);
    if (!claims) return std::nullopt;
    auto exp = utils::GetExpDataFromJWTToken(**claims);
    if (!exp) return std::nullopt;
    return *exp;
  }

  // True for exactly one caller per workspace.
  bool firstOfWorkspace(const std::string& workspaceID) {
    // The read answers the common case without a write. Several callers may pass it together; the
    // insert then picks the one that gets true.
    if (scanLaunched_.Read([&](const Workspaces& all) { return all.contains(workspaceID); })) return false;
    return scanLaunched_.Update([&](Workspaces& all) { return all.insert(workspaceID).second; });
  }

  void startScan(const Identity& who) {
    // The task holds its own copies of the cleaner and the identity, as it may outlast the call
    // that started it.
    auto cleaner = cleaner_;
    (void)scans_.Go("auth-scan", [cleaner, who](const Ctx&) { cleaner->RetroactiveScan(who.UserID, who.WorkspaceID); });
  }

  utils::JWT phoneAppJWT_;
  const std::string phoneAppSecret_;
  const std::shared_ptr<gateway::JwtToken> jwtToken_;
  const std::shared_ptr<service::BrowserService> browserService_;
  const std::shared_ptr<cleanup::Cleaner> cleaner_;
  const std::shared_ptr<Clock> clock_;
  using Workspaces = std::set<std::string, std::less<>>;
  common::ReadMostly<Workspaces> scanLaunched_;
  SignedInTokens signedInTokens_;
  std::unique_ptr<common::SingleFlight<std::string, std::string>> signinSF_ =
      std::make_unique<common::SingleFlight<std::string, std::string>>("auth-signin");
  common::TaskGroup scans_{"auth-scan"};
};

}  // namespace

// Two separate tests, not alternatives: "bearer Bearer t" loses both prefixes, while "Bearer
// bearer t" keeps "bearer t". The result views the argument's characters and must not outlive
// them.
std::string_view TokenFromAuthorization(std::string_view authorization) {
  if (authorization.starts_with("bearer ")) authorization.remove_prefix(7);
  if (authorization.starts_with("Bearer ")) authorization.remove_prefix(7);
  return authorization;
}

std::shared_ptr<Auth> NewAuth(std::shared_ptr<gateway::JwtToken> jwtToken,
                              std::shared_ptr<service::BrowserService> browserService,
                              std::shared_ptr<cleanup::Cleaner> cleaner, AuthOptions options) {
  std::shared_ptr<Clock> clock = options.clock ? std::move(options.clock) : SystemClock();
  // The setting is read once, here; a later change reaches only an Auth made after it.
  std::string secret = options.phoneAppSecret.empty() ? cfg::PhoneAppSecret() : std::move(options.phoneAppSecret);
  return std::make_shared<AuthImpl>(std::move(jwtToken), std::move(browserService), std::move(cleaner),
                                    std::move(clock), std::move(secret));
}

}  // namespace tessaro::launcher::auth
