/*
 * Runs the start and stop of mobile profiles through a service whose runner is a fake, so neither
 * the cloud nor a child process is involved. A test presets the fake's replies, calls the service,
 * then compares the returned status and data with the fake's ordered call log. Service() copies
 * the current runner pointer, so a runner has to be replaced and filled before the service is
 * built from it. The phone log is shared by the whole test program and keeps growing, which is why
 * tests search it for fragments instead of comparing its full text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/clock.h"
#include "common/json/record.h"
#include "launcher/internal/context/mobile_runner.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/usecase/test_support.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "utils/uuid.h"

namespace tessaro::launcher::usecase {
namespace {

using namespace std::chrono_literals;
using context::Profile;
using gen::structs::StartMobileProfilesData;
using gen::structs::StopMobileProfilesData;
using testing::StatusText;

// A comma goes in only once there is text, so {"a","b"} gives "a,b" and an empty list gives "".
std::string Join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

// Answers what the test set and logs every call as one line.
class FakeMobileRunner final : public context::MobileRunner {
 public:
  tessaro::Result<std::map<std::string, gateway::MobileProfileMeta>> GetMobileProfilesMeta(
      const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    log.Add("meta " + std::string(ws) + " " + Join(ids));
    // Models a lookup that ends only with its context. The flag is raised after the call is logged
    // and before the wait, so a test that sees it knows the log already holds the "meta" line.
    if (stallNames) {
      namesAsked = true;
      ctx.Wait();
      return Fail(ctx.Err());
    }
    return names;
  }
  tessaro::Result<std::shared_ptr<StartMobileProfilesData>> GetProfilesStartURLs(
      const Ctx&, std::string_view ws, const std::vector<std::string>& ids) override {
    log.Add("urls " + std::string(ws) + " " + Join(ids));
    // The hook runs before any reply is chosen, so a test can cancel contexts while the service is
    // still inside the cloud call.
    if (onURLs) onURLs();
    if (urlsErr) return Fail(urlsErr);
    return urls;
  }
  // Logs each profile as id[name|serial], such as "run tok ws1 a[|SA]" for a phone with a serial
  // and no name. Session ids differ from run to run and would spoil a comparison with fixed text,
  // so they are collected apart.
  tessaro::Result<std::vector<context::Result>> RunMobileProfiles(std::string_view token, std::string_view ws,
                                                                  const std::vector<Profile>& profiles) override {
    std::string line = "run " + std::string(token) + " " + std::string(ws);
    for (const auto& p : profiles) {
      line += " " + p.ID + "[" + p.Name + "|" + p.Serial + "]";
      sessions.push_back(p.SessionID);
    }
    log.Add(line);
    if (runErr) return Fail(runErr);
    std::vector<context::Result> out;
    for (const auto& p : profiles) out.push_back({p.ID, {}});
    return out;
  }
  tessaro::Result<std::shared_ptr<StopMobileProfilesData>> StopAndBillProfiles(
      const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    log.Add("bill " + std::string(ws) + " " + Join(ids));
    // The context is sampled during the call, because what counts is its state when billing is
    // asked for, not after the service has returned.
    stopCtxDone = ctx.Done();
    stopDeadline = ctx.Deadline();
    if (stopErr) return Fail(stopErr);
    auto data = std::make_shared<StopMobileProfilesData>();
    data->SuccessAmount = static_cast<int64_t>(ids.size());
    return data;
  }
  std::vector<context::StopProfileStatus> TerminateMobileProfiles(const std::vector<std::string>& ids) override {
    log.Add("terminate " + Join(ids));
    return {};
  }

  testing::CallLog log;
  std::map<std::string, gateway::MobileProfileMeta> names;
  bool stallNames = false;
  // Atomic because the stalled lookup sets it while the test's own thread polls it.
  std::atomic<bool> namesAsked{false};
  std::shared_ptr<StartMobileProfilesData> urls;
  Error urlsErr, runErr, stopErr;
  std::vector<std::string> sessions;
  // Runs when the cloud is asked for the start URLs.
  std::function<void()> onURLs;
  // Starts as true so that a billing call that never happens fails the checks expecting a live
  // context.
  bool stopCtxDone = true;
  std::optional<SteadyTime> stopDeadline;
};

// The phone log of the test program, in a temporary folder.
std::string PhoneLog() {
  // The static makes the log set-up run once per program. The folder object is static too, so it
  // lives until the program ends and every test writes to the same place.
  static const std::string dir = [] {
    static ::tessaro::testing::TempDir tmp;
    log::InitMobileLog(tmp.Path(), std::make_shared<ManualClock>());
    return tmp.Path();
  }();
  // Directory order is unspecified, so a searched fragment must lie within one file.
  std::string out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out += ::tessaro::testing::ReadFile(e.path());
  return out;
}

struct PhonesFixture : ::testing::Test {
  // Called only for its side effect: the log must be set up before a test's service writes to it.
  void SetUp() override { PhoneLog(); }

  // Builds a new service on each call from the fixture's present runner and clock. Assigning
  // another runner afterwards does not reach a service already built.
  std::shared_ptr<LauncherService> Service() {
    Fields f = fakes.MakeFields();
    f.mobileRunner = runner;
    f.clock = clock;
    return NewFromFields(std::move(f));
  }
  // A cloud reply starting these phones, each with the URL "url-<id>".
  void CloudStarts(const std::vector<std::string>& ids) {
    runner->urls = std::make_shared<StartMobileProfilesData>();
    json::List<gen::structs::StartSuccessDetails> details;
    for (const auto& id : ids) details.push_back({id, false, "url-" + id});
    runner->urls->SuccessDetails = details;
    // Both counts equal the number of ids, so this reply describes a start without failures.
    runner->urls->SuccessAmount = static_cast<int64_t>(ids.size());
    runner->urls->TotalAmount = static_cast<int64_t>(ids.size());
  }

  testing::Fakes fakes;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeMobileRunner> runner = std::make_shared<FakeMobileRunner>();
};

// Fills both ways of naming phones: entries that may carry a name and serial, and bare ids.
launcherapi::CloudPhones Phones(std::vector<launcherapi::CloudPhone> phones, std::vector<std::string> ids) {
  launcherapi::CloudPhones req;
  req.Phones = json::List<launcherapi::CloudPhone>(std::move(phones));
  req.Ids = json::List<std::string>(std::move(ids));
  return req;
}

// Entries are taken before bare ids and blank ids are dropped, which gives a, b, c, d. For the
// repeated "a" the place of the first entry is kept but the values of the last are used, hence
// a[|SA] without "Ay". Only b and d have neither name nor serial, so only they are looked up; c
// has the serial SC and is left alone.
TEST_F(PhonesFixture, StartDedupesPhonesFirstAndNamesOnlyTheUnnamed) {
  CloudStarts({"a", "b", "c", "d"});
  runner->names = {{"b", {"Bee", "SB"}}, {"d", {"", "SD"}}};
  auto reply = Service()->StartMobileProfiles(
      Background(), "phone-token", "ws1",
      Phones({{"a", "Ay", std::nullopt}, {"b", "", ""}, {"", "x", "y"}, {"c", std::nullopt, "SC"}, {"a", "", "SA"}},
             {"d", "b", "", "a"}));
  // The text is code, HTTP status and message joined by spaces, so a success with empty code and
  // message reads " 200 ".
  EXPECT_EQ(StatusText(reply.Status), " 200 ");
  EXPECT_EQ(runner->log.Calls(), (std::vector<std::string>{
                                     "urls ws1 a,b,c,d",
                                     "meta ws1 b,d",
                                     "run phone-token ws1 a[|SA] b[Bee|SB] c[|SC] d[|SD]",
                                 }));
  // An assertion rather than an expectation, since the next lines index the first session.
  ASSERT_EQ(runner->sessions.size(), 4u);
  EXPECT_TRUE(utils::IsCanonicalUUID(runner->sessions[0])) << runner->sessions[0];
  // One start call shares a single session id among its phones.
  for (const auto& s : runner->sessions) EXPECT_EQ(s, runner->sessions[0]);
  EXPECT_EQ(reply.Data.text, *json::Marshal(*runner->urls));
  EXPECT_NE(PhoneLog().find(R"("msg":"processes spawned","ws_id":"ws1","session_id":")" + runner->sessions[0] +
                            R"(","profile_ids":["a","b","c","d"]})"),
            std::string::npos)
      << PhoneLog();
}

// The cloud started a phone but gave no URL for its launcher: it is stopped
// and billed again, on a deadline of its own, and answered as failed.
TEST_F(PhonesFixture, APhoneStartedWithoutAURLIsStoppedAndListedAsFailed) {
  using gen::structs::MobileProfileFailDetail;
  using gen::structs::StartSuccessDetails;
  // The caller's context is cancelled before the start, so a live context seen by the billing call
  // cannot be the caller's.
  auto [gone, cancel] = WithCancel(Background());
  cancel();
  const MobileProfileFailDetail noURL{502, "MOBILE_PROFILE_START_FAILED", "e", "no start url for mobile profile"};
  struct Case {
    std::string name;
    std::vector<StartSuccessDetails> details;
    Error stopErr;
    std::vector<std::string> calls;
    // The full reply expected. In the first case the cloud reports two started phones; e moves to
    // the failures, giving 1 failed, 1 started and a total that stays 2.
    StartMobileProfilesData want;
  };
  const std::vector<Case> cases = {
      {"beside a phone with its URL",
       {{"a", false, "url-a"}, {"e", false, std::nullopt}},
       {},
       {"urls ws1 a,e", "bill ws1 e", "meta ws1 a", "run tok ws1 a[|]"},
       {1, json::List<MobileProfileFailDetail>{noURL}, 1, json::List<StartSuccessDetails>{{"a", false, "url-a"}}, 2}},
      {"alone, with an empty URL",
       {{"e", true, ""}},
       {},
       {"urls ws1 e", "bill ws1 e"},
       {1, json::List<MobileProfileFailDetail>{noURL}, 0, json::List<StartSuccessDetails>::Empty(), 1}},
      {"its stop fails",
       {{"e", false, std::nullopt}},
       NewError("cloud down"),
       {"urls ws1 e", "bill ws1 e"},
       {1, json::List<MobileProfileFailDetail>{noURL}, 0, json::List<StartSuccessDetails>::Empty(), 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case, because the call log and the recorded stop context would otherwise
    // carry over.
    runner = std::make_shared<FakeMobileRunner>();
    runner->urls = std::make_shared<StartMobileProfilesData>();
    runner->urls->SuccessDetails = json::List<StartSuccessDetails>(c.details);
    runner->urls->SuccessAmount = static_cast<int64_t>(c.details.size());
    runner->urls->TotalAmount = static_cast<int64_t>(c.details.size());
    runner->stopErr = c.stopErr;
    std::vector<std::string> ids;
    for (const auto& d : c.details) ids.push_back(*d.Id);
    auto reply = Service()->StartMobileProfiles(gone, "tok", "ws1", Phones({}, ids));
    // The status stays 200 even when no phone is left or the stop itself fails; the failure shows
    // in the details, and a failed stop only in the phone log.
    EXPECT_EQ(StatusText(reply.Status), " 200 ");
    EXPECT_EQ(runner->log.Calls(), c.calls);
    EXPECT_EQ(reply.Data.text, *json::Marshal(c.want));
    EXPECT_FALSE(runner->stopCtxDone);
    EXPECT_TRUE(runner->stopDeadline.has_value());
  }
  EXPECT_NE(PhoneLog().find(R"(","profile_id":"e","code":502,"msg":"no start url for mobile profile"})"),
            std::string::npos)
      << PhoneLog();
  EXPECT_NE(PhoneLog().find(R"("msg":"stop and bill failed","ws_id":"ws1","session_id":")"), std::string::npos);
}

TEST_F(PhonesFixture, StalledNamesLookupStillStartsThePhonesAfterFiveSeconds) {
  CloudStarts({"a"});
  runner->stallNames = true;
  ResponseWithData reply;
  // The start blocks in the lookup until the manual clock moves, so it needs a thread of its own.
  std::thread call([&] { reply = Service()->StartMobileProfiles(Background(), "tok", "ws1", Phones({}, {"a"})); });
  // The clock may move only once the lookup is waiting; time advanced earlier might not count
  // towards its limit.
  ASSERT_TRUE(::tessaro::testing::Eventually([&] { return runner->namesAsked.load(); }));
  clock->Advance(4900ms);
  // At 4.9 seconds only the "urls" and "meta" calls exist, so nothing has been launched yet.
  EXPECT_EQ(runner->log.Calls().size(), 2u);
  // 4900 ms and 100 ms reach the limit of exactly five seconds.
  clock->Advance(100ms);
  // The thread writes the reply, so it must be joined before the reply is read.
  call.join();
  EXPECT_EQ(StatusText(reply.Status), " 200 ");
  EXPECT_EQ(runner->log.Calls().back(), "run tok ws1 a[|]");
}

TEST_F(PhonesFixture, MissingLauncherRollsTheStartedPhonesBack) {
  // Wrapping with %w keeps ErrPhoneLauncherNotFound recognisable as the cause while adding the
  // path to the text.
  const Error launchErr = Errorf("%w: failed to locate runner executable '%s'", ErrPhoneLauncherNotFound, "/none");
  struct Case {
    std::string name;
    Error stopErr;
    std::string status;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"roll-back done", {}, "PHONE_LAUNCHER_NOT_FOUND 500 " + launchErr.Text(), ""},
      {"roll-back failed", NewError("cloud down"), "PROFILE_STOP_FAILED 500 profile stop failed: a, b",
       R"({"profile_ids":["a","b"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner = std::make_shared<FakeMobileRunner>();
    CloudStarts({"a", "b"});
    runner->names = {{"a", {"A", ""}}};
    runner->runErr = launchErr;
    runner->stopErr = c.stopErr;
    // Three phones are requested but the cloud starts only a and b, so the roll-back must bill
    // "a,b" and leave c out.
    auto reply = Service()->StartMobileProfiles(Background(), "tok", "ws1", Phones({}, {"a", "b", "c"}));
    // A successful roll-back answers with the launch error and no data. A failed one replaces that
    // error and lists the ids that could not be stopped.
    EXPECT_EQ(StatusText(reply.Status), c.status);
    EXPECT_EQ(reply.Data.text, c.data);
    EXPECT_EQ(runner->log.Calls().back(), "bill ws1 a,b");
  }
}

// The cloud started the phones: a caller that leaves while it does so
// stops nothing of the roll-back, which has a deadline of its own and ends
// with the launcher.
TEST_F(PhonesFixture, ARollBackOutlivesItsCallerAndEndsWithTheLauncher) {
  for (const bool launcherEnded : {false, true}) {
    SCOPED_TRACE(launcherEnded ? "the launcher ended" : "the caller left");
    runner = std::make_shared<FakeMobileRunner>();
    CloudStarts({"a", "b"});
    runner->names = {{"a", {"A", ""}}, {"b", {"B", ""}}};
    runner->runErr = Errorf("%w: no launcher", ErrPhoneLauncherNotFound);
    auto [life, endLife] = WithCancel(Background());
    // The lifetime is put in place before Service() is called, so the service works under a
    // context this test can end.
    fakes.context->lifetime = life;
    auto [caller, leave] = WithCancel(Background());
    // Cancels from inside the cloud call: the phones count as started, yet the launch has not been
    // tried.
    runner->onURLs = [&, leave = leave] {
      leave();
      if (launcherEnded) endLife();
    };
    (void)Service()->StartMobileProfiles(caller, "tok", "ws1", Phones({}, {"a", "b"}));
    EXPECT_EQ(runner->log.Calls().back(), "bill ws1 a,b");
    // Billing is requested in both passes. Its context is already done only when the launcher's
    // lifetime has ended; the caller's leaving does not touch it.
    EXPECT_EQ(runner->stopCtxDone, launcherEnded);
    EXPECT_TRUE(runner->stopDeadline.has_value());
    endLife();
  }
}

TEST_F(PhonesFixture, StartRepliesWithoutChildren) {
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::function<void(FakeMobileRunner&)> cloud;
    std::string status;
    // True where the cloud's own reply is expected back as the data, false where the data must be
    // empty.
    bool dataIsReply;
  };
  const std::vector<Case> cases = {
      {"no ids", {}, [](FakeMobileRunner&) {}, "BAD_REQUEST_VALUES 400 No profiles provided", false},
      {"unmapped cloud failure",
       {"a"},
       [](FakeMobileRunner& r) { r.urlsErr = NewError("boom"); },
       "UNMAPPED_CONDITION 500 failed to get profiles starting urls",
       false},
      {"cloud refusal",
       {"a"},
       [](FakeMobileRunner& r) { r.urlsErr = NewServiceError(402, "NOT_ENOUGH_BALANCE", "top up"); },
       "NOT_ENOUGH_BALANCE 402 top up",
       false},
      {"only failed phones",
       {"a"},
       [](FakeMobileRunner& r) {
         // The cloud reports only failures, and its reply is passed on with status 200 so the
         // caller sees the reason for each phone.
         r.urls = std::make_shared<StartMobileProfilesData>();
         r.urls->FailAmount = 1;
         r.urls->SuccessAmount = 0;
         r.urls->FailDetails = json::List<gen::structs::MobileProfileFailDetail>{{7, "BUSY", "a", "phone busy"}};
       },
       " 200 ",
       true},
      {"started count 0",
       {"a"},
       [](FakeMobileRunner& r) {
         // The started count is 0 although a phone with a URL is listed, and no failure is
         // reported: the answer is a 502, the same as for no data at all.
         r.urls = std::make_shared<StartMobileProfilesData>();
         r.urls->SuccessAmount = 0;
         r.urls->SuccessDetails = json::List<gen::structs::StartSuccessDetails>{{"a", false, "u"}};
       },
       "MOBILE_PROFILE_START_FAILED 502 no mobile profile could be started",
       false},
      {"no data",
       {"a"},
       [](FakeMobileRunner& r) { r.urls = nullptr; },
       "MOBILE_PROFILE_START_FAILED 502 no mobile profile could be started",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner = std::make_shared<FakeMobileRunner>();
    c.cloud(*runner);
    auto reply = Service()->StartMobileProfiles(Background(), "tok", "ws1", Phones({}, c.ids));
    EXPECT_EQ(StatusText(reply.Status), c.status);
    // The reply is marshalled only when dataIsReply is set, which keeps the "no data" case from
    // dereferencing its null pointer.
    EXPECT_EQ(reply.Data.text, c.dataIsReply ? *json::Marshal(*runner->urls) : "");
    for (const auto& call : runner->log.Calls()) EXPECT_FALSE(call.starts_with("run ")) << call;
  }
  // The random session id sits between the two parts of this log line, so each part is searched
  // for separately.
  EXPECT_NE(PhoneLog().find(R"("msg":"start url fetch failed for profile","ws_id":"ws1","session_id":")"),
            std::string::npos);
  EXPECT_NE(PhoneLog().find(R"(","profile_id":"a","code":7,"msg":"phone busy"})"), std::string::npos);
}

TEST_F(PhonesFixture, StopTerminatesUnlessQuitAndBillsOnAFreshDeadline) {
  auto [gone, cancel] = WithCancel(Background());
  cancel();
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    // When true, the "terminate" call must be missing and billing is the only call.
    bool quit;
    Error stopErr;
    std::vector<std::string> calls;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"no ids", {}, false, {}, {}, "BAD_REQUEST_BODY 400 No profiles provided"},
      {"shutdown", {"a", "b"}, false, {}, {"terminate a,b", "bill ws1 a,b"}, " 200 "},
      {"quit", {"a"}, true, {}, {"bill ws1 a"}, " 200 "},
      {"cloud stop fails",
       {"a"},
       true,
       NewError("down"),
       {"bill ws1 a"},
       "INTERNAL_SERVER_ERROR 500 failed to stop and bill mobile profiles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner = std::make_shared<FakeMobileRunner>();
    runner->stopErr = c.stopErr;
    auto reply = Service()->StopMobileProfiles(gone, "ws1", c.ids, c.quit);
    EXPECT_EQ(StatusText(reply.Status), c.status);
    EXPECT_EQ(runner->log.Calls(), c.calls);
    // Without ids the runner is never called, so the recorded stop context still holds its
    // starting values and must not be checked.
    const bool billed = !c.calls.empty();
    // Data is returned only if billing was both asked for and successful.
    EXPECT_EQ(reply.Data.has_value(), billed && !c.stopErr);
    if (billed) {
      EXPECT_FALSE(runner->stopCtxDone);
      EXPECT_TRUE(runner->stopDeadline.has_value());
    }
    if (reply.Data) {
      EXPECT_EQ(reply.Data->SuccessAmount, static_cast<int64_t>(c.ids.size()));
    }
  }
}

}  // namespace
}  // namespace tessaro::launcher::usecase
