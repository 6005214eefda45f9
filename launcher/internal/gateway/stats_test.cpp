// The usage events against the fake statistics service: their requests
// byte for byte and the two status rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/profile_meta.h"
#include "testing/fake_cloud/statistics.h"

namespace tessaro::launcher::gateway {
namespace {

using tessaro::testing::Answer;
using tessaro::testing::Json;
using tessaro::testing::Status;
using ::testing::HasSubstr;
using testing::kNoSession;
using testing::kWorkspace;
using testing::Logged;

// A std::string copy for the WorkspaceID fields of the records; calls that take the workspace as
// an argument use kWorkspace itself.
const std::string W(kWorkspace);

// The statistics routes sit on the fake cloud under the gateway's own base, and each test sends
// events through the gateway and then reads back the newest recorded request. Gateway and test
// share one clock, so a lifetime worked out by the gateway can be compared exactly instead of
// within a tolerance.
class StatsTest : public testing::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    stats.emplace(tessaro::testing::InstallStatisticsRoutes(cloud, "/gw"));
    gw = NewGateway(Base(), "", jwt, {.clock = clock});
  }

  std::string LastTarget(std::string_view method, std::string_view path) const {
    auto sent = Sent(method, path);
    return sent.empty() ? "<none>" : sent.back().target;
  }
  std::string LastBody(std::string_view method, std::string_view path) const {
    auto sent = Sent(method, path);
    return sent.empty() ? "<none>" : sent.back().body;
  }

  // A profile whose start lies the given time before the clock's present. No test here moves the
  // clock, so StopProfile must measure exactly that time.
  process::ProfileMeta Started(Duration ago) const {
    process::ProfileMeta meta;
    meta.ProfileID = "P";
    meta.WorkspaceID = W;
    meta.OSType = "linux";
    meta.BrowserType = "verdin";
    meta.IsLocal = true;
    meta.StartedAt = clock->Now().Add(-ago);
    return meta;
  }

  std::optional<tessaro::testing::StatisticsRoutes> stats;
  std::shared_ptr<Gateway> gw;
};

// The lifetime is the clock's present less StartedAt, in milliseconds: 90 seconds become 90000.
TEST_F(StatsTest, StopReportsWholeMillisecondsOnTheClock) {
  ASSERT_FALSE(gw->StopProfile(Background(), Started(std::chrono::seconds(90))));
  EXPECT_EQ(LastTarget("GET", "/stop_profile"),
            "/gw/stop_profile?browser_type=verdin&is_local=true&lifetime=90000&os_type=linux&profile_id=P");
  EXPECT_EQ(*Sent("GET", "/stop_profile").back().Header("Authorization"), "Bearer " + token);

  // 1,999,900 microseconds are 1999.9 milliseconds. The expected 1999 shows that the fraction is
  // cut off, as rounding would give 2000.
  ASSERT_FALSE(gw->StopProfile(Background(), Started(std::chrono::microseconds(1'999'900))));
  // The "&" on both sides pins the whole number; without them 19990 would match too.
  EXPECT_THAT(LastTarget("GET", "/stop_profile"), HasSubstr("&lifetime=1999&"));
}

// These events carry everything in the query, with the parameters in alphabetical order. The
// workspace is an argument of the call but not one of the parameters.
TEST_F(StatsTest, QueryEvents) {
  ASSERT_FALSE(gw->StartProfile(Background(), kWorkspace, "P", "linux", "tarsier", false));
  EXPECT_EQ(LastTarget("GET", "/start_profile"),
            "/gw/start_profile?browser_type=tarsier&is_local=false&os_type=linux&profile_id=P");
  ASSERT_FALSE(gw->CookieImport(Background(), kWorkspace, "P", "linux", "verdin", true));
  EXPECT_EQ(LastTarget("GET", "/cookie_import"),
            "/gw/cookie_import?browser_type=verdin&is_local=true&os_type=linux&profile_id=P");
}

