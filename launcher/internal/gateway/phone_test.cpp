// Cloud phone start, stop, heartbeat and list against the fake phone
// service, with the token refresh of the retries on the fake account service.
#include "testing/fake_cloud/phone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/gateway/gateway.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::gateway {
namespace {

using tessaro::testing::Answer;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using tessaro::testing::Status;
using tessaro::testing::Text;
using ::testing::HasSubstr;
using testing::kNoSession;
using testing::kWorkspace;
using testing::Logged;
using ::testing::Not;

// Paths below the base, as Sent() takes them. The stop path also serves as the mark by which the
// shared tests tell a stop from a heartbeat.
constexpr std::string_view kStopPath = "/mobile_profiles/phone/stop";
constexpr std::string_view kHeartbeatPath = "/mobile_profiles/phone/heartbeat";
constexpr std::string_view kListPath = "/mobile_profiles/phone/list";

// Puts a gateway in front of two fake services, since a retried phone call also goes to the
// account service for a new token. A request can carry either of two tokens: token, which the
// session starts with, and refreshed, which the account service hands out.
class PhoneTest : public testing::CloudTest {
 protected:
  // The order matters: the base provides the signer, cloud and clock, and refreshed has to be
  // signed before the account routes that give it out are installed.
  void SetUp() override {
    CloudTest::SetUp();
    refreshed = signer.Sign(testing::FirstPartyClaims("u1", kWorkspace), std::chrono::hours(2));
    account.emplace(tessaro::testing::InstallAccountRoutes(cloud, "/gw", {.token = refreshed, .refreshToken = "r2"}));
    phones.emplace(tessaro::testing::InstallPhoneRoutes(cloud, "/gw"));
    gw = NewGateway(Base(), "", jwt, {.clock = clock});
  }

  // The bearer each request to path carried, in order.
  std::vector<std::string> Bearers(std::string_view path) const {
    std::vector<std::string> out;
    for (const auto& r : Sent("POST", path)) out.push_back(*r.Header("Authorization"));
    return out;
  }

  std::string refreshed;
  std::optional<tessaro::testing::AccountRoutes> account;
  std::optional<tessaro::testing::PhoneRoutes> phones;
  std::shared_ptr<Gateway> gw;
};

// An answer whose HTTP status and http_code agree. Tests in which the two differ build the reply
// with Json and EnvelopeJson instead. data is JSON text and goes in as it stands.
Answer Envelope(int status, std::string_view code, std::string_view message = "m", std::string_view data = "") {
  return Json(status, EnvelopeJson(status, code, message, data));
}

// The caller gives just the ids; the four display options are fixed by the method. The body is
// compared as text, so a changed option or key order shows up here.
TEST_F(PhoneTest, StartWritesTheFixedOptionsAndReturnsTheData) {
  phones->StartMobileProfiles.Reply(Json(200, EnvelopeJson(200, "", "", R"({"success_amount":1,"total_amount":1})")));
  auto got = gw->StartMobileProfiles(Background(), kWorkspace, {"p-1"});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->SuccessAmount, 1);
  auto sent = Sent("POST", "/mobile_profiles/phone/start");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            R"({"center":0,"display_timer":true,"hide_library":true,"hide_side_bar":false,"ids":["p-1"]})");
  EXPECT_EQ(*sent[0].Header("Authorization"), "Bearer " + token);

  // Data may be absent without an error.
  phones->StartMobileProfiles.Reply(Json(200, EnvelopeJson(200)));
  auto none = gw->StartMobileProfiles(Background(), kWorkspace, {"p-1"});
  ASSERT_TRUE(none) << none.error().Text();
  // Success with a null pointer, so callers have to check the pointer before they read the
  // amounts.
  EXPECT_EQ(*none, nullptr);
}

