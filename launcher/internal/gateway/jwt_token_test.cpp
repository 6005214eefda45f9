// The session token store against the fake account service, on a manual
// clock: refresh timing with the service's clock skew, one refresh per
// workspace, sign-in answers, the same-token check, identity-provider
// tokens and the machine identifier.
#include "launcher/internal/gateway/jwt_token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/json/any_json.h"
#include "common/logger.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/test_support.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/log_capture.h"

namespace tessaro::launcher::gateway {
namespace {

using tessaro::testing::AccountTokens;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using tessaro::testing::kAccountUserId;
using tessaro::testing::kAccountWorkspaceId;
using tessaro::testing::Status;
using testing::FirstPartyClaims;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::UnsignedToken;
using namespace std::chrono_literals;

using testing::Logged;

constexpr std::string_view kHostID = "4c4c4544004d3610804bc4c04f4e4d32";
// The value MachineIDFor gives for kHostID; the two constants have to change together.
constexpr std::string_view kMachineID = "a0e81d2a1d14ba09737b74f664045b95a01e49bbdd4d7afe6bb2be084f87224d";
constexpr std::string_view kWs = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The signer and the store share one manual clock, so token times and the store's local time move
// together and no test waits for real time to pass.
class JwtTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logged();
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    // The token the fake service hands out for both sign-in and refresh, so a Get that returns it
    // proves that a refresh took place.
    fresh = signer.Sign(FirstPartyClaims("u1", kWs), 1h);
    routes.emplace(tessaro::testing::InstallAccountRoutes(cloud, "/gw", {.token = fresh, .refreshToken = "r2"}));
    // A fixed host id keeps the machine identifier the same wherever the tests run.
    jwt = New(CreatePamClient(cloud.URL() + "/gw"),
              {.clock = clock, .hostID = [] { return Result<std::string>(std::string(kHostID)); }});
  }

  int64_t Now() const { return clock->Now().Unix(); }
  // These counters cover the whole test so far, so tests compare totals or remember the count from
  // before a step.
  size_t Refreshes() const { return cloud.Requests("POST", "/gw/user/refresh_token").size(); }
  size_t Signins() const { return cloud.Requests("POST", "/gw/user/launcher_signin").size(); }
  size_t Lookups() const { return cloud.Requests("GET", "/gw/user/workspaces_info").size(); }

  // A first-party token of u1 whose "exp" and "iat" lie so far from local now.
  std::string Session(Duration ttl, Duration iatOffset = Duration(0)) const {
    // A positive iatOffset plays a service whose clock is ahead: Session(120s, 100s) has "exp"
    // 1700000120 and "iat" 1700000100 at the starting time.
    return signer.Sign(FirstPartyClaims("u1", kWs), ttl, iatOffset);
  }

  // Declared before signer, whose initializer copies this pointer; members are built in order of
  // declaration.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Time::FromUnix(1'700'000'000));
  testing::Signer signer{clock};
  tessaro::testing::FakeCloud cloud;
  std::optional<tessaro::testing::AccountRoutes> routes;
  std::shared_ptr<JwtToken> jwt;
  std::string fresh;
};

TEST_F(JwtTokenTest, RefreshTimingFollowsTheServiceClock) {
  // The service's clock runs 100 s ahead: a token valid 120 s by local time
  // has 20 s left by the service's, so Get refreshes it.
  const std::string skewed = Session(120s, 100s);
  // Stores a skew of 100, which makes server time 1700000100.
  ASSERT_FALSE(jwt->Update(kWs, skewed, "r1"));
  // This "exp" is 1700000090, still ahead of local time but 10 s behind the service's. IsExpired
  // does not learn from the token's "iat"; only Update does.
  EXPECT_EQ(*jwt->IsExpired(Session(90s)), true) << "expired by server time, not by local time";
  auto got = jwt->Get(kWs);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, fresh);
  EXPECT_EQ(Refreshes(), 1u);

  // "exp" exactly server time + 30 s is kept as it is.
  const std::string edge = Session(30s);  // its "iat" resets the skew to 0
  // The limit is 1700000000 + 30, equal to this "exp", so a strict comparison in Get would fail
  // the next check.
  ASSERT_FALSE(jwt->Update(kWs, edge, "r1"));
  EXPECT_EQ(*jwt->Get(kWs), edge);
  EXPECT_EQ(Refreshes(), 1u);

  // IsExpired has no margin: "exp" = now is not expired, one second less is.
  EXPECT_EQ(*jwt->IsExpired(Session(0s)), false);
  // The skew is 0 again by now, so these two tokens are judged against plain local time.
  EXPECT_EQ(*jwt->IsExpired(Session(-1s)), true);
}

