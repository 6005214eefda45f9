/*
 * Drives the browser supervisor against fake adapter processes, and in two tests real Chromium,
 * then compares its replies, stored status, handler calls and the call log the adapter writes. A
 * test first calls Build, which wires loader, scheduler, status store and hub around one
 * supervisor, then puts a fake core on disk with Core and starts a profile on it with Run. By
 * default the three parts that need time share a manual clock, so a periodic check falls due when
 * the test advances it, while Eventually waits in real time for the threads that do the work.
 * Handlers, Scripts and Gate are the probes shared between the test thread and those threads,
 * which is why each keeps its state under its own mutex. Build may be called again within a test
 * after TearDown; loader, hub and handler counts then carry over.
 */
#include "launcher/internal/browser/process/browser_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "browser_adapter/pkg/adapter/adapter.h"
#include "browser_adapter_loader/pkg/loader/loader.h"
#include "common/format.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/rest/servers_test_support.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "launcher/internal/scriptrunner/executor/executor.h"
#include "launcher/internal/scriptrunner/test_support.h"
#include "testing/fake_adapter/chromium.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/local_client.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::process {
namespace {

using namespace std::chrono_literals;
using rest::testfixture::LogCatcher;
using testing::FakeAdapterConfig;

// The first test spells this id out again inside its expected frame, so the two must change
// together.
constexpr const char* kP = "0b9a3f4e-8a4c-4d1e-9f43-3f7f9b1b2c11";
constexpr const char* kQ = "5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f";
constexpr const char* kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Profile ids for tests that need many.
std::string ProfileN(int n) { return Sprintf("00000000-0000-4000-8000-%012d", n); }

// The script executor of the tests: a state word and a close-on-exit flag
// per profile, and the profiles cleaned.
class Scripts final : public ScriptExecutor {
 public:
  // Answers nullopt for a profile without a record, which differs from a record with an empty
  // word.
  std::optional<std::string> ScriptState(const std::string& id) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.first;
  }
  // Erases the record, so later calls find no script, and notes the id even when there was nothing
  // to erase. Repeated cleans of one profile give repeated entries in cleaned_.
  Result<void> Clean(const std::string& id) override {
    std::lock_guard lock(mu_);
    entries_.erase(id);
    cleaned_.push_back(id);
    return {};
  }
  // A profile without a record does not ask for a stop; otherwise the answer is the close-on-exit
  // flag.
  bool ShouldStop(const std::string& id) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    return it != entries_.end() && it->second.second;
  }
  // Clears the close-on-exit flag but keeps the state word, so a finished script is still seen as
  // finished yet no longer closes a browser. An unknown id gets no record.
  void DetachBrowser(const std::string& id) override {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(id); it != entries_.end()) it->second.second = false;
  }
  // Replaces the whole record, word and flag together, so a check can't see the new word with the
  // old flag.
  void Set(const std::string& id, std::string word, bool closeOnExit) {
    std::lock_guard lock(mu_);
    entries_[id] = {std::move(word), closeOnExit};
  }
  // Returns a copy made under the lock, which lets a test poll its size while checks add to the
  // list.
  std::vector<std::string> Cleaned() {
    std::lock_guard lock(mu_);
    return cleaned_;
  }

 private:
  // Guards both containers: the test thread writes the records while checks on scheduler threads
  // read and clean them.
  std::mutex mu_;
  // Keyed by profile id; first is the state word, second the close-on-exit flag.
  std::map<std::string, std::pair<std::string, bool>> entries_;
  std::vector<std::string> cleaned_;
};

// Records the calls of the stop and sync handlers; a hook may act inside
// a call (block, call back into the supervisor).
class Handlers {
 public:
  // The returned function keeps a plain pointer to this object, so a Handlers must outlive the
  // supervisor it is given to. The fixture gets this from its member order.
  StopHandler StopFn() {
    return [this](const Ctx&, const ProfileMeta& m) {
      std::function<void(const ProfileMeta&)> hook;
      {
        std::lock_guard lock(mu_);
        // The call is counted before the hook runs. A test that holds the hook at a Gate therefore
        // already sees Stops(id) at 1 while the stop path is still under way.
        stops_.push_back(m.ProfileID);
        hook = onStop;
      }
      // Runs on a copy and without the lock: a hook that blocks or calls back into the supervisor
      // would otherwise hold up the counters and SetOnStop.
      if (hook) hook(m);
    };
  }
  // Works as StopFn does, but for the sync handler. A hook that blocks here keeps the liveness
  // check that called it running, which is how a test fills the places of the scheduler.
  SyncHandler SyncFn() {
    return [this](const ProfileMeta& m) {
      std::function<void(const ProfileMeta&)> hook;
      {
        std::lock_guard lock(mu_);
        syncs_.push_back(m.ProfileID);
        hook = onSync;
      }
      if (hook) hook(m);
    };
  }
  // Hands the list over by reference without reading it; Count takes the lock before it looks
  // inside.
  size_t Stops(const std::string& id) const { return Count(stops_, id); }
  size_t Syncs(const std::string& id) const { return Count(syncs_, id); }
  size_t AllStops() const {
    std::lock_guard lock(mu_);
    return stops_.size();
  }
  // Takes effect for the calls that follow. A call that has already copied the former hook still
  // runs that one.
  void SetOnStop(std::function<void(const ProfileMeta&)> f) {
    std::lock_guard lock(mu_);
    onStop = std::move(f);
  }
  void SetOnSync(std::function<void(const ProfileMeta&)> f) {
    std::lock_guard lock(mu_);
    onSync = std::move(f);
  }

 private:
  // Counts calls, not profiles: two stops of one id are two entries and give 2.
  size_t Count(const std::vector<std::string>& v, const std::string& id) const {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count(v.begin(), v.end(), id));
  }
  // Mutable so that the const counters can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> stops_, syncs_;
  // An empty function means no hook; the handler then just records the call.
  std::function<void(const ProfileMeta&)> onStop, onSync;
};

// A gate that blocked callers wait at until it opens, counting how many
// wait at once.
class Gate {
 public:
  // The count rises under the lock before the wait starts, so Inside() reaching n tells the test
  // that n callers have arrived and are held here.
  void Pass() {
    std::unique_lock lock(mu_);
    ++inside_;
    peak_ = std::max(peak_, inside_);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    --inside_;
  }
  // The gate stays open from here on, as nothing sets open_ back. Several callers may be held, so
  // all are woken.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int Inside() const {
    std::lock_guard lock(mu_);
    return inside_;
  }
  // Keeps the highest count reached, so a short overlap that polling Inside() would miss still
  // shows.
  int Peak() const {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0, peak_ = 0;
  bool open_ = false;
};

// The shared fixture. The constructor makes the clock, loader, hub and probes; the supervisor and
// its scheduler and status store come with Build, so bp_, scheduler_ and status_ are null until
// then.
class BrowserProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)rest::testfixture::Captured(); }

  // Some tests call this by hand between rounds, or before the first Build, hence the null checks.
  // Adapters are stopped while the supervisor still exists, and the client goes before the servers
  // it is connected to. scheduler_ and servers_ stay set, so a second call stops them again.
  void TearDown() override {
    if (bp_) (void)bp_->StopAllAdapters();
    bp_.reset();
    if (scheduler_) scheduler_->Stop();
    ws_.reset();
    if (servers_) servers_->Shutdown(Background());
  }

  // The supervisor over the manual clock, or over the given one; with the
  // test's script records unless given a script executor.
  void Build(Duration grace = {}, std::shared_ptr<Clock> clock = nullptr,
             std::shared_ptr<ScriptExecutor> scripts = nullptr) {
    // The tests with a grace pass SystemClock here, because a start that waits out its grace needs
    // time that passes by itself; the manual clock would stand still during the call.
    std::shared_ptr<Clock> c = clock ? clock : clock_;
    if (!scripts) scripts = scripts_;
    // Scheduler, status store and supervisor get the same clock, so one Advance moves the due
    // checks and the recorded times together.
    scheduler_ = std::make_shared<common::Scheduler>(LivenessSchedulerOptions(c));
    status_ = status::NewProfileStatus(scripts, c);
    // loader_, hub_, scripts_ and the lifetime ctx belong to the fixture and are reused by a later
    // Build. initTimeout_ is read here, so a test has to set it before.
    bp_ = New(loader_, status_, scripts, grace, hub_,
              {.clock = c,
               .startPollInterval = 20ms,
               .scheduler = scheduler_,
               .adapterInitTimeout = initTimeout_,
               .lifetime = lifetime_.first});
    // The handlers go in before any start. Since a later SetStopHandler or SetSyncHandler has no
    // effect, tests change what happens in a call through the hooks of handlers_ instead.
    bp_->SetStopHandler(handlers_.StopFn());
    bp_->SetSyncHandler(handlers_.SyncFn());
  }

  // A WebSocket client of the hub, through the local servers.
  testing::WsClient& Listen() {
    // The servers get the same hub the supervisor pushes to; that shared hub is what brings the
    // frames of a start to this client.
    servers_ = rest::NewLocalServers(rest::testfixture::Settings(), nullptr, hub_);
    auto started = servers_->Start();
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    auto c = testing::WsClient::Connect(servers_->Port("WS"), "/ws/data");
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    // Held by the fixture so that the returned reference stays valid until TearDown.
    ws_ = std::make_unique<testing::WsClient>(std::move(*c));
    // Connecting is not enough: a push made before the hub has taken the client in would not reach
    // it, and a test that counts frames would wait for one that isn't coming.
    EXPECT_TRUE(testing::Eventually([&] { return hub_->ClientCount() == 1; }, 10s));
    return *ws_;
  }

  // The name picks the path, and the path identifies the core to the loader and to Calls. Cases
  // with different configurations in one test therefore need different names. On failure the test
  // is marked failed and the path is empty.
  std::string Core(const FakeAdapterConfig& cfg = {}, const std::string& name = "verdin_120") {
    auto f = testing::MakeFakeCore(dir_.Join(name), cfg);
    EXPECT_TRUE(f.has_value()) << f.error().Text();
    return f.value_or("");
  }

  // BrowserPath takes the core's path, the same one AdapterOf and the loader are asked with.
  // IsQuick is left at its default: the folder name set here does not make a profile quick, and
  // the test that needs a quick one sets the flag itself.
  ProfileMeta Meta(const std::string& id, const std::string& core) {
    ProfileMeta m;
    m.UserID = kUser;
    m.ProfileID = id;
    m.Name = "profile " + id;
    m.FolderID = "quickprofiles";
    m.BrowserPath = core;
    m.BrowserType = "verdin";
    m.StartedAt = clock_->Now();
    m.LastLaunchedBy = kUser;
    return m;
  }

  // Gives the path and creates nothing. The churn test also uses it to look for processes that
  // still mention a profile.
  std::string ProfileDir(const std::string& id) { return dir_.Join("profiles/" + id); }

  // LastLaunchedAt comes from the manual clock, so a test can compare the stored time for equality
  // as long as it has not advanced the clock in between.
  StartParam Param(const std::string& id) {
    StartParam p;
    p.AdapterStartRequest.ProfileID = id;
    p.AdapterStartRequest.ProfileDirPath = ProfileDir(id);
    p.AdapterStartRequest.Headless = true;
    p.LastLaunchedBy = kUser;
    p.LastLaunchedAt = clock_->Now();
    return p;
  }

  // Moves the clock once no check runs: a check still running when its next
  // round falls due makes the scheduler skip that round.
  void AdvanceWhenIdle(Duration d) {
    // If checks are still running when the wait ends, the assertion leaves just this function: the
    // clock is not moved and the calling test goes on, already marked failed.
    ASSERT_TRUE(testing::Eventually([&] { return scheduler_->Running() == 0; }));
    clock_->Advance(d);
  }

  // StartAdapter and Start, as the browser service calls them.
  Result<adapter::StartResponse> Run(const std::string& id, const std::string& core) {
    // The first step's error is returned unchanged, so a caller sees the same error whichever of
    // the two steps failed.
    if (auto r = bp_->StartAdapter(Meta(id, core), "adapter.bin"); !r) return Fail(r.error());
    return bp_->Start(Param(id));
  }

  // The adapter the loader keeps for the core, as the supervisor uses it.
  std::shared_ptr<adapter::BrowserAdapterV1> AdapterOf(const std::string& core) {
    // Asking the loader for a core whose adapter runs gives that adapter back instead of a second
    // process. Tests use it to stop a browser without the supervisor taking part.
    auto a = loader_->Start(Background(), loader::NewAdapterConfig(core, "adapter.bin", "qvx", true));
    EXPECT_TRUE(a.has_value());
    return a.value_or(nullptr);
  }

  // Reads the core's call log afresh, so it can be polled. The third argument narrows the count to
  // calls whose argument contains that text: with two profiles on one core, Calls(core,
  // "Plugin.Stop", kP) leaves out the stops of kQ.
  static size_t Calls(const std::string& core, std::string_view method, std::string_view arg = {}) {
    size_t n = 0;
    for (const auto& c : testing::ReadFakeAdapterCalls(core)) {
      // Adds the condition as 0 or 1; an empty arg skips the search and counts by method alone.
      n += c.method == method && (arg.empty() || c.arg.find(arg) != std::string::npos);
    }
    return n;
  }

  // Turns a success into an empty Error, which tests as false, so operations with different result
  // types can be compared in one table.
  static Error Err(const Result<void>& r) { return r ? Error() : r.error(); }
  template <class T>
  static Error Err(const Result<T>& r) {
    return r ? Error() : r.error();
  }

  // Declared first and so destroyed last, after the loader and supervisor whose cores lie in it.
  testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Scripts> scripts_ = std::make_shared<Scripts>();
  std::shared_ptr<loader::AdapterLoader> loader_ = loader::NewLoader();
  std::shared_ptr<wsConnection::Hub> hub_ = wsConnection::NewHub();
  // Must stay above bp_: members go in reverse order, and the supervisor holds functions that
  // point into this object.
  Handlers handlers_;
  std::shared_ptr<common::Scheduler> scheduler_;
  std::shared_ptr<status::ProfileStatus> status_;
  std::shared_ptr<BrowserProcess> bp_;
  std::shared_ptr<rest::LocalServers> servers_;
  std::unique_ptr<testing::WsClient> ws_;
  Duration initTimeout_{};                                          // of the next Build; zero keeps the loader's
  std::pair<Ctx, CancelFunc> lifetime_ = WithCancel(Background());  // the supervisor's
};

