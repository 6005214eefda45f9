/*
 * Drives the authenticator against a fake token store that mints and reads real JWTs on a manual
 * clock, so that expiry, skewed clocks and cool-downs are tested without waiting. The store counts
 * its calls, and the tests tell a sign-in from a reused session by those counts. For the
 * concurrent cases a hook inside the fake sign-in stops at a gate, and the count of session checks
 * shows when the other callers have come far enough to open it. One test swaps in the real token
 * store over a fake cloud, and the scan tests use a real cleaner and read the file it keeps.
 */
#include "launcher/internal/auth/auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/format.h"
#include "launcher/internal/auth/test_support.h"
#include "launcher/internal/browser/cleanup/cleaner.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/cfg/values.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/test_support.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::auth {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Differs from the phone-app secrets used below, which is why a caller's token must fail as a
// phone-app token.
constexpr std::string_view kCallerKey = "caller-signing-key";

// Tokens as the account service would mint them.
class Minter {
 public:
  explicit Minter(std::shared_ptr<Clock> clock) : jwt_(std::move(clock)) { jwt_.SetSecret(kCallerKey); }

  // An empty user or workspace leaves that claim out altogether, and a negative ttl mints a token
  // whose "exp" has already passed.
  std::string Token(std::string_view user, std::string_view workspace, Duration ttl = 1h,
                    std::string_view role = "owner") {
    utils::Claims claims;
    if (!user.empty()) claims["userID"] = utils::TextClaim(user);
    if (!workspace.empty()) claims["workspaceID"] = utils::TextClaim(workspace);
    claims["email"] = utils::TextClaim("a@b.example");
    claims["workspaceRole"] = utils::TextClaim(role);
    claims["isAutomation"] = utils::BoolClaim(false);
    // The serial changes the token's text and so its digest, which makes the authenticator treat
    // the second token as one it has not signed in yet.
    claims["jti"] = utils::IntClaim(++serial_);  // two tokens of one identity differ
    return jwt_.GenerateJWTTokenFor(claims, ttl);
  }

 private:
  utils::JWT jwt_;
  int serial_ = 0;
};