// Only an "iat" that "exp" could be sets the skew; any other keeps the
// last one, so expiry goes on being judged, and nothing overflows.
TEST_F(JwtTokenTest, AnIatThatIsNoTimeKeepsTheSkewAndWarns) {
  constexpr int64_t kKept = 100;  // the skew before each case
  struct Case {
    std::string name;
    std::optional<json::Any> iat;
    std::optional<int64_t> serverNow;  // absent: the skew is kept and a warning logged
  };
  // 1e300 lies beyond int64 and a number written as text is no number, so both are ignored. The
  // fraction is cut, not rounded: 200.75 s ahead counts as 200.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt},
      {"1e300", utils::NumberClaim(1e300), std::nullopt},
      {"-1e300", utils::NumberClaim(-1e300), std::nullopt},
      {"a string", utils::TextClaim("1700000300"), std::nullopt},
      {"a fraction", utils::NumberClaim(static_cast<double>(Now()) + 200.75), Now() + 200},
      {"a normal value", utils::IntClaim(Now() + 300), Now() + 300},
  };
  // Server time is probed through IsExpired: if an "exp" of S is not expired and S - 1 is, server
  // time is S to the second.
  auto expiredAt = [&](int64_t exp) {
    auto claims = FirstPartyClaims("u1", kWs);
    claims["exp"] = utils::IntClaim(exp);
    return jwt->IsExpired(UnsignedToken(claims));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is shared by all cases, so each first puts the skew back to 100; otherwise a case
    // could pass on its predecessor's value.
    ASSERT_FALSE(jwt->Update(kWs, Session(1h, std::chrono::seconds(kKept)), "r1"));
    auto claims = FirstPartyClaims("u1", kWs);
    claims["exp"] = utils::IntClaim(Now() + 3600);
    if (c.iat) claims["iat"] = *c.iat;
    // Cleared after that reset, so a warning found below comes from the case's own token.
    Logged().Clear();
    ASSERT_FALSE(jwt->Update(kWs, UnsignedToken(claims), "r1"));
    const bool warned =
        Logged().Text().find("token carries no iat, clock offset against the backend cannot be determined") !=
        std::string::npos;
    // Exactly the cases that keep the old skew must warn.
    EXPECT_EQ(warned, !c.serverNow);
    // When the skew is kept, the expected server time is 1700000000 + 100.
    const int64_t server = c.serverNow.value_or(Now() + kKept);
    auto atServerNow = expiredAt(server);
    ASSERT_TRUE(atServerNow) << atServerNow.error().Text();
    EXPECT_FALSE(*atServerNow);
    auto aSecondBefore = expiredAt(server - 1);
    ASSERT_TRUE(aSecondBefore) << aSecondBefore.error().Text();
    EXPECT_TRUE(*aSecondBefore);
    // The session lasts 3600 s and the largest skew here is 300, so the stored token is still far
    // from the margin.
    auto got = jwt->Get(kWs);  // refreshes when server time is past the session
    EXPECT_TRUE(got) << got.error().Text();
  }
}