// Start reports its failures in terms of the outer service: a reply it cannot use becomes a 502,
// and a request that could not be made becomes a 503.
TEST_F(PhoneTest, StartFailures) {
  struct Case {
    std::string name;
    Answer answer;
    std::string workspace;
    ErrorReply want;
    std::string wantLog;
  };
  const std::string ws(kWorkspace);
  tessaro::testing::TempDir dir;
  // The reply body lies in a file in this directory, and dir lives until the end of the test, so
  // the file is still there when the fake serves it.
  testing::WriteOverlongReply(dir.Join("reply.json"));
  Answer overlong = Json(200, "");
  overlong.body_file = dir.Join("reply.json");
  // Sent in chunks, so no length is announced up front and the cap has to take effect while the
  // body is being read.
  overlong.chunked = true;
  // With an error code under HTTP 200, the http_code in the body is kept from 400 to 599 and
  // replaced by 502 outside that range: 399 and 600 give 502, 599 stays. The range has to be
  // tested on the full number, before any narrowing to 32 bits. At a real failure status such as
  // 403, the code and message come from the body.
  const std::vector<Case> cases = {
      {"a code under 200 with http_code 200 is a 502",
       Json(200, EnvelopeJson(200, "X", "busy")),
       ws,
       {"X", 502, "busy"},
       "start profiles for wsID " + ws + " returned 200 X: busy"},
      {"a code under 200 keeps an http_code of 400 and above",
       Json(200, EnvelopeJson(409, "X", "taken")),
       ws,
       {"X", 409, "taken"},
       "returned 200 X: taken"},
      {"an http_code of 599 is kept",
       Json(200, EnvelopeJson(599, "X", "edge")),
       ws,
       {"X", 599, "edge"},
       "returned 200 X: edge"},
      {"an http_code just below 400 is a 502",
       Json(200, EnvelopeJson(399, "X", "low")),
       ws,
       {"X", 502, "low"},
       "returned 200 X: low"},
      {"an http_code past 599 is a 502",
       Json(200, EnvelopeJson(600, "X", "past")),
       ws,
       {"X", 502, "past"},
       "returned 200 X: past"},
      {"an http_code of three digits past 599 is a 502",
       Json(200, EnvelopeJson(999, "X", "three")),
       ws,
       {"X", 502, "three"},
       "returned 200 X: three"},
      {"an http_code of four digits is a 502",
       Json(200, EnvelopeJson(1000, "X", "four")),
       ws,
       {"X", 502, "four"},
       "returned 200 X: four"},
      {"the largest int as http_code is a 502",
       Json(200, R"({"status":{"error_code":"X","http_code":2147483647,"message":"max"}})"),
       ws,
       {"X", 502, "max"},
       "returned 200 X: max"},
      // 2^32 + 200 and -2^32 + 200: the low 32 bits of each read 200.
      {"an http_code beyond 32 bits is a 502",
       Json(200, R"({"status":{"error_code":"X","http_code":4294967496,"message":"huge"}})"),
       ws,
       {"X", 502, "huge"},
       "returned 200 X: huge"},
      {"a negative http_code is a 502",
       Json(200, R"({"status":{"error_code":"X","http_code":-4294967096,"message":"negative"}})"),
       ws,
       {"X", 502, "negative"},
       "returned 200 X: negative"},
      {"a failure status reads the body",
       Envelope(403, "NO_PHONE", "denied"),
       ws,
       {"NO_PHONE", 403, "denied"},
       "start profiles for wsID " + ws + " returned 403 http status: NO_PHONE: denied"},
      {"no JSON below 400", Text(200, "ok"), ws, {"EXT_DATA_ERROR", 502, ""}, ""},
      {"a reply past the cap has no data", overlong, ws, {"EXT_DATA_ERROR", 502, ""}, ""},
      {"no token is a transport failure",
       Envelope(200, ""),
       std::string(kNoSession),
       {"EXT_CONN_ERROR", 503, ""},
       "failed to start mobile profile on mobile profile service side for wsID " + std::string(kNoSession)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logged().Clear();
    phones->StartMobileProfiles.Reply(c.answer);
    auto got = gw->StartMobileProfiles(Background(), c.workspace, {"p-1"});
    ASSERT_FALSE(got);
    // Checked as the reply a client would get, since the code and status are what the table
    // describes.
    auto reply = HandleError(got.error());
    EXPECT_EQ(reply.Code, c.want.Code) << got.error().Text();
    EXPECT_EQ(reply.HTTPStatus, c.want.HTTPStatus) << got.error().Text();
    // Rows without a message leave the text open and fix just the code and the status.
    if (!c.want.Message.empty()) {
      EXPECT_EQ(reply.Message, c.want.Message);
    }
    EXPECT_THAT(Logged().Text(), HasSubstr(c.wantLog));
  }
}

// Stop and heartbeat share the retry; each case runs on both.
struct Method {
  std::string name;
  std::string_view path;
  std::function<Error(Gateway&)> call;
};

// Stop returns data and heartbeat a plain Error; the stop entry drops its data so that both fit
// one signature.
std::vector<Method> RetriedMethods() {
  return {
      {"stop", kStopPath,
       [](Gateway& gw) {
         auto r = gw.StopMobileProfiles(Background(), kWorkspace, {"p-1"});
         return r ? Error() : r.error();
       }},
      {"heartbeat", kHeartbeatPath,
       [](Gateway& gw) { return gw.HeartbeatMobileProfiles(Background(), kWorkspace, {"p-1"}); }},
  };
}

// The first try goes out on the stored token. After certain statuses the gateway fetches a new
// token and sends the request once more; there is no third try.
TEST_F(PhoneTest, StopAndHeartbeatRetryOnceOnAFreshToken) {
  struct Case {
    std::string name;
    std::vector<Answer> answers;  // in order; the route's default after them
    bool refreshFails;
    // Requests to the phone route, not counting the refresh. One together with refreshFails means
    // the second try was given up for want of a token.
    size_t wantSent;
    std::optional<ErrorReply> want;  // none: success
    std::string wantLog;
  };
  // 401, 403, 500 and 502 lead to a second try, 404 and 409 do not. If a second reply arrives, it
  // is the result, good or bad: 401 "FIRST" then 401 "SECOND" gives "SECOND". If the refresh fails
  // or the resend is cut off, the first reply is what the caller gets.
  const std::vector<Case> cases = {
      {"401 then 200",
       {Envelope(401, "OLD", "expired")},
       false,
       2,
       std::nullopt,
       "returned 401 http status, retrying with a fresh token"},
      {"401 twice gives the second reply",
       {Envelope(401, "FIRST"), Envelope(401, "SECOND", "again")},
       false,
       2,
       ErrorReply{"SECOND", 401, "again"},
       ""},
      {"403 then 500 gives the 500",
       {Envelope(403, "NO"), Envelope(503, "DOWN", "later")},
       false,
       2,
       ErrorReply{"DOWN", 503, "later"},
       "returned 403 http status"},
      {"a failed refresh keeps the first reply",
       {Envelope(500, "DB", "down")},
       true,
       1,
       ErrorReply{"DB", 500, "down"},
       "failed to refresh token before retrying"},
      {"a resend cut off keeps the first reply",
       {Envelope(502, "GW", "bad"), Answer{.raw = ""}},
       false,
       2,
       ErrorReply{"GW", 502, "bad"},
       "retry of "},
      {"404 is not retried", {Envelope(404, "GONE", "no phone")}, false, 1, ErrorReply{"GONE", 404, "no phone"}, ""},
      {"409 is not retried", {Envelope(409, "BUSY", "running")}, false, 1, ErrorReply{"BUSY", 409, "running"}, ""},
  };
  for (const auto& m : RetriedMethods()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(m.name + ": " + c.name);
      // Puts the old token back into the session. A retry in the row before may have stored the
      // refreshed one, and the first bearer would then not be the expected token.
      ASSERT_FALSE(jwt->Update(kWorkspace, token, "refresh-secret"));
      Logged().Clear();
      cloud.ClearRequests();
      auto& route = m.path == kStopPath ? phones->StopMobileProfiles : phones->HeartbeatMobileProfiles;
      // The standing answer is a success, which serves the second try in "401 then 200". Stop
      // needs data in it, because a stop reply without any is an error.
      route.Reply(Envelope(200, "", "", m.path == kStopPath ? R"({"success_amount":1})" : ""));
      // Each row sends at least as many requests as it queues answers, so none is left over for
      // the next row.
      for (const auto& a : c.answers) route.Once(a);
      if (c.refreshFails) {
        account->UserRefreshToken.Reply(Envelope(500, "REFRESH", "no"));
      } else {
        // Set again for each row, since a row with a failing refresh leaves its 500 as the
        // standing answer.
        account->UserRefreshToken.Reply(
            Json(200, tessaro::testing::SigninJson({.token = refreshed, .refreshToken = "r2"})));
      }
      Error err = m.call(*gw);
      if (c.want) {
        ASSERT_TRUE(err);
        EXPECT_EQ(HandleError(err), *c.want) << err.Text();
      } else {
        EXPECT_FALSE(err) << err.Text();
      }
      auto bearers = Bearers(m.path);
      ASSERT_EQ(bearers.size(), c.wantSent);
      EXPECT_EQ(bearers[0], "Bearer " + token);
      if (c.wantSent == 2) {
        EXPECT_EQ(bearers[1], "Bearer " + refreshed);
      }
      // A failed refresh was still asked for, so it counts as one request to the account service
      // even though the phone call went out once.
      const bool retried = c.wantSent == 2 || c.refreshFails;
      EXPECT_EQ(Sent("POST", "/user/refresh_token").size(), retried ? 1u : 0u);
      EXPECT_THAT(Logged().Text(), HasSubstr(c.wantLog));
    }
  }
}

