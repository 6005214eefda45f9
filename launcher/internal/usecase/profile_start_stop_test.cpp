/*
 * Runs the launcher service's start and stop operations against in-memory fakes and a local fake
 * cloud, and compares everything a caller or an outside system could notice. A test arranges the
 * fakes, builds a service over them, makes one or more calls, then reads the reply, the events
 * that reached the cloud and the shared call log. The failing starts are tables of rows, each
 * stopping the request at one step, so the log also fixes the order of the steps in both start
 * versions. Fakes must be arranged before the call that reads them, and the log keeps growing
 * until the fakes are replaced.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json/record.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/pm.h"
#include "launcher/internal/usecase/events_test_support.h"
#include "launcher/internal/usecase/test_support.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "utils/jwt.h"
#include "utils/workspace_log.h"

namespace tessaro::launcher::usecase {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::FakeCloud;
using testing::Fakes;

// The part after the prefix, "caller-token", is what the claims step must receive, so this text
// and kClaims have to change together.
constexpr std::string_view kAuthorization = "Bearer caller-token";
// SetUp hands this key to the browser fake and Events() looks for events with it, so both sides
// must use the same constant.
constexpr std::string_view kLogsKey = "logs-key-7";

// A profile token that expires at now + ttl (unsigned for the reader).
std::string ProfileToken(Duration ttl) {
  // A negative ttl puts the expiry in the past: ProfileToken(-1h) is a well-formed token that ran
  // out an hour ago, which separates the expired case from the unreadable one.
  utils::JWT signer;
  signer.SetSecret("profile-secret");
  utils::Claims claims{{"profileID", utils::TextClaim("prof-1")}};
  return signer.GenerateJWTTokenFor(claims, ttl);
}

// Asks the gateway's own extraction for its error text, so the expected event action follows that
// wording instead of a copied string. A header that is accepted gives an empty string.
std::string TokenErrorText(std::string_view header) {
  auto got = gateway::ExtractProfileAuthHeader(header);
  return got ? "" : got.error().Text();
}

// Holds the fake server and the fakes that a test shares with the service it builds. Whatever the
// service passes to a fake can be read back from the same fixture after the call, for example in
// fakes.browser->started.
struct StartFixture : ::testing::Test {
  FakeCloud cloud;
  Fakes fakes;
  // Copied into the fields when Service() runs, so setting it after the service is built has no
  // effect on that service.
  bool forceHeadless = false;

  void SetUp() override {
    // The server must be up before cloud.URL() is used below. A fatal failure here also makes
    // gtest skip the test body, so no row runs against a missing server.
    ASSERT_TRUE(cloud.Start());
    cloud.On("POST", "/events/create").Reply(tessaro::testing::Status(201));
    // An event needs both the URL and the key; rows that empty either one expect nothing to be
    // sent.
    fakes.browser->logsURL = cloud.URL();
    fakes.browser->logsKey = std::string(kLogsKey);
    // The gate is on by default, so a test that asks for headless passes unless its row changes
    // this map.
    fakes.browser->gates = std::map<std::string, bool>{{"browsers:headless", true}};
    // The third value, "9222", is the port that version one returns as its message. Version two
    // spreads the values over its data, where the last flag appears as proxy_ip_refreshed.
    fakes.browser->startResult = service::BrowserStartResponse{120, "verdin", "9222", false};
  }

  // Builds a new service from the fakes as they stand now. The clock is fixed at 1700000000, which
  // lets a test compare LastLaunchedAt exactly instead of within a range.
  std::shared_ptr<LauncherService> Service() {
    Fields f = fakes.MakeFields();
    f.forceHeadless = forceHeadless;
    f.clock = std::make_shared<ManualClock>(Time::FromUnix(1700000000));
    return NewFromFields(std::move(f));
  }

  std::vector<utils::WorkspaceLogMessage> Events() { return testing::ReceivedEvents(cloud, kLogsKey); }
};

// What one row expects: the reply's status, the event's action (none when
// absent), the ids the event names and every call made, in order.
struct Expect {
  // Rows fill this struct by position, so the order of the members is part of every row. In
  // Expect{"BAD_REQUEST_VALUES", 400, "folder ID is required", {}, {}} the first {} means no event
  // and the second means no calls.
  std::string code;
  int http = 0;
  std::string message;
  std::optional<std::string> action;
  std::vector<std::string> calls;
  // The two ids default to the caller the rows normally run as. A row that changes the identity or
  // makes authentication fail must override them if it expects an event; without an event they are
  // not looked at.
  std::string eventUser = "user-1";
  std::string eventWorkspace = "ws-1";
};

// The defaults describe a request that gets through, so a row changes just the part that should
// make it fail.
struct StartInput {
  std::string folderID = "folder-1";
  std::string profileID = "prof-1";
  std::string profileAuth;
  // Read by the version two test alone; version one's call has no such argument.
  std::string strictMode;
  // Optional because absent and false are different inputs: strict mode refuses an absent flag.
  std::optional<bool> headless;
};

// One failing start. Rows are built before a fixture exists, so a row carries functions that are
// given the fixture later instead of ready values.
struct StartRow {
  std::string name;
  // Runs before Service() is called, so it may change forceHeadless as well as the fakes and the
  // input.
  std::function<void(StartFixture&, StartInput&)> arrange;
  std::function<Expect()> expect;  // built late: some texts come from the arranged errors
};

// gtest finds this by argument-dependent lookup, so it must stay in StartRow's namespace. Without
// it a failing row would be printed as raw bytes.
void PrintTo(const StartRow& row, std::ostream* os) { *os << row.name; }

// Compares one reply with its row, then the events, then the call log. The checks do not abort, so
// a wrong status still leaves the event and call differences in the output.
void CheckRow(StartFixture& fx, const StartRow& row, const ResponseStatus& status, const Expect& want) {
  SCOPED_TRACE(row.name);
  EXPECT_EQ(status.ErrorCode, want.code);
  EXPECT_EQ(status.HttpCode, want.http);
  EXPECT_EQ(status.Message, want.message);
  auto events = fx.Events();
  if (!want.action) {
    EXPECT_TRUE(events.empty()) << events.size() << " events";
  } else if (events.size() != 1) {
    // Indexing is avoided unless there is exactly one event, since events[0] on an empty list
    // would be undefined behaviour.
    ADD_FAILURE() << events.size() << " events";
  } else {
    EXPECT_EQ(events[0].Action, *want.action);
    EXPECT_EQ(events[0].EventType, "profiles");
    // The entity is fixed, so a row that expects an event has to keep the default profile id.
    EXPECT_EQ(events[0].OperationEntity, "prof-1");
    EXPECT_EQ(events[0].Operator, want.eventUser);
    EXPECT_EQ(events[0].WorkspaceID, want.eventWorkspace);
    EXPECT_EQ(events[0].IPAddress, "");
  }
  // The whole list is compared in order. A step that still ran after the failing one shows up as
  // an extra entry, and two swapped steps fail as well.
  EXPECT_EQ(fx.fakes.log->Calls(), want.calls);
}

// These texts must equal, character for character, what the fakes write to the log.
const std::string kAuthenticate = "Authenticate " + std::string(kAuthorization);
// The brackets are empty because the rows that reach this step give no profile authentication.
const std::string kPermission = "CheckProfilePermission prof-1 ws-1 [] profile_start";
const std::string kHeadlessGate = "IsFeatureEnabled ws-1 browsers:headless";
// Shows the token with its "Bearer " prefix removed, while the authentication entry keeps the
// header whole.
const std::string kClaims = "GetTokenClaims caller-token";
const std::string kStart = "Start prof-1";

// A class of its own for each version lets both suites use the same test name with different rows.
class StartV1 : public StartFixture, public ::testing::WithParamInterface<StartRow> {};

// Arranges the row, makes the version one call and checks the result. expect() is called last,
// after the request is done.
TEST_P(StartV1, FailsAtOneStep) {
  StartInput in;
  GetParam().arrange(*this, in);
  launcherapi::StartBrowserProfileParams params;
  params.HeadlessMode = in.headless;
  auto r =
      Service()->StartBrowserProfile(Background(), kAuthorization, in.profileAuth, in.folderID, in.profileID, params);
  CheckRow(*this, GetParam(), r.Status, GetParam().expect());
}

// A service error brings its own code, HTTP status and message, and the rows expect the reply to
// show all three unchanged.
const Error ErrRefused = NewServiceError(403, "PROFILE_ACCESS_DENIED", "no start for you");
// A plain error with text alone. The reply hides that text behind "Authorization error", while the
// event's action spells it out.
const Error ErrClaims = NewError("token is malformed");

INSTANTIATE_TEST_SUITE_P(
    Steps, StartV1,
    ::testing::Values(
        StartRow{"empty folder id",
                 [](StartFixture&, StartInput& in) {
                   // Both ids are emptied, yet the expected message names the folder, which fixes
                   // that the folder id is checked first.
                   in.folderID = "";
                   in.profileID = "";
                 },
                 [] {
                   // The empty call list shows that version one checks the ids before it
                   // authenticates the caller.
                   return Expect{"BAD_REQUEST_VALUES", 400, "folder ID is required", {}, {}};
                 }},
        StartRow{"empty profile id", [](StartFixture&, StartInput& in) { in.profileID = ""; },
                 [] {
                   return Expect{"BAD_REQUEST_VALUES", 400, "profile ID is required", {}, {}};
                 }},
        StartRow{"caller check fails: no event",
                 [](StartFixture& fx, StartInput&) { fx.fakes.auth->identity = Fail(ErrTokenExpired); },
                 [] {
                   // Version one stays silent when the caller check fails; version two sends an
                   // event for the same step.
                   return Expect{"EXPIRED_JWT_TOKEN", 401, "Authorization error", {}, {kAuthenticate}};
                 }},
        StartRow{"expired profile token",
                 [](StartFixture&, StartInput& in) { in.profileAuth = "Bearer " + ProfileToken(-1h); },
                 [] {
                   // The log ends at authentication, so the profile token is read after the caller
                   // is known and before the permission is asked for.
                   return Expect{
                       "PROFILE_TOKEN_EXPIRED",
                       401,
                       "Profile token is expired",
                       "profile start failed on token extraction: " + TokenErrorText("Bearer " + ProfileToken(-1h)),
                       {kAuthenticate}};
                 }},
        StartRow{"unreadable profile token", [](StartFixture&, StartInput& in) { in.profileAuth = "garbage"; },
                 [] {
                   // An unreadable token gets another code than an expired one, so a client can
                   // tell a missing password from a token to renew.
                   return Expect{"PROFILE_PASSWORD_REQUIRED",
                                 401,
                                 "Profile token is invalid",
                                 "profile start failed on token extraction: " + TokenErrorText("garbage"),
                                 {kAuthenticate}};
                 }},
        StartRow{"right refused: no event", [](StartFixture& fx, StartInput&) { fx.fakes.pm->permission = ErrRefused; },
                 [] {
                   // The refusal reaches the reply unchanged and sends no event here, unlike in
                   // version two.
                   return Expect{"PROFILE_ACCESS_DENIED", 403, "no start for you", {}, {kAuthenticate, kPermission}};
                 }},
        StartRow{"caller without workspace",
                 [](StartFixture& fx, StartInput&) {
                   fx.fakes.auth->identity = auth::Identity{"user-1", ""};
                 },
                 [] {
                   // The permission check runs before the empty ids are noticed, so it is logged
                   // with an empty workspace. That is why two spaces stand between "prof-1" and
                   // the brackets.
                   Expect e{"INVALID_JWT_TOKEN",
                            401,
                            "Authorization error",
                            "profile start failed: invalid token: empty userID or workspaceID",
                            {kAuthenticate, "CheckProfilePermission prof-1  [] profile_start"}};
                   // The event carries the identity as it was found, here with an empty workspace.
                   e.eventWorkspace = "";
                   return e;
                 }},
        StartRow{"headless asked, gate off",
                 [](StartFixture& fx, StartInput& in) {
                   in.headless = true;
                   fx.fakes.browser->gates = std::map<std::string, bool>{{"browsers:headless", false}};
                 },
                 [] {
                   // Version one asks for the gate before it reads the claims, so kClaims is
                   // missing from this list.
                   return Expect{"RESTRICTED_BY_PLAN",
                                 403,
                                 "Feature not available on your plan",
                                 {},
                                 {kAuthenticate, kPermission, kHeadlessGate}};
                 }},
        StartRow{"forced headless without the gate",
                 [](StartFixture& fx, StartInput&) {
                   // The input leaves headless unset, so the gate query comes from the forced
                   // setting alone.
                   fx.forceHeadless = true;
                   // A gate that is missing from the answer counts as off, just like one that is
                   // present and false.
                   fx.fakes.browser->gates = std::map<std::string, bool>{};
                 },
                 [] {
                   // Same code and status as when the caller asked for headless, but the message
                   // says that the deployment demands it.
                   return Expect{"RESTRICTED_BY_PLAN",
                                 403,
                                 "Headless mode is required in this deployment and is not available on your plan",
                                 {},
                                 {kAuthenticate, kPermission, kHeadlessGate}};
                 }},
        StartRow{"gate query fails",
                 [](StartFixture& fx, StartInput& in) {
                   in.headless = true;
                   // A failing query is not treated as a gate that is off: its own code and status
                   // reach the reply.
                   fx.fakes.browser->gates = Fail(NewServiceError(503, "EXT_CONN_ERROR", "gates down"));
                 },
                 [] {
                   return Expect{"EXT_CONN_ERROR", 503, "gates down", {}, {kAuthenticate, kPermission, kHeadlessGate}};
                 }},
        StartRow{"claims unreadable", [](StartFixture& fx, StartInput&) { fx.fakes.jwt->claims = Fail(ErrClaims); },
                 [] {
                   // The action is a chain of prefixes added on the way up, with the original
                   // "token is malformed" at its end. No gate query is logged because headless was
                   // neither asked for nor forced.
                   return Expect{"INVALID_JWT_TOKEN",
                                 401,
                                 "Authorization error",
                                 "profile start failed: invalid token: error getting metadata from token: "
                                 "token is malformed",
                                 {kAuthenticate, kPermission, kClaims}};
                 }},
        StartRow{"start fails",
                 [](StartFixture& fx, StartInput&) { fx.fakes.browser->startResult = Fail(ErrProfileAlreadyRunning); },
                 [] {
                   // The reply has the bare error text; the event puts the failing step in front
                   // of it.
                   return Expect{"PROFILE_ALREADY_RUNNING",
                                 409,
                                 ErrProfileAlreadyRunning.Text(),
                                 "profile start failed on browser start: " + ErrProfileAlreadyRunning.Text(),
                                 {kAuthenticate, kPermission, kClaims, kStart}};
                 }},
        StartRow{"empty logs key: nothing sent, same reply",
                 [](StartFixture& fx, StartInput&) {
                   // The failure is the same as in the row before, so the only difference may be
                   // the missing event.
                   fx.fakes.browser->logsKey = "";
                   fx.fakes.browser->startResult = Fail(ErrProfileAlreadyRunning);
                 },
                 [] {
                   return Expect{"PROFILE_ALREADY_RUNNING",
                                 409,
                                 ErrProfileAlreadyRunning.Text(),
                                 {},
                                 {kAuthenticate, kPermission, kClaims, kStart}};
                 }}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in these names, so each other character
      // becomes an underscore: "caller check fails: no event" turns into
      // "caller_check_fails__no_event". Two row names must not become equal this way, since gtest
      // refuses duplicates within a suite.
      std::string n;
      // The cast matters because std::isalnum is undefined for a negative char value.
      for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// The version two rows differ from version one mainly in order and events: the claims are read
// before the gate is queried, the machine id is fetched before the start, and failures of the
// caller or permission check send an event.
class StartV2 : public StartFixture, public ::testing::WithParamInterface<StartRow> {};

TEST_P(StartV2, FailsAtOneStep) {
  StartInput in;
  GetParam().arrange(*this, in);
  launcherapi_v2::StartBrowserProfileV2Params params;
  params.HeadlessMode = in.headless;
  auto r = Service()->StartBrowserProfileV2(Background(), kAuthorization, in.profileAuth, in.strictMode, in.folderID,
                                            in.profileID, params);
  // A failed start must leave the data absent, not filled with default values.
  EXPECT_FALSE(r.Data.has_value());
  CheckRow(*this, GetParam(), r.Status, GetParam().expect());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartV2,
    ::testing::Values(
        StartRow{"caller check fails: event without ids",
                 [](StartFixture& fx, StartInput& in) {
                   in.folderID = "";  // no id check in this version
                   fx.fakes.auth->identity = Fail(ErrInvalidToken);
                 },
                 [] {
                   Expect e{"INVALID_JWT_TOKEN",
                            401,
                            "Authorization error",
                            "profile v2 start failed on auth: invalid token",
                            {kAuthenticate}};
                   // Authentication failed, so there is no identity to name and both ids in the
                   // event are empty.
                   e.eventUser = e.eventWorkspace = "";
                   return e;
                 }},
        StartRow{"expired profile token",
                 [](StartFixture&, StartInput& in) { in.profileAuth = "bearer " + ProfileToken(-1h); },
                 [] {
                   // The lower-case "bearer" is accepted as a prefix too: the token gets as far as
                   // the expiry check, as the expired code shows.
                   return Expect{
                       "PROFILE_TOKEN_EXPIRED",
                       401,
                       "Profile token is expired",
                       "profile v2 start failed on token extraction: " + TokenErrorText("bearer " + ProfileToken(-1h)),
                       {kAuthenticate}};
                 }},
        StartRow{"right refused", [](StartFixture& fx, StartInput&) { fx.fakes.pm->permission = ErrRefused; },
                 [] {
                   // The reply equals version one's, but here the refusal is also reported as an
                   // event.
                   return Expect{"PROFILE_ACCESS_DENIED",
                                 403,
                                 "no start for you",
                                 "profile v2 start failed on profile permission: " + ErrRefused.Text(),
                                 {kAuthenticate, kPermission}};
                 }},
        StartRow{"caller without user",
                 [](StartFixture& fx, StartInput&) {
                   fx.fakes.auth->identity = auth::Identity{"", "ws-1"};
                 },
                 [] {
                   // The permission entry looks normal because it does not show the user; the
                   // empty user id is caught just after it.
                   Expect e{"INVALID_JWT_TOKEN",
                            401,
                            "Authorization error",
                            "profile v2 start failed: invalid token: empty userID or workspaceID",
                            {kAuthenticate, kPermission}};
                   e.eventUser = "";
                   return e;
                 }},
        StartRow{"strict without headless_mode: no event",
                 [](StartFixture&, StartInput& in) { in.strictMode = "true"; },
                 [] {
                   // The strict check comes after the permission and before the claims, so a
                   // caller without the right sees the refusal first.
                   return Expect{"BAD_REQUEST_VALUES",
                                 400,
                                 "missing field value: missing field 'headless_mode' in strict-mode",
                                 {},
                                 {kAuthenticate, kPermission}};
                 }},
        StartRow{"claims unreadable", [](StartFixture& fx, StartInput&) { fx.fakes.jwt->claims = Fail(ErrClaims); },
                 [] {
                   return Expect{"INVALID_JWT_TOKEN",
                                 401,
                                 "Authorization error",
                                 "profile v2 start failed: invalid token: error getting metadata from token: "
                                 "token is malformed",
                                 {kAuthenticate, kPermission, kClaims}};
                 }},
        StartRow{"forced headless without the gate",
                 [](StartFixture& fx, StartInput&) {
                   fx.forceHeadless = true;
                   fx.fakes.browser->gates = std::map<std::string, bool>{{"browsers:headless", false}};
                 },
                 [] {
                   // The gate query follows the claims here, the reverse of version one.
                   return Expect{"RESTRICTED_BY_PLAN",
                                 403,
                                 "Headless mode is required in this deployment and is not available on your plan",
                                 {},
                                 {kAuthenticate, kPermission, kClaims, kHeadlessGate}};
                 }},
        StartRow{"start fails",
                 [](StartFixture& fx, StartInput&) { fx.fakes.browser->startResult = Fail(ErrProfileAlreadyRunning); },
                 [] {
                   // The machine id is read just before the start; it becomes LastLaunchedOn,
                   // which version one leaves empty.
                   return Expect{"PROFILE_ALREADY_RUNNING",
                                 409,
                                 ErrProfileAlreadyRunning.Text(),
                                 "profile v2 start failed: " + ErrProfileAlreadyRunning.Text(),
                                 {kAuthenticate, kPermission, kClaims, "GetMachineID", kStart}};
                 }},
        StartRow{"empty logs URL: nothing sent, same reply",
                 [](StartFixture& fx, StartInput&) {
                   // Emptying the URL alone is enough to stop the event, even though the key is
                   // still set.
                   fx.fakes.browser->logsURL = "";
                   fx.fakes.browser->startResult = Fail(ErrProfileAlreadyRunning);
                 },
                 [] {
                   return Expect{"PROFILE_ALREADY_RUNNING",
                                 409,
                                 ErrProfileAlreadyRunning.Text(),
                                 {},
                                 {kAuthenticate, kPermission, kClaims, "GetMachineID", kStart}};
                 }}),
    [](const auto& info) {
      // Same mapping as for version one. A name such as "start_fails" may appear in both suites,
      // because names need to be unique only within one.
      std::string n;
      for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// A failed send is logged and leaves the reply as it was.
TEST_F(StartFixture, FailedEventSendKeepsTheReply) {
  fakes.browser->logsURL = "http://127.0.0.1:1";  // nothing listens there
  // The start has to fail, since a successful one has no event to send and would not reach the
  // failing connection.
  fakes.browser->startResult = Fail(ErrProfileAlreadyRunning);
  auto r = Service()->StartBrowserProfile(Background(), kAuthorization, "", "folder-1", "prof-1", {});
  EXPECT_EQ(r.Status.ErrorCode, "PROFILE_ALREADY_RUNNING");
  EXPECT_EQ(r.Status.HttpCode, 409);
}

// Version one has no data part: the port from the fake's start result, "9222", is the whole
// message.
TEST_F(StartFixture, VersionOneSuccessIsThePortAsMessage) {
  launcherapi::StartBrowserProfileParams params;
  params.AutomationType = "playwright";
  params.WindowMode = "maximized";
  auto r = Service()->StartBrowserProfile(Background(), kAuthorization, "", "folder-1", "prof-1", params);
  // Comparing the full JSON also proves that no data key is written.
  EXPECT_EQ(json::Marshal(r).value_or(""), R"({"status":{"error_code":"","http_code":200,"message":"9222"}})");
  EXPECT_TRUE(Events().empty());

  // The fake keeps the start request it was given, so these lines check what the service filled
  // in, not what it answered.
  const auto& s = fakes.browser->started;
  EXPECT_EQ(s.UserID, "user-1");
  EXPECT_EQ(s.WorkspaceID, "ws-1");
  EXPECT_EQ(s.FolderID, "folder-1");
  EXPECT_EQ(s.ProfileID, "prof-1");
  EXPECT_EQ(s.LastLaunchedBy, "owner@example.com");
  // Empty because version one does not ask for the machine id, as the call list below confirms.
  EXPECT_EQ(s.LastLaunchedOn, "");
  EXPECT_EQ(s.LastLaunchedAt, Time::FromUnix(1700000000));
  EXPECT_FALSE(s.Selenium);
  // "playwright" has no flag of its own and is started through the Puppeteer one.
  EXPECT_TRUE(s.Puppeteer);
  EXPECT_FALSE(s.Headless);
  EXPECT_EQ(s.WindowMode, std::optional<std::string>("maximized"));
  // No headless asked: no gate query.
  EXPECT_EQ(fakes.log->Calls(), (std::vector<std::string>{kAuthenticate, kPermission, kClaims, kStart}));
}

// The words are exact: "Selenium" sets nothing.
TEST_F(StartFixture, AutomationWords) {
  struct Case {
    std::optional<std::string> word;
    bool selenium, puppeteer;
  };
  // An unknown or absent word is no error: the start succeeds with both flags false.
  for (const Case& c : {Case{"selenium", true, false}, Case{"puppeteer", false, true}, Case{"playwright", false, true},
                        Case{"Selenium", false, false}, Case{std::nullopt, false, false}}) {
    launcherapi_v2::StartBrowserProfileV2Params params;
    params.AutomationType = c.word;
    auto r = Service()->StartBrowserProfileV2(Background(), kAuthorization, "", "", "folder-1", "prof-1", params);
    // This must be fatal, because after a failed start the fake could still hold the request of
    // the previous round.
    ASSERT_EQ(r.Status.HttpCode, 200) << c.word.value_or("<none>");
    EXPECT_EQ(fakes.browser->started.Selenium, c.selenium) << c.word.value_or("<none>");
    EXPECT_EQ(fakes.browser->started.Puppeteer, c.puppeteer) << c.word.value_or("<none>");
  }
}

TEST_F(StartFixture, VersionTwoSuccessReplies) {
  struct Case {
    service::BrowserStartResponse started;
    std::string data;
  };
  const std::string status = R"("status":{"error_code":"","http_code":200,"message":"Profile started successfully"})";
  for (const Case& c : {
           // The second case shows which fields vanish: a zero core version and empty browser type
           // and port are left out, while is_quick stays even when false. proxy_ip_refreshed is
           // written only when true.
           Case{{120, "verdin", "9222", false},
                R"({"browser_type":"verdin","core_version":120,"id":"prof-1","is_quick":false,"port":"9222"})"},
           Case{{0, "", "", true}, R"({"id":"prof-1","is_quick":false,"proxy_ip_refreshed":true})"},
       }) {
    fakes.browser->startResult = c.started;
    auto r = Service()->StartBrowserProfileV2(Background(), kAuthorization, "", "", "folder-1", "prof-1", {});
    // The comparison is on text, so key order counts: data comes before status in this reply.
    EXPECT_EQ(json::Marshal(r).value_or(""), R"({"data":)" + c.data + "," + status + "}");
  }
  EXPECT_EQ(fakes.browser->started.LastLaunchedOn, "machine-1");
  EXPECT_FALSE(fakes.browser->started.Headless);  // lenient: absent headless_mode is false
}

// Version 2 passes empty ids on, strict mode with the flag given passes.
TEST_F(StartFixture, VersionTwoPassesEmptyIdsAndStrictWithTheFlag) {
  launcherapi_v2::StartBrowserProfileV2Params params;
  params.HeadlessMode = true;
  // The two empty strings before params are the folder and profile ids. Version one would answer
  // 400 to them.
  auto r = Service()->StartBrowserProfileV2(Background(), kAuthorization, "", "true", "", "", params);
  EXPECT_EQ(r.Status.HttpCode, 200) << r.Status.Message;
  EXPECT_EQ(fakes.browser->started.ProfileID, "");
  EXPECT_EQ(fakes.browser->started.FolderID, "");
  // Headless can reach the browser because SetUp leaves the gate on.
  EXPECT_TRUE(fakes.browser->started.Headless);
}

// An empty profile authentication passes on an empty token; "Bearer"
// alone is not stripped, so the claims step sees it whole.
TEST_F(StartFixture, TokenTextsAreStrippedAtMostOnceEach) {
  struct Case {
    std::string authorization, claimsToken;
  };
  // The results fit one removal of "bearer " followed by one of "Bearer ". "bearer Bearer tok"
  // loses both and leaves "tok"; "Bearer bearer tok" loses only the capital one, as the lower-case
  // turn is already over. "Bearer" has no space after it and stays whole.
  for (const Case& c : {Case{"bearer Bearer tok", "tok"}, Case{"Bearer bearer tok", "bearer tok"},
                        Case{"Bearer", "Bearer"}, Case{"Bearer Bearer tok", "Bearer tok"}}) {
    // New fakes give an empty log, so the fixed positions below hold in each round. They also drop
    // what SetUp arranged, so the start result is set again.
    fakes = Fakes{};
    fakes.browser->startResult = service::BrowserStartResponse{1, "verdin", "1", false};
    auto r = Service()->StartBrowserProfile(Background(), c.authorization, "", "f", "prof-1", {});
    EXPECT_EQ(r.Status.HttpCode, 200);
    auto calls = fakes.log->Calls();
    // Fatal, so that the indexing below cannot run past the end of a shorter list.
    ASSERT_EQ(calls.size(), 4u) << c.authorization;
    EXPECT_EQ(calls[1], "CheckProfilePermission prof-1 ws-1 [] profile_start");
    EXPECT_EQ(calls[2], "GetTokenClaims " + c.claimsToken) << c.authorization;
  }
}

// Checks the exact JSON of both stop operations. Only a profile stop error adds data, with the ids
// that failed; success and "already stopped" have the status alone.
TEST_F(StartFixture, StopsAnswerThroughTheTableWithStopData) {
  struct Case {
    std::string name;
    std::function<ResponseWithData(LauncherService&)> call;
    // Null stands for a stop that succeeds.
    Error err;
    std::string json;
  };
  // The error texts are spliced into the JSON as they are, so the match relies on them holding no
  // character that JSON would escape.
  const std::vector<Case> cases = {
      {"stop succeeds", [](LauncherService& s) { return s.StopBrowserProfile(Background(), kAuthorization, "p1"); },
       nullptr, R"({"status":{"error_code":"","http_code":200,"message":""}})"},
      {"stop of a stopped profile",
       [](LauncherService& s) { return s.StopBrowserProfile(Background(), kAuthorization, "p1"); },
       ErrProfileAlreadyStopped,
       R"({"status":{"error_code":"PROFILE_ALREADY_STOPPED","http_code":409,"message":")" +
           ErrProfileAlreadyStopped.Text() + R"("}})"},
      {"stop the supervisor fails",
       [](LauncherService& s) { return s.StopBrowserProfile(Background(), kAuthorization, "p1"); },
       NewProfileStopError({"p1"}),
       R"({"status":{"error_code":"PROFILE_STOP_FAILED","http_code":500,"message":")" +
           NewProfileStopError({"p1"}).Text() + R"("},"data":{"profile_ids":["p1"]}})"},
      {"stop-all, two fail", [](LauncherService& s) { return s.StopAll(Background(), kAuthorization, "", {}); },
       NewProfileStopError({"p1", "p2"}),
       R"({"status":{"error_code":"PROFILE_STOP_FAILED","http_code":500,"message":")" +
           NewProfileStopError({"p1", "p2"}).Text() + R"("},"data":{"profile_ids":["p1","p2"]}})"},
  };
  for (const Case& c : cases) {
    // Both results are set, so a case need not say which of the two stops it calls.
    fakes.browser->stopErr = c.err;
    fakes.browser->stopAllErr = c.err;
    EXPECT_EQ(json::Marshal(c.call(*Service())).value_or(""), c.json) << c.name;
  }
}

// Only the exact word "true" turns strict mode on: with "TRUE" the missing type is accepted.
TEST_F(StartFixture, StopAllStrictModeNeedsTheType) {
  auto svc = Service();
  auto strict = svc->StopAll(Background(), kAuthorization, "true", {});
  EXPECT_EQ(strict.Status.ErrorCode, "BAD_REQUEST_BODY");
  EXPECT_EQ(strict.Status.HttpCode, 400);
  EXPECT_EQ(strict.Status.Message, "In strict mode the type parameter is required");

  launcherapi::StopAllParams quick;
  quick.Type = "quick";
  EXPECT_EQ(svc->StopAll(Background(), kAuthorization, "true", quick).Status.HttpCode, 200);
  EXPECT_EQ(svc->StopAll(Background(), kAuthorization, "TRUE", {}).Status.HttpCode, 200);
  // Three calls give three authentications but two stops: the strict refusal comes after the
  // caller check and before the browser is touched.
  EXPECT_EQ(fakes.log->Calls(), (std::vector<std::string>{kAuthenticate, kAuthenticate, "StopAll quick", kAuthenticate,
                                                          "StopAll <absent>"}));
}

TEST_F(StartFixture, StopsRefuseAnUnknownCaller) {
  fakes.auth->identity = Fail(ErrInvalidToken);
  auto svc = Service();
  // A braced list is evaluated from left to right, so both calls are done before the first reply
  // is checked.
  for (const auto& r : {svc->StopBrowserProfile(Background(), kAuthorization, "p1"),
                        svc->StopAll(Background(), kAuthorization, "", {})}) {
    EXPECT_EQ(json::Marshal(r).value_or(""),
              R"({"status":{"error_code":"INVALID_JWT_TOKEN","http_code":401,"message":"Authorization error"}})");
  }
  // No stop entry follows either authentication, so an unknown caller stops nothing.
  EXPECT_EQ(fakes.log->Calls(), (std::vector<std::string>{kAuthenticate, kAuthenticate}));
}

}  // namespace
}  // namespace tessaro::launcher::usecase