TEST_F(JwtTokenTest, TheRefreshRequest) {
  // Ten seconds is inside the 30 s margin, so the next Get has to refresh. The empty refresh token
  // is stored without complaint and must appear as an empty field in the body.
  ASSERT_FALSE(jwt->Update(kWs, Session(10s), ""));
  ASSERT_TRUE(jwt->Get(kWs));
  auto sent = cloud.Requests("POST", "/gw/user/refresh_token");
  ASSERT_EQ(sent.size(), 1u);
  // The email is not passed in anywhere; it comes from the claims of the stored token.
  EXPECT_EQ(sent[0].body, Sprintf(R"({"email":"u1@example.com","refresh_token":"","workspace_id":"%s"})", kWs));
  EXPECT_EQ(*sent[0].Header("machineID"), kMachineID);
  EXPECT_EQ(*sent[0].Header("TenantID"), "qvx");
  // The near-expired session token must not go along as a bearer.
  EXPECT_EQ(sent[0].Header("Authorization"), nullptr);
  size_t strict = 0;
  // The request parameters and an editor both set this header, so the lines are counted to show
  // that one goes out.
  for (const auto& [name, value] : sent[0].headers) strict += name == "X-Strict-Mode" && value == "true";
  EXPECT_EQ(strict, 1u);
  // The log is checked for the token just received, since the refresh path is the one that handles
  // it.
  EXPECT_THAT(Logged().Text(), Not(HasSubstr(fresh)));
}

TEST_F(JwtTokenTest, TenCallersShareOneRefresh) {
  ASSERT_FALSE(jwt->Update(kWs, Session(10s), "r1"));
  auto slow = Json(200, tessaro::testing::SigninJson({fresh, "r2"}));
  slow.delay = 200ms;  // the callers pile up behind the first
  routes->UserRefreshToken.Reply(slow);
  std::vector<std::thread> threads;
  // Every slot starts as an error, so a thread that did not write its result fails the test. Each
  // thread writes its own slot and all are joined before the reads, so no lock is needed.
  std::vector<Result<std::string>> got(10, Fail(NewError("not run")));
  for (int i = 0; i < 10; ++i) threads.emplace_back([&, i] { got[i] = jwt->Get(kWs); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_TRUE(g) << g.error().Text();
    EXPECT_EQ(*g, fresh);
  }
  // Holds even for a thread that arrives after the flight has ended: it finds another token stored
  // than the one it saw, or reads the new one directly.
  EXPECT_EQ(Refreshes(), 1u);
}

TEST_F(JwtTokenTest, AFailedRefreshKeepsTheEntryAndIsTriedAgain) {
  // Ten seconds left makes the token due for refresh yet still valid, which both checks below
  // depend on.
  const std::string old = Session(10s);
  ASSERT_FALSE(jwt->Update(kWs, old, "r1"));
  routes->UserRefreshToken.Reply(Json(401, EnvelopeJson(401, "TOKEN_EXPIRED", "expired")));
  auto first = jwt->Get(kWs);
  ASSERT_FALSE(first);
  EXPECT_TRUE(Is(first.error(), ErrUnauthorized)) << first.error().Text();
  EXPECT_TRUE(jwt->IsCurrentTokenValid(kWs)) << "the old session stays";
  // The second Get sends a request of its own, so a failure is not remembered and the count
  // reaches 2.
  EXPECT_FALSE(jwt->Get(kWs));
  EXPECT_EQ(Refreshes(), 2u);

  // With an hour left, the Get calls in the loop return the stored token without a refresh, so the
  // only requests come from ForceRefresh.
  const std::string longLived = Session(1h);
  ASSERT_FALSE(jwt->Update(kWs, longLived, "r1"));

  // Covers the refresh's own status mapping, error envelopes under a 200, and bodies without
  // usable data. The row with an empty "token" passes the reply checks and is turned down by
  // Update.
  struct Case {
    tessaro::testing::Answer answer;
    const Error* sentinel;
  } cases[] = {
      {Json(400, EnvelopeJson(400, "E", "m")), &ErrBadRequest},
      {Json(403, EnvelopeJson(403, "E", "m")), &ErrRestrictedPermission},
      {Status(502), &ErrInternalCore},
      {Status(204), &ErrHTTPClientError},
      {Json(200, EnvelopeJson(200, "E", "m")), &ErrHTTPClientError},
      {Json(200, EnvelopeJson(200)), &ErrHTTPClientError},
      {Json(200, EnvelopeJson(200, "", "", R"({"refresh_token":"r","token":""})")), &ErrJwtTokenMissing},
      {Json(200, "{"), &ErrHTTPClientError},
  };
  for (const auto& c : cases) {
    routes->UserRefreshToken.Reply(c.answer);
    // ForceRefresh is needed here because Get would find nothing due.
    Error err = jwt->ForceRefresh(kWs);
    EXPECT_TRUE(Is(err, *c.sentinel)) << c.answer.status << " " << c.answer.body << ": " << err.Text();
    auto still = jwt->Get(kWs);
    ASSERT_TRUE(still) << still.error().Text();
    EXPECT_EQ(*still, longLived) << "nothing replaced the stored session";
  }
}

TEST_F(JwtTokenTest, StoredSessions) {
  // A workspace without an entry is an error for Get and plain false for the validity check.
  EXPECT_TRUE(Is(jwt->Get(kWs).error(), ErrJwtTokenNotFound));
  EXPECT_FALSE(jwt->IsCurrentTokenValid(kWs));
  EXPECT_EQ(jwt->Update(kWs, "", "r"), ErrJwtTokenMissing);

  // A session whose expiry cannot be read is no valid session.
  for (auto exp : {std::optional<json::Any>(), std::optional<json::Any>(utils::TextClaim("tomorrow"))}) {
    auto claims = FirstPartyClaims("u1", kWs);
    if (exp) claims["exp"] = *exp;
    ASSERT_FALSE(jwt->Update(kWs, UnsignedToken(claims), "r"));
    EXPECT_FALSE(jwt->IsCurrentTokenValid(kWs));
    auto got = jwt->Get(kWs);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "can't get exp from JWT token");
  }
  // One second past "exp" is enough for the session to count as invalid, as this check has no
  // margin either way.
  ASSERT_FALSE(jwt->Update(kWs, Session(-1s), "r"));
  EXPECT_FALSE(jwt->IsCurrentTokenValid(kWs));
  ASSERT_FALSE(jwt->Update(kWs, Session(1h), "r"));
  EXPECT_TRUE(jwt->IsCurrentTokenValid(kWs));
  // Neither the validity check nor a Get that cannot read "exp" may reach the service.
  EXPECT_EQ(Refreshes(), 0u);
}