// The token store over unchecked claims, counting every call. Sessions are
// kept per workspace; a session names its caller's user and role.
class FakeJwtToken final : public gateway::JwtToken {
 public:
  // minter_ takes the member, not the parameter, which has been moved from; clock_ must therefore
  // stay declared before it.
  explicit FakeJwtToken(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)), minter_(clock_) {}

  std::atomic<int> calls{0};
  std::atomic<int> signins{0};
  // Counts the calls of IsCurrentTokenValid, the first question of each look at the session. A
  // caller asks once per turn of its loop and the flight once more, which is how the tests arrive
  // at their thresholds.
  std::atomic<int> sessionChecks{0};
  // The plain fields have no lock: the tests set them while no other thread is using the store.
  Error signinError;  // LauncherSignin answers it
  Error metaError;    // GetMetaFromToken answers it
  bool updateFails = false;
  std::atomic<int64_t> serverBehind{0};  // seconds the service's clock is behind ours
  std::function<void()> duringSignin;    // runs inside LauncherSignin

  Error ForceRefresh(std::string_view) override { return Count(), Error(); }
  Result<std::string> Get(std::string_view) override { return Count(), Fail(NewError("unused")); }
  std::string GetMachineID() const override { return "machine-1"; }
  Result<std::pair<std::string, std::string>> GetMetaFromToken(std::string_view token) override {
    Count();
    // The set error wins before the token is read, so even a well-formed token fails here.
    if (metaError) return Fail(metaError);
    auto c = utils::GetTokenClaims(token);
    if (!c) return Fail(c.error());
    // An absent claim becomes an empty string and not an error; refusing it is left to the
    // authenticator.
    return std::pair{Text(*c, "userID"), Text(*c, "workspaceID")};
  }
  Result<gateway::TokenClaim> GetTokenClaims(std::string_view token) override {
    Count();
    auto c = utils::GetTokenClaims(token);
    if (!c) return Fail(c.error());
    return gateway::TokenClaim{.UserID = Text(*c, "userID"),
                               .Email = Text(*c, "email"),
                               .WorkspaceID = Text(*c, "workspaceID"),
                               .WorkspaceRole = Text(*c, "workspaceRole")};
  }
  bool IsCurrentTokenValid(std::string_view ws) override {
    Count();
    ++sessionChecks;
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::string(ws));
    if (it == sessions_.end()) return false;
    auto expired = ExpiredAt(it->second);
    // A stored token whose expiry cannot be read counts as not valid, the same as no session.
    return expired && !*expired;
  }
  Result<bool> IsExpired(std::string_view token) override {
    Count();
    return ExpiredAt(token);
  }
  bool IsSameToken(std::string_view ws, std::string_view token) override {
    Count();
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::string(ws));
    if (it == sessions_.end()) return false;
    auto a = utils::GetTokenClaims(it->second);
    auto b = utils::GetTokenClaims(token);
    // Compares user and role, not the tokens themselves: two tokens of one identity are the same
    // here, and only the authenticator's record of digests tells them apart.
    return a && b && Text(*a, "userID") == Text(*b, "userID") && Text(*a, "workspaceRole") == Text(*b, "workspaceRole");
  }
  Result<gateway::responses_PAM::Signin> LauncherSignin(const Ctx&, std::string_view token) override {
    Count();
    ++signins;
    // Runs without mu_ held, so a sign-in stopped at a gate does not block the session checks of
    // other callers. It also runs before signinError is looked at.
    if (duringSignin) duringSignin();
    if (signinError) return Fail(signinError);
    auto c = utils::GetTokenClaims(token);
    gateway::responses_PAM::Signin s;
    // The session is a new token of the same user, workspace and role, good for one hour whatever
    // the caller's token has left.
    s.Token = minter_.Token(Text(*c, "userID"), Text(*c, "workspaceID"), 1h, Text(*c, "workspaceRole"));
    s.RefreshToken = "refresh";
    return s;
  }
  Result<utils::Claims> QVXClaimsFromToken(std::string_view token) override {
    Count();
    auto c = utils::GetTokenClaims(token);
    // The added claim marks claims that came through the store, so a test can see that the
    // phone-app token was built from them.
    if (!c) return Fail(c.error());
    (*c)["machineID"] = utils::TextClaim("machine-1");
    return c;
  }
  // With serverBehind at 1800, a clock at 10,000 gives 8,200; expiry in this fake is judged on
  // that value.
  int64_t ServerNow() const override { return clock_->Now().Unix() - serverBehind; }
  Error Update(std::string_view ws, std::string_view token, std::string_view) override {
    Count();
    // Fails before the session map is touched, so the workspace keeps whatever it had.
    if (updateFails) return NewError("store refused the session for workspace");
    std::lock_guard lock(mu_);
    sessions_[std::string(ws)] = std::string(token);
    return nullptr;
  }

 private:
  void Count() { ++calls; }
  static std::string Text(const utils::Claims& c, std::string_view name) {
    auto it = c.find(name);
    // A claim that is present but no string reads as empty too, instead of making the JSON library
    // throw.
    if (it == c.end() || !it->second.Json().is_string()) return "";
    return it->second.Json().get<std::string>();
  }
  Result<bool> ExpiredAt(std::string_view token) const {
    auto c = utils::GetTokenClaims(token);
    if (!c) return Fail(c.error());
    auto exp = utils::GetExpDataFromJWTToken(*c);
    if (!exp) return Fail(exp.error());
    // A token still holds in the second of its "exp" and has expired one second later, the same
    // edge as the authenticator's own record.
    return *exp < ServerNow();
  }

  std::shared_ptr<ManualClock> clock_;
  Minter minter_;
  // Guards sessions_ only; the counters are atomic.
  std::mutex mu_;
  std::map<std::string, std::string> sessions_;
};