// ---- start ----

TEST_F(BrowserProcessTest, StartPushesEachStepAndEndsWithThePort) {
  Build();
  // The client has to be there before the start, or the first of the three frames would be lost.
  auto& ws = Listen();
  std::string core = Core();
  auto r = Run(kP, core);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Value, "9222");

  std::vector<std::string> frames;
  for (int i = 0; i < 3; ++i) {
    auto f = ws.Read(10s);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    frames.push_back(*f);
  }
  EXPECT_NE(frames[0].find(R"("Status":"start_browser")"), std::string::npos) << frames[0];
  EXPECT_NE(frames[1].find(R"("Status":"start_browser")"), std::string::npos) << frames[1];
  // Compares the whole frame, so field order, the null lists and the closing newline are fixed
  // too. The port travels as text in Message; the checks below read it as a number from the status
  // and the record.
  EXPECT_EQ(frames[2], R"({"Profiles":[{"ProfileID":"0b9a3f4e-8a4c-4d1e-9f43-3f7f9b1b2c11","IsQuick":false,)"
                       R"("Status":"browser_running","Message":"9222"}],"Cores":[],"Exports":null,"Imports":null,)"
                       R"("Extensions":null})"
                       "\n");

  auto st = status_->GetStatus(kP);
  EXPECT_EQ(st.Port, std::optional<int>(9222));
  EXPECT_EQ(st.LastLaunchedBy, kUser);
  auto meta = bp_->GetProfileMeta(kP);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->Port, 9222);
  // Equality holds because the manual clock has not moved since Param read it.
  EXPECT_EQ(meta->LastLaunchedAt, std::optional<Time>(clock_->Now()));
  EXPECT_TRUE(bp_->IsProfileRunning(kP));

  // The first check runs at once, then one every 5 seconds.
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kP) == 1; }));
  // One period on, the second check is due: one sync from the check made at the start plus this
  // one gives 2.
  AdvanceWhenIdle(5s);
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kP) == 2; }));
  EXPECT_EQ(handlers_.Stops(kP), 0u);
}

TEST_F(BrowserProcessTest, StartReplyThatIsNoPortStillRuns) {
  Build();
  FakeAdapterConfig cfg;
  // A reply that can't be read as a number. The start still succeeds: the text goes into Message
  // as it came, the status holds no port, the record holds 0, and one log line tells of it.
  cfg.answers["Plugin.Start"] = R"({"Value":"abc"})";
  std::string core = Core(cfg);
  LogCatcher logs;
  auto r = Run(kP, core);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Value, "abc");
  auto st = status_->GetStatus(kP);
  EXPECT_EQ(st.Status, status::StatusBrowserRunning);
  EXPECT_EQ(st.Message, "abc");
  EXPECT_EQ(st.Port, std::nullopt);
  EXPECT_EQ(bp_->GetProfileMeta(kP)->Port, 0);
  EXPECT_EQ(logs.Count("error converting port abc"), 1u);
}

TEST_F(BrowserProcessTest, SecondStartAnswersRunningWithoutAskingTheAdapter) {
  Build();
  std::string core = Core();
  ASSERT_TRUE(Run(kP, core).has_value());
  auto again = bp_->Start(Param(kP));
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(Is(again.error(), ErrProfileAlreadyRunning));
  EXPECT_EQ(again.error().Text(), "browser process is running");
  // Still 1 after two starts: the second is refused before it reaches the adapter's own Start.
  EXPECT_EQ(Calls(core, "Plugin.Start"), 1u);
}

TEST_F(BrowserProcessTest, FailedStartsRecordTheirCause) {
  Build();
  struct Case {
    std::string name;
    FakeAdapterConfig cfg;
    bool startAdapter;  // false: Start without StartAdapter
    // Compared with Is and not by text, since the returned error carries further causes, such as
    // the adapter's "no display".
    const Error* want;
    std::string code, message;
  };
  FakeAdapterConfig exits;
  exits.handshake = "exit";
  FakeAdapterConfig refuses;
  refuses.errors["Plugin.Start"] = "no display";
  // Three points of failure in the order a start passes them: no adapter, an adapter that ends
  // during its handshake, and an adapter that refuses the browser.
  const std::vector<Case> cases = {
      {"no adapter start", {}, false, &ErrAdapterNotRunning, "", ""},
      {"adapter exits", exits, true, &ErrStartingAdapter, "STARTING_ADAPTER_ERROR", "plug-in exited"},
      {"browser refused", refuses, true, &ErrStartingProfile, "STARTING_PROFILE_ERROR", "no display"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string id = ProfileN(static_cast<int>(i) + 1);
    std::string core = Core(c.cfg, "core_" + std::to_string(i));
    Result<void> step;
    if (c.startAdapter) step = bp_->StartAdapter(Meta(id, core), "adapter.bin");
    // step starts out as a success, so the case without StartAdapter goes straight on to Start and
    // gets its error from there.
    Result<adapter::StartResponse> started = step ? bp_->Start(Param(id)) : Fail(step.error());
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(Is(started.error(), *c.want)) << started.error().Text();
    // The record is kept whatever failed after it was stored.
    EXPECT_EQ(bp_->GetProfileMeta(id).has_value(), c.startAdapter);
    auto st = status_->GetStatus(id);
    // The case without a record has no expected code, so its status is left unchecked.
    if (!c.code.empty()) {
      EXPECT_EQ(st.Status, status::StatusStartBrowserError);
      EXPECT_EQ(st.ErrorCode, c.code);
      EXPECT_NE(st.Message.find(c.message), std::string::npos) << st.Message;
    }
    // Whatever the cause, a failed start leaves no periodic check behind for the profile.
    EXPECT_FALSE(scheduler_->HasTag(id));
  }
}

TEST_F(BrowserProcessTest, BrowserThatDiesWithinTheGraceFailsTheStart) {
  Build(2s, SystemClock());
  FakeAdapterConfig cfg;
  // The browser lives 1000 ms and the grace lasts 2 s of real time, so it dies about halfway
  // through, while the start is still watching it.
  cfg.browserLifetimeMs = 1000;
  std::string core = Core(cfg);
  auto r = Run(kP, core);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrBrowserExitedAfterStart));
  EXPECT_EQ(r.error().Text(), "browser exited right after start");
  // The adapter is told to stop although the browser has already ended, so that it lets go of the
  // profile as well.
  EXPECT_EQ(Calls(core, "Plugin.Stop"), 1u);
  EXPECT_EQ(scheduler_->Jobs(), 0u);
  // The stop handler belongs to profiles that ran. This start failed, so there is no job and no
  // stop call.
  EXPECT_EQ(handlers_.AllStops(), 0u);
  auto st = status_->GetStatus(kP);
  EXPECT_EQ(st.Status, status::StatusStartBrowserError);
  EXPECT_EQ(st.ErrorCode, "BROWSER_EXITED_AFTER_START");
  EXPECT_EQ(st.Message, "browser exited right after start");
}