TEST_F(JwtTokenTest, SigninAnswers) {
  const std::string caller = Session(1h);
  // The successful sign-in comes first, while the fake still gives its default answer; the rows
  // below replace that answer.
  auto ok = jwt->LauncherSignin(Background(), caller);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->Token, fresh);
  EXPECT_EQ(ok->RefreshToken, "r2");
  auto sent = cloud.Requests("POST", "/gw/user/launcher_signin");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, Sprintf(R"({"machine_id":"%s"})", kMachineID));
  EXPECT_EQ(*sent[0].Header("Authorization"), "Bearer " + caller);

  // A null sentinel marks the row whose error must be a ServiceError carrying the service's own
  // status and code.
  struct Case {
    std::string name;
    tessaro::testing::Answer answer;
    const Error* sentinel;
  } cases[] = {
      {"403 with a code", Json(403, EnvelopeJson(403, "PERMISSIONS_NOT_OK", "no")), nullptr},
      {"403 without a code", Json(403, EnvelopeJson(403)), &ErrUnauthorized},
      {"401 without JSON", Status(401), &ErrUnauthorized},
      {"404", Status(404), &ErrUnauthorized},
      {"429", Status(429), &ErrTooManyRequests},
      {"503", Status(503), &ErrServiceUnavailable},
      {"204", Status(204), &ErrHTTPClientError},
      {"200 with a code", Json(200, EnvelopeJson(200, "E", "m")), &ErrHTTPClientError},
      {"200 without data", Json(200, EnvelopeJson(200)), &ErrHTTPClientError},
      {"200 without JSON", tessaro::testing::Text(200, "ok"), &ErrHTTPClientError},
      {"401 whose status is incomplete", Json(401, R"({"status":{"error_code":"E"}})"), &ErrServiceUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes->UserLauncherSignin.Reply(c.answer);
    auto got = jwt->LauncherSignin(Background(), caller);
    ASSERT_FALSE(got);
    if (c.sentinel) {
      EXPECT_TRUE(Is(got.error(), *c.sentinel)) << got.error().Text();
    } else {
      auto se = As<ServiceError>(got.error());
      ASSERT_TRUE(se) << got.error().Text();
      EXPECT_EQ(se->HTTPStatus, 403);
      EXPECT_EQ(se->Code, "PERMISSIONS_NOT_OK");
    }
  }
  // The ctx has ended before the call, so the request must fail without reaching the service, and
  // the error text shows the wrapped sentinel in front of the message.
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  const size_t before = Signins();
  auto ended = jwt->LauncherSignin(ctx, caller);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().Text(), "service is temporarily unavailable: launcher signin request failed");
  EXPECT_EQ(Signins(), before);
  // Checked after all the failing rows, so it covers what each error path logs about the caller's
  // token.
  EXPECT_THAT(Logged().Text(), Not(HasSubstr(caller)));
}

