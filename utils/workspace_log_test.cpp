/*
 * Checks SendWorkspaceEventLog against a local fake HTTP server: the exact bytes posted, where the
 * key and address come from, and which failures come back as errors. The fixture starts the fake
 * and unsets LOGS_SERVICE_API_KEY before a test body runs, so a key in the developer's shell
 * cannot change the outcome. Tests go through Send, or call the function directly when they need
 * their own context or no endpoint argument. They then look at the returned Error, which is true
 * on failure, and at the requests the fake recorded.
 */
#include "utils/workspace_log.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/format.h"
#include "common/http/client.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/temp_dir.h"

namespace tessaro::utils {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::FakeCloud;
using tessaro::testing::ScopedEnv;

struct EventLogTest : ::testing::Test {
  FakeCloud cloud;
  // As a fixture member this outlives a ScopedEnv local to a test body, so a test can set the key
  // on top of it.
  ScopedEnv noKey{"LOGS_SERVICE_API_KEY", std::nullopt};
  void SetUp() override { ASSERT_TRUE(cloud.Start()); }
  std::string Endpoint() const { return cloud.URL() + "/events/create"; }
  // The action text holds <, > and & so that a post exercises the JSON escaping. A nullopt key
  // leaves the lookup to the environment.
  Error Send(std::optional<std::string> key, std::string_view email = "", std::string_view tenant = "qvx") {
    return SendWorkspaceEventLog(Background(), "user-1", "10.0.0.7", "ws-1", "profile-9", "start failed: <boom> & more",
                                 tenant, Endpoint(), std::move(key), "profiles", email);
  }
};

// Exactly these headers, the keys in table order and no empty e-mail.
TEST_F(EventLogTest, PostsTheEventWithItsHeaders) {
  cloud.On("POST", "/events/create").Reply(tessaro::testing::Status(201));
  // Whole seconds, like the date in the body, so the lower bound holds even within the same
  // second.
  const int64_t before = SystemClock()->Now().Unix();
  ASSERT_FALSE(Send("key-123456789ab"));
  auto reqs = cloud.Requests("POST", "/events/create");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.Head(), Sprintf("POST /events/create HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nApi-Key: key-123456789ab\r\n"
                              "Content-Type: application/json\r\nTenantid: qvx\r\nContent-Length: %d\r\n\r\n",
                              cloud.Port(), r.body.size()));
  const size_t at = r.body.find(R"("date":")");
  ASSERT_NE(at, std::string::npos) << r.body;
  // The 8 skips "date":" itself, and 20 is the length of a form like 2024-01-02T03:04:05Z.
  // Fractional seconds would leave characters over and break the body comparison below.
  const std::string date = r.body.substr(at + 8, 20);
  EXPECT_EQ(r.body,
            R"({"operator":"user-1","workspace_id":"ws-1","operation_entity":"profile-9","event_type":"profiles",)"
            R"("action":"start failed: \u003cboom\u003e \u0026 more","date":")" +
                date + R"(","ip_address":"10.0.0.7"})");
  auto parsed = ParseRFC3339(date);
  ASSERT_TRUE(parsed) << date;
  EXPECT_EQ(parsed->FormatRFC3339(), date);  // UTC, whole seconds
  EXPECT_TRUE(date.ends_with("Z")) << date;
  EXPECT_GE(parsed->Unix(), before);
  EXPECT_LE(parsed->Unix(), SystemClock()->Now().Unix());

  WorkspaceLogMessage back;
  ASSERT_FALSE(json::Unmarshal(r.body, back));
  EXPECT_EQ(back.Action, "start failed: <boom> & more");
  EXPECT_EQ(back.Email, "");
}

// An unknown key is skipped, and a null or absent one leaves its field empty.
TEST(WorkspaceLogMessage, ReadsKeysInAnyOrder) {
  WorkspaceLogMessage m;
  ASSERT_FALSE(json::Unmarshal(R"({"email":"e@x.y","extra":[1],"operator":null,"action":"a","workspace_id":"w"})", m));
  EXPECT_EQ(m, (WorkspaceLogMessage{.Operator = "",
                                    .WorkspaceID = "w",
                                    .OperationEntity = "",
                                    .EventType = "",
                                    .Action = "a",
                                    .Date = "",
                                    .IPAddress = "",
                                    .Email = "e@x.y"}));
}