// Holds the threads that pass it until it is opened (or 5 s have passed).
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mu_);
    // The predicate lets a thread that arrives after Open pass at once. The time limit ends a test
    // whose expectation failed, which would otherwise hang in a join.
    cv_.wait_for(lock, 5s, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The store, the minter and each Auth share one manual clock, so a single Advance ages tokens,
// sessions and records together. clock_ is declared first because the members after it are built
// from it.
class AuthTest : public ::testing::Test {
 protected:
  std::shared_ptr<Auth> Make(std::string secret = "phone-secret") {
    // No cleaner, so these tests start no scans. Each call gives an Auth with records of its own
    // over the same store and browser service.
    return NewAuth(store_, browser_, nullptr, {.clock = clock_, .phoneAppSecret = std::move(secret)});
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<FakeJwtToken> store_ = std::make_shared<FakeJwtToken>(clock_);
  std::shared_ptr<testing::CountingBrowserService> browser_ = std::make_shared<testing::CountingBrowserService>();
  Minter mint_{clock_};
};

TEST(TokenFromAuthorization, RemovesTheTwoPrefixesInOrderAndNothingElse) {
  struct Case {
    std::string_view text, token;
  };
  // The order of the prefixes matters: "Bearer bearer t" keeps its second word. "Bearer  t " loses
  // exactly seven characters, so the second space and the trailing one remain.
  for (const Case& c : {Case{"bearer Bearer t", "t"}, Case{"Bearer t", "t"}, Case{"bearer t", "t"}, Case{"t", "t"},
                        Case{"Bearer bearer t", "bearer t"}, Case{"BEARER t", "BEARER t"},
                        Case{" Bearer t", " Bearer t"}, Case{"Bearer  t ", " t "}, Case{"", ""}}) {
    EXPECT_EQ(TokenFromAuthorization(c.text), c.token) << c.text;
  }
}

// One Auth through the cases in order: sign-ins count from the case before.
TEST_F(AuthTest, AuthenticateEdgeCases) {
  const std::string first = mint_.Token("u1", "w1");
  // The same identity as the first token but another serial, so it needs a sign-in of its own.
  const std::string second = mint_.Token("u1", "w1");
  const std::string expired = mint_.Token("u1", "w1", -1min);
  const std::string noWorkspace = mint_.Token("u1", "");
  const std::string phone = [&] {
    // Issued by an Auth that is gone by the time the token is checked: what counts is the shared
    // secret, not the issuer.
    auto auth = Make();
    return auth->IssuePhoneAppToken(*utils::GetTokenClaims(mint_.Token("u1", "w1")));
  }();
  const std::string otherKeyPhone = [&] {
    auto auth = Make("another-secret");
    return auth->IssuePhoneAppToken(*utils::GetTokenClaims(mint_.Token("u1", "w1")));
  }();
  // The phone-app token's claims and signature under an RS256 header.
  const std::string rs256 = "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9." + phone.substr(phone.find('.') + 1);

  // before runs ahead of the counters being noted, so what it does is not charged to the case.
  // code and status describe the reply that HandleAuthErrors makes; status is not compared on
  // success.
  struct Case {
    std::string name;
    std::string text;
    bool phoneApp = false;
    std::function<void()> before{};
    std::string code;  // empty: success as u1/w1
    int status = 200;
    int signins = 0;  // sign-ins this case adds
    std::string textHas{};
    bool noStoreCall = false;
  };
  // State carries over: an error set by one case stays until a later one clears it. The failing w2
  // cases each add a sign-in because none of them leaves a stored session. The first phone-app
  // case clears metaError, as that path looks up the identity too. The last case has to stay last,
  // since it moves the clock past every token above; the extra second is needed because a token
  // still holds in the second of its "exp".
  const std::vector<Case> cases = {
      {"both prefixes", "bearer Bearer " + first, false, {}, "", 200, 1},
      {"same token again", "Bearer " + first, false, {}, "", 200, 0},
      {"bare token", first, false, {}, "", 200, 0},
      {"capital prefix",
       "BEARER " + first,
       false,
       {},
       "INVALID_JWT_TOKEN",
       401,
       0,
       "invalid token: token is malformed"},
      {"empty", "", false, {}, "INVALID_JWT_TOKEN", 401, 0, "invalid token: empty token", true},
      {"no workspace",
       "Bearer " + noWorkspace,
       false,
       {},
       "INVALID_JWT_TOKEN",
       401,
       0,
       "invalid token: token names no user or workspace"},
      {"expired", "Bearer " + expired, false, {}, "EXPIRED_JWT_TOKEN", 401, 0, "token expired"},
      {"new token of the same identity", "Bearer " + second, false, {}, "", 200, 1},
      {"the first token again: accepted at a sign-in before", "Bearer " + first, false, {}, "", 200, 0},
      {"refused sign-in", "Bearer " + mint_.Token("u1", "w2"), false,
       [&] { store_->signinError = NewServiceError(403, "WORKSPACE_BLOCKED", "workspace is blocked"); },
       "WORKSPACE_BLOCKED", 403, 1, "error signing in: "},
      {"unreachable account service", "Bearer " + mint_.Token("u1", "w2"), false,
       [&] { store_->signinError = Errorf("calling signin: %w", ErrServiceUnavailable); }, "EXT_CONN_ERROR", 503, 1},
      {"account service busy", "Bearer " + mint_.Token("u1", "w2"), false,
       [&] { store_->signinError = Errorf("calling signin: %w", ErrTooManyRequests); }, "TOO_MANY_REQUESTS", 429, 1},
      {"session not stored", "Bearer " + mint_.Token("u1", "w2"), false,
       [&] {
         // Without this the sign-in would fail first and the refusing store would not be reached.
         store_->signinError = nullptr;
         store_->updateFails = true;
       },
       "UNAUTHORIZED_REQUEST", 401, 1, "error updating token"},
      {"identity lookup unreachable", "Bearer " + mint_.Token("u1", "w3"), false,
       [&] {
         // The lookup fails ahead of any session work, hence no sign-in and a service code in
         // place of INVALID_JWT_TOKEN.
         store_->updateFails = false;
         store_->metaError = ErrServiceUnavailable;
       },
       "EXT_CONN_ERROR", 503, 0, "invalid token: error getting metadata from token: "},
      {"phone-app token", "Bearer " + phone, true, [&] { store_->metaError = nullptr; }, "", 200, 0},
      {"phone-app token of another key",
       "Bearer " + otherKeyPhone,
       true,
       {},
       "INVALID_JWT_TOKEN",
       401,
       0,
       "invalid token: error parsing phone-app token: "},
      {"phone-app token of another method",
       "Bearer " + rs256,
       true,
       {},
       "INVALID_JWT_TOKEN",
       401,
       0,
       "bad signed method received"},
      {"caller token as phone-app token", "Bearer " + first, true, {}, "INVALID_JWT_TOKEN", 401, 0},
      {"expired phone-app token", "Bearer " + phone, true, [&] { clock_->Advance(kPhoneAppTokenLifetime + 1s); },
       "EXPIRED_JWT_TOKEN", 401, 0},
  };
  auto auth = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    const int signinsBefore = store_->signins;
    const int callsBefore = store_->calls;
    auto got = c.phoneApp ? auth->AuthenticatePhoneAppToken(c.text) : auth->Authenticate(Background(), c.text);
    EXPECT_EQ(store_->signins - signinsBefore, c.signins);
    if (c.noStoreCall) {
      // An empty token is turned away before the store is asked anything, even its expiry.
      EXPECT_EQ(store_->calls, callsBefore);
    }
    if (c.code.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, (Identity{"u1", "w1"}));
      continue;
    }
    ASSERT_FALSE(got);
    ErrorReply reply = HandleAuthErrors(got.error());
    EXPECT_EQ(reply.Code, c.code) << got.error().Text();
    EXPECT_EQ(reply.HTTPStatus, c.status);
    // A case that leaves textHas out passes here with any text.
    EXPECT_THAT(got.error().Text(), HasSubstr(c.textHas));
  }
}

