/*
 * Pins down the checks that a launcher request passes before its work starts, with the services
 * replaced by Fakes. A refusing step hands back an optional: empty lets the request go on, filled
 * holds the Status for the client, so the tests read a missing value as admitted. The tests that
 * read the application log clear it first, because they look for text in one log shared by the
 * whole process.
 */
#include "launcher/internal/usecase/steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/internal/usecase/test_support.h"
#include "testing/log_capture.h"

namespace tessaro::launcher::usecase {
namespace {

using testing::Fakes;
using testing::StatusText;

// Case is ignored on both sides, but spaces are dropped around the list entry and not around the
// requested type, so " tarsier" is refused while "TARSIER" passes.
TEST(AllowList, EntriesAreTrimmedAndCaseFoldedTheTypeIsNot) {
  const std::vector<std::string> allowed{"  Tarsier  "};
  struct Case {
    std::string type;
    bool admitted;
  };
  for (const Case& c : {Case{"tarsier", true}, Case{"TARSIER", true}, Case{"verdin", false}, Case{" tarsier", false},
                        Case{"", false}}) {
    auto r = UnsupportedBrowserStatus(allowed, c.type);
    EXPECT_EQ(!r.has_value(), c.admitted) << "'" << c.type << "'";
  }
  auto refused = UnsupportedBrowserStatus(allowed, "verdin");
  ASSERT_TRUE(refused);
  // The message quotes the entry as configured, not its trimmed form, which is why three spaces
  // stand before Tarsier and two after it.
  EXPECT_EQ(StatusText(refused->Status),
            StatusText(ResponseStatus{"BROWSER_NOT_SUPPORTED", 400,
                                      "browser verdin is not supported in this deployment, supported:   Tarsier  "}));
  EXPECT_TRUE(Is(refused->Err, ErrBrowserNotSupported));
}

// The desktop instance: no list, never forced.
TEST(DesktopInstance, NeverRefusesABrowserOrForcesHeadless) {
  // With an empty list even the empty type is admitted, whereas a filled list refuses it.
  for (const char* type : {"verdin", "tarsier", "", "anything"}) EXPECT_FALSE(UnsupportedBrowserStatus({}, type));
  EXPECT_EQ(EffectiveHeadless(false, std::nullopt, "p").Value, false);
  EXPECT_EQ(EffectiveHeadless(false, false, "p").Value, false);
  // Forced means that the rule overrode the caller, so headless that was asked for leaves it
  // false.
  auto asked = EffectiveHeadless(false, true, "p");
  EXPECT_TRUE(asked.Value);
  EXPECT_FALSE(asked.Forced);
}

TEST(HeadlessRule, ForcingLogsAndOnlyWhenNotAsked) {
  tessaro::testing::AppLog().Clear();
  auto forced = EffectiveHeadless(true, std::nullopt, "quick profile");
  EXPECT_TRUE(forced.Value);
  EXPECT_TRUE(forced.Forced);
  EXPECT_NE(tessaro::testing::AppLog().Text().find("headless mode forced for quick profile"), std::string::npos);
  // An explicit false is overridden just like a missing choice.
  EXPECT_TRUE(EffectiveHeadless(true, false, "p").Forced);
  auto asked = EffectiveHeadless(true, true, "p");
  EXPECT_TRUE(asked.Value);
  EXPECT_FALSE(asked.Forced);
}

TEST(StrictMode, OnlyExactlyTrue) {
  EXPECT_TRUE(IsStrict("true"));
  for (const char* text : {"TRUE", "1", "", "true ", "True"}) EXPECT_FALSE(IsStrict(text)) << text;
}

TEST(ClaimsStep, ErrorWrapsTheSentinelAndTheCause) {
  Fakes fakes;
  const Error cause = NewError("token is malformed");
  fakes.jwt->claims = Fail(cause);
  auto got = GetClaimFromRequest(*fakes.jwt, "Bearer tok");
  ASSERT_FALSE(got);
  // The text is built from the outside in: the sentinel, then the step that failed, then the
  // cause. Both ends must stay findable through Is.
  EXPECT_EQ(got.error().Text(), "invalid token: error getting metadata from token: token is malformed");
  EXPECT_TRUE(Is(got.error(), ErrInvalidToken));
  EXPECT_TRUE(Is(got.error(), cause));

  // The error table answers the whole text, the caller mapping its own.
  gateway::TokenClaim claims;
  auto table = ClaimsStep(*fakes.jwt, "Bearer tok", HandleError, claims);
  ASSERT_TRUE(table);
  EXPECT_EQ(StatusText(table->Status), StatusText(ResponseStatus{"INVALID_JWT_TOKEN", 401, got.error().Text()}));
  // The same failure keeps its code and 401 here, but the message is a fixed text that leaves out
  // the cause.
  auto caller = ClaimsStep(*fakes.jwt, "Bearer tok", HandleAuthErrors, claims);
  ASSERT_TRUE(caller);
  EXPECT_EQ(StatusText(caller->Status), StatusText(ResponseStatus{"INVALID_JWT_TOKEN", 401, "Authorization error"}));
}

TEST(RoleCheck, OnlyOwnerByteForByte) {
  for (const char* role : {"owner", "Owner", "owner ", "admin", ""}) {
    gateway::TokenClaim claims;
    claims.WorkspaceRole = role;
    auto r = RoleCheck(claims);
    // The conversion to std::string matters: comparing two const char* would compare addresses.
    if (std::string(role) == "owner") {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << role;
      EXPECT_EQ(StatusText(r->Status), StatusText(ResponseStatus{"PERMISSIONS_NOT_OK", 403, "restricted permission"}));
    }
  }
}

// Every key is asked in one query; one missing or off refuses.
TEST(FeatureGate, EveryKeyMustBeOn) {
  struct Case {
    std::map<std::string, bool> answer;
    bool passes;
  };
  for (const Case& c :
       {Case{{{"browsers:quick", true}, {"browsers:local", true}}, true}, Case{{{"browsers:quick", true}}, false},
        Case{{{"browsers:quick", true}, {"browsers:local", false}}, false}}) {
    // Fresh fakes for each case, so the log checked below holds the calls of this case alone.
    Fakes fakes;
    fakes.browser->gates = c.answer;
    auto r = FeatureGateCheck(*fakes.browser, Background(), "ws-1", {std::string(kGateQuick), std::string(kGateLocal)},
                              LogGateFailure);
    EXPECT_EQ(!r.has_value(), c.passes);
    if (r) {
      EXPECT_EQ(StatusText(r->Status),
                StatusText(ResponseStatus{"RESTRICTED_BY_PLAN", 403, "Feature not available on your plan"}));
    }
    // One entry with both keys in the order asked, also when the gate refuses.
    EXPECT_EQ(fakes.log->Calls(), (std::vector<std::string>{"IsFeatureEnabled ws-1 browsers:quick browsers:local"}));
  }
}

TEST(FeatureGate, AFailedQueryIsLoggedWithItsKeys) {
  tessaro::testing::AppLog().Clear();
  Fakes fakes;
  fakes.browser->gates = Fail(NewError("no gates"));
  auto r = FeatureGateCheck(*fakes.browser, Background(), "ws-1", {std::string(kGateQuick), std::string(kGateLocal)},
                            LogGateFailure);
  ASSERT_TRUE(r);
  // A query that fails answers 500 with the error's text, unlike a key that is off, which answers
  // 403.
  EXPECT_EQ(StatusText(r->Status), StatusText(ResponseStatus{"UNMAPPED_CONDITION", 500, "no gates"}));
  EXPECT_NE(
      tessaro::testing::AppLog().Text().find("feature gate browsers:quick+browsers:local workspace ws-1: no gates"),
      std::string::npos);
}

}  // namespace
}  // namespace tessaro::launcher::usecase
