/*
 * Drives the three handlers against one fake that stands in for their services and writes down
 * each call in order. A test takes a service record from the fixture, runs the handler on a
 * profile record, then compares the call list, the log lines and often the time spent on a manual
 * clock. Cloud steps of the fake move that clock themselves, so a stop of many minutes runs at
 * once on the test's thread. Folder-removal retries sleep on the clock instead, so those tests run
 * the handler on a second thread while the first moves time. The captured log is shared between
 * tests, so it has to be cleared before a run whose lines are checked.
 */
#include "launcher/internal/context/handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/format.h"
#include "launcher/internal/browser/storage/sync/jobs.h"
#include "launcher/internal/name_generator.h"
#include "testing/log_capture.h"
#include "testing/wait.h"

namespace tessaro::launcher::context {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

// Every service the handlers call, recording the calls in order. A step
// named in failing fails; Remove fails its first removeFailures calls.
class Services final : public HandlerGateway,
                       public ProfileDataMarks,
                       public sync::StorageJobs,
                       public ProfileFolders,
                       public ProfileRecords,
                       public StopReports,
                       public ProfileDrains,
                       public NameGenerator {
 public:
  explicit Services(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

  // Holds bare method names, as passed in Record's step argument. GetProfileMeta, DrainProfile and
  // RemoveRandomName pass an empty step, so naming them here changes nothing. Tests fill this and
  // the other settings without the mutex, so they must do it before the handler starts.
  std::set<std::string> failing;
  // How long a cloud step takes on the clock before it answers.
  std::map<std::string, Duration> takes;
  // Cloud steps that answer nothing: each ends at its own limit (the
  // gateway's deadline of 30 s) with DeadlineExceeded, unless its Ctx
  // ends first.
  std::set<std::string> frozen;
  // Must equal the limit the tests add up: a frozen step moves the clock 30 times by 1 s.
  static constexpr Duration kCallLimit = std::chrono::seconds(30);
  // With 2, the first and second attempts fail and the third succeeds; 0 lets the first one
  // succeed.
  int removeFailures = 0;
  // False makes SyncProfile report a failed upload without any error, which is apart from a step
  // named in failing.
  bool syncAnswer = true;
  std::optional<process::ProfileMeta> current;  // what GetProfileMeta returns; none: unknown

  // Returns a copy taken under the mutex, because the handler may still be adding calls on another
  // thread.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<Time> RemoveTimes() const {
    std::lock_guard lock(mu_);
    return removeTimes_;
  }
  // The record StopProfile was given, which shows whose data the event carried; empty when the
  // event was not sent.
  std::optional<process::ProfileMeta> StoppedEventMeta() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }

  Error RemoveProfileLock(const Ctx& ctx, std::string_view ws, std::string_view folder, std::string_view id) override {
    return Record(Errorf("RemoveProfileLock %s %s %s", ws, folder, id).Text(), "RemoveProfileLock", &ctx);
  }
  Error StopProfile(const Ctx& ctx, const process::ProfileMeta& meta) override {
    {
      // This lock must end with its block, since Record takes the same mutex, which a thread
      // cannot lock twice.
      std::lock_guard lock(mu_);
      stopped_ = meta;
    }
    return Record("StopProfile " + meta.ProfileID, "StopProfile", &ctx);
  }
  // Records neither arguments nor Ctx; the phone tests use PhoneGateway, which keeps both in view.
  Error StopMobileProfiles(const Ctx&, std::string_view, const std::vector<std::string>&) override {
    return Record("StopMobileProfiles", "StopMobileProfiles");
  }
  // A local step: without a Ctx it takes no time and can fail only through failing.
  Error MarkProfileDirty(std::string_view u, std::string_view w, std::string_view p) override {
    return Record(Errorf("MarkProfileDirty %s %s %s", u, w, p).Text(), "MarkProfileDirty");
  }
  Error IncreaseLocalVersion(const Ctx& ctx, std::string_view u, std::string_view w, std::string_view p) override {
    return Record(Errorf("IncreaseLocalVersion %s %s %s", u, w, p).Text(), "IncreaseLocalVersion", &ctx);
  }
  bool SyncProfile(const Ctx& ctx, std::string_view u, std::string_view w, std::string_view p) override {
    Error err = Record(Errorf("SyncProfile %s %s %s", u, w, p).Text(), "SyncProfile", &ctx);
    // An ended Ctx counts as a failed upload too, since Record then answers its error.
    return syncAnswer && !err;
  }
  Error UpdateLocalVersion(std::string_view u, std::string_view w, std::string_view p) override {
    return Record(Errorf("UpdateLocalVersion %s %s %s", u, w, p).Text(), "UpdateLocalVersion");
  }
  // Does its own bookkeeping instead of going through Record, so that the call, its time and the
  // attempt count change under one lock.
  Error Remove(std::string_view u, std::string_view w, std::string_view p) override {
    std::lock_guard lock(mu_);
    calls_.push_back(Errorf("Remove %s %s %s", u, w, p).Text());
    removeTimes_.push_back(clock_->Now());
    // The attempt has already been added, so the size is its number counted from 1: with
    // removeFailures at 2, sizes 1 and 2 fail and size 3 passes.
    if (static_cast<int>(removeTimes_.size()) <= removeFailures) return NewError("folder is busy");
    return nullptr;
  }
  Result<process::ProfileMeta> GetProfileMeta(const std::string& id) override {
    (void)Record("GetProfileMeta " + id, "");
    // The text is fixed rather than built from id; the failure table expects exactly this message
    // in the log.
    if (!current) return Fail(NewError("profile p1 not found"));
    return *current;
  }
  Error UpdateOnStopProfileMetadata(const Ctx& ctx, std::string_view ws, std::string_view id) override {
    return Record(Errorf("UpdateOnStopProfileMetadata %s %s", ws, id).Text(), "UpdateOnStopProfileMetadata", &ctx);
  }
  void DrainProfile(std::string_view id) override { (void)Record(Errorf("DrainProfile %s", id).Text(), ""); }
  Result<std::string> GenerateRandomName() override { return Fail(NewError("not used")); }
  void RemoveRandomName(std::string_view name) override {
    (void)Record(Errorf("RemoveRandomName %s", name).Text(), "");
  }

 private:
  // A cloud step (one given its ctx) first takes its time.
  Error Record(std::string call, std::string_view step, const Ctx* ctx = nullptr) {
    // A unique_lock rather than a lock_guard, because it is given up before the clock moves.
    std::unique_lock lock(mu_);
    calls_.push_back(std::move(call));
    // Checked after the call is noted and before any time passes: a failing step still shows in
    // the list and costs nothing on the clock.
    if (!step.empty() && failing.contains(std::string(step))) return NewError("boom");
    if (!ctx) return nullptr;
    const bool frozenStep = frozen.contains(std::string(step));
    // The iterator is used after the unlock; that holds because tests leave the map alone while a
    // handler runs.
    auto took = takes.find(std::string(step));
    // From here on the clock moves, and other threads may wake and record calls or read the lists,
    // so the mutex must not be held.
    lock.unlock();
    if (frozenStep) {
      // Goes in steps of 1 s so that a Ctx ending midway stops the wait at that second. A Ctx that
      // has already ended spends no time at all.
      for (Duration waited{0}; waited < kCallLimit && !ctx->Done(); waited += 1s) clock_->Advance(1s);
      // The error of an ended Ctx wins; DeadlineExceeded stands for the step's own limit running
      // out.
      return ctx->Done() ? ctx->Err() : DeadlineExceeded;
    }
    if (took != takes.end()) clock_->Advance(took->second);
    // A step on an ended Ctx fails although its call was recorded. This is how the tests see that
    // the handler tried a step after the launcher had ended.
    return ctx->Err();
  }

  std::shared_ptr<ManualClock> clock_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<Time> removeTimes_;
  std::optional<process::ProfileMeta> stopped_;
};