TEST_F(BrowserProcessTest, GraceAsksTheBrowserUntilItEndsAndZeroAsksNothing) {
  // Each start: one IsActive before the adapter's Start, the grace's polls,
  // then the liveness check's one.
  size_t round = 0;
  for (bool withGrace : {true, false}) {
    SCOPED_TRACE(withGrace ? "grace" : "no grace");
    // The first round has nothing to take down yet; the second ends the scheduler and supervisor
    // of the round before.
    TearDown();
    if (withGrace) {
      Build(200ms, SystemClock());
    } else {
      Build();
    }
    // A core of its own for each round, so the IsActive count starts at zero.
    std::string core = Core({}, withGrace ? "graced" : "ungraced");
    ASSERT_TRUE(Run(kP, core).has_value());
    ++round;
    // Waits for the first check, whose question to the adapter is part of the count below. The
    // handler counts go on over both rounds, so the second round waits for 2.
    ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kP) == round; }));
    size_t asked = Calls(core, "Plugin.IsActive");
    if (withGrace) {
      // One question before the start, at least two polls in the grace and one from the check make
      // 4. With a poll each 20 ms in 200 ms there is room for about ten, so the low bound leaves
      // space for a slow machine.
      EXPECT_GE(asked, 4u);
    } else {
      // Without a grace there are no polls: one question before the start and one from the check.
      EXPECT_EQ(asked, 2u);
    }
    (void)bp_->Stop(Background(), kP);
  }
}

TEST_F(BrowserProcessTest, StoppedSchedulerStopsTheBrowserAndFailsTheStart) {
  Build();
  std::string core = Core();
  // Stopped before the start, so the browser comes up and only then does registering its check
  // fail.
  scheduler_->Stop();
  auto r = Run(kP, core);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "couldn't schedule profile sync: scheduler stopped");
  // The error answers to both sentinels: the supervisor's own and the scheduler's cause wrapped in
  // it.
  EXPECT_TRUE(Is(r.error(), ErrProfileSyncScheduler));
  EXPECT_TRUE(Is(r.error(), common::ErrSchedulerStopped));
  // A browser that can't be watched is not left running: the start that opened it also stops it.
  EXPECT_EQ(Calls(core, "Plugin.Stop"), 1u);
  EXPECT_FALSE(bp_->IsProfileRunning(kP));
  auto st = status_->GetStatus(kP);
  EXPECT_EQ(st.Status, status::StatusStartBrowserError);
  EXPECT_EQ(st.ErrorCode, "PROFILE_SYNC_SCHEDULER_FAILED");
}

// ---- liveness and stop ----

TEST_F(BrowserProcessTest, CheckThatFindsTheBrowserGoneRunsTheStopPathOnce) {
  Build();
  std::string core = Core();
  ASSERT_TRUE(Run(kP, core).has_value());
  // Lets the first check finish with the browser alive; otherwise that check might be the one to
  // find it gone, before the clock moves.
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kP) == 1; }));
  ASSERT_TRUE(AdapterOf(core)->Stop(Background(), kP).has_value());  // behind the supervisor's back

  AdvanceWhenIdle(5s);
  ASSERT_TRUE(testing::Eventually([&] { return status_->GetStatus(kP).Status == status::StatusStopped; }));
  // Needs no wait: the status turns to stopped after the handler has returned, so one that reads
  // as stopped has its call counted.
  EXPECT_EQ(handlers_.Stops(kP), 1u);
  EXPECT_FALSE(scheduler_->HasTag(kP));
  EXPECT_EQ(Calls(core, "Plugin.Stop"), 1u) << "the check asks the adapter to stop nothing";
  // After a start the record holds the port: it stays, as stopped.
  EXPECT_EQ(status_->GetStatus(kP).Message, "9222");

  // Records outlive the stop.
  EXPECT_EQ(bp_->IsQuickProfile(kP), Result<bool>(false));
  // Two more periods with no job left: a second run of the stop path would raise the count.
  AdvanceWhenIdle(5s);
  AdvanceWhenIdle(5s);
  EXPECT_EQ(handlers_.Stops(kP), 1u);
}

TEST_F(BrowserProcessTest, StopProfileMessageChecksAtOnceAndNeverAnswers) {
  Build();
  auto& ws = Listen();
  std::string core = Core();
  ASSERT_TRUE(Run(kP, core).has_value());
  ASSERT_TRUE(Run(kQ, core).has_value());
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kP) == 1 && handlers_.Syncs(kQ) == 1; }));
  // The browser of kQ is gone but no check has seen it. The clock is not moved in this test, so
  // whatever is noticed from here on comes from a message.
  ASSERT_TRUE(AdapterOf(core)->Stop(Background(), kQ).has_value());
  const std::string unknown = ProfileN(99);

  LogCatcher logs;
  auto send = [&](const std::string& content) {
    ASSERT_TRUE(ws.Write(R"({"type":"StopProfile","content":)" + content + "}").has_value());
  };
  send(Sprintf(R"({"profile_id":"%s"})", kP));
  // For a browser that still runs, the message causes one more check, seen as the second sync, and
  // no stop.
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kP) == 2; }));
  send(Sprintf(R"({"profile_id":"%s"})", kQ));
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Stops(kQ) == 1; }));
  send(Sprintf(R"({"profile_id":"%s"})", unknown));
  ASSERT_TRUE(logs.WaitFor(Sprintf("script with profileID %s not found", unknown)));
  EXPECT_EQ(logs.Count(Sprintf("browser profile info %s not found", unknown)), 1u);
  send(R"("not a record")");
  ASSERT_TRUE(logs.WaitFor("failed to unmarshal websocket profile message"));
  // The browser of kQ is stopped: a second message runs no second stop.
  send(Sprintf(R"({"profile_id":"%s"})", kQ));
  ASSERT_TRUE(logs.WaitFor(Sprintf("browser profile %s is not watched", kQ)));

  EXPECT_EQ(handlers_.Stops(kP), 0u);
  EXPECT_EQ(handlers_.Stops(kQ), 1u);
  // This one call is the test's own, made directly on the adapter above; the messages caused none.
  EXPECT_EQ(Calls(core, "Plugin.Stop"), 1u);
  // Messages are handled in order: the first frame after them answers the
  // next one, so none of them was answered.
  ASSERT_TRUE(ws.Write(R"({"type":"Hello"})").has_value());
  // Skips the profile pushes still queued on the connection until the reply to the unknown type
  // turns up. A reply to an earlier message would arrive before it and fail the comparison.
  for (;;) {
    auto frame = ws.Read(10s);
    ASSERT_TRUE(frame.has_value()) << frame.error().Text();
    if (frame->starts_with(R"({"Profiles":)")) continue;  // the pushes of the starts
    EXPECT_EQ(*frame, "{\"type\":\"error\",\"content\":\"Unknown message type\"}\n");
    break;
  }
}

TEST_F(BrowserProcessTest, FinishedScriptStopsTheProfileOnlyWhenItAsksTo) {
  Build();
  std::string core = Core();
  ASSERT_TRUE(Run(kP, core).has_value());
  ASSERT_TRUE(Run(kQ, core).has_value());
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kP) == 1 && handlers_.Syncs(kQ) == 1; }));
  // Both scripts are finished and differ only in the flag, so any difference between the two
  // profiles comes from it.
  scripts_->Set(kP, "finished", true);
  scripts_->Set(kQ, "finished", false);

  AdvanceWhenIdle(5s);
  // Both records are cleaned, so a finished script is forgotten whether or not it closes its
  // browser.
  ASSERT_TRUE(testing::Eventually([&] { return scripts_->Cleaned().size() == 2; }));
  ASSERT_TRUE(testing::Eventually([&] { return !scheduler_->HasTag(kP); }));
  EXPECT_EQ(handlers_.Stops(kP), 1u);
  // Both profiles run on one core, so the count is narrowed by id.
  EXPECT_EQ(Calls(core, "Plugin.Stop", kP), 1u);
  EXPECT_FALSE(bp_->IsProfileRunning(kP));

  EXPECT_EQ(handlers_.Stops(kQ), 0u);
  EXPECT_EQ(Calls(core, "Plugin.Stop", kQ), 0u);
  EXPECT_TRUE(bp_->IsProfileRunning(kQ));
  EXPECT_TRUE(scheduler_->HasTag(kQ));
  // A running script is no reason to stop.
  scripts_->Set(kQ, "running", true);
  AdvanceWhenIdle(5s);
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kQ) == 2; }));
  EXPECT_EQ(handlers_.Stops(kQ), 0u);
}

// A script run as the script runner makes one: a copy of the fake runner
// under the real executor. Its control "ready", "ignore-term", "wait",
// "exit 0" lets the test say when it finishes (SIGTERM wakes it).
class ScriptRun {
 public:
  // Puts the runner at path, with its control file beside it, and starts it under the executor
  // with close-on-exit set. The control file is written before Go, since the runner takes its
  // orders from it.
  ScriptRun(executor::Executor& ex, const std::string& path, const std::string& profileID, bool held) : path_(path) {
    scriptrunner::testing::CopyFakeRunner(path);
    std::ofstream(path + ".control") << (held ? "ready\nignore-term\nwait\nexit 0\n" : "exit 0\n");
    // Go returns an Error, so false means that the script was started.
    EXPECT_FALSE(ex.Go({.path = path}, profileID, 9222, /*closeOnExit=*/true));
    if (held) {
      // Finish reads the process id from this file, so a held script counts as started once the
      // file is there.
      EXPECT_TRUE(testing::Eventually([&] { return std::filesystem::exists(path + ".ready"); }));
    }
  }
  // Lets a held script finish with status 0.
  void Finish() const { EXPECT_EQ(::kill(std::atoi(testing::ReadFile(path_ + ".ready").c_str()), SIGTERM), 0); }

 private:
  std::string path_;
};