TEST_F(JwtTokenTest, OnlyATokenASigninAcceptedIsTheSame) {
  // The session belongs to u1 as owner, not automation, and the tokens below are compared with
  // that.
  ASSERT_FALSE(jwt->Update(kWs, fresh, "r2"));
  const std::string caller = Session(1h);
  // The caller's claims match the session, so the missing sign-in is what makes this false.
  EXPECT_FALSE(jwt->IsSameToken(kWs, caller)) << "claims alone prove nothing";
  ASSERT_TRUE(jwt->LauncherSignin(Background(), caller));
  EXPECT_TRUE(jwt->IsSameToken(kWs, caller));

  // A forged token naming the stored user, role and automation kind.
  auto claims = FirstPartyClaims("u1", kWs);
  claims["exp"] = utils::IntClaim(Now() + 3600);
  const std::string forged = UnsignedToken(claims);
  // Another token of the same identity has been accepted by now, yet acceptance is tied to the
  // digest of one exact token.
  EXPECT_FALSE(jwt->IsSameToken(kWs, forged));
  const size_t before = Signins();
  EXPECT_TRUE(jwt->LauncherSignin(Background(), forged));
  // The count shows that a matching identity does not let the store answer a sign-in by itself.
  EXPECT_EQ(Signins(), before + 1) << "its sign-in reaches the service";

  // Accepted tokens of another user, role or kind are not the same either.
  for (auto other : {FirstPartyClaims("u2", kWs), FirstPartyClaims("u1", kWs, "manager"),
                     FirstPartyClaims("u1", kWs, "owner", true)}) {
    // Each of these differs from the session in one property, so each field of the comparison is
    // tested alone.
    const std::string t = signer.Sign(other, 1h);
    ASSERT_TRUE(jwt->LauncherSignin(Background(), t));
    EXPECT_FALSE(jwt->IsSameToken(kWs, t));
  }
  // The same user and role in another workspace's token is.
  const std::string elsewhere = signer.Sign(FirstPartyClaims("u1", "another"), 1h);
  ASSERT_TRUE(jwt->LauncherSignin(Background(), elsewhere));
  // The workspace is not part of the compared identity.
  EXPECT_TRUE(jwt->IsSameToken(kWs, elsewhere));
  // Past its "exp" the digest no longer counts, however often the token was read.
  clock->Advance(2h);
  // Two hours on, the caller's token is an hour past its "exp". A new session is stored so that
  // the digest's age, not the session's, decides the result.
  ASSERT_FALSE(jwt->Update(kWs, signer.Sign(FirstPartyClaims("u1", kWs), 1h), "r"));
  EXPECT_TRUE(*jwt->IsExpired(caller));
  EXPECT_FALSE(jwt->IsSameToken(kWs, caller));
  // Without a stored session there is nothing to be the same as.
  EXPECT_FALSE(jwt->IsSameToken("nothing-stored", caller));
}