TEST_F(AuthTest, ConcurrentFirstCallsOfAWorkspaceShareOneSignIn) {
  constexpr int kCallers = 20;
  // The sign-in waits until every caller has asked for the session once, so
  // they all meet it while it runs.
  Gate gate;
  // Set before the threads start, as the hook itself has no lock.
  store_->duringSignin = [&] { gate.Pass(); };
  auto auth = Make();
  const std::string token = "Bearer " + mint_.Token("u1", "w1");
  std::atomic<int> ok{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      if (auth->Authenticate(Background(), token)) ++ok;
    });
  }
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return store_->sessionChecks >= kCallers; }));
  gate.Open();
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, kCallers);
  // The shared flight returns the digest of the token that all callers hold, so none of them goes
  // round again.
  EXPECT_EQ(store_->signins, 1);
  // The browser service is told once per successful caller, not once per sign-in.
  EXPECT_EQ(browser_->Notified(), kCallers);

  ASSERT_TRUE(auth->Authenticate(Background(), token));
  // The session and the digest are both in place by now, so this call starts no flight.
  EXPECT_EQ(store_->signins, 1);
}

TEST_F(AuthTest, CallersOfAnotherTokenWhoSharedASignInRepeatItWithTheirOwn) {
  Gate gate;
  std::atomic<int> inSignin{0};
  store_->duringSignin = [&] {
    // The count tells the first sign-in from the second, which goes straight through.
    if (++inSignin == 1) gate.Pass();  // only the first waits
  };
  auto auth = Make();
  const std::string a = "Bearer " + mint_.Token("u1", "w1");
  const std::string b = "Bearer " + mint_.Token("u1", "w1");
  std::thread first([&] { EXPECT_TRUE(auth->Authenticate(Background(), a)); });
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return inSignin == 1; }));
  std::thread second([&] { EXPECT_TRUE(auth->Authenticate(Background(), b)); });
  // Three checks: the first caller's, the one repeated inside its flight, and the second caller's.
  // By then the second has found no session for its token and turns to the flight.
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return store_->sessionChecks >= 3; }));
  gate.Open();
  first.join();
  second.join();
  // The second caller receives the digest of a, sees that it is not its own and signs in with b.
  EXPECT_EQ(store_->signins, 2);
  // Both tokens now count as signed in.
  ASSERT_TRUE(auth->Authenticate(Background(), a));
  ASSERT_TRUE(auth->Authenticate(Background(), b));
  // The stored session is now the one that b brought. Token a still passes, having the same user
  // and role and a digest that stayed recorded.
  EXPECT_EQ(store_->signins, 2);
}