TEST_F(BrowserProcessTest, AFinishedScriptClosesOnlyTheBrowserItRanOn) {
  auto ex = executor::New();
  // The real executor takes the place of Scripts, so the state words come from actual script
  // processes.
  Build({}, nullptr, ex);
  std::string core = Core();
  auto finished = [&] { return ex->ScriptState(kP) == std::optional<std::string>(executor::kStateFinished); };
  // The next check forgets the finished script; two more periods later the
  // browser is still asked about and runs on.
  auto runsOn = [&] {
    // First check after the script's end: it drops the record, which shows as ScriptState turning
    // empty.
    AdvanceWhenIdle(5s);
    ASSERT_TRUE(testing::Eventually([&] { return !ex->ScriptState(kP); }));
    for (int i = 0; i < 2; ++i) {
      // Taken before the clock moves, so the wait below needs a sync that belongs to this period.
      const size_t syncs = handlers_.Syncs(kP);
      AdvanceWhenIdle(5s);
      ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kP) > syncs; }));
    }
    // Lets the last check run to its end, so the next line doesn't read a state that is about to
    // change.
    ASSERT_TRUE(testing::Eventually([&] { return scheduler_->Running() == 0; }));
    EXPECT_TRUE(bp_->IsProfileRunning(kP));
  };

  // A script that ends at once closes the browser it ran on.
  ASSERT_TRUE(Run(kP, core).has_value());
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kP) == 1; }));
  // Not held, so it ends by itself with status 0; the next check finds it finished and closes the
  // browser.
  ScriptRun quick(*ex, dir_.Join("quick"), kP, false);
  ASSERT_TRUE(testing::Eventually(finished));
  AdvanceWhenIdle(5s);
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Stops(kP) == 1u; }));
  EXPECT_FALSE(bp_->IsProfileRunning(kP));
  EXPECT_FALSE(ex->ScriptState(kP));

  // The script closes its browser itself and the check sees it gone before
  // the script has ended: the next start of the profile is not its browser.
  ASSERT_TRUE(Run(kP, core).has_value());
  ScriptRun closing(*ex, dir_.Join("closing"), kP, true);
  // The script is still held at this point. The check at the next period finds the browser gone
  // and runs the stop path, which brings the count to 2, all before the script ends.
  ASSERT_TRUE(AdapterOf(core)->Stop(Background(), kP).has_value());
  AdvanceWhenIdle(5s);
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Stops(kP) == 2u; }));
  closing.Finish();
  ASSERT_TRUE(testing::Eventually(finished));
  // The finished script's record is still there when the new browser starts, with no check in
  // between to clean it. The count must stay at 2, which shows that the record no longer closes
  // anything.
  ASSERT_TRUE(Run(kP, core).has_value());
  runsOn();
  EXPECT_EQ(handlers_.Stops(kP), 2u);

  // A start while an old script's end is still to come, before any check
  // has seen its browser gone.
  ScriptRun pending(*ex, dir_.Join("pending"), kP, true);
  ASSERT_TRUE(AdapterOf(core)->Stop(Background(), kP).has_value());
  ASSERT_TRUE(Run(kP, core).has_value());
  // The new start makes a check at once. It has to be over before the script ends, so that the end
  // is met by the later check in runsOn.
  ASSERT_TRUE(testing::Eventually([&] { return scheduler_->Running() == 0; }));
  pending.Finish();
  ASSERT_TRUE(testing::Eventually(finished));
  runsOn();
  // Still 2: the browser that vanished before this start was replaced without a stop call, and the
  // old script's end brought none.
  EXPECT_EQ(handlers_.Stops(kP), 2u);
  ex->Shutdown();
}

TEST_F(BrowserProcessTest, FailedAdapterStopFailsOnlyWhileTheBrowserRuns) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> errors;  // set once the profile runs
    bool browserGone;
    bool wantStopped;
  };
  // The adapter's Stop fails in all three, so the answer to "does it still run?" decides. Alive:
  // the stop fails and the profile stays watched. Gone: the stop succeeds. No answer to the
  // question: it also counts as stopped.
  const std::vector<Case> cases = {
      {"browser alive", {{"Plugin.Stop", "disk on fire"}}, false, false},
      {"browser gone", {{"Plugin.Stop", "disk on fire"}}, true, true},
      {"adapter cannot tell", {{"Plugin.Stop", "disk on fire"}, {"Plugin.IsActive", "no answer"}}, false, true},
  };
  Build();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string id = ProfileN(static_cast<int>(i) + 1);
    FakeAdapterConfig cfg;
    // Lets the running adapter take up the errors written to its configuration further down. They
    // can't be there from the beginning, as an IsActive that fails would get in the way of the
    // start.
    cfg.liveErrors = true;
    cfg.errorProfile = id;
    std::string core = Core(cfg, "core_" + std::to_string(i));
    ASSERT_TRUE(Run(id, core).has_value());
    // The check made at the start is over before the errors are set, so it can't meet a failing
    // IsActive and act on the profile itself.
    ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(id) == 1; }));
    if (c.browserGone) {  // behind the supervisor's back
      ASSERT_TRUE(AdapterOf(core)->Stop(Background(), id).has_value());
    }
    cfg.errors = c.errors;
    ASSERT_FALSE(testing::WriteFakeAdapterConfig(core, cfg));

    auto r = bp_->Stop(Background(), id);
    if (c.wantStopped) {
      EXPECT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(handlers_.Stops(id), 1u);
      EXPECT_FALSE(scheduler_->HasTag(id));
      EXPECT_EQ(status_->GetStatus(id).Status, status::StatusStopped);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), "profile stop failed: disk on fire");
      EXPECT_TRUE(Is(r.error(), ErrProfileStopFailed));
      // A failed stop changes nothing: no handler call, the check stays scheduled, and the status
      // still says running.
      EXPECT_EQ(handlers_.Stops(id), 0u);
      EXPECT_TRUE(scheduler_->HasTag(id));
      EXPECT_EQ(status_->GetStatus(id).Status, status::StatusBrowserRunning);
    }
  }
}

// The browser is gone once the handler runs: however long its cloud work
// takes, the stop succeeds once the path ran to its end. A start that waits
// for the stop is let go only then.
TEST_F(BrowserProcessTest, StopPathEndsBeforeItsSuccessAndItsWaiters) {
  Build();
  std::string core = Core();
  ASSERT_TRUE(Run(kP, core).has_value());
  EXPECT_EQ(bp_->WaitForStop(Background(), kP), Result<bool>(true)) << "no stop under way: the browser runs";

  Gate gate;
  // Holds the stop path inside its handler, at a moment when the adapter has already ended the
  // browser.
  handlers_.SetOnStop([&](const ProfileMeta&) { gate.Pass(); });
  auto stop = std::async(std::launch::async, [&] { return bp_->Stop(Background(), kP); });
  // One caller inside means that the stop is past the adapter and in its handler, so the waiter
  // below is sure to find a stop under way.
  ASSERT_TRUE(testing::Eventually([&] { return gate.Inside() == 1; }));
  auto waiter = std::async(std::launch::async, [&] { return bp_->WaitForStop(Background(), kP); });
  EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout) << "the stop path still runs";
  gate.Open();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  // False means that the profile is stopped, against the true given above for one that runs.
  EXPECT_EQ(waiter.get(), Result<bool>(false));
  auto stopped = stop.get();
  EXPECT_TRUE(stopped.has_value()) << stopped.error().Text();
  EXPECT_FALSE(scheduler_->HasTag(kP));
  EXPECT_EQ(status_->GetStatus(kP).Status, status::StatusStopped);
}

TEST_F(BrowserProcessTest, CloseOnExitStopThatFailsKeepsTheBrowserWatched) {
  Build();
  FakeAdapterConfig cfg;
  // Set from the beginning, which does no harm to the start: it doesn't call Plugin.Stop when it
  // succeeds.
  cfg.errors["Plugin.Stop"] = "disk on fire";
  std::string core = Core(cfg);
  ASSERT_TRUE(Run(kP, core).has_value());
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kP) == 1; }));
  LogCatcher logs;
  scripts_->Set(kP, "finished", true);
  AdvanceWhenIdle(5s);
  // The script is cleaned although the stop failed, so later checks find no finished script to act
  // on.
  ASSERT_TRUE(testing::Eventually([&] { return scripts_->Cleaned().size() == 1; }));
  EXPECT_EQ(logs.Count(Sprintf("error stopping profile on script finish %s: profile stop failed: disk on fire", kP)),
            1u);
  EXPECT_EQ(handlers_.Stops(kP), 0u);
  // The browser still runs, so its check has to stay, or nothing would notice its end later.
  EXPECT_TRUE(scheduler_->HasTag(kP));
  EXPECT_TRUE(bp_->IsProfileRunning(kP));
}

TEST_F(BrowserProcessTest, AtMostFiveChecksRunAtOnce) {
  Build();
  std::string core = Core();
  Gate gate;
  handlers_.SetOnSync([&](const ProfileMeta&) { gate.Pass(); });
  // Opened on every way out, so that no check waits on a gate that is gone.
  std::unique_ptr<Gate, void (*)(Gate*)> opener(&gate, [](Gate* g) { g->Open(); });
  std::vector<std::string> ids;
  // With five places, the first checks of eight profiles leave three without one. Each start
  // succeeds all the same, since a skipped check is no error.
  for (int i = 1; i <= 8; ++i) {
    ids.push_back(ProfileN(i));
    ASSERT_TRUE(Run(ids.back(), core).has_value());
  }
  ASSERT_TRUE(testing::Eventually([&] { return gate.Inside() == kLivenessConcurrency; }));
  // The first runs of the last three are skipped.
  ASSERT_TRUE(testing::Eventually([&] { return scheduler_->Skipped() == 3; }));
  for (int i = 0; i < 3; ++i) {
    // Advances directly: AdvanceWhenIdle would wait for checks that the gate is holding.
    clock_->Advance(5s);
    // All eight jobs are skipped in a round, five because their own check still runs and three
    // because no place is free. From 3 the total goes to 11, 19 and 27.
    ASSERT_TRUE(testing::Eventually([&] { return scheduler_->Skipped() == static_cast<uint64_t>(3 + 8 * (i + 1)); }));
  }
  EXPECT_EQ(gate.Peak(), kLivenessConcurrency);
  gate.Open();
  // Freed, the five places serve the next due round, and no more than five.
  ASSERT_TRUE(testing::Eventually([&] { return scheduler_->Running() == 0; }));
  clock_->Advance(5s);
  // After one more round a profile can be at 2 only if it also synced in the first. Five at 2
  // means that the five of the first round were served again.
  ASSERT_TRUE(testing::Eventually([&] {
    return std::count_if(ids.begin(), ids.end(), [&](const std::string& id) { return handlers_.Syncs(id) == 2; }) ==
           kLivenessConcurrency;
  }));
  EXPECT_EQ(gate.Peak(), kLivenessConcurrency);
  // Skipped rounds don't remove a job: all eight are still scheduled.
  EXPECT_EQ(scheduler_->Jobs(), ids.size());
}