// The amount 7 exists just in the second reply, so finding it shows that the result was read from
// the retry and not from the 401.
TEST_F(PhoneTest, StopGivesTheSecondRepliesData) {
  phones->StopMobileProfiles.Once(Envelope(401, "OLD"));
  phones->StopMobileProfiles.Reply(Json(200, EnvelopeJson(200, "", "", R"({"success_amount":7})")));
  auto got = gw->StopMobileProfiles(Background(), kWorkspace, {"p-1"});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->SuccessAmount, 7);
  EXPECT_EQ(Sent("POST", kStopPath)[0].body, R"({"ids":["p-1"]})");
}

// Heartbeat needs no body: a 204 and plain text at 200 are successes. Stop has to return data, so
// its 204 is an error.
TEST_F(PhoneTest, AnswersBelow400) {
  struct Case {
    std::string name;
    std::string_view path;
    Answer answer;
    std::optional<ErrorReply> want;
    std::string wantText;
  };
  const std::string ws(kWorkspace);
  // A code in the body of a 200 fails both calls and is reported as 500. The http_code plays no
  // part: stop turns 409 into 500, where start would have kept the 409.
  const std::vector<Case> cases = {
      {"heartbeat 204 without a body", kHeartbeatPath, Status(204), std::nullopt, ""},
      {"heartbeat 200 as text", kHeartbeatPath, Text(200, "ok"), std::nullopt, ""},
      {"heartbeat code", kHeartbeatPath, Json(200, EnvelopeJson(200, "EXPIRED", "gone")),
       ErrorReply{"EXPIRED", 500, "gone"}, "mobile profiles heartbeat for wsID " + ws + " failed: EXPIRED: gone"},
      {"heartbeat 400", kHeartbeatPath, Envelope(400, "BAD", "ids"), ErrorReply{"BAD", 400, "ids"},
       "mobile profiles heartbeat for wsID " + ws + " returned 400 http status: BAD: ids"},
      {"stop 204 without a body", kStopPath, Status(204), ErrorReply{"UNMAPPED_CONDITION", 500, ""},
       "got empty response for stop mobile profiles on wsID " + ws},
      {"stop code", kStopPath, Json(200, EnvelopeJson(409, "RUNNING", "busy")), ErrorReply{"RUNNING", 500, "busy"},
       "RUNNING: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty when the call succeeds, so both branches leave their outcome in the same
    // variable.
    Error err;
    if (c.path == kStopPath) {
      phones->StopMobileProfiles.Reply(c.answer);
      auto r = gw->StopMobileProfiles(Background(), kWorkspace, {"p-1"});
      if (!r) err = r.error();
    } else {
      phones->HeartbeatMobileProfiles.Reply(c.answer);
      err = gw->HeartbeatMobileProfiles(Background(), kWorkspace, {"p-1"});
    }
    if (!c.want) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    ASSERT_TRUE(err);
    auto reply = HandleError(err);
    EXPECT_EQ(reply.Code, c.want->Code) << err.Text();
    EXPECT_EQ(reply.HTTPStatus, c.want->HTTPStatus);
    if (!c.want->Message.empty()) {
      EXPECT_EQ(reply.Message, c.want->Message);
    }
    // The full text is compared, so the workspace and the service's code have to appear exactly
    // once and in this order.
    EXPECT_EQ(err.Text(), c.wantText);
  }
}

TEST_F(PhoneTest, TransportFailuresOfStopAndHeartbeatWrapTheirOwnError) {
  // No session: the editor fails before anything is sent.
  auto stop = gw->StopMobileProfiles(Background(), kNoSession, {"p-1"});
  ASSERT_FALSE(stop);
  EXPECT_THAT(stop.error().Text(), HasSubstr("failed to stop mobile profile on mobile profile service side for wsID " +
                                             std::string(kNoSession) + ": "));
  EXPECT_FALSE(Is(stop.error(), ErrServiceUnavailable));
  Error beat = gw->HeartbeatMobileProfiles(Background(), kNoSession, {"p-1"});
  EXPECT_THAT(beat.Text(), HasSubstr("failed to send mobile profiles heartbeat for wsID " + std::string(kNoSession)));
  EXPECT_FALSE(Is(beat, ErrServiceUnavailable));
  auto meta = gw->GetMobileProfilesMeta(Background(), kNoSession, {"p-1"});
  ASSERT_FALSE(meta);
  EXPECT_THAT(meta.error().Text(), HasSubstr("failed to get mobile profiles meta for wsID " + std::string(kNoSession)));
  // Counts for the three calls together: without a session neither a phone request nor a token
  // refresh goes out.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

// Ids from "p-000" upwards, padded to three digits. With equal lengths up to a thousand ids, a
// search for "ids=p-100&" cannot hit part of another id.
std::vector<std::string> PhoneIds(int n) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back(Sprintf("p-%03d", i));
  return ids;
}

// Wraps items, given as JSON objects already joined by commas, in the data part of a list reply.
std::string ItemsData(std::string_view items) { return Sprintf(R"({"items":[%s],"page":1})", items); }

// 250 ids make three requests, of 100, 100 and 50. The page size equals the number of ids in the
// batch, so the last one asks for 50 and each batch fits on one page.
TEST_F(PhoneTest, MetaGoesInBatchesOfAHundred) {
  const auto ids = PhoneIds(250);
  auto got = gw->GetMobileProfilesMeta(Background(), kWorkspace, ids);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->empty());
  auto sent = Sent("GET", kListPath);
  ASSERT_EQ(sent.size(), 3u);
  std::string first;
  // Builds "ids=p-000&" to "ids=p-099&", one key per id in the caller's order; adding the page
  // size gives the whole query of the first batch.
  for (int i = 0; i < 100; ++i) first += "ids=" + ids[i] + "&";
  EXPECT_EQ(sent[0].Query(), first + "page_size=100");
  EXPECT_THAT(sent[1].Query(), HasSubstr("ids=p-100&"));
  EXPECT_THAT(sent[1].Query(), HasSubstr("ids=p-199&page_size=100"));
  EXPECT_THAT(sent[2].Query(), ::testing::StartsWith("ids=p-200&"));
  EXPECT_THAT(sent[2].Query(), ::testing::EndsWith("ids=p-249&page_size=50"));

  // An empty list of ids gives an empty map without a request.
  cloud.ClearRequests();
  auto none = gw->GetMobileProfilesMeta(Background(), kWorkspace, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

// The three queued answers go to the three batches in order. Their entries end up in one map,
// keyed by profile id.
TEST_F(PhoneTest, MetaTakesWhatTheListsGive) {
  phones->GetMobileProfiles.Once(
      Json(200, EnvelopeJson(200, "", "",
                             ItemsData(R"({"id":"p-000","serial_name":"old","serial_no":"1"},)"
                                       R"({"serial_name":"no id"},)"
                                       R"({"id":"p-001","serial_no":"S1"},)"
                                       R"({"id":"p-000","serial_name":"new","serial_no":"2"})"))));
  // A batch without data adds nothing and does not stop the others: p-200 from the third batch is
  // still expected.
  phones->GetMobileProfiles.Once(Json(200, EnvelopeJson(200)));
  phones->GetMobileProfiles.Once(
      Json(200, EnvelopeJson(200, "", "", ItemsData(R"({"id":"p-200","serial_name":"c"})"))));
  auto got = gw->GetMobileProfilesMeta(Background(), kWorkspace, PhoneIds(250));
  ASSERT_TRUE(got) << got.error().Text();
  // "p-000" came twice, and the later "new" with serial "2" replaces "old" with "1". The entry
  // without an id is left out, and a missing name or serial becomes an empty text.
  const std::map<std::string, MobileProfileMeta> want = {
      {"p-000", {"new", "2"}}, {"p-001", {"", "S1"}}, {"p-200", {"c", ""}}};
  // Equal sizes, together with each expected id being present, rule out extra entries.
  ASSERT_EQ(got->size(), want.size());
  for (const auto& [id, meta] : want) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(got->contains(id));
    EXPECT_EQ(got->at(id).Name, meta.Name);
    EXPECT_EQ(got->at(id).Serial, meta.Serial);
  }
}

// One failing batch fails the whole call, and what the earlier batches gave is not returned.
TEST_F(PhoneTest, MetaEndsAtTheFirstFailingBatch) {
  struct Case {
    std::string name;
    Answer answer;
    ErrorReply want;
    std::string wantLog;
  };
  const std::string ws(kWorkspace);
  const std::vector<Case> cases = {
      {"a failure status",
       Envelope(500, "DB", "down"),
       {"DB", 500, "down"},
       "get mobile profiles meta for wsID " + ws + " returned 500 http status"},
      {"a code below 400",
       Json(200, EnvelopeJson(200, "LIMIT", "slow")),
       {"LIMIT", 500, "slow"},
       "get mobile profiles meta for wsID " + ws + " returned LIMIT: slow"},
      {"no JSON below 400", Text(200, "ok"), {"UNMAPPED_CONDITION", 500, ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logged().Clear();
    cloud.ClearRequests();
    // The first batch succeeds, so the failure hits the second of three and both effects can be
    // seen: the lost first result and the third request that is not sent.
    phones->GetMobileProfiles.Once(Json(200, EnvelopeJson(200, "", "", ItemsData(R"({"id":"p-000"})"))));
    phones->GetMobileProfiles.Once(c.answer);
    auto got = gw->GetMobileProfilesMeta(Background(), kWorkspace, PhoneIds(250));
    ASSERT_FALSE(got);
    auto reply = HandleError(got.error());
    EXPECT_EQ(reply.Code, c.want.Code) << got.error().Text();
    // A code inside a 200 is reported as 500, as for stop and heartbeat, and a reply without JSON
    // also becomes a 500.
    EXPECT_EQ(reply.HTTPStatus, c.want.HTTPStatus);
    if (!c.want.Message.empty()) {
      EXPECT_EQ(reply.Message, c.want.Message);
    }
    // Two requests, not three: the call stops at the failure and does not try the batch again.
    EXPECT_EQ(Sent("GET", kListPath).size(), 2u);
    EXPECT_THAT(Logged().Text(), HasSubstr(c.wantLog));
  }
  EXPECT_THAT(Logged().Text(), Not(HasSubstr(token)));
}

}  // namespace
}  // namespace tessaro::launcher::gateway