// Our clock runs ahead of the service's by more than the token has left:
// the record of accepted tokens reads the store's clock, as the store does.
TEST_F(AuthTest, AcceptedTokensAreJudgedOnTheStoresClock) {
  // In seconds: the service's clock is 30 minutes behind.
  store_->serverBehind = 30 * 60;
  auto auth = Make();
  // 10 minutes left on the service's clock, 20 minutes past "exp" on ours.
  const std::string token = "Bearer " + mint_.Token("u1", "w1", -20min);
  for (int i = 0; i < 3; ++i) {
    auto who = auth->Authenticate(Background(), token);
    ASSERT_TRUE(who) << who.error().Text();
  }
  // Judged on our clock the recorded "exp" would be 20 minutes past, and each of the three calls
  // would sign in again.
  EXPECT_EQ(store_->signins, 1);
  // Past "exp" on the service's clock too: refused, with no sign-in.
  clock_->Advance(11min);
  // Ten minutes were left and eleven have gone by, so the token is one minute over. The expiry
  // check stops it before the session is looked at.
  auto late = auth->Authenticate(Background(), token);
  ASSERT_FALSE(late);
  EXPECT_EQ(HandleAuthErrors(late.error()).Code, "EXPIRED_JWT_TOKEN");
  EXPECT_EQ(store_->signins, 1);
}