TEST_F(BrowserProcessTest, DataLockKeepsStartsOutAndStopHandlersMayTakeIt) {
  Build();
  std::string core = Core();
  // An adapter but no browser yet, so the profile counts as stopped and WithStoppedProfile lets
  // the work run.
  ASSERT_TRUE(bp_->StartAdapter(Meta(kP, core), "adapter.bin").has_value());

  // A start waits for the work in WithStoppedProfile.
  std::future<Result<adapter::StartResponse>> start;
  size_t startsDuringWork = 0;
  auto held = bp_->WithStoppedProfile(kP, [&]() -> Result<void> {
    // A start asks the adapter IsActive before anything else, so a rise in this count would show
    // that it got past the data lock.
    size_t asked = Calls(core, "Plugin.IsActive");
    // Assigned to the outer variable on purpose. A future from std::async waits in its destructor,
    // so one local to the work would wait for a start that itself waits for the lock held here.
    start = std::async(std::launch::async, [&] { return bp_->Start(Param(kP)); });
    // The wait is meant to run out: 300 ms without a new question is the sign that the start is
    // held at the lock.
    EXPECT_FALSE(testing::Eventually([&] { return Calls(core, "Plugin.IsActive") > asked; }, 300ms));
    startsDuringWork = Calls(core, "Plugin.Start");
    return {};
  });
  ASSERT_TRUE(held.has_value()) << held.error().Text();
  EXPECT_EQ(startsDuringWork, 0u);
  ASSERT_EQ(start.wait_for(10s), std::future_status::ready);
  // Once the work returned and the lock was free, the start went through by itself.
  ASSERT_TRUE(start.get().has_value());

  // The stop handler runs under the stop lock and may take the data lock.
  bool ran = false;
  handlers_.SetOnStop([&](const ProfileMeta& m) {
    // Taking the data lock from within the stop works because the stop path doesn't hold it while
    // its handler runs.
    auto r = bp_->WithStoppedProfile(m.ProfileID, [&]() -> Result<void> {
      ran = true;
      return {};
    });
    EXPECT_TRUE(r.has_value()) << r.error().Text();
  });
  // On a thread of its own, so the wait has a limit and a deadlock is reported with the message
  // below.
  auto stop = std::async(std::launch::async, [&] { return bp_->Stop(Background(), kP); });
  ASSERT_EQ(stop.wait_for(10s), std::future_status::ready) << "the stop handler deadlocked";
  EXPECT_TRUE(stop.get().has_value());
  // Set on the stop's thread and read after get(), which orders the two accesses.
  EXPECT_TRUE(ran);
}

TEST_F(BrowserProcessTest, DataLockVariantNeedsNoAdapter) {
  Build();
  int runs = 0;
  auto work = [&]() -> Result<void> {
    ++runs;
    return {};
  };
  // Works without a record, where WithStoppedProfile answers that the adapter is not running.
  EXPECT_TRUE(bp_->WithProfileDataLock(kP, work).has_value()) << "no record, no adapter";
  std::string core = Core();
  ASSERT_TRUE(Run(kP, core).has_value());
  auto refused = bp_->WithProfileDataLock(kP, work);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(Is(refused.error(), ErrProfileAlreadyRunning));
  ASSERT_TRUE(bp_->Stop(Background(), kP).has_value());
  EXPECT_TRUE(bp_->WithProfileDataLock(kP, work).has_value());
  // The call before the start and the one after the stop; the refused call in between did not run
  // the work.
  EXPECT_EQ(runs, 2);
}

// ---- records and handlers ----

TEST_F(BrowserProcessTest, RecordsAreCopiesAndHandlersAreSetOnce) {
  Build();
  int second = 0;
  // Build has already set both handlers, so these later ones are ignored and second stays 0 to the
  // end of the test.
  bp_->SetStopHandler([&](const Ctx&, const ProfileMeta&) { ++second; });
  bp_->SetSyncHandler([&](const ProfileMeta&) { ++second; });

  // Readers that keep what the records gave watch the generation: every
  // change of a record raises it, reads and refused updates do not.
  uint64_t generation = bp_->ProfileMetaGeneration();
  auto raised = [&] {
    const uint64_t now = bp_->ProfileMetaGeneration();
    // Stores the current generation and compares the former one with it, so each call reports a
    // change since the call before.
    return std::exchange(generation, now) != now;
  };
  auto unknown = bp_->GetProfileMeta(kP);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), Sprintf("profile %s is unknown", kP));
  EXPECT_EQ(Err(bp_->IsQuickProfile(kP)).Text(), Sprintf("profile %s is unknown", kP));
  EXPECT_EQ(Err(bp_->UpdateProfileMeta(kP, Meta(kP, "x"))).Text(),
            Sprintf("failed to get profile meta for profile %s", kP));
  EXPECT_FALSE(bp_->GetProfileMeta(kP).has_value()) << "a failed update stores nothing";
  // Covers the failed lookups and the failed update above in one go.
  EXPECT_FALSE(raised());

  std::string core = Core();
  LogCatcher logs;
  ASSERT_TRUE(bp_->StartAdapter(Meta(kP, core), "adapter.bin").has_value());
  EXPECT_TRUE(raised());
  ProfileMeta quick = Meta(kQ, core);
  quick.IsQuick = true;
  ASSERT_TRUE(bp_->StartAdapter(quick, "adapter.bin").has_value());
  EXPECT_TRUE(raised()) << "also when the core's adapter already runs";
  // Two profiles on one core share one process. Its log lines carry the id of the profile that
  // started it, kP, so the count for kQ below is 0.
  EXPECT_EQ(Calls(core, "main"), 1u) << "one adapter process per core";
  EXPECT_GT(logs.Count(Sprintf("adapter=%s log entry:", kP)), 0u);
  EXPECT_EQ(logs.Count(Sprintf("adapter=%s log entry:", kQ)), 0u);
  EXPECT_EQ(logs.Count(Sprintf("adapter=%s started, browser:'verdin', version: '1.0'", core)), 1u);

  auto copy = bp_->GetProfileMeta(kQ);
  ASSERT_TRUE(copy.has_value());
  // Changes the caller's copy; the stored record keeps its name, and the generation does not rise.
  copy->Name = "changed";
  EXPECT_EQ(bp_->GetProfileMeta(kQ)->Name, "profile " + std::string(kQ));
  EXPECT_FALSE(raised());
  ProfileMeta other = *copy;
  // The key given to UpdateProfileMeta decides where the record goes, whatever id it holds inside.
  other.ProfileID = "another id";
  ASSERT_TRUE(bp_->UpdateProfileMeta(kQ, other).has_value());
  EXPECT_TRUE(raised());
  EXPECT_EQ(bp_->GetProfileMeta(kQ)->Name, "changed");
  EXPECT_EQ(bp_->GetProfileMeta(kQ)->ProfileID, "another id") << "stored under the key it was given";
  EXPECT_FALSE(bp_->GetProfileMeta("another id").has_value());
  // Puts the proper id back before the start. The handler probes count by the id inside the
  // record, so Syncs(kQ) would otherwise stay at 0.
  ASSERT_TRUE(bp_->UpdateProfileMeta(kQ, *copy).has_value());
  EXPECT_EQ(bp_->IsQuickProfile(kQ), Result<bool>(true));

  ASSERT_TRUE(bp_->Start(Param(kQ)).has_value());
  ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kQ) == 1; }));
  ASSERT_TRUE(bp_->Stop(Background(), kQ).has_value());
  EXPECT_EQ(handlers_.Stops(kQ), 1u);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(bp_->IsQuickProfile(kQ), Result<bool>(true)) << "records outlive the stop";
  // An id without a record: a stop has no adapter to turn to and says so.
  EXPECT_TRUE(Is(Err(bp_->Stop(Background(), ProfileN(7))), ErrAdapterNotRunning));
}

// ---- data and window operations ----

// Where a profile stands when an operation is asked of it.
enum class Stand { kUnknown, kStopped, kRunning, kAdapterGone, kCannotTell };

