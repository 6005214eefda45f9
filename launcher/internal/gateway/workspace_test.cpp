// Workspace key, restrictions and feature flags against the fake account
// service, with the feature cache on a manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/gateway_impl.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/wait.h"

namespace tessaro::launcher::gateway {
namespace {

using tessaro::testing::Answer;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using tessaro::testing::RecordedRequest;
using tessaro::testing::Status;
using tessaro::testing::Text;
using ::testing::HasSubstr;
using testing::kNoSession;
using testing::kWorkspace;
using testing::Logged;
using ::testing::Not;

using Features = std::map<std::string, bool>;

// The tests drive gw and count what reaches the fake service, while impl is the same gateway seen
// as its concrete type, which opens featureCache and featureSF to them. SetUp has to install the
// account routes and the session before the gateway is asked for anything.
class WorkspaceTest : public testing::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    // The fake is given the same token that goes into jwt below; Restrictions later finds it in
    // the Authorization header.
    account.emplace(tessaro::testing::InstallAccountRoutes(cloud, "/gw", {.token = token, .refreshToken = "r"}));
    ASSERT_FALSE(jwt->Update("w1", token, "refresh-secret"));
    // The gateway runs on the test's clock, so cached answers age only when a test calls Advance.
    gw = NewGateway(Base(), "", jwt, {.clock = clock});
    // The cast is unchecked and holds only while NewGateway returns a gatewayImpl. impl owns
    // nothing and lives as long as gw.
    impl = static_cast<gatewayImpl*>(gw.get());
  }

  // Counts the checks that reached the fake since the test began. An answer from the cache or from
  // a shared flight leaves the number as it was.
  size_t Checks() const { return Sent("POST", "/workspace/p/is_feature_enabled").size(); }
  // Answers the feature check with this data.
  void FeaturesReply(std::string data) { account->IsFeatureEnabled.Reply(Json(200, EnvelopeJson(200, "", "", data))); }

  // Optional because the routes can be installed only in SetUp, after the base class has run its
  // own.
  std::optional<tessaro::testing::AccountRoutes> account;
  std::shared_ptr<Gateway> gw;
  gatewayImpl* impl = nullptr;
};

TEST_F(WorkspaceTest, KeyIsANewRecordPerCallAndItsPrivatePartIsNeverLogged) {
  auto a = gw->GetWorkspaceKey(Background(), kWorkspace);
  auto b = gw->GetWorkspaceKey(Background(), kWorkspace);
  ASSERT_TRUE(a && b);
  // Two callers hold two records, so a change made through one pointer cannot show up in the
  // other.
  EXPECT_NE(a->get(), b->get());
  EXPECT_EQ((*a)->KeyType, "server_generated");
  EXPECT_EQ((*a)->Prv, tessaro::testing::kAccountKeyPrv);
  EXPECT_EQ((*a)->Pub, tessaro::testing::kAccountKeyPub);
  auto sent = Sent("GET", "/pam/workspace/key");
  // Two calls make two requests: unlike feature answers, the key is not cached.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(*sent[0].Header("Content-Type"), "application/json");

  // The status is 200 and the key data is complete, yet the code in the envelope alone makes the
  // reply unusable.
  account->WorkspaceGetKey.Reply(
      Json(200, EnvelopeJson(200, "KEY_ROTATING", "later", R"({"key_type":"k","prv":"secret-prv","pub":"p"})")));
  auto bad = gw->GetWorkspaceKey(Background(), kWorkspace);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), ErrExtData));
  EXPECT_EQ(bad.error().Text(), "service returned unusable data: workspace key response");
  account->WorkspaceGetKey.Reply(Json(403, EnvelopeJson(403, "NOT_MEMBER", "no")));
  // With a failure status the service's own code, status and message reach the caller, instead of
  // the ErrExtData given for a 200 with a code.
  EXPECT_EQ(HandleError(gw->GetWorkspaceKey(Background(), kWorkspace).error()), (ErrorReply{"NOT_MEMBER", 403, "no"}));
  EXPECT_THAT(Logged().Text(),
              HasSubstr("workspace " + std::string(kWorkspace) + " get key request returned an unusable response"));
  // The refused reply held both a "prv" field and the value "secret-prv", so this one substring
  // catches the field name as well as the value.
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("prv")));
}