// The record's Error decides two fields at once: is_success, and err_msg, which is present only
// after a failure. The bodies are compared as text, so a change in key order or an added empty
// field breaks the test.
TEST_F(StatsTest, BodiesCarryTheOutcome) {
  const Error boom = NewError("boom");
  ASSERT_FALSE(gw->CookieExport(Background(), {.WorkspaceID = W,
                                               .ProfileID = "P",
                                               .OsType = "linux",
                                               .BrowserType = "verdin",
                                               .IsLocal = false,
                                               .Error = boom}));
  EXPECT_EQ(LastBody("POST", "/cookie_export"),
            R"({"browser_type":"verdin","err_msg":"boom","is_local":false,"is_success":false,"os_type":"linux",)"
            R"("profile_id":"P"})");
  ASSERT_FALSE(gw->CookieExport(Background(), {.WorkspaceID = W,
                                               .ProfileID = "P",
                                               .OsType = "linux",
                                               .BrowserType = "verdin",
                                               .IsLocal = true,
                                               .Error = nullptr}));
  EXPECT_EQ(LastBody("POST", "/cookie_export"),
            R"({"browser_type":"verdin","is_local":true,"is_success":true,"os_type":"linux","profile_id":"P"})");

  // Two bools stand side by side in this call, and differing values show which is which: the first
  // becomes is_error, the second is_local. Note that is_error has the opposite sense to the
  // is_success of the other events.
  ASSERT_FALSE(gw->ProfileImportEvent(Background(), false, true, kWorkspace));
  EXPECT_EQ(LastBody("POST", "/profile_import"), R"({"is_error":false,"is_local":true})");
  ASSERT_FALSE(gw->ProfileExportEvent(Background(), true, kWorkspace));
  EXPECT_EQ(LastBody("POST", "/profile_export"), R"({"is_error":true})");

  // This event takes the failure as text instead of an Error; the empty string means success and
  // leaves err_msg out.
  ASSERT_FALSE(gw->ExtensionImportEvent(Background(), kWorkspace, "verdin", "ext", "", "cloud"));
  EXPECT_EQ(LastBody("POST", "/extension_import"),
            R"({"browser_type":"verdin","is_success":true,"name":"ext","storage_type":"cloud"})");
  ASSERT_FALSE(gw->ExtensionImportEvent(Background(), kWorkspace, "verdin", "ext", "bad archive", "local"));
  EXPECT_EQ(
      LastBody("POST", "/extension_import"),
      R"({"browser_type":"verdin","err_msg":"bad archive","is_success":false,"name":"ext","storage_type":"local"})");

  ASSERT_FALSE(gw->ImportBookmarksEvent(
      Background(), {.WorkspaceID = W, .Operation = "append", .BrowserType = "verdin", .Error = nullptr}));
  // The record has no storage type, yet the body carries the field as an empty string.
  EXPECT_EQ(LastBody("POST", "/bookmarks_import"),
            R"({"browser_type":"verdin","is_success":true,"operation":"append","storage_type":""})");
  ASSERT_FALSE(gw->ExportBookmarksEvent(Background(), {.WorkspaceID = W, .BrowserType = "tarsier", .Error = boom}));
  EXPECT_EQ(LastBody("POST", "/bookmarks_export"), R"({"browser_type":"tarsier","err_msg":"boom","is_success":false})");
  ASSERT_FALSE(gw->CopyBookmarksEvent(Background(), {.WorkspaceID = W, .BrowserType = "verdin", .Error = nullptr}));
  EXPECT_EQ(LastBody("POST", "/bookmarks_copy"), R"({"browser_type":"verdin","is_success":true})");
}