// Runs each kind of operation on profiles in different states and compares the error text. Each
// case has its own id and core, so its call counts and failures don't mix with those of another.
TEST_F(BrowserProcessTest, DataAndWindowOperations) {
  using Op = std::function<Error(BrowserProcess&, const std::string& id, const std::string& dir)>;
  // Each operation is wrapped to take the same arguments and return an Error, so results as
  // different as a hash and a list of bookmarks fit one table.
  const Op getHash = [](BrowserProcess& b, const std::string& id, const std::string& dir) {
    adapter::HashRequest r;
    r.ProfileID = id;
    r.ProfileDirPath = dir;
    return Err(b.GetHash(Background(), r));
  };
  const Op getData = [](BrowserProcess& b, const std::string& id, const std::string& dir) {
    adapter::GetProfileDataRequest r;
    r.ProfileID = id;
    r.ProfileDirPath = dir;
    return Err(b.GetBrowserData(Background(), r));
  };
  const Op loadData = [](BrowserProcess& b, const std::string& id, const std::string& dir) {
    return Err(b.LoadBrowserData(Background(), {.ProfileID = id, .ProfileDirPath = dir, .Data = {}}));
  };
  // The work itself does nothing and succeeds, so an error here comes from the conditions checked
  // before it.
  const Op stoppedWork = [](BrowserProcess& b, const std::string& id, const std::string&) {
    return Err(b.WithStoppedProfile(id, [] { return Result<void>(); }));
  };
  const Op importCookies = [](BrowserProcess& b, const std::string& id, const std::string& dir) {
    return Err(b.ImportCookies(dir, {.Cookies = "[]", .ImportAdvancedCookies = std::nullopt, .ProfileId = id}));
  };
  const Op exportCookies = [](BrowserProcess& b, const std::string& id, const std::string& dir) {
    return Err(b.ExportCookies(id, dir));
  };
  const Op importBookmarks = [](BrowserProcess& b, const std::string& id, const std::string& dir) {
    json::List<adapter::BookmarksList> lists{{"Bar", {{"a", "https://a.example/", ""}}}};
    return Err(b.ImportBookmarks(id, dir, lists, "append"));
  };
  const Op exportBookmarks = [](BrowserProcess& b, const std::string& id, const std::string& dir) {
    return Err(b.ExportBookmarks(id, dir));
  };
  // Makes an operation for one window word. The word is captured by value because the operation is
  // kept in the table after this call has returned.
  auto window = [](std::string mode) -> Op {
    return [mode](BrowserProcess& b, const std::string& id, const std::string&) {
      return Err(b.ActivateWindowMode(id, mode));
    };
  };

  struct Case {
    std::string name;
    Stand stand;
    Op op;
    std::string want;  // the error's text; "" for success
    // Null when the error is the adapter's own text, passed on as it is; then the text alone is
    // compared.
    const Error* sentinel = nullptr;
    // Keyed by adapter method: the call itself fails with the given text.
    std::map<std::string, std::string> errors{};
    // Keyed by adapter method: the call succeeds but its reply can still carry a failure. A reply
    // of {"error":"no window"} has to come out as "change window mode error: no window".
    std::map<std::string, std::string> answers{};
    // For refusals: the error alone would not show that the adapter was left alone, which matters
    // where the call writes to a running profile's data.
    std::string noCall{};  // a method that must not have been called
    std::vector<std::string> logged{};
  };
  const std::string fire = "disk on fire";
  // Hash, data, cookies and stopped work refuse a running profile; bookmarks and window calls
  // don't ask. Cookie errors leave out the adapter's text, while bookmark and window errors append
  // it. For a window call the record is looked up before the word is judged, so an unknown word
  // without a record answers "browser adapter not running".
  const std::vector<Case> cases = {
      {"hash of a stopped profile", Stand::kStopped, getHash, ""},
      {"hash of a running profile", Stand::kRunning, getHash, "browser process is running", &ErrProfileAlreadyRunning},
      {"hash without a record", Stand::kUnknown, getHash, "browser adapter not running", &ErrAdapterNotRunning},
      {"hash after the adapter ended",
       Stand::kAdapterGone,
       getHash,
       "browser adapter not running",
       &ErrAdapterNotRunning,
       {},
       {},
       "",
       {"browser adapter loader is not running", "error on checkBrowserIsNotActive: browser adapter not running"}},
      {"hash when the adapter cannot tell", Stand::kCannotTell, getHash,
       "error on determining if browser process is running", &ErrValidateRunningProfile},
      {"hash the adapter fails", Stand::kStopped, getHash, fire, nullptr, {{"Plugin.GetHash", fire}}},
      {"data of a running profile", Stand::kRunning, getData, "browser process is running", &ErrProfileAlreadyRunning},
      {"data of a stopped profile", Stand::kStopped, getData, ""},
      {"load into a running profile",
       Stand::kRunning,
       loadData,
       "browser process is running",
       &ErrProfileAlreadyRunning,
       {},
       {},
       "Plugin.LoadBrowserData"},
      {"load the adapter fails", Stand::kStopped, loadData, fire, nullptr, {{"Plugin.LoadBrowserData", fire}}},
      {"work on a running profile", Stand::kRunning, stoppedWork, "browser process is running",
       &ErrProfileAlreadyRunning},
      {"work after the adapter ended", Stand::kAdapterGone, stoppedWork, "browser adapter not running",
       &ErrAdapterNotRunning},
      {"cookies into a running profile",
       Stand::kRunning,
       importCookies,
       "browser process is running",
       &ErrProfileAlreadyRunning,
       {},
       {},
       "Plugin.ImportCookies"},
      {"cookies without a record", Stand::kUnknown, importCookies, "browser adapter not running",
       &ErrAdapterNotRunning},
      {"cookie import the adapter fails",
       Stand::kStopped,
       importCookies,
       "unable to import cookies",
       &ErrImportCookies,
       {{"Plugin.ImportCookies", fire}}},
      {"cookies of a running profile",
       Stand::kRunning,
       exportCookies,
       "browser process is running",
       &ErrProfileAlreadyRunning,
       {},
       {},
       "Plugin.ExportCookies"},
      {"cookie export the adapter fails",
       Stand::kStopped,
       exportCookies,
       "unable to export cookies",
       &ErrExportCookies,
       {{"Plugin.ExportCookies", fire}}},
      {"bookmarks into a running profile", Stand::kRunning, importBookmarks, ""},
      {"bookmarks of a running profile", Stand::kRunning, exportBookmarks, ""},
      {"bookmarks without a record", Stand::kUnknown, exportBookmarks, "browser adapter not running",
       &ErrAdapterNotRunning},
      {"bookmark export the adapter fails",
       Stand::kStopped,
       exportBookmarks,
       "unable to export bookmarks: " + fire,
       &ErrExportBookmarks,
       {{"Plugin.ExportBookmarks", fire}}},
      {"bookmark import the adapter fails",
       Stand::kStopped,
       importBookmarks,
       "unable to import bookmarks: " + fire,
       &ErrImportBookmarks,
       {{"Plugin.ImportBookmarks", fire}}},
      {"bookmark import with a failed list",
       Stand::kStopped,
       importBookmarks,
       "unable to import bookmarks: [Bar]",
       &ErrImportBookmarks,
       {},
       {{"Plugin.ImportBookmarks", R"({"Errors":[{"Name":"Bar","Errors":[{}]}]})"}}},
      {"window of a running profile", Stand::kRunning, window("maximized"), ""},
      {"window of a stopped profile", Stand::kStopped, window("minimized"), ""},
      {"window the adapter fails",
       Stand::kRunning,
       window("maximized"),
       "change window mode error: " + fire,
       &ErrChangeWindowMode,
       {{"Plugin.MaximizeWindow", fire}}},
      {"window the adapter refuses",
       Stand::kRunning,
       window("maximized"),
       "change window mode error: no window",
       &ErrChangeWindowMode,
       {},
       {{"Plugin.MaximizeWindow", R"({"error":"no window"})"}}},
      {"unknown window word",
       Stand::kRunning,
       window("fullscreen"),
       "unknown window mode error",
       &ErrUnknownWindowMode,
       {},
       {},
       "Plugin.MaximizeWindow"},
      {"unknown window word without a record", Stand::kUnknown, window("fullscreen"), "browser adapter not running",
       &ErrAdapterNotRunning},
  };

  Build();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = ProfileN(static_cast<int>(i) + 1);
    FakeAdapterConfig cfg;
    cfg.errorProfile = id;
    cfg.errors = c.errors;
    cfg.answers = c.answers;
    // Makes the question whether the browser runs fail, which for these operations is an error of
    // its own and not taken as stopped.
    if (c.stand == Stand::kCannotTell) cfg.errors["Plugin.IsActive"] = "no answer";
    const std::string core = Core(cfg, "core_" + std::to_string(i));
    // kUnknown skips this step and so has no record. All the other states begin from a started
    // adapter.
    if (c.stand != Stand::kUnknown) {
      ASSERT_TRUE(bp_->StartAdapter(Meta(id, core), "adapter.bin").has_value());
    }
    if (c.stand == Stand::kRunning) {
      ASSERT_TRUE(bp_->Start(Param(id)).has_value());
    }
    if (c.stand == Stand::kAdapterGone) {
      // Ended through the loader, so the supervisor still holds its record. The error is the same
      // as without a record, but the log lines tell the two apart.
      ASSERT_TRUE(loader_->Stop(core).has_value());
    }

    LogCatcher logs;
    Error err = c.op(*bp_, id, ProfileDir(id));
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), c.want);
      if (c.sentinel) {
        EXPECT_TRUE(Is(err, *c.sentinel));
      }
    }
    if (!c.noCall.empty()) {
      EXPECT_EQ(Calls(core, c.noCall), 0u);
    }
    for (const std::string& line : c.logged) EXPECT_EQ(logs.Count(line), 1u) << line;
  }
}

TEST_F(BrowserProcessTest, EachWindowWordMakesItsCall) {
  Build();
  std::string core = Core();
  ASSERT_TRUE(Run(kP, core).has_value());
  const std::vector<std::pair<std::string, std::string>> words = {{"restore", "Plugin.RestoreWindow"},
                                                                  {"maximized", "Plugin.MaximizeWindow"},
                                                                  {"minimized", "Plugin.MinimizeWindow"},
                                                                  {"send_to_back", "Plugin.SendToBackWindow"},
                                                                  {"bring_to_front", "Plugin.BringToFrontWindow"}};
  // Each method must show exactly one call that names the profile. A word wired to the wrong
  // method would leave 0 for its own.
  for (const auto& [word, method] : words) {
    SCOPED_TRACE(word);
    ASSERT_TRUE(bp_->ActivateWindowMode(kP, word).has_value());
    EXPECT_EQ(Calls(core, method, Sprintf(R"("profileId":"%s")", kP)), 1u);
  }
  EXPECT_EQ(Calls(core, "Plugin.MoveWindow"), 0u);
}

TEST_F(BrowserProcessTest, CookiesAndBookmarksGoThroughTheAdapter) {
  Build();
  std::string core = Core();
  ASSERT_TRUE(bp_->StartAdapter(Meta(kP, core), "adapter.bin").has_value());
  const std::string dir = ProfileDir(kP);
  const std::string cookies = R"([{"name":"sid","value":"v","domain":".a.example"}])";
  // Converts to true on success; nothing of the import is read back except through the export
  // below.
  ASSERT_TRUE(bp_->ImportCookies(dir, {.Cookies = cookies, .ImportAdvancedCookies = true, .ProfileId = kP}));
  auto exported = bp_->ExportCookies(kP, dir);
  ASSERT_TRUE(exported.has_value()) << exported.error().Text();
  // The text comes back byte for byte, so the supervisor passes cookies on without rewriting them.
  EXPECT_EQ(*exported, cookies);
  EXPECT_EQ(Calls(core, "Plugin.ExportCookies", R"("Format":"json")"), 1u);

  json::List<adapter::BookmarksList> lists{
      {"Bar", {{"a", "https://a.example/", "Bar"}, {"b", "https://b.example/", ""}}}};
  ASSERT_TRUE(bp_->ImportBookmarks(kP, dir, lists, "override").has_value());
  ASSERT_TRUE(bp_->ImportBookmarks(kP, dir, {{"Other", {{"c", "https://c.example/", ""}}}}, "append").has_value());
  auto marks = bp_->ExportBookmarks(kP, dir);
  ASSERT_TRUE(marks.has_value()) << marks.error().Text();
  // Two bookmarks from the override and one appended make 3. The appended one comes last, at index
  // 2.
  ASSERT_EQ(marks->size(), 3u);
  EXPECT_EQ((*marks)[0], (adapter::Bookmark{"a", "https://a.example/", "Bar"}));
  EXPECT_EQ((*marks)[2].URL, "https://c.example/");
}