TEST_F(WorkspaceTest, Restrictions) {
  auto got = gw->GetWorkspaceRestriction(Background(), kWorkspace);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*Sent("GET", "/workspace/restrictions")[0].Header("Authorization"), "Bearer " + token);

  struct Case {
    std::string name;
    Answer answer;
    Error want;
    std::string wantLog;
  };
  // The rows pin the order of the checks. The status comes first, so a 500 with a code is still a
  // request error; then the code, so "PLAN" without data gives ErrErrorCode and not the empty-data
  // error.
  const std::vector<Case> cases = {
      {"a failure status whatever its body", Json(500, EnvelopeJson(500, "DB", "down")), ErrWorkspaceRestrictionRequest,
       "get restriction request returned 500 http Status"},
      {"404", Status(404), ErrWorkspaceRestrictionRequest, "get restriction request returned 404 http Status"},
      {"no JSON", Text(200, "ok"), ErrWorkspaceRestrictionRequest, "workspace restriction json response is empty"},
      {"an error code before no data", Json(200, EnvelopeJson(200, "PLAN", "expired")), ErrErrorCode,
       "get restriction request returned PLAN: expired"},
      {"no data", Json(200, EnvelopeJson(200)), ErrWorkspaceRestrictionRequest, "get restriction data is empty"},
      {"undecodable", Json(200, "{"), ErrHTTPClientError, "failed to get restiction " + std::string(kWorkspace)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three kinds of failure end in the same ErrWorkspaceRestrictionRequest and differ only in
    // their log line, so lines of the case before must not be left to match.
    Logged().Clear();
    account->GetWorkspaceRestrictions.Reply(c.answer);
    auto r = gw->GetWorkspaceRestriction(Background(), kWorkspace);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << r.error().Text();
    EXPECT_THAT(Logged().Text(), HasSubstr(c.wantLog));
  }
}

TEST_F(WorkspaceTest, FeatureNamesInAnyOrderShareOneKeyAndOneAnswer) {
  const std::vector<std::string> asked = {"browsers:quick", "browsers:headless"};
  auto first = gw->IsFeatureEnabled(Background(), "w1", asked);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, (Features{{"browsers:headless", true}, {"browsers:quick", true}}));
  // The key is the workspace, a colon and the sorted names joined by commas: asking for quick,
  // then headless gives "w1:browsers:headless,browsers:quick".
  EXPECT_TRUE(impl->featureCache.Get("w1:browsers:headless,browsers:quick"));

  auto second = gw->IsFeatureEnabled(Background(), "w1", {"browsers:headless", "browsers:quick"});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  ASSERT_EQ(Checks(), 1u);
  // Only the key is sorted. The request keeps the order of the caller who caused it, here quick
  // before headless.
  EXPECT_EQ(Sent("POST", "/workspace/p/is_feature_enabled")[0].body,
            R"({"features":["browsers:quick","browsers:headless"]})");

  // Another workspace, or the list with a name twice, is another key.
  ASSERT_TRUE(gw->IsFeatureEnabled(Background(), kWorkspace, asked));
  ASSERT_TRUE(gw->IsFeatureEnabled(Background(), "w1", {"browsers:quick", "browsers:headless", "browsers:quick"}));
  // One check for w1, one for kWorkspace and one for the list with the repeated name make three.
  EXPECT_EQ(Checks(), 3u);
  // Sorting does not drop repeats, so three names asked for are three names in the key.
  EXPECT_TRUE(impl->featureCache.Get("w1:browsers:headless,browsers:quick,browsers:quick"));
}