TEST_F(JwtTokenTest, FirstPartyClaims) {
  const std::string t = Session(1h);
  auto meta = jwt->GetMetaFromToken(t);
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, (std::pair<std::string, std::string>{"u1", std::string(kWs)}));
  auto claims = jwt->GetTokenClaims(t);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->Email, "u1@example.com");
  EXPECT_EQ(claims->WorkspaceRole, "owner");
  EXPECT_TRUE(claims->Verified);
  auto qvx = jwt->QVXClaimsFromToken(t);
  ASSERT_TRUE(qvx);
  // Compared with the plainly parsed claims, so any added or changed field would show.
  EXPECT_EQ(*qvx, *utils::GetTokenClaims(t)) << "nothing is added, no machineID";

  auto partial = FirstPartyClaims("u1", kWs);
  // The claims go one at a time to show which error each method gives. "userID" stays, so the
  // token is still first-party after "workspaceID" is gone.
  partial.erase("workspaceRole");
  EXPECT_EQ(jwt->GetTokenClaims(UnsignedToken(partial)).error().Text(), "can't get workspaceRole from JWT token");
  partial.erase("workspaceID");
  EXPECT_EQ(jwt->GetMetaFromToken(UnsignedToken(partial)).error().Text(), "can't get workspaceID from JWT token");
  // Even the incomplete first-party tokens must not fall back to the account service.
  EXPECT_EQ(Lookups(), 0u);
}

// An identity-provider token of subject sub.
std::string IdpToken(std::string_view sub, std::string_view extra = "a") {
  // Holds neither "workspaceID" nor "userID", which is what sends it down the lookup path. The
  // "jti" makes tokens of one subject differ as text.
  return UnsignedToken({{"sub", utils::TextClaim(sub)},
                        {"email", utils::TextClaim("ana@example.com")},
                        {"email_verified", utils::BoolClaim(true)},
                        {"jti", utils::TextClaim(extra)}});
}

TEST_F(JwtTokenTest, IdentityTokensAreLookedUpAndCachedBriefly) {
  auto meta = jwt->GetMetaFromToken(IdpToken("s1", "a"));
  ASSERT_TRUE(meta) << meta.error().Text();
  EXPECT_EQ(*meta,
            (std::pair<std::string, std::string>{std::string(kAccountUserId), std::string(kAccountWorkspaceId)}));
  auto sent = cloud.Requests("GET", "/gw/user/workspaces_info");
  ASSERT_EQ(sent.size(), 1u);
  // The lookup has to carry the caller's own token.
  EXPECT_EQ(*sent[0].Header("Authorization"), "Bearer " + IdpToken("s1", "a"));

  clock->Advance(29s);
  // A different token with the same "sub", 29 s after the lookup, is answered from the cache.
  auto claims = jwt->GetTokenClaims(IdpToken("s1", "b"));
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->WorkspaceRole, tessaro::testing::kAccountWorkspaceRole);
  EXPECT_EQ(claims->Email, "ana@example.com");
  EXPECT_TRUE(claims->Verified);
  EXPECT_FALSE(claims->IsAutomation);
  EXPECT_EQ(Lookups(), 1u) << "another token of the same subject within 30 s";

  // Brings the entry's age to exactly 30 s, where it no longer counts.
  clock->Advance(1s);
  auto qvx = jwt->QVXClaimsFromToken(IdpToken("s1", "c"));
  ASSERT_TRUE(qvx);
  EXPECT_EQ(Lookups(), 2u) << "at 30 s the entry is stale";
  EXPECT_EQ((*qvx)["machineID"].Json().get<std::string>(), kMachineID);
  EXPECT_EQ((*qvx)["userID"].Json().get<std::string>(), kAccountUserId);
  EXPECT_FALSE((*qvx)["isAutomation"].Json().get<bool>());
  // Claims the store does not resolve come from the token given, not from an earlier one of the
  // same subject.
  EXPECT_EQ((*qvx)["jti"].Json().get<std::string>(), "c");

  // Failures are not cached.
  routes->UserWorkspacesInfo.Reply(Json(401, EnvelopeJson(401, "", "expired")));
  // The same token is sent twice and asks twice, which takes the count from 2 to 4. Subject "s2"
  // is new, so the cached identity of "s1" cannot answer.
  for (int i = 0; i < 2; ++i) {
    auto denied = jwt->GetMetaFromToken(IdpToken("s2"));
    ASSERT_FALSE(denied);
    EXPECT_TRUE(Is(denied.error(), ErrUnauthorized)) << denied.error().Text();
  }
  EXPECT_EQ(Lookups(), 4u);

  // Without a subject in text nothing is asked.
  for (const auto& t :
       {UnsignedToken({{"email", utils::TextClaim("a@b.c")}}), UnsignedToken({{"sub", utils::IntClaim(7)}})}) {
    // One token has no "sub" and the other a number in it; both fail before a request, so the
    // count stays at 4.
    EXPECT_EQ(jwt->GetMetaFromToken(t).error(), ErrCognitoIdentity);
  }
  EXPECT_EQ(Lookups(), 4u);
}