TEST_F(BrowserProcessTest, NoLogHoldsCookiesOrProxyPassword) {
  // Distinctive texts, so that finding one in a log line can't be chance.
  const std::string password = "pw-5c1d0e7f";
  const std::string cookieText = R"([{"name":"sid","value":"cookie-9a8b7c"}])";
  Build();
  FakeAdapterConfig cfg;
  cfg.liveErrors = true;
  std::string core = Core(cfg);
  // In place before the first call, so that the lines of the successful calls are searched as well
  // as those of the failing ones.
  LogCatcher logs;
  ASSERT_TRUE(bp_->StartAdapter(Meta(kP, core), "adapter.bin").has_value());
  ASSERT_TRUE(
      bp_->ImportCookies(ProfileDir(kP), {.Cookies = cookieText, .ImportAdvancedCookies = {}, .ProfileId = kP}));
  ASSERT_TRUE(bp_->ExportCookies(kP, ProfileDir(kP)).has_value());

  StartParam p = Param(kP);
  p.AdapterStartRequest.Overrides = adapter::LauncherOverrides{};
  p.AdapterStartRequest.Overrides->Proxy = adapter::Proxy{
      .Type = "http", .Host = "127.0.0.1", .Port = 3128, .Username = "u", .Password = password, .SaveTraffic = false};
  ASSERT_TRUE(bp_->Start(p).has_value());
  ASSERT_TRUE(bp_->Stop(Background(), kP).has_value());
  // The same calls failing.
  cfg.errors = {
      {"Plugin.Start", "refused"}, {"Plugin.ImportCookies", "bad cookies"}, {"Plugin.ExportCookies", "no cookies"}};
  // The adapter keeps running and takes up the new errors, so the same three calls can be seen
  // both succeeding and failing.
  ASSERT_FALSE(testing::WriteFakeAdapterConfig(core, cfg));
  EXPECT_FALSE(
      bp_->ImportCookies(ProfileDir(kP), {.Cookies = cookieText, .ImportAdvancedCookies = {}, .ProfileId = kP}));
  EXPECT_FALSE(bp_->ExportCookies(kP, ProfileDir(kP)).has_value());
  EXPECT_FALSE(bp_->Start(p).has_value());

  // One accepted and one refused start. Without this count, a password missing from the logs might
  // just mean that it was not sent at all.
  EXPECT_EQ(Calls(core, "Plugin.Start", password), 2u) << "the password did travel";
  // Shows that the failed import did write a log line, so the search below has a line from that
  // path to look at.
  EXPECT_EQ(logs.Count(Sprintf("can't import cookies of profile %s", kP)), 1u);
  for (const std::string& line : logs.Lines()) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
    EXPECT_EQ(line.find("cookie-9a8b7c"), std::string::npos) << line;
  }
}

// ---- real browsers and churn ----

class ChromiumProcessTest : public BrowserProcessTest {
 protected:
  // Skips ahead of the base set-up. gtest still calls TearDown after a skip, which works because
  // the supervisor pointer is null then.
  void SetUp() override {
    if (!testing::ChromiumAvailable()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    BrowserProcessTest::SetUp();
  }
  // Finds the process id of the nth browser the core's adapter started, counting from 0. It gives
  // 0 when there were fewer.
  static int BrowserPid(const std::string& core, size_t nth) {
    size_t seen = 0;
    for (const auto& c : testing::ReadFakeAdapterCalls(core)) {
      // seen rises only for matching entries, because the right side of && is not evaluated for
      // the others.
      if (c.method == "browser_started" && seen++ == nth) return c.browserPid;
    }
    return 0;
  }
};

TEST_F(ChromiumProcessTest, RealBrowserAnswersAndItsDeathIsSeen) {
  Build();
  FakeAdapterConfig cfg;
  cfg.mode = "chromium";
  std::string core = Core(cfg);
  for (size_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first start" : "start after the browser died");
    auto r = Run(kP, core);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    // Asks the browser itself over the port that the start returned, which shows that the port is
    // real and already open.
    auto reply = testing::HttpDo(static_cast<uint16_t>(std::stoi(r->Value)), "GET", "/json/version");
    ASSERT_TRUE(reply.has_value()) << r->Value << ": " << reply.error().Text();
    EXPECT_EQ(reply->status, 200);
    ASSERT_TRUE(testing::Eventually([&] { return handlers_.Syncs(kP) == round + 1; }));

    int pid = BrowserPid(core, round);
    // Has to come before the kill: a pid of 0 would send the signal to the test's own process
    // group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(testing::WaitForExit(pid, 10s));
    auto adapter = AdapterOf(core);
    // Waits until the adapter knows of the death. A check made sooner could still be told that the
    // browser runs, and with the manual clock standing still no other check would follow.
    ASSERT_TRUE(testing::Eventually(
        [&] {
          auto active = adapter->IsActive(Background(), kP);
          // An error is not taken as an answer; the wait goes on until the adapter clearly says
          // no.
          return active && !*active;
        },
        10s));
    AdvanceWhenIdle(5s);
    ASSERT_TRUE(testing::Eventually([&] { return status_->GetStatus(kP).Status == status::StatusStopped; }, 10s));
    EXPECT_EQ(handlers_.Stops(kP), round + 1);
    EXPECT_FALSE(scheduler_->HasTag(kP));
  }
}

// At the end nothing is left of the profiles, their browsers or the core.
TEST_F(BrowserProcessTest, ChurnLeavesNothingBehind) {
  // One round with the fake browser and, where Chromium is installed, one with the real one. Each
  // builds its own supervisor and uses its own core.
  for (std::string mode : {"fake", "chromium"}) {
    SCOPED_TRACE(mode);
    if (mode == "chromium" && !testing::ChromiumAvailable()) continue;
    TearDown();
    Build();
    FakeAdapterConfig cfg;
    cfg.mode = mode;
    std::string core = Core(cfg, "churn_" + mode);
    const int cycles = mode == "fake" ? 25 : 5;
    // The handler counts carry over from the round before, so the difference is what gets checked.
    size_t stopsBefore = handlers_.AllStops();
    // Taken after Build and before the first adapter starts, so whatever the adapters and browsers
    // open has to be closed again by the end.
    const int fds = testing::OpenDescriptorCount();

    // Four profiles at once, each started and stopped again and again.
    std::vector<std::thread> workers;
    for (int p = 1; p <= 4; ++p) {
      // The id is captured by value because p changes while the threads start. The rest is
      // captured by reference, which holds since the threads are joined below before those
      // variables go.
      workers.emplace_back([&, id = ProfileN(p)] {
        for (int i = 0; i < cycles; ++i) {
          auto r = Run(id, core);
          // Reports the failure and returns from this thread's function; the other three workers
          // carry on.
          if (!r) return ADD_FAILURE() << id << " cycle " << i << ": " << r.error().Text();
          auto s = bp_->Stop(Background(), id);
          if (!s) return ADD_FAILURE() << id << " cycle " << i << ": " << s.error().Text();
        }
      });
    }
    for (auto& w : workers) w.join();
    // Four workers with 25 cycles make 100 stops, and with 5 cycles 20. A stop path that ran twice
    // or was left out would shift the count.
    EXPECT_EQ(handlers_.AllStops() - stopsBefore, static_cast<size_t>(4 * cycles)) << "one stop path per stop";
    if (mode == "chromium") {
      EXPECT_EQ(Calls(core, "browser_started"), static_cast<size_t>(4 * cycles));
    }
    // Before the checks below: stopping a profile leaves the shared adapter process running, and
    // it would be found among the processes and descriptors.
    ASSERT_TRUE(bp_->StopAllAdapters().has_value());

    EXPECT_TRUE(testing::ProcessesMentioning(core).empty());
    for (int p = 1; p <= 4; ++p) EXPECT_TRUE(testing::ProcessesMentioning(ProfileDir(ProfileN(p))).empty());
    EXPECT_FALSE(testing::HasChildProcesses());
    EXPECT_EQ(testing::OpenDescriptorCount(), fds);
    EXPECT_EQ(scheduler_->Jobs(), 0u);
  }
}

// An adapter that never answers Init fails its own start once Init's limit
// passes; a start on another core, sent meanwhile, follows it and succeeds.
TEST_F(BrowserProcessTest, AHungAdapterFailsItsStartInTimeAndTheOtherCoresStartFollows) {
  // Set before Build, which passes it on to the supervisor.
  initTimeout_ = 3s;
  Build();
  FakeAdapterConfig hung;
  // A minute, far beyond the 3 s limit and the 15 s bound below, so a start that ends in time
  // can't have got its answer.
  hung.delays["Plugin.Init"] = 60000;
  const std::string slow = Core(hung, "hung_core"), fast = Core({}, "fast_core");
  const auto began = std::chrono::steady_clock::now();
  auto first = std::async(std::launch::async, [&] { return bp_->StartAdapter(Meta(kP, slow), "adapter.bin"); });
  // The hung call is under way before the other start is sent, so the second really does meet a
  // start that is stuck.
  ASSERT_TRUE(testing::Eventually([&] { return Calls(slow, "Plugin.Init") == 1; }, 20s));

  auto second = std::async(std::launch::async, [&] { return Run(kQ, fast); });
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready) << "the hung start outlived its Init limit";
  auto failed = first.get();
  // Well above the 3 s limit, to leave room for starting and ending the process on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(Is(failed.error(), ErrStartingAdapter)) << failed.error().Text();
  auto st = status_->GetStatus(kP);
  EXPECT_EQ(st.Status, status::StatusStartBrowserError);
  EXPECT_EQ(st.ErrorCode, "STARTING_ADAPTER_ERROR");
  EXPECT_NE(st.Message.find("adapter did not answer Init in time"), std::string::npos) << st.Message;
  // The failed adapter is not kept by the loader, and the next line looks for its process too.
  EXPECT_FALSE(loader_->IsAdapterActive(slow));
  EXPECT_TRUE(testing::ProcessesMentioning(slow).empty()) << "the hung adapter was not ended";

  ASSERT_EQ(second.wait_for(20s), std::future_status::ready) << "the other core's start waits for ever";
  auto ran = second.get();
  ASSERT_TRUE(ran.has_value()) << ran.error().Text();
  EXPECT_TRUE(bp_->IsProfileRunning(kQ));
}

// An adapter that answers Init but hangs on ID or Version fails its own
// start once the limit passes and is ended, killed when it ignores Quit; a
// start on another core, sent meanwhile, follows it within about the limit.
TEST_F(BrowserProcessTest, AnAdapterHungOnIDOrVersionFailsItsStartInTimeAndTheOtherCoresStartFollows) {
  constexpr Duration kLimit = 2s;
  struct Case {
    std::string name;
    std::string delayed;
    bool ignoresQuit;
  };
  const Case cases[] = {
      {"ID", "Plugin.ID", false},
      {"Version", "Plugin.Version", false},
      {"ID, ignoring Quit", "Plugin.ID", true},
      {"Version, ignoring Quit", "Plugin.Version", true},
  };
  initTimeout_ = kLimit;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh supervisor for each case, taken down at the end of the loop.
    Build();
    FakeAdapterConfig hung;
    hung.delays[c.delayed] = 60000;
    hung.ignoresQuit = c.ignoresQuit;
    // Gives each case its own pair of cores, so the wait for exactly one delayed call can't be met
    // by an earlier case.
    const std::string tag = std::to_string(n++);
    const std::string slow = Core(hung, "hung_core_" + tag), fast = Core({}, "fast_core_" + tag);
    const auto began = std::chrono::steady_clock::now();
    auto first = std::async(std::launch::async, [&] { return bp_->StartAdapter(Meta(kP, slow), "adapter.bin"); });
    ASSERT_TRUE(testing::Eventually([&] { return Calls(slow, c.delayed) == 1; }, 20s));

    const auto sent = std::chrono::steady_clock::now();
    auto second = std::async(std::launch::async, [&] { return Run(kQ, fast); });
    ASSERT_EQ(first.wait_for(kLimit + 20s), std::future_status::ready) << "the hung start outlived its limit";
    auto failed = first.get();
    // From the beginning, 2 s for the limit plus 2 s to spare makes 4 s, which also has to cover
    // killing an adapter that ignores Quit.
    EXPECT_LT(std::chrono::steady_clock::now() - began, kLimit + 2s);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(Is(failed.error(), ErrStartingAdapter)) << failed.error().Text();
    auto st = status_->GetStatus(kP);
    EXPECT_EQ(st.Status, status::StatusStartBrowserError);
    EXPECT_EQ(st.ErrorCode, "STARTING_ADAPTER_ERROR");
    // substr(7) drops the seven characters of "Plugin.", so "Plugin.Version" is looked for as
    // "Version".
    EXPECT_NE(st.Message.find(Sprintf("adapter did not answer its start call in time: %s", c.delayed.substr(7))),
              std::string::npos)
        << st.Message;
    EXPECT_FALSE(loader_->IsAdapterActive(slow));
    EXPECT_TRUE(testing::ProcessesMentioning(slow).empty()) << "the hung adapter was not ended";
    // A start without a new StartAdapter finds no adapter for the profile, so nothing of the
    // failed one was kept for it.
    EXPECT_TRUE(Is(bp_->Start(Param(kP)).error(), ErrAdapterNotRunning)) << "the hung adapter was kept";

    ASSERT_EQ(second.wait_for(kLimit + 20s), std::future_status::ready) << "the other core's start waits for ever";
    // Measured from when it was sent, with the first start already hanging: the remaining limit
    // and its own start have to fit into 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, kLimit + 3s);
    auto ran = second.get();
    ASSERT_TRUE(ran.has_value()) << ran.error().Text();
    EXPECT_TRUE(bp_->IsProfileRunning(kQ));
    // By hand, because the next Build replaces the supervisor, and the fast core's adapter has to
    // be stopped before that.
    TearDown();
  }
}