// The same over the real token store and the fake account service, whose
// clock runs 30 minutes behind ours: the store learns it from the "iat" of
// the session that the first sign-in hands out.
TEST(AuthOnTheTokenStore, AClockAheadOfTheServiceSignsInOncePerToken) {
  constexpr auto kBehind = 30min;
  auto clock = std::make_shared<ManualClock>(Time::FromUnix(1'700'000'000));
  const gateway::testing::Signer signer(clock);
  const std::string ws(tessaro::testing::kAccountWorkspaceId);
  // A token the service mints now, valid for ttl by its clock.
  auto minted = [&](Duration ttl) {
    // Both offsets count from our clock. For a ttl of one hour the token expires 30 minutes ahead
    // and was issued 30 minutes ago; for ten minutes it expires 20 minutes ago.
    return signer.Sign(gateway::testing::FirstPartyClaims("u1", ws), ttl - kBehind, -kBehind);
  };
  tessaro::testing::FakeCloud cloud;
  auto started = cloud.Start();
  ASSERT_TRUE(started) << started.error().Text();
  // The session handed out carries an "iat" 30 minutes behind our clock, from which the store can
  // work out the difference.
  tessaro::testing::InstallAccountRoutes(cloud, "/gw", {.token = minted(1h), .refreshToken = "r"});
  auto store = gateway::New(gateway::CreatePamClient(cloud.URL() + "/gw"),
                            {.clock = clock, .hostID = [] { return Result<std::string>("h"); }});
  auto auth = NewAuth(store, std::make_shared<testing::CountingBrowserService>(), nullptr,
                      {.clock = clock, .phoneAppSecret = "s"});
  auto signins = [&] { return cloud.Requests("POST", "/gw/user/launcher_signin").size(); };

  // Has to come first: until a sign-in has shown the store the service's time, the token named
  // late below would look expired.
  ASSERT_TRUE(auth->Authenticate(Background(), "Bearer " + minted(1h)));
  EXPECT_EQ(signins(), 1u);
  // 10 minutes left by the service's clock, 20 minutes past "exp" by ours.
  const std::string late = "Bearer " + minted(10min);
  for (int i = 0; i < 3; ++i) {
    auto who = auth->Authenticate(Background(), late);
    ASSERT_TRUE(who) << who.error().Text();
  }
  // One for the first token and one for the late token's first call; its other two calls find the
  // digest recorded.
  EXPECT_EQ(signins(), 2u);
}

TEST_F(AuthTest, AWaitingCallerStopsWhenItsOwnCtxEnds) {
  Gate gate;
  store_->duringSignin = [&] { gate.Pass(); };
  auto auth = Make();
  const std::string token = "Bearer " + mint_.Token("u1", "w1");
  std::thread starter([&] { EXPECT_TRUE(auth->Authenticate(Background(), token)); });
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return store_->signins == 1; }));
  auto [ctx, cancel] = WithCancel(Background());
  // The init-capture gives the thread its own copy of ctx, which is a structured binding.
  std::thread waiter([&, ctx = ctx] {
    auto got = auth->Authenticate(ctx, token);
    EXPECT_FALSE(got);
  });
  // The starter's check, the one inside its flight and the waiter's make three, so the waiter has
  // seen that it needs a sign-in before its ctx is cancelled.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return store_->sessionChecks >= 3; }));
  cancel();
  // Joined while the gate is still closed: the waiter must have returned because of its own ctx,
  // not because the sign-in ended.
  waiter.join();
  gate.Open();
  starter.join();  // the starter still gets the sign-in's result
  EXPECT_EQ(store_->signins, 1);
}

// The base64url segments of a token, decoded.
std::vector<std::string> Segments(const std::string& token) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Starts with one empty segment; each dot opens another, so three parts come from two dots.
  std::vector<std::string> out(1);
  uint32_t bits = 0;
  int count = 0;
  for (char ch : token) {
    if (ch == '.') {
      out.emplace_back();
      // Bits left over at the end of a segment are padding and must not run into the next one.
      bits = 0;
      count = 0;
      continue;
    }
    // The position in the alphabet is the six-bit value. Old bits move up and out of the word,
    // which does no harm as only the lowest count bits are still to be read.
    bits = bits << 6 | static_cast<uint32_t>(kAlphabet.find(ch));
    count += 6;
    // Four characters give three bytes: count goes to 6, then 12 leaves 4, 10 leaves 2 and 8
    // leaves 0, with one byte taken at each of the last three steps.
    if (count >= 8) {
      count -= 8;
      out.back().push_back(static_cast<char>(bits >> count & 0xff));
    }
  }
  return out;
}

TEST_F(AuthTest, IssuePhoneAppTokenSignsACopyWithFreshTimes) {
  clock_->Set(Time::FromUnix(1700000000));
  auto auth = Make();
  utils::Claims claims;
  claims["userID"] = utils::TextClaim("u1");
  claims["workspaceID"] = utils::TextClaim("w1");
  // These two stand for the times of a source token: "iat" has to be replaced and "nbf" dropped.
  claims["iat"] = utils::IntClaim(1);
  claims["nbf"] = utils::IntClaim(5);
  const utils::Claims before = claims;
  const std::string token = auth->IssuePhoneAppToken(claims);
  auto parts = Segments(token);
  ASSERT_EQ(parts.size(), 3u) << token;
  EXPECT_EQ(parts[0], R"({"alg":"HS256","typ":"JWT"})");
  // Compared as text, so a claim too many would show as well. "exp" is 1,700,000,000 plus 30 days
  // of 86,400 seconds.
  EXPECT_EQ(parts[1], R"({"exp":1702592000,"iat":1700000000,"userID":"u1","workspaceID":"w1"})");
  // The caller's claims must come through unchanged, since the method edits a copy.
  EXPECT_EQ(claims, before);
  EXPECT_TRUE(utils::VerifyJWTToken(token, "phone-secret"));
}