TEST_F(EventLogTest, EmailComesLastWhenGiven) {
  ASSERT_FALSE(Send("k", "a@b.c"));
  auto reqs = cloud.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].body.ends_with(R"(,"ip_address":"10.0.0.7","email":"a@b.c"})")) << reqs[0].body;
}

TEST_F(EventLogTest, NothingIsSentWithoutKey) {
  Error err = Send(std::nullopt);
  EXPECT_EQ(err, ErrNoLogsServiceAPIKey);
  EXPECT_EQ(err.Text(), "no LOGS_SERVICE_API_KEY environment variable");
  {
    // The variable is set here to show that an empty key is not treated as a missing one.
    ScopedEnv key{"LOGS_SERVICE_API_KEY", "from-env"};
    EXPECT_EQ(Send(""), ErrNoLogsServiceAPIKey);  // a given key, even empty, wins
  }
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

TEST_F(EventLogTest, KeyFromEnvironment) {
  ScopedEnv key{"LOGS_SERVICE_API_KEY", "from-env"};
  ASSERT_FALSE(Send(std::nullopt));
  auto reqs = cloud.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(*reqs[0].Header("Api-Key"), "from-env");
}

TEST_F(EventLogTest, AnswerStatusIsNotLookedAt) {
  cloud.On("POST", "/events/create").Reply(tessaro::testing::Text(500, "down"));
  EXPECT_FALSE(Send("k"));
}

// With no endpoint argument and no LOGS_SERVICE_URL, the base is just ":8080", which fails to
// parse before anything is sent.
TEST_F(EventLogTest, EndpointFromEnvironmentMustParse) {
  ScopedEnv url{"LOGS_SERVICE_URL", std::nullopt};
  Error err = SendWorkspaceEventLog(Background(), "u", "", "w", "e", "a", "qvx", std::nullopt, "k", "profiles", "");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with(R"(parse ":8080": )")) << err.Text();
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

// A bad escape in the endpoint setting is an error of the call, never a
// throw that ends the process.
TEST_F(EventLogTest, EndpointSettingWithABadEscapeIsAnError) {
  ScopedEnv url{"LOGS_SERVICE_URL", "http://127.0.0.1"};
  // Covers an absolute URL, a bare escape with non-hex digits, and an escape cut off after one
  // digit.
  for (const char* endpoint : {"http://x/%zz", "%zz", "events/%4"}) {
    SCOPED_TRACE(endpoint);
    ScopedEnv path{"LOGS_SERVICE_ENDPOINT", endpoint};
    Error err = SendWorkspaceEventLog(Background(), "u", "", "w", "e", "a", "qvx", std::nullopt, "k", "profiles", "");
    ASSERT_TRUE(err);
    // Not a transport error, because the call fails while building the address.
    EXPECT_FALSE(common::http::AsTransportError(err)) << err.Text();
    EXPECT_TRUE(err.Text().starts_with(Sprintf("join %q to \"http://127.0.0.1:8080\": ", endpoint))) << err.Text();
  }
}

TEST_F(EventLogTest, TransportFailuresAreReturned) {
  cloud.On("POST", "/events/create").Reply(tessaro::testing::Stall());
  // Far below the sender's own three seconds, so the caller's deadline fires first and gives
  // kDeadline, not kTimeout.
  auto [ctx, cancel] = WithTimeout(Background(), 200ms);
  Error err = SendWorkspaceEventLog(ctx, "u", "", "w", "e", "a", "qvx", Endpoint(), "secret-key-xyz", "profiles", "");
  cancel();
  auto te = common::http::AsTransportError(err);
  ASSERT_TRUE(te) << err.Text();
  EXPECT_EQ(te->Kind(), common::http::TransportKind::kDeadline);
  EXPECT_EQ(err.Text().find("secret-key-xyz"), std::string::npos);  // the key never reaches an error
}

// The sender's own limit ends a post that the logs service never answers.
TEST_F(EventLogTest, ThreeSecondLimit) {
  cloud.On("POST", "/events/create").Reply(tessaro::testing::Stall());
  auto start = std::chrono::steady_clock::now();
  Error err = Send("k");
  auto took = std::chrono::steady_clock::now() - start;
  auto te = common::http::AsTransportError(err);
  ASSERT_TRUE(te) << err.Text();
  EXPECT_EQ(te->Kind(), common::http::TransportKind::kTimeout);
  // Allows 100ms of timer slack below three seconds; the upper bound is loose for slow machines.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace tessaro::utils