TEST_F(WorkspaceTest, AnswersLiveThirtySecondsOnTheClock) {
  FeaturesReply(R"({"features":{"a":false,"extra":true}})");
  auto got = gw->IsFeatureEnabled(Background(), "w1", {"a"});
  ASSERT_TRUE(got) << got.error().Text();
  // A false value is an answer, and the reply's whole map is kept.
  EXPECT_EQ(*got, (Features{{"a", false}, {"extra", true}}));
  // At 29,999 ms the answer is still served from the cache and the count stays at 1.
  clock->Advance(std::chrono::milliseconds(29'999));
  ASSERT_TRUE(gw->IsFeatureEnabled(Background(), "w1", {"a"}));
  EXPECT_EQ(Checks(), 1u);
  // This brings the age to exactly 30,000 ms, which already counts as expired, so the next call
  // sends a second check.
  clock->Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(gw->IsFeatureEnabled(Background(), "w1", {"a"}));
  EXPECT_EQ(Checks(), 2u);

  // An expired answer that is asked for leaves the cache, whatever the new
  // check answers.
  clock->Advance(std::chrono::seconds(30));
  account->IsFeatureEnabled.Reply(Json(503, EnvelopeJson(503)));
  EXPECT_FALSE(gw->IsFeatureEnabled(Background(), "w1", {"a"}));
  EXPECT_EQ(Checks(), 3u);
  // Zero shows two things: the expired entry was removed, and the 503 put nothing in its place.
  EXPECT_EQ(impl->featureCache.Size(), 0u);
}

TEST_F(WorkspaceTest, FailedChecksAreNotCached) {
  struct Case {
    std::string name;
    Answer answer;
    std::string wantText;
    ErrorReply wantReply;
  };
  // With status 200 even a full set of features is refused when a code comes along, and the code
  // itself is not passed on. With a 404 the code decides: without one the caller sees
  // EXT_CONN_ERROR and 503, with one it sees NO_WORKSPACE and 404.
  const std::vector<Case> cases = {
      {"a missing name",
       Json(200, EnvelopeJson(200, "", "", R"({"features":{"a":true}})")),
       R"(service is temporarily unavailable: feature check reply has no "b")",
       {"EXT_CONN_ERROR", 503, R"(service is temporarily unavailable: feature check reply has no "b")"}},
      {"an error code",
       Json(200, EnvelopeJson(200, "LIMIT", "x", R"({"features":{"a":true,"b":true}})")),
       "service is temporarily unavailable: feature check response",
       {"EXT_CONN_ERROR", 503, "service is temporarily unavailable: feature check response"}},
      {"404 without a code",
       Status(404),
       "service is temporarily unavailable: feature check returned 404",
       {"EXT_CONN_ERROR", 503, "service is temporarily unavailable: feature check returned 404"}},
      {"404 with a code",
       Json(404, EnvelopeJson(404, "NO_WORKSPACE", "gone")),
       "NO_WORKSPACE: gone",
       {"NO_WORKSPACE", 404, "gone"}},
      {"undecodable",
       Json(200, "{"),
       "service is temporarily unavailable: feature check request failed",
       {"EXT_CONN_ERROR", 503, "service is temporarily unavailable: feature check request failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    account->IsFeatureEnabled.Reply(c.answer);
    // The count runs on over all the cases, so each case measures from its own start.
    const size_t before = Checks();
    // The second round shows that nothing was kept: a cached failure would answer it without a
    // request, and the count would rise by 1 instead of 2.
    for (int i = 0; i < 2; ++i) {
      auto got = gw->IsFeatureEnabled(Background(), "w1", {"a", "b"});
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.wantText);
      EXPECT_EQ(HandleError(got.error()), c.wantReply);
    }
    EXPECT_EQ(Checks(), before + 2);
    EXPECT_FALSE(impl->featureCache.Get("w1:a,b"));
  }
  // The log is not cleared between the cases, so lines from the whole loop can be looked for here.
  EXPECT_THAT(Logged().Text(), HasSubstr(R"(workspace w1 features check reply has no "b")"));
  EXPECT_THAT(Logged().Text(), HasSubstr("workspace w1 features check returned 404 http Status: NO_WORKSPACE: gone"));

  // For kNoSession the error text is the same as for a reply that cannot be decoded.
  Error err = gw->IsFeatureEnabled(Background(), kNoSession, {"a"}).error();
  EXPECT_EQ(err.Text(), "service is temporarily unavailable: feature check request failed");
}

// The fake's answer waits until the test lets it go.
class Gate {
 public:
  // Holds an answer that is already built. The predicate covers a spurious wake-up and an Open
  // that came first, and since open_ is never reset, later calls pass straight through.
  Answer Wait(Answer answer) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return open_; });
    return answer;
  }
  void Open() {
    {
      // The flag changes under the mutex, so a waiter cannot test it, miss the notification and
      // then sleep for good.
      std::lock_guard l(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST_F(WorkspaceTest, ConcurrentCallersShareOneRequest) {
  Gate gate;
  account->IsFeatureEnabled.Handle(
      [&](const RecordedRequest& r) { return gate.Wait(tessaro::testing::AllFeaturesEnabled(r)); });
  constexpr int kCallers = 16;
  std::vector<std::thread> callers;
  // The vector has its full size before the threads start and each thread writes only its own
  // slot, so no lock is needed; the slots are read after the joins.
  std::vector<Result<Features>> got(kCallers, Fail(NewError("not run")));
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      // Odd callers ask for x, y and even ones for y, x; both orders lead to the key "w1:x,y".
      got[i] = gw->IsFeatureEnabled(Background(), "w1",
                                    i % 2 ? std::vector<std::string>{"x", "y"} : std::vector<std::string>{"y", "x"});
    });
  }
  // The gate stays shut until all 16 callers are in the flight. If it opened earlier, a late
  // caller could be served from the cache and the count of 1 would not prove sharing.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return impl->featureSF.Waiting("w1:x,y") == kCallers; }));
  gate.Open();
  for (auto& t : callers) t.join();
  for (const auto& g : got) {
    ASSERT_TRUE(g) << g.error().Text();
    EXPECT_EQ(*g, (Features{{"x", true}, {"y", true}}));
  }
  EXPECT_EQ(Checks(), 1u);
}

TEST_F(WorkspaceTest, JoinersOfACancelledStarterStillGetTheAnswer) {
  Gate gate;
  account->IsFeatureEnabled.Handle(
      [&](const RecordedRequest& r) { return gate.Wait(tessaro::testing::AllFeaturesEnabled(r)); });
  auto [starterCtx, cancel] = WithCancel(Background());
  std::optional<Result<Features>> starter, joiner;
  std::thread s([&, ctx = starterCtx] { starter = gw->IsFeatureEnabled(ctx, "w1", {"a"}); });
  // The starter's request must be at the fake before the second thread begins, or either of them
  // could become the starter.
  ASSERT_TRUE(cloud.WaitForRequests(1, std::chrono::seconds(5)));
  std::thread j([&] { joiner = gw->IsFeatureEnabled(Background(), "w1", {"a"}); });
  // Waiting counts the starter as well, so 2 means that the joiner is in.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return impl->featureSF.Waiting("w1:a") == 2; }));
  cancel();
  // The gate is still shut here, so this join returns only because cancelling frees the starter
  // without waiting for the answer.
  s.join();
  ASSERT_FALSE(*starter);
  EXPECT_TRUE(Is(starter->error(), Canceled)) << starter->error().Text();
  gate.Open();
  j.join();
  ASSERT_TRUE(*joiner) << joiner->error().Text();
  EXPECT_EQ(**joiner, (Features{{"a", true}}));
  // The flight's answer is cached for the next caller.
  ASSERT_TRUE(gw->IsFeatureEnabled(Background(), "w1", {"a"}));
  // Three callers and one request: cancelling the starter did not end the flight, and its answer
  // was stored.
  EXPECT_EQ(Checks(), 1u);
}

}  // namespace
}  // namespace tessaro::launcher::gateway