TEST_F(AuthTest, IssuePhoneAppTokenFromTokenUsesTheStoresClaims) {
  auto auth = Make();
  auto issued = auth->IssuePhoneAppTokenFromToken(mint_.Token("u1", "w1"));
  ASSERT_TRUE(issued) << issued.error().Text();
  auto claims = utils::VerifyJWTToken(*issued, "phone-secret");
  ASSERT_TRUE(claims);
  // Only the store's QVXClaimsFromToken adds this claim; the minted token does not have it.
  EXPECT_EQ(claims->at("machineID").Json(), "machine-1");
  EXPECT_FALSE(claims->contains("nbf"));
  auto back = auth->AuthenticatePhoneAppToken("Bearer " + *issued);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, (Identity{"u1", "w1"}));

  auto bad = auth->IssuePhoneAppTokenFromToken("not a token");
  ASSERT_FALSE(bad);
  // The store's error is passed on as it is, so its own sentinel can be found in the chain.
  EXPECT_TRUE(Is(bad.error(), utils::ErrTokenMalformed)) << bad.error().Text();
}

TEST_F(AuthTest, ThePhoneAppSecretIsTheProcessWideSetting) {
  EXPECT_EQ(cfg::PhoneAppSecret().size(), 32u);  // the built-in one
  const std::string token = mint_.Token("u1", "w1");
  auto builtIn = NewAuth(store_, browser_, nullptr, {.clock = clock_});
  const std::string signedBuiltIn = builtIn->IssuePhoneAppToken(*utils::GetTokenClaims(token));
  EXPECT_TRUE(utils::VerifyJWTToken(signedBuiltIn, cfg::PhoneAppSecret()));

  cfg::SetPhoneAppSecret("configured-secret");
  auto configured = NewAuth(store_, browser_, nullptr, {.clock = clock_});
  // Cleared before the token is issued: the Auth must go on using the secret it took at
  // construction. This also puts the process-wide setting back for the tests that follow.
  cfg::SetPhoneAppSecret("");
  const std::string signedConfigured = configured->IssuePhoneAppToken(*utils::GetTokenClaims(token));
  EXPECT_TRUE(utils::VerifyJWTToken(signedConfigured, "configured-secret"));
  // Passed without a prefix, which is accepted as a bare token.
  EXPECT_TRUE(configured->AuthenticatePhoneAppToken(signedConfigured));
  // The Auth made earlier kept the built-in secret and must refuse the token of the other.
  EXPECT_FALSE(builtIn->AuthenticatePhoneAppToken(signedConfigured));
  EXPECT_EQ(cfg::PhoneAppSecret().size(), 32u);
}