// Every event under every status: the query events and the extension
// import pass only 200, the other body events anything below 400.
TEST_F(StatsTest, StatusRules) {
  struct Event {
    std::string name;
    // True: any status but 200 is an error. False: statuses below 400 pass.
    bool only200;
    // Sends the event afresh on each call, as every event runs once per status. The functions
    // capture by reference, so they must not outlive this test.
    std::function<Error()> send;
  };
  const BookmarksStatEvent bookmarks{.WorkspaceID = W, .BrowserType = "verdin", .Error = nullptr};
  const std::vector<Event> events = {
      {"StartProfile", true, [&] { return gw->StartProfile(Background(), kWorkspace, "P", "linux", "verdin", true); }},
      {"StopProfile", true, [&] { return gw->StopProfile(Background(), Started(std::chrono::seconds(1))); }},
      {"CookieImport", true, [&] { return gw->CookieImport(Background(), kWorkspace, "P", "linux", "verdin", true); }},
      {"ExtensionImportEvent", true,
       [&] { return gw->ExtensionImportEvent(Background(), kWorkspace, "verdin", "e", "", "cloud"); }},
      {"CookieExport", false,
       [&] {
         return gw->CookieExport(Background(), {.WorkspaceID = W,
                                                .ProfileID = "P",
                                                .OsType = "linux",
                                                .BrowserType = "verdin",
                                                .IsLocal = false,
                                                .Error = nullptr});
       }},
      {"ProfileExportEvent", false, [&] { return gw->ProfileExportEvent(Background(), false, kWorkspace); }},
      {"ProfileImportEvent", false, [&] { return gw->ProfileImportEvent(Background(), false, false, kWorkspace); }},
      {"ImportBookmarksEvent", false,
       [&] {
         return gw->ImportBookmarksEvent(Background(),
                                         {.WorkspaceID = W, .Operation = "override", .BrowserType = "v", .Error = {}});
       }},
      {"ExportBookmarksEvent", false, [&] { return gw->ExportBookmarksEvent(Background(), bookmarks); }},
      {"CopyBookmarksEvent", false, [&] { return gw->CopyBookmarksEvent(Background(), bookmarks); }},
  };
  struct Reply {
    Answer answer;
    Error only200, below400;  // the outcomes under each rule
  };
  // The two rules part only at 204 and 302, which fail the strict events with ErrHTTPClientError
  // and pass the others. From 400 on both give the same error, and a 200 whose body cannot be
  // decoded fails under both.
  const std::vector<std::pair<std::string, Reply>> replies = {
      {"200", {Status(200), nullptr, nullptr}},
      {"204", {Status(204), ErrHTTPClientError, nullptr}},
      {"302", {Status(302), ErrHTTPClientError, nullptr}},
      {"400", {Status(400), ErrBadRequest, ErrBadRequest}},
      {"401", {Status(401), ErrUnauthorized, ErrUnauthorized}},
      {"403",
       {Json(403, R"({"status":{"error_code":"X","http_code":403,"message":"m"}})"), ErrRestrictedPermission,
        ErrRestrictedPermission}},
      {"502", {Status(502), ErrInternalCore, ErrInternalCore}},
      {"undecodable 200", {Json(200, "{"), ErrHTTPClientError, ErrHTTPClientError}},
  };
  auto& r = *stats;
  for (const auto& [status, reply] : replies) {
    // All ten routes get the same answer before the events run; a route left out of this list
    // would keep its earlier answer and the wrong outcome would be checked.
    for (tessaro::testing::Route* route :
         {&r.BookmarksCopy, &r.BookmarksExport, &r.BookmarksImport, &r.CookieExport, &r.CookieImport,
          &r.ExtensionImport, &r.ProfileExportEvent, &r.ProfileImportEvent, &r.StartProfile, &r.StopProfile}) {
      route->Reply(reply.answer);
    }
    for (const auto& e : events) {
      SCOPED_TRACE(e.name + " at " + status);
      // A null Error is success, so this one comparison covers both passing and failing outcomes.
      EXPECT_EQ(e.send(), e.only200 ? reply.only200 : reply.below400);
    }
  }
  // Eight replies times ten events make 80 requests: each event is sent exactly once, with no
  // second attempt after a 502 or a 302.
  EXPECT_EQ(cloud.RequestCount(), replies.size() * events.size());
  EXPECT_THAT(Logged().Text(), HasSubstr("start profile event sending http status code: 204"));
  EXPECT_THAT(Logged().Text(), HasSubstr("send bookmarks copy event getting http status code: 403"));
}

// The token lookup for kNoSession fails, so these events end before a request is made. The caller
// gets only ErrHTTPClientError; the cause, "jwt token not found", is in the log along with what
// identifies the event. One query event and two body events are tried.
TEST_F(StatsTest, TransportFailuresAreOnlyLogged) {
  EXPECT_EQ(gw->StartProfile(Background(), kNoSession, "P", "linux", "verdin", true), ErrHTTPClientError);
  EXPECT_EQ(gw->ExtensionImportEvent(Background(), kNoSession, "verdin", "e", "", "cloud"), ErrHTTPClientError);
  EXPECT_EQ(gw->ProfileImportEvent(Background(), true, true, kNoSession), ErrHTTPClientError);
  const std::string logged = Logged().Text();
  EXPECT_THAT(logged, HasSubstr("error start profile event sending linux - verdin: jwt token not found"));
  EXPECT_THAT(logged, HasSubstr("failed to send extension import event: ws " + std::string(kNoSession) +
                                ", browser type verdinjwt token not found"));
  EXPECT_THAT(logged, HasSubstr("error profile import event sending for workspace " + std::string(kNoSession) +
                                ": jwt token not found"));
  // Nothing reached the statistics service, so no event goes out without a bearer.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessaro::launcher::gateway