// The manual clock, noting each wait asked of it.
class WaitLog final : public Clock {
 public:
  explicit WaitLog(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
  Time Now() const override { return clock_->Now(); }
  // Notes the wait before sleeping, so the count can rise a moment before the clock has a sleeper.
  // Whoever moves the clock has to wait for the sleeper as well.
  Error Sleep(const Ctx& ctx, Duration d) override {
    {
      // Held for the note alone: kept through the sleep, it would block Count and At in the thread
      // that has to move the clock.
      std::lock_guard lock(mu_);
      waits_.push_back(d);
    }
    return clock_->Sleep(ctx, d);
  }
  size_t Count() const {
    std::lock_guard lock(mu_);
    return waits_.size();
  }
  Duration At(size_t i) const {
    std::lock_guard lock(mu_);
    return waits_.at(i);
  }

 private:
  std::shared_ptr<ManualClock> clock_;
  mutable std::mutex mu_;
  std::vector<Duration> waits_;
};

// The IDs are fixed at u1, w1 and p1, which the expected call strings repeat. The folder follows
// isQuick, and the default name is the one expected in RemoveRandomName.
process::ProfileMeta Meta(bool isLocal, bool isQuick, std::string name = "brave_olivia") {
  process::ProfileMeta m;
  m.UserID = "u1";
  m.WorkspaceID = "w1";
  m.ProfileID = "p1";
  m.FolderID = isQuick ? "quickprofiles" : "f1";
  m.Name = std::move(name);
  m.IsLocal = isLocal;
  m.IsQuick = isQuick;
  return m;
}

// Every call of a cloud profile's stop, in order.
const std::vector<std::string> kEveryStopCall = {"MarkProfileDirty u1 w1 p1",
                                                 "IncreaseLocalVersion u1 w1 p1",
                                                 "SyncProfile u1 w1 p1",
                                                 "RemoveProfileLock w1 f1 p1",
                                                 "GetProfileMeta p1",
                                                 "StopProfile p1",
                                                 "UpdateOnStopProfileMetadata w1 p1",
                                                 "DrainProfile p1"};

// Takes the list by value, so the shared kEveryStopCall stays whole. This is the sequence expected
// when the version could not be raised.
std::vector<std::string> WithoutUpload(std::vector<std::string> calls) {
  std::erase(calls, "SyncProfile u1 w1 p1");
  return calls;
}

class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::AppLog().Clear(); }

  // Reads fake_ at the moment of the call, so a test that replaces the fake must do so first. The
  // default source of 0.5 leaves waits unvaried: 500 ms times 0.5 + 0.5 stays 500 ms.
  HandlerServices Record(std::function<double()> random = [] { return 0.5; }) {
    HandlerServices s;
    s.gateway = fake_;
    s.dataState = fake_;
    s.syncJobs = fake_;
    s.localStorage = fake_;
    s.supervisor = fake_;
    s.launchClient = fake_;
    s.cleaner = fake_;
    s.names = fake_;
    s.clock = clock_;
    s.random = std::move(random);
    return s;
  }

  // Runs the stop handler on its own thread and moves the clock by each wait
  // it asks for, once it sleeps, until it returns.
  void StopWithClock(const process::ProfileMeta& meta, HandlerServices s, const Ctx& caller = Background()) {
    // Replaces the plain manual clock of the record, so that the handler's waits are noted and can
    // be replayed below.
    s.clock = waits_;
    auto handler = NewProfileStopHandler(std::move(s));
    std::atomic<bool> done{false};
    std::thread t([&] {
      handler(caller, meta);
      done = true;
    });
    // seen counts the waits already played out on the clock. Each round handles one further wait,
    // or finds that the handler has returned.
    for (size_t seen = 0;;) {
      ASSERT_TRUE(tessaro::testing::Eventually([&] { return done || waits_->Count() > seen; }, 10s));
      // Eventually came back without a new wait, so the handler is done and nothing is left to
      // advance.
      if (waits_->Count() == seen) break;
      // The wait is noted before the sleep begins. Advancing in between would move time past a
      // sleeper not yet there, and the handler would then sleep on with nobody to wake it.
      ASSERT_TRUE(clock_->WaitForSleepers(1, 5s));
      // Moves by exactly the wait asked for, so the gaps between removal times equal the handler's
      // waits.
      clock_->Advance(waits_->At(seen++));
    }
    t.join();
  }

  // Level and text must stand in the same line. An empty level matches any line, which the
  // call-limit test relies on.
  static bool Logged(std::string_view level, std::string_view text) {
    for (const std::string& line : testing::AppLog().Lines()) {
      if (line.find(level) != std::string::npos && line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Declared before waits_ and fake_ because both are built from it. Sharing one clock puts the
  // time of cloud steps, sleeps and removals on the same scale.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<WaitLog> waits_ = std::make_shared<WaitLog>(clock_);
  std::shared_ptr<Services> fake_ = std::make_shared<Services>(clock_);
};

TEST_F(HandlersTest, CloudProfileUploadsReleasesReportsAndSendsTheCurrentRecord) {
  process::ProfileMeta current = Meta(false, false);
  // Differs from the name handed to the handler, so the check on the event can tell the
  // supervisor's record from the caller's. The log line still shows the caller's.
  current.Name = "as the supervisor knows it";
  fake_->current = current;
  NewProfileStopHandler(Record())(Background(), Meta(false, false));
  EXPECT_THAT(fake_->Calls(), ElementsAre("MarkProfileDirty u1 w1 p1", "IncreaseLocalVersion u1 w1 p1",
                                          "SyncProfile u1 w1 p1", "RemoveProfileLock w1 f1 p1", "GetProfileMeta p1",
                                          "StopProfile p1", "UpdateOnStopProfileMetadata w1 p1", "DrainProfile p1"));
  ASSERT_TRUE(fake_->StoppedEventMeta());
  EXPECT_EQ(fake_->StoppedEventMeta()->Name, "as the supervisor knows it");
  EXPECT_TRUE(Logged("info", "executing stop handler, profile_id: p1, is_quick: false, profile_name: brave_olivia"));
  EXPECT_TRUE(Logged("info", "start removing profile from stop handler, workspaceID: w1, folderID: f1, profileID: p1"));
}

// Each failing step is logged and the handler goes on: the lock is released,
// the manager told and the cleaner drained whatever failed before.
TEST_F(HandlersTest, CloudProfileFailures) {
  struct Case {
    std::string name;
    std::string failing;  // a step that fails
    bool syncAnswer = true;
    // False leaves the fake's current record empty, so GetProfileMeta fails.
    bool supervisorKnows = true;
    std::vector<std::string> calls;
    std::string level;
    std::string line;
  };
  // A failed dirty mark also skips the version raise, and either failure skips the upload and logs
  // the same line. An unknown record skips just the stopped event. Lock release, manager report
  // and drain stand in every list.
  const std::vector<Case> cases = {
      {"dirty mark",
       "MarkProfileDirty",
       true,
       true,
       {"MarkProfileDirty u1 w1 p1", "RemoveProfileLock w1 f1 p1", "GetProfileMeta p1", "StopProfile p1",
        "UpdateOnStopProfileMetadata w1 p1", "DrainProfile p1"},
       "debug",
       "couldn't update local version on stop, profileID: p1, error: boom"},
      {"version raise",
       "IncreaseLocalVersion",
       true,
       true,
       {"MarkProfileDirty u1 w1 p1", "IncreaseLocalVersion u1 w1 p1", "RemoveProfileLock w1 f1 p1", "GetProfileMeta p1",
        "StopProfile p1", "UpdateOnStopProfileMetadata w1 p1", "DrainProfile p1"},
       "debug",
       "couldn't update local version on stop, profileID: p1, error: boom"},
      {"upload",
       "",
       false,
       true,
       {"MarkProfileDirty u1 w1 p1", "IncreaseLocalVersion u1 w1 p1", "SyncProfile u1 w1 p1",
        "RemoveProfileLock w1 f1 p1", "GetProfileMeta p1", "StopProfile p1", "UpdateOnStopProfileMetadata w1 p1",
        "DrainProfile p1"},
       "warn",
       "can't sync profile p1 to cloud"},
      {"lock release",
       "RemoveProfileLock",
       true,
       true,
       {"MarkProfileDirty u1 w1 p1", "IncreaseLocalVersion u1 w1 p1", "SyncProfile u1 w1 p1",
        "RemoveProfileLock w1 f1 p1", "GetProfileMeta p1", "StopProfile p1", "UpdateOnStopProfileMetadata w1 p1",
        "DrainProfile p1"},
       "warn",
       "couldn't remove profile lock p1, error: boom"},
      {"unknown to the supervisor",
       "",
       true,
       false,
       {"MarkProfileDirty u1 w1 p1", "IncreaseLocalVersion u1 w1 p1", "SyncProfile u1 w1 p1",
        "RemoveProfileLock w1 f1 p1", "GetProfileMeta p1", "UpdateOnStopProfileMetadata w1 p1", "DrainProfile p1"},
       "error",
       "Get profile meta error profile p1 not found"},
      {"stopped event",
       "StopProfile",
       true,
       true,
       {"MarkProfileDirty u1 w1 p1", "IncreaseLocalVersion u1 w1 p1", "SyncProfile u1 w1 p1",
        "RemoveProfileLock w1 f1 p1", "GetProfileMeta p1", "StopProfile p1", "UpdateOnStopProfileMetadata w1 p1",
        "DrainProfile p1"},
       "warn",
       "can't send on profile p1 stopped event, error: boom"},
      {"manager report",
       "UpdateOnStopProfileMetadata",
       true,
       true,
       {"MarkProfileDirty u1 w1 p1", "IncreaseLocalVersion u1 w1 p1", "SyncProfile u1 w1 p1",
        "RemoveProfileLock w1 f1 p1", "GetProfileMeta p1", "StopProfile p1", "UpdateOnStopProfileMetadata w1 p1",
        "DrainProfile p1"},
       "error",
       "failed to update profile metadata on stop p1: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppLog().Clear();
    // A new fake for each case, so that neither calls nor settings carry over from the one before.
    fake_ = std::make_shared<Services>(clock_);
    if (!c.failing.empty()) fake_->failing.insert(c.failing);
    fake_->syncAnswer = c.syncAnswer;
    if (c.supervisorKnows) fake_->current = Meta(false, false);
    NewProfileStopHandler(Record())(Background(), Meta(false, false));
    EXPECT_EQ(fake_->Calls(), c.calls);
    EXPECT_TRUE(Logged(c.level, c.line)) << testing::AppLog().Text();
  }
}

// The cloud calls of one stop share no deadline: however long the upload
// takes, and whichever call ends at its own limit, every later step runs,
// the lock is released and the stop is reported.
TEST_F(HandlersTest, EachCloudCallOfAStopKeepsItsOwnLimit) {
  const std::vector<std::string>& all = kEveryStopCall;
  const std::vector<std::string> noUpload = WithoutUpload(all);
  struct Case {
    std::string name;
    std::map<std::string, Duration> takes;
    std::set<std::string> frozen;
    std::vector<std::string> calls;
    // The time the whole stop may take on the manual clock, which is the sum of its steps: 20 s +
    // 20 s gives 40 s, and four calls at their 30 s limit give 120 s.
    Duration spent;
    std::string line = "";  // logged when given
  };
  // A version request that ends at its limit counts as failed, so those lists lack the upload. A
  // slow upload of ten minutes still leaves all later steps in place.
  const std::vector<Case> cases = {
      {"two slow calls", {{"IncreaseLocalVersion", 20s}, {"SyncProfile", 20s}}, {}, all, 40s},
      {"an upload of ten minutes", {{"SyncProfile", 10min}}, {}, all, 10min},
      {"version request at its limit",
       {},
       {"IncreaseLocalVersion"},
       noUpload,
       30s,
       "couldn't update local version on stop, profileID: p1, error: context deadline exceeded"},
      {"lock release at its limit",
       {},
       {"RemoveProfileLock"},
       all,
       30s,
       "couldn't remove profile lock p1, error: context deadline exceeded"},
      {"every call at its limit",
       {},
       {"IncreaseLocalVersion", "RemoveProfileLock", "StopProfile", "UpdateOnStopProfileMetadata"},
       noUpload,
       120s,
       "failed to update profile metadata on stop p1: context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppLog().Clear();
    fake_ = std::make_shared<Services>(clock_);
    fake_->current = Meta(false, false);
    fake_->takes = c.takes;
    fake_->frozen = c.frozen;
    // The clock is not reset between cases, so the time spent is taken as a difference.
    const Time began = clock_->Now();
    NewProfileStopHandler(Record())(Background(), Meta(false, false));
    EXPECT_EQ(fake_->Calls(), c.calls);
    EXPECT_EQ(clock_->Now().Sub(began), c.spent);
    if (!c.line.empty()) {
      EXPECT_TRUE(Logged("", c.line)) << testing::AppLog().Text();
    }
  }
}

// No dirty mark, version, upload or lock release for a local profile. The record is still fetched,
// since it decides on the stopped event.
TEST_F(HandlersTest, LocalProfileIsNeitherUploadedNorAnnouncedButReportedAndDrained) {
  fake_->current = Meta(true, false);
  NewProfileStopHandler(Record())(Background(), Meta(true, false));
  EXPECT_THAT(fake_->Calls(), ElementsAre("GetProfileMeta p1", "UpdateOnStopProfileMetadata w1 p1", "DrainProfile p1"));
}

TEST_F(HandlersTest, TheSupervisorsCurrentRecordDecidesWhetherTheEventIsSent) {
  // The two records disagree on purpose: upload and lock release follow the one handed to the
  // handler, the stopped event follows the supervisor's.
  fake_->current = Meta(true, false);  // turned local while it ran
  NewProfileStopHandler(Record())(Background(), Meta(false, false));
  EXPECT_THAT(fake_->Calls(), Not(::testing::Contains("StopProfile p1")));
  EXPECT_THAT(fake_->Calls(), ::testing::Contains("RemoveProfileLock w1 f1 p1"));
}

TEST_F(HandlersTest, WithoutACleanerNothingIsDrained) {
  fake_->current = Meta(true, false);
  HandlerServices s = Record();
  s.cleaner = nullptr;
  NewProfileStopHandler(s)(Background(), Meta(true, false));
  EXPECT_THAT(fake_->Calls(), ElementsAre("GetProfileMeta p1", "UpdateOnStopProfileMetadata w1 p1"));
}

// The waits between removal attempts vary with the random source by up to
// half either way.
TEST_F(HandlersTest, QuickProfileRemovedAtTheThirdAttemptFreesItsName) {
  struct Case {
    double random;
    Duration firstWait, secondWait;
  };
  // The wait is multiplied by 0.5 plus the random value. For 0.9 that is 1.4: 500 ms becomes 700
  // ms, and the next base of 750 ms becomes 1050 ms. The growth applies to the unvaried base, not
  // to the varied wait.
  for (const Case& c : {Case{0.0, 250ms, 375ms}, Case{0.5, 500ms, 750ms}, Case{0.9, 700ms, 1050ms}}) {
    SCOPED_TRACE(c.random);
    fake_ = std::make_shared<Services>(clock_);
    // Two failures give two waits, the least that shows the growth as well as the first wait.
    fake_->removeFailures = 2;
    waits_ = std::make_shared<WaitLog>(clock_);
    StopWithClock(Meta(false, true), Record([r = c.random] { return r; }));
    EXPECT_THAT(fake_->Calls(),
                ElementsAre("Remove u1 w1 p1", "Remove u1 w1 p1", "Remove u1 w1 p1", "RemoveRandomName brave_olivia",
                            "UpdateOnStopProfileMetadata w1 p1", "DrainProfile p1"));
    auto at = fake_->RemoveTimes();
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[1].Sub(at[0]), c.firstWait);
    EXPECT_EQ(at[2].Sub(at[1]), c.secondWait);
  }
}

TEST_F(HandlersTest, QuickProfileFailingForFifteenMinutesKeepsItsName) {
  fake_->removeFailures = 1'000'000;
  // A factor of 1.49 starts the waits at 745 ms and brings them to the 60 s cap at the twelfth.
  // The first eleven add up to about 127 s, and twelve capped ones follow, so the last attempt
  // comes near 847 s.
  StopWithClock(Meta(false, true), Record([] { return 0.99; }));
  auto calls = fake_->Calls();
  EXPECT_THAT(calls, Not(::testing::Contains(HasSubstr("RemoveRandomName"))));
  EXPECT_THAT(calls, ::testing::Contains("UpdateOnStopProfileMetadata w1 p1"));
  EXPECT_TRUE(Logged("warn", "couldn't remove quick profile data, profileID: p1, error: folder is busy"));

  auto at = fake_->RemoveTimes();
  // Guards the checks below: after a handful of attempts the waits could not have reached the cap.
  ASSERT_GT(at.size(), 10u);
  Duration longest{0};
  for (size_t i = 1; i < at.size(); ++i) longest = std::max(longest, at[i].Sub(at[i - 1]));
  EXPECT_EQ(longest, kRemovalMaxWait);  // the cap was reached, never passed
  // No attempt past the limit, and none given up while a full wait still fitted.
  EXPECT_LE(at.back().Sub(at.front()), kRemovalTimeLimit);
  // With the last attempt near 847 s, another 60 s would pass the 900 s limit, so stopping there
  // is right; stopping one attempt earlier would fail this check.
  EXPECT_GT(at.back().Sub(at.front()) + kRemovalMaxWait, kRemovalTimeLimit);
}

TEST_F(HandlersTest, QuickProfileWithoutANameFreesNone) {
  // The first removal succeeds, so the handler never sleeps and can run on the test's own thread.
  NewProfileStopHandler(Record())(Background(), Meta(false, true, ""));
  EXPECT_THAT(fake_->Calls(), ElementsAre("Remove u1 w1 p1", "UpdateOnStopProfileMetadata w1 p1", "DrainProfile p1"));
}

// A caller that hung up does not cut the removal short: its waits end
// only with the launcher.
// The browser is gone when the handler runs: a caller that has hung up
// cuts none of the cloud work short, while the launcher's end cuts each
// call short (a version that cannot be raised is not uploaded) and the
// handler still tries every other step, the lock release among them.
TEST_F(HandlersTest, TheCloudWorkOutlivesItsCallerButNotTheLauncher) {
  // The caller has hung up in both rounds; what differs is whether the lifetime has ended too.
  for (bool launcherEnded : {false, true}) {
    SCOPED_TRACE(launcherEnded ? "the launcher ended" : "the caller hung up");
    fake_ = std::make_shared<Services>(clock_);
    fake_->current = Meta(false, false);
    testing::AppLog().Clear();
    auto [caller, hangUp] = WithCancel(Background());
    hangUp();
    auto [lifetime, end] = WithCancel(Background());
    // Ended before the handler starts, so each cloud step receives an ended Ctx and fails at once.
    if (launcherEnded) end();
    HandlerServices s = Record();
    s.lifetime = lifetime;
    NewProfileStopHandler(s)(caller, Meta(false, false));
    EXPECT_EQ(fake_->Calls(), launcherEnded ? WithoutUpload(kEveryStopCall) : kEveryStopCall);
    // Compared with the flag rather than merely expected, so the round with a living launcher also
    // proves that these warnings are absent.
    EXPECT_EQ(Logged("warn", "couldn't remove profile lock p1"), launcherEnded);
    EXPECT_EQ(Logged("warn", "can't send on profile p1 stopped event"), launcherEnded);
    EXPECT_EQ(Logged("error", "failed to update profile metadata on stop p1"), launcherEnded);
  }
}

TEST_F(HandlersTest, RemovalKeepsItsBackOffWhenTheCallerHangsUp) {
  // Forces two sleeps. Waits bound to the caller's ended Ctx would break off at the first, leaving
  // one removal and the name not freed.
  fake_->removeFailures = 2;
  auto [caller, hangUp] = WithCancel(Background());
  hangUp();
  StopWithClock(Meta(false, true), Record(), caller);
  EXPECT_THAT(fake_->Calls(),
              ElementsAre("Remove u1 w1 p1", "Remove u1 w1 p1", "Remove u1 w1 p1", "RemoveRandomName brave_olivia",
                          "UpdateOnStopProfileMetadata w1 p1", "DrainProfile p1"));
}

TEST_F(HandlersTest, RemovalRetriesEndWithTheLaunchersLifetime) {
  fake_->removeFailures = 1'000'000;
  auto [lifetime, end] = WithCancel(Background());
  HandlerServices s = Record();
  s.lifetime = lifetime;
  auto handler = NewProfileStopHandler(s);
  std::atomic<bool> done{false};
  std::thread t([&] {
    handler(Background(), Meta(false, true));
    done = true;
  });
  // Makes sure the first attempt has failed and the handler is asleep before the lifetime ends.
  ASSERT_TRUE(clock_->WaitForSleepers(1, 5s));
  // The clock stands still here, so nothing but the end of the lifetime can wake the sleeper.
  end();
  // Kept in a variable instead of asserted, so that the thread can be brought to its end and
  // joined before the test fails.
  const bool ended = tessaro::testing::Eventually([&] { return done.load(); }, 5s);
  // A removal that went on is let run out on the clock.
  for (int i = 0; i < 100 && !done; ++i) {
    // 60 s covers any single wait, and 100 rounds reach far beyond the 15-minute limit, so even a
    // removal that ignored the lifetime comes to its end.
    if (clock_->WaitForSleepers(1, 1s)) clock_->Advance(kRemovalMaxWait);
  }
  t.join();
  EXPECT_TRUE(ended) << "the removal went on after the launcher stopped";
  // One attempt before the sleep and none after it: an ended wait must not lead to another try.
  EXPECT_EQ(fake_->RemoveTimes().size(), 1u);
  EXPECT_THAT(fake_->Calls(), Not(::testing::Contains(HasSubstr("RemoveRandomName"))));
  EXPECT_TRUE(Logged("warn", "couldn't remove quick profile data, profileID: p1"));
}

TEST_F(HandlersTest, PeriodicSyncNotesChangesOfCloudProfilesOnly) {
  struct Case {
    std::string name;
    process::ProfileMeta meta;
    bool fails;
    std::vector<std::string> calls;
  };
  // Being local or quick is each enough to leave the version alone. A failing update is still
  // called once and ends in a warning.
  const std::vector<Case> cases = {
      {"cloud", Meta(false, false), false, {"UpdateLocalVersion u1 w1 p1"}},
      {"local", Meta(true, false), false, {}},
      {"quick", Meta(false, true), false, {}},
      {"local quick", Meta(true, true), false, {}},
      {"failing", Meta(false, false), true, {"UpdateLocalVersion u1 w1 p1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppLog().Clear();
    fake_ = std::make_shared<Services>(clock_);
    if (c.fails) fake_->failing.insert("UpdateLocalVersion");
    NewPeriodicSyncHandler(Record())(c.meta);
    EXPECT_EQ(fake_->Calls(), c.calls);
    EXPECT_EQ(Logged("warn", "increase version p1 event failed. err: boom"), c.fails);
  }
}

// A gateway that checks the Ctx it is given.
class PhoneGateway final : public HandlerGateway {
 public:
  explicit PhoneGateway(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
  Error RemoveProfileLock(const Ctx&, std::string_view, std::string_view, std::string_view) override { return {}; }
  Error StopProfile(const Ctx&, const process::ProfileMeta&) override { return {}; }
  // Moves the clock itself while the call is open, and so finds the moment at which its Ctx ends.
  Error StopMobileProfiles(const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    workspace = ws;
    phones = ids;
    liveAtCall = !ctx.Done();
    // To 29.999 s, where the Ctx must still be live; the last millisecond below must then end it.
    // Together they pin the deadline to 30 s exactly.
    clock_->Advance(kPhoneStopTimeout - 1ms);
    liveBeforeDeadline = !ctx.Done();
    clock_->Advance(1ms);
    endsAtDeadline = ctx.Done();
    return fail ? NewError("billing refused") : Error();
  }

  std::string workspace;
  std::vector<std::string> phones;
  // Filled in during the call because the Ctx is only borrowed for it; the test reads them after
  // the handler has returned. fail is the one set beforehand.
  bool liveAtCall = false, liveBeforeDeadline = false, endsAtDeadline = false, fail = false;

 private:
  std::shared_ptr<ManualClock> clock_;
};

TEST_F(HandlersTest, PhoneExitStopsThePhoneWithinAFreshThirtySecondDeadline) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    testing::AppLog().Clear();
    auto gw = std::make_shared<PhoneGateway>(clock_);
    gw->fail = fail;
    // Gateway and clock are enough for the phone handler here. The deadline has to be measured on
    // this clock, otherwise moving it would not end the Ctx.
    HandlerServices s;
    s.gateway = gw;
    s.clock = clock_;
    NewPhoneExitHandler(s)("w1", "phone-1");
    EXPECT_EQ(gw->workspace, "w1");
    EXPECT_THAT(gw->phones, ElementsAre("phone-1"));
    EXPECT_TRUE(gw->liveAtCall);
    EXPECT_TRUE(gw->liveBeforeDeadline);
    EXPECT_TRUE(gw->endsAtDeadline);
    // The refused stop shows up in the log alone, as the handler returns nothing; the successful
    // round checks that no such line is written.
    EXPECT_EQ(Logged("error", "failed to stop phone profile phone-1 after unexpected exit: billing refused"), fail);
  }
}

}  // namespace
}  // namespace tessaro::launcher::context