TEST_F(AuthTest, GetClaimFromRequestReadsTheTokenAfterThePrefixes) {
  auto auth = Make();
  // A role other than the minter's default shows that the claim was read from this very token.
  auto claim = auth->GetClaimFromRequest("bearer Bearer " + mint_.Token("u1", "w1", 1h, "launcher"));
  ASSERT_TRUE(claim) << claim.error().Text();
  EXPECT_EQ(claim->WorkspaceRole, "launcher");
  auto bad = auth->GetClaimFromRequest("Bearer x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(HandleAuthErrors(bad.error()).Code, "INVALID_JWT_TOKEN");
  EXPECT_THAT(bad.error().Text(), HasSubstr("invalid token: error getting metadata from token: "));
}

TEST_F(AuthTest, NoTokenReachesAnErrorText) {
  auto auth = Make();
  const std::string token = mint_.Token("u1", "w1");
  // Makes the failure happen after the token has been passed to the sign-in, where an error text
  // could have picked it up.
  store_->signinError = NewError("refused");
  auto got = auth->Authenticate(Background(), "Bearer " + token);
  ASSERT_FALSE(got);
  // Looks for the part after the last dot, the signature; a text that quoted the whole token would
  // contain it too.
  EXPECT_THAT(got.error().Text(), Not(HasSubstr(token.substr(token.rfind('.') + 1))));
}

// The retroactive scan, seen through the cleaner's record of scanned workspaces.
class AuthScanTest : public AuthTest {
 protected:
  // Refuses every listing, so a scan gets no profiles to work on. The tests need only the
  // cleaner's note that a scan was granted.
  class NoLister final : public gateway::PMLister {
   public:
    Result<std::vector<std::string>> ListWorkspaceProfileIDs(const Ctx&, std::string_view) override {
      return Fail(NewError("not listed"));
    }
  };

  std::shared_ptr<Auth> MakeWithCleaner() {
    // Each call makes a new cleaner over the same scan file, so the cool-down carries over from
    // one to the next while the Auth's own record starts empty.
    cleaner_ =
        cleanup::newWithPaths(local::NewProfileLocalStorage(dir_.Path() + "/profiles"), std::make_shared<NoLister>(),
                              nullptr, dir_.Path() + "/pending.json", scanFile_, clock_);
    return NewAuth(store_, browser_, cleaner_, {.clock = clock_, .phoneAppSecret = "s"});
  }

  // The workspaces whose scan the cleaner granted, as its file lists them.
  std::string Scanned() const {
    // A file that does not exist yet reads as empty text, which lets a test poll before the first
    // scan has written it.
    std::ifstream in(scanFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  tessaro::testing::TempDir dir_;
  // Built from dir_, which must stay declared above it.
  std::string scanFile_ = dir_.Path() + "/last_scan.json";
  std::shared_ptr<cleanup::Cleaner> cleaner_;
};

TEST_F(AuthScanTest, ScanStartsOnTheFirstSuccessOfAWorkspaceOnly) {
  auto auth = MakeWithCleaner();
  // Valid for 72 hours so that it can still be used after the clock has moved past the cool-down.
  const std::string w1 = "Bearer " + mint_.Token("u1", "w1", 72h);
  ASSERT_TRUE(auth->Authenticate(Background(), w1));
  // The scan runs on a task of its own, so the file may be written after Authenticate has
  // returned.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return Scanned().find("\"w1\"") != std::string::npos; }));
  const std::string firstScan = Scanned();

  // Past the cleaner's own cool-down a second start would show.
  clock_->Advance(cleanup::kScanCooldown + 1h);
  ASSERT_TRUE(auth->Authenticate(Background(), w1));
  store_->signinError = NewError("refused");
  // The refused sign-in returns before the workspace is marked, so w2 must not appear in the file.
  EXPECT_FALSE(auth->Authenticate(Background(), "Bearer " + mint_.Token("u1", "w2", 72h)));
  auth.reset();  // joins the scans it started
  // Read after the join, when no scan is left that could still write.
  EXPECT_EQ(Scanned(), firstScan);
  EXPECT_THAT(Scanned(), Not(HasSubstr("w2")));
}

TEST_F(AuthScanTest, EachAuthStartsItsOwnScan) {
  const std::string token = "Bearer " + mint_.Token("u1", "w1", 72h);
  auto first = MakeWithCleaner();
  ASSERT_TRUE(first->Authenticate(Background(), token));
  // Joins the scan, so the file can be read at once without polling.
  first.reset();
  const std::string firstScan = Scanned();
  ASSERT_THAT(firstScan, HasSubstr("\"w1\""));
  // The second cleaner reads the same file and would hold back a scan within the cool-down; past
  // it, whether one starts depends on the new Auth alone.
  clock_->Advance(cleanup::kScanCooldown + 1h);
  auto second = MakeWithCleaner();
  ASSERT_TRUE(second->Authenticate(Background(), token));
  second.reset();
  // The record must have changed, which shows that the second Auth did not inherit the first one's
  // list of scanned workspaces.
  EXPECT_NE(Scanned(), firstScan);
}

}  // namespace
}  // namespace tessaro::launcher::auth