// A start that waits for a stop gives up when its ctx ends, whether its
// deadline passed or its caller left; the stop path is not touched.
TEST_F(BrowserProcessTest, AWaitForAStopEndsWithTheWaitersCtx) {
  Build();
  std::string core = Core();
  ASSERT_TRUE(Run(kP, core).has_value());
  Gate gate;
  handlers_.SetOnStop([&](const ProfileMeta&) { gate.Pass(); });
  auto stop = std::async(std::launch::async, [&] { return bp_->Stop(Background(), kP); });
  ASSERT_TRUE(testing::Eventually([&] { return gate.Inside() == 1; }));

  // First way out: the deadline passes while the handler is still held at the gate.
  auto [timed, timedCancel] = WithTimeout(Background(), 200ms);
  auto late = bp_->WaitForStop(timed, kP);
  ASSERT_FALSE(late.has_value());
  // The error is the ctx's own, so a caller can tell a wait that ran out from a stop that failed.
  EXPECT_EQ(late.error(), DeadlineExceeded);

  auto [left, leave] = WithCancel(Background());
  auto waiter = std::async(std::launch::async, [&, c = left] { return bp_->WaitForStop(c, kP); });
  // Makes sure that the waiter is really waiting before its ctx is cancelled.
  EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout) << "the stop path still runs";
  leave();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  auto gone = waiter.get();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), Canceled);
  // The stop hangs in its handler, so the status hasn't turned yet. The handler call is already
  // counted, since it is recorded before the hook runs.
  EXPECT_EQ(status_->GetStatus(kP).Status, status::StatusBrowserRunning);
  EXPECT_EQ(handlers_.Stops(kP), 1u);

  gate.Open();
  ASSERT_EQ(stop.wait_for(10s), std::future_status::ready);
  // With the path at its end a new wait returns at once, and false says that the profile is
  // stopped.
  EXPECT_EQ(bp_->WaitForStop(Background(), kP), Result<bool>(false));
  EXPECT_EQ(status_->GetStatus(kP).Status, status::StatusStopped);
}

// The reading data calls wait for the adapter only as long as their
// caller's ctx.
TEST_F(BrowserProcessTest, ReadingDataCallsGiveUpWithTheCallersCtx) {
  Build();
  FakeAdapterConfig cfg;
  // The adapter would take 15 s, longer than the 10 s bound below, so a return within the bound
  // comes from the 300 ms ctx and not from the answer.
  for (const char* m : {"Plugin.GetHash", "Plugin.GetBrowserData"}) cfg.delays[m] = 15000;
  std::string core = Core(cfg);
  ASSERT_TRUE(bp_->StartAdapter(Meta(kP, core), "adapter.bin").has_value());
  const std::string dir = ProfileDir(kP);
  const std::vector<std::pair<std::string, std::function<Error(const Ctx&)>>> calls = {
      {"hash", [&](const Ctx& c) { return Err(bp_->GetHash(c, {{.ProfileID = kP, .ProfileDirPath = dir}})); }},
      {"data", [&](const Ctx& c) { return Err(bp_->GetBrowserData(c, {{.ProfileID = kP, .ProfileDirPath = dir}})); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    auto [ctx, cancel] = WithTimeout(Background(), 300ms);
    const auto began = std::chrono::steady_clock::now();
    Error err = call(ctx);
    EXPECT_TRUE(Is(err, DeadlineExceeded)) << (err ? err.Text() : "no error");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  }
}

// A slow load writes the profile folder in the fake adapter's own time.
class DataLoadTest : public BrowserProcessTest {
 protected:
  // Builds the supervisor, starts the adapter and fills the request, so the tests of this class
  // begin with a stopped profile that is ready to be loaded.
  void SetUp() override {
    BrowserProcessTest::SetUp();
    Build();
    FakeAdapterConfig cfg;
    // Leaves 1.5 s between the adapter taking the call and finishing it, in which the tests cancel
    // a ctx.
    cfg.delays["Plugin.LoadBrowserData"] = 1500;
    // Makes the adapter write the items into the profile folder, where FolderWhole looks for them.
    cfg.keepLoadedData = true;
    core_ = Core(cfg);
    ASSERT_TRUE(bp_->StartAdapter(Meta(kP, core_), "adapter.bin").has_value());
    req_.Data = adapter::DataItems::Empty();
    for (const auto& [key, text] : kItems) req_.Data.emplace(key, json::Bytes(text));
  }

  // Loads on a thread with ctx under the profile's data lock, as a restore
  // does; answers once the adapter has the load.
  std::future<Error> LoadInBackground(const Ctx& ctx) {
    // ctx is copied because the thread goes on after this function has returned. req_ is read
    // through the fixture and not changed after the set-up.
    auto load = std::async(std::launch::async, [this, ctx] {
      return Err(bp_->WithStoppedProfile(kP, [&] { return bp_->LoadBrowserData(ctx, req_); }));
    });
    // Waits for a count of exactly 1, so this helper works for the first load sent to the core in
    // a test.
    EXPECT_TRUE(testing::Eventually([&] { return Calls(core_, "Plugin.LoadBrowserData") == 1; }));
    return load;
  }

  // Whether every item lies in the profile folder.
  bool FolderWhole() {
    for (const auto& [key, text] : kItems) {
      // Checks that the file exists before reading it, as the adapter may not have written it yet.
      if (!std::filesystem::exists(dir_.Join("profiles/" + std::string(kP) + "/" + key)) ||
          testing::ReadFile(dir_.Join("profiles/" + std::string(kP) + "/" + key)) != text) {
        return false;
      }
    }
    return true;
  }

  static inline const std::map<std::string, std::string> kItems = {{"Default/Preferences", R"({"from":"cloud"})"},
                                                                   {"Local State", R"({"state":1})"}};
  std::string core_;
  // Can use ProfileDir in its initializer because the base fixture, with its directory, is
  // constructed first.
  adapter::LoadProfileDataRequest req_{.ProfileID = kP, .ProfileDirPath = ProfileDir(kP), .Data = {}};
};

// A caller gone before the load goes out sends nothing. One that leaves
// once the adapter has the load waits for its answer: when the call
// returns, and the data lock is let go, the adapter's writes are over, and
// the load counts.
TEST_F(DataLoadTest, ALoadSentIsWaitedForWhenItsCallerLeaves) {
  auto [gone, leave] = WithCancel(Background());
  leave();
  EXPECT_TRUE(Err(bp_->LoadBrowserData(gone, req_)));
  // The adapter got nothing, which the helper below also relies on when it waits for the first
  // load.
  EXPECT_EQ(Calls(core_, "Plugin.LoadBrowserData"), 0u);

  auto [caller, hangUp] = WithCancel(Background());
  auto load = LoadInBackground(caller);
  // The adapter has the load by now, so leaving at this point can't call it back.
  hangUp();
  // A start would wait here for the data lock.
  auto next = std::async(std::launch::async, [&] {
    size_t doneWhenLocked = 0;
    EXPECT_TRUE(bp_->WithProfileDataLock(kP, [&]() -> Result<void> {
      // Read while holding the lock. A value of 1 means that the adapter had finished before the
      // load let the lock go; 0 would mean that a start could have met a half-written folder.
      doneWhenLocked = Calls(core_, "Plugin.LoadBrowserData.done");
      return {};
    }));
    return doneWhenLocked;
  });
  ASSERT_EQ(load.wait_for(20s), std::future_status::ready);
  Error err = load.get();
  EXPECT_EQ(Calls(core_, "Plugin.LoadBrowserData.done"), 1u) << "the call returned while the adapter wrote";
  EXPECT_FALSE(err) << err.Text();
  ASSERT_EQ(next.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(next.get(), 1u) << "the data lock was let go while the adapter wrote";
  EXPECT_TRUE(FolderWhole());
  // A caller who leaves does not cost the adapter its life; other profiles on the core may be
  // using it.
  EXPECT_TRUE(loader_->IsAdapterActive(core_));
}

// The launcher ends during a load: the adapter is ended before the call
// returns, so nothing writes the folder after it.
TEST_F(DataLoadTest, ALoadTheLauncherOutlivesEndsItsAdapterFirst) {
  // The caller's ctx does not end here, so the supervisor's lifetime is the one thing that can cut
  // the load short.
  auto load = LoadInBackground(Background());
  // The load is the latest entry in the log, and it carries the process id of the adapter that
  // took it.
  const int pid = testing::ReadFakeAdapterCalls(core_).back().pid;
  // Cancels the ctx that Build gave the supervisor, which is how the launcher's end looks to it.
  lifetime_.second();
  ASSERT_EQ(load.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(load.get());
  EXPECT_FALSE(loader_->IsAdapterActive(core_));
  // Signal 0 delivers nothing and just tests whether the process exists. An ended process that
  // nobody has waited for would still count as existing, so this also shows that it was reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the adapter still runs";
  EXPECT_FALSE(bp_->IsProfileRunning(kP));
}

}  // namespace
}  // namespace tessaro::launcher::process