TEST_F(JwtTokenTest, TheWorkspaceOfAnIdentity) {
  const std::string second =
      R"({"mfa_enabled":false,"name":"B","plan_name":"Free","role":"launcher","workspace_id":"wb"})";
  // Here current is a raw JSON fragment with its trailing comma, or empty to leave the field out;
  // workspaces is a comma-separated list of objects.
  auto info = [&](std::string current, std::string workspaces, std::string user = std::string(kAccountUserId)) {
    return Json(200, EnvelopeJson(200, "", "",
                                  R"({"created_at":"2024-01-02T03:04:05Z",)" + current +
                                      R"("is_had_2fa":false,"total_count":2,"user_id":")" + user +
                                      R"(","workspaces":[)" + workspaces + "]}"));
  };
  const std::string first = R"({"mfa_enabled":false,"name":"A","plan_name":"Team","role":"owner","workspace_id":"wa"})";
  // An empty err means that the row must succeed with the given workspace and role.
  struct Row {
    std::string name;
    tessaro::testing::Answer answer;
    std::string workspace, role, err{};
  } rows[] = {
      {"the current workspace", info(R"("current_workspace_id":"wb",)", first + "," + second), "wb", "launcher"},
      {"no current: the first entry", info("", first + "," + second), "wa", "owner"},
      {"an empty current: the first entry", info(R"("current_workspace_id":"",)", first), "wa", "owner"},
      {"a current workspace not listed", info(R"("current_workspace_id":"wz",)", first), "wz", ""},
      {"nothing to choose", info("", ""), "", "", "cannot resolve QVX identity for cognito token"},
      {"no user", info(R"("current_workspace_id":"wa",)", first, ""), "", "",
       "cannot resolve QVX identity for cognito token"},
      {"an error code", Json(200, EnvelopeJson(200, "E", "m", "")), "", "", "http client error"},
      {"503", Status(503), "", "", "service is temporarily unavailable"},
      {"302", Status(302), "", "", "http client error"},
  };
  // Gives each row its own subject; with a shared one, the first row's cached identity would
  // answer the later rows that fall within 30 s.
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    routes->UserWorkspacesInfo.Reply(r.answer);
    // Because the log is cleared for every row, the check after the loop sees the last row alone,
    // so the 302 row has to stay last.
    Logged().Clear();
    auto claims = jwt->GetTokenClaims(IdpToken("row" + std::to_string(n++)));
    if (!r.err.empty()) {
      ASSERT_FALSE(claims);
      EXPECT_EQ(claims.error().Text(), r.err);
      continue;
    }
    ASSERT_TRUE(claims) << claims.error().Text();
    EXPECT_EQ(claims->WorkspaceID, r.workspace);
    // The unlisted current workspace "wz" is the row that expects an empty role.
    EXPECT_EQ(claims->WorkspaceRole, r.role);
  }
  EXPECT_THAT(Logged().Text(), HasSubstr("cognito identity: workspaces info http status code: 302"));
}

TEST(MachineID, DerivedFromTheHostID) {
  EXPECT_EQ(MachineIDFor(kHostID), kMachineID);
  EXPECT_EQ(MachineIDFor(""), kMachineIDUnknown);
  // A null client is enough here, as building the store and reading the identifier send nothing.
  auto none = New(nullptr, {.hostID = [] { return Result<std::string>(Fail(NewError("no host id"))); }});
  EXPECT_EQ(none->GetMachineID(), kMachineIDUnknown);
  auto host = HostMachineID();
  // Some hosts, such as minimal containers, have no machine id, and the check against the real
  // source is skipped there.
  if (host) {
    EXPECT_EQ(New(nullptr)->GetMachineID(), MachineIDFor(*host));
    // SHA-256 gives 32 bytes, two hex digits each.
    EXPECT_EQ(MachineIDFor(*host).size(), 64u);
  }
}

}  // namespace
}  // namespace tessaro::launcher::gateway
