/*
 * Exercises the Cleaner against real folders and real state files in a temporary directory, with
 * fakes for its collaborators. The fixture wires a pass-through storage that can be told to fail,
 * a scripted lister, a set of running profiles and a clock that moves only when told, so a test
 * can place itself on either side of the cooldown. Tests drive the public calls and then judge by
 * what is left: the folders, the exact text of the two files and the captured log. Queue order,
 * key order and the wording of log lines are therefore part of what is pinned.
 */
#include "launcher/internal/browser/cleanup/cleaner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/errors.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::cleanup {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The ids are canonical lower-case UUIDs, since the cleaner refuses any other spelling and takes
// no such folder for a candidate.
constexpr std::string_view kUser = "6c1f0b2e-3d4a-4b5c-8d6e-7f8091a2b3c4";
// Sorts before kOtherWs, which the text expected of a cooldown file with two workspaces relies on.
constexpr std::string_view kWs = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
constexpr std::string_view kOtherWs = "1b2c3d4e-5f60-4b7c-8d9e-0fa1b2c3d4e5";
// Profile ids, in byte order.
constexpr std::string_view kA = "a0000000-0000-4000-8000-000000000001";
constexpr std::string_view kB = "b0000000-0000-4000-8000-000000000002";
constexpr std::string_view kC = "c0000000-0000-4000-8000-000000000003";
constexpr std::string_view kD = "d0000000-0000-4000-8000-000000000004";
constexpr std::string_view kE = "e0000000-0000-4000-8000-000000000005";

tessaro::testing::CaptureWriter& Log() { return tessaro::testing::AppLog(); }

// The real folders, with failures and a hook that runs before each call.
class FakeStorage final : public local::ProfileLocalStorage {
 public:
  explicit FakeStorage(std::shared_ptr<local::ProfileLocalStorage> real) : real_(std::move(real)) {}

  std::function<void()> hook;
  std::map<std::string, Error, std::less<>> removeErr;  // by profile id
  // A granted scan makes one Profiles call, so tests read this as the number of scans that passed
  // the cooldown. Atomic, as the concurrent test calls from eight threads.
  std::atomic<int> profilesCalls{0};

  Result<local::ProfileFolder> Create(std::string_view u, std::string_view w, std::string_view p) override {
    return real_->Create(u, w, p);
  }
  Result<std::string> Get(std::string_view u, std::string_view w, std::string_view p) override {
    return real_->Get(u, w, p);
  }
  void Init() override { real_->Init(); }
  Result<std::vector<std::string>> Profiles(std::string_view u, std::string_view w) override {
    ++profilesCalls;
    if (hook) hook();
    return real_->Profiles(u, w);
  }
  Error Remove(std::string_view u, std::string_view w, std::string_view p) override {
    if (hook) hook();
    if (auto it = removeErr.find(p); it != removeErr.end()) return it->second;
    return real_->Remove(u, w, p);
  }
  Result<std::vector<std::string>> Users() override { return real_->Users(); }
  Result<std::vector<std::string>> Workspaces(std::string_view u) override { return real_->Workspaces(u); }

 private:
  std::shared_ptr<local::ProfileLocalStorage> real_;
};

// Gives the queued answers in turn, then `listed`; counts its calls.
class FakeLister final : public PMLister {
 public:
  std::vector<std::string> listed;
  // Answers for the next calls in order, failures included. A scan takes two when the first is
  // complete and not empty.
  std::deque<Result<std::vector<std::string>>> queued;
  std::function<void()> hook;
  std::atomic<int> calls{0};

  Result<std::vector<std::string>> ListWorkspaceProfileIDs(const Ctx& ctx, std::string_view) override {
    ++calls;
    EXPECT_FALSE(ctx.Deadline()) << "the lister sets its own deadlines";
    if (hook) hook();
    if (!queued.empty()) {
      auto r = queued.front();
      queued.pop_front();
      return r;
    }
    // With the queue used up each further call gets this same list, so a test that sets only
    // listed gives both listings of a scan the same answer.
    return listed;
  }
};

class FakeRunning final : public RunningChecker {
 public:
  std::function<void()> hook;

  void Set(std::string_view id, bool running) {
    std::lock_guard lock(mu_);
    if (running) {
      ids_.emplace(id);
    } else {
      ids_.erase(std::string(id));
    }
  }
  bool IsRunning(const std::string& id) override {
    // Runs before mu_ is taken, because a hook that calls the cleaner comes back into IsRunning on
    // the same thread and std::mutex is not recursive.
    if (hook) hook();
    std::lock_guard lock(mu_);
    return ids_.contains(id);
  }

 private:
  std::mutex mu_;
  std::set<std::string> ids_;
};

class CleanerTest : public ::testing::Test {
 protected:
  // Initialises the real storage first and then drops the log text, so that nothing logged by
  // set-up or by an earlier test can satisfy a HasSubstr check.
  void SetUp() override {
    real_->Init();
    Log().Clear();
  }

  // A second cleaner over the same files acts like a restart: it shares no memory of its own with
  // the first, so what it knows of earlier scans comes from the files.
  std::shared_ptr<Cleaner> NewCleaner() {
    return newWithPaths(storage_, lister_, running_, pending_, lastScan_, clock_);
  }

  void Make(std::string_view ws, std::string_view id) { ASSERT_TRUE(real_->Create(kUser, ws, id)); }
  void Make(std::string_view id) { Make(kWs, id); }
  bool Exists(std::string_view ws, std::string_view id) const {
    return fs::exists(dir_.Join(Sprintf("profiles/%s/%s/%s", kUser, ws, id)));
  }
  bool Exists(std::string_view id) const { return Exists(kWs, id); }

  static std::string EntryJSON(std::string_view ws, std::string_view id) {
    return Sprintf(R"({"user_id":%q,"workspace_id":%q,"profile_id":%q})", kUser, ws, id);
  }
  std::string Pending() const { return tessaro::testing::ReadFile(pending_); }
  std::string LastScan() const { return tessaro::testing::ReadFile(lastScan_); }
  // Builds the expected cooldown file. The moments are written in local time with their fraction,
  // and entries must be given in the order of their keys, since nothing is sorted here.
  std::string ScanFile(std::initializer_list<std::pair<std::string_view, Time>> entries) const {
    std::string out = "{";
    for (const auto& [ws, t] : entries) {
      if (out.size() > 1) out += ",";
      out += Sprintf("%q:%q", ws, t.Local().FormatRFC3339Nano());
    }
    return out + "}";
  }

  // The order of these fields matters: initialisers use fields declared above them, and cleaner_
  // comes last because NewCleaner reads the paths, the fakes and the clock.
  tessaro::testing::TempDir dir_;
  const std::string pending_ = dir_.Join("local_data_cleanup_pending.json");
  const std::string lastScan_ = dir_.Join("local_data_cleanup_last_scan.json");
  std::shared_ptr<local::ProfileLocalStorage> real_ = local::NewProfileLocalStorage(dir_.Join("profiles"));
  std::shared_ptr<FakeStorage> storage_ = std::make_shared<FakeStorage>(real_);
  std::shared_ptr<FakeLister> lister_ = std::make_shared<FakeLister>();
  std::shared_ptr<FakeRunning> running_ = std::make_shared<FakeRunning>();
  // A start with a fraction, so that the stored text shows it.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(Time::FromUnix(1'700'000'000, 125'000'000));
  std::shared_ptr<Cleaner> cleaner_ = NewCleaner();
};

// Follows two deferred deletions through the queue. Requests for A, B and A again leave [A, B];
// draining A leaves [B]; draining B leaves no file.
TEST_F(CleanerTest, ARunningProfileIsDeferredAndRemovedWhenItStops) {
  Make(kA);
  Make(kB);
  running_->Set(kA, true);
  running_->Set(kB, true);
  EXPECT_FALSE(cleaner_->DeleteOrDefer(kUser, kWs, kA));
  EXPECT_FALSE(cleaner_->DeleteOrDefer(kUser, kWs, kB));
  EXPECT_FALSE(cleaner_->DeleteOrDefer(kUser, kWs, kA)) << "a second request adds nothing";
  EXPECT_TRUE(Exists(kA));
  EXPECT_EQ(Pending(), "[" + EntryJSON(kWs, kA) + "," + EntryJSON(kWs, kB) + "]");
  struct stat st {};
  ASSERT_EQ(::stat(pending_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(Log().Text(),
              HasSubstr(Sprintf("local data deletion deferred while session is active, profileID=%s", kA)));
  EXPECT_THAT(Log().Text(),
              HasSubstr(Sprintf("cleanup enqueue: entry already pending, skipping duplicate, profileID=%s", kA)));

  running_->Set(kA, false);
  cleaner_->DrainProfile(kA);
  EXPECT_FALSE(Exists(kA));
  EXPECT_TRUE(Exists(kB));
  EXPECT_EQ(Pending(), "[" + EntryJSON(kWs, kB) + "]");
  EXPECT_THAT(Log().Text(),
              HasSubstr(Sprintf("DrainProfile: removed deferred local data, profileID=%s ws=%s", kA, kWs)));

  running_->Set(kB, false);
  cleaner_->DrainProfile(kB);
  EXPECT_FALSE(Exists(kB));
  EXPECT_FALSE(fs::exists(pending_)) << "the file goes with its last entry";
  for (const auto& e : fs::directory_iterator(dir_.Path())) {
    EXPECT_EQ(e.path().filename(), "profiles") << "no temporary file is left";
  }
}

TEST_F(CleanerTest, DeleteOrDeferRemovesAStoppedProfileAtOnce) {
  Make(kA);
  Make(kB);
  running_->Set(kC, true);
  ASSERT_FALSE(cleaner_->DeleteOrDefer(kUser, kWs, kC));  // C has no folder yet; queued while it runs

  EXPECT_FALSE(cleaner_->DeleteOrDefer(kUser, kWs, kA));
  EXPECT_FALSE(Exists(kA));
  EXPECT_TRUE(Exists(kB));
  EXPECT_EQ(Pending(), "[" + EntryJSON(kWs, kC) + "]");

  // A folder already gone counts as removed and clears its entry.
  running_->Set(kC, false);
  EXPECT_FALSE(cleaner_->DeleteOrDefer(kUser, kWs, kC));
  EXPECT_FALSE(fs::exists(pending_));

  // So does the storage's own "not exists".
  storage_->removeErr[std::string(kD)] = Errorf("lookup: %w", local::ErrProfileNotExists);
  // The error is wrapped, so the cleaner has to recognise ErrProfileNotExists inside the chain and
  // not by equality.
  EXPECT_FALSE(cleaner_->DeleteOrDefer(kUser, kWs, kD));
  EXPECT_THAT(Log().Text(),
              HasSubstr(Sprintf("local data folder already missing, treating as success, profileID=%s", kD)));
  EXPECT_FALSE(fs::exists(pending_));
}

// The caller gets the storage's own error while the entry waits in the queue. A drain that fails
// again keeps the entry, and the first one that succeeds removes folder and entry.
TEST_F(CleanerTest, AFailedDeletionIsQueuedAndReturned) {
  Make(kA);
  const Error busy = NewError("device or resource busy");
  storage_->removeErr[std::string(kA)] = busy;
  EXPECT_EQ(cleaner_->DeleteOrDefer(kUser, kWs, kA), busy);
  EXPECT_EQ(Pending(), "[" + EntryJSON(kWs, kA) + "]");
  EXPECT_THAT(
      Log().Text(),
      HasSubstr(Sprintf("local data deletion failed, queued for retry, profileID=%s: device or resource busy", kA)));

  cleaner_->DrainProfile(kA);
  EXPECT_THAT(Log().Text(), HasSubstr(Sprintf("DrainProfile remove %s: device or resource busy", kA)));
  EXPECT_EQ(Pending(), "[" + EntryJSON(kWs, kA) + "]") << "the entry stays";

  storage_->removeErr.clear();
  cleaner_->DrainProfile(kA);
  EXPECT_FALSE(Exists(kA));
  EXPECT_FALSE(fs::exists(pending_));
}

// Each row spoils one identifier: a profile id with path steps, a workspace that is a plain name,
// and a user id with an upper-case letter.
TEST_F(CleanerTest, IdentifiersThatNameNoFolderAreRefused) {
  for (auto [user, ws, id] :
       {std::tuple{kUser, kWs, std::string_view("../../x")}, std::tuple{kUser, std::string_view("branding"), kA},
        std::tuple{std::string_view("A0000000-0000-4000-8000-000000000001"), kWs, kA}}) {
    // Marked as running so that a missing check would queue the entry and leave a file behind,
    // which the last expectation would catch.
    running_->Set(id, true);
    Error err = cleaner_->DeleteOrDefer(user, ws, id);
    EXPECT_TRUE(Is(err, ErrBadRequest)) << err.Text();
  }
  EXPECT_FALSE(fs::exists(pending_));
}

TEST_F(CleanerTest, CorruptFilesReadAsEmptyAndAreReplaced) {
  tessaro::testing::WriteFile(pending_, "{oops");
  running_->Set(kA, true);
  EXPECT_FALSE(cleaner_->DeleteOrDefer(kUser, kWs, kA));
  EXPECT_EQ(Pending(), "[" + EntryJSON(kWs, kA) + "]");
  EXPECT_THAT(Log().Text(), HasSubstr("pending cleanup file corrupt, resetting: "));

  // An empty file holds nothing, and a dequeue of a corrupt one deletes it.
  tessaro::testing::WriteFile(pending_, "");
  cleaner_->DrainProfile(kA);
  tessaro::testing::WriteFile(pending_, R"({"user_id":"x"})");
  running_->Set(kA, false);
  EXPECT_FALSE(cleaner_->DeleteOrDefer(kUser, kWs, kA));
  EXPECT_FALSE(fs::exists(pending_));

  // A cooldown file holding no JSON lets the scan run; it then holds that workspace alone.
  tessaro::testing::WriteFile(lastScan_, "not json");
  Make(kA);
  lister_->listed = {std::string(kA)};
  cleaner_->RetroactiveScan(kUser, kWs);
  EXPECT_EQ(lister_->calls, 1);
  EXPECT_EQ(LastScan(), ScanFile({{kWs, clock_->Now()}}));
  EXPECT_THAT(Log().Text(), HasSubstr("cooldown file corrupt, resetting: "));
}

// A cooldown that cannot be read must not block cleaning for good, so the scan goes ahead. A
// directory at the file's path makes both the read and the replacing rename fail.
TEST_F(CleanerTest, AnUnreadableCooldownFileStillLetsTheScanRun) {
  fs::create_directory(lastScan_);  // neither readable nor replaceable
  Make(kA);
  lister_->listed = {std::string(kA)};
  cleaner_->RetroactiveScan(kUser, kWs);
  EXPECT_EQ(lister_->calls, 1);
  EXPECT_THAT(Log().Text(), HasSubstr("retroactive scan: cooldown file unreadable, will scan: "));
  EXPECT_THAT(Log().Text(), HasSubstr(Sprintf("retroactive scan: failed to persist cooldown for ws=%s: ", kWs)));
}

// Walks along the edge of the cooldown. At 24h - 1ns the scan is skipped, one nanosecond later it
// is granted, so a difference of exactly kScanCooldown is enough. The count stays at 1, goes to 2
// for the other workspace, then to 3.
TEST_F(CleanerTest, AWorkspaceIsScannedOnceIn24Hours) {
  Make(kA);
  lister_->listed = {std::string(kA)};
  cleaner_->RetroactiveScan(kUser, kWs);
  ASSERT_EQ(storage_->profilesCalls, 1);
  const Time granted = clock_->Now();
  EXPECT_EQ(LastScan(), ScanFile({{kWs, granted}}));

  clock_->Advance(24h - 1ns);
  cleaner_->RetroactiveScan(kUser, kWs);
  NewCleaner()->RetroactiveScan(kUser, kWs);  // a restart, or another authenticator
  EXPECT_EQ(storage_->profilesCalls, 1);
  EXPECT_THAT(Log().Text(), HasSubstr(Sprintf("retroactive scan: skipped, ran within last 24h0m0s for ws=%s", kWs)));

  cleaner_->RetroactiveScan(kUser, kOtherWs);  // each workspace has its own
  EXPECT_EQ(storage_->profilesCalls, 2);

  clock_->Advance(1ns);
  NewCleaner()->RetroactiveScan(kUser, kWs);
  EXPECT_EQ(storage_->profilesCalls, 3);
  EXPECT_EQ(LastScan(), ScanFile({{kWs, clock_->Now()}, {kOtherWs, granted.Add(24h - 1ns)}}));
}

// A moment ahead of the clock, as after the clock was set back, counts as recent. Stored is T+1h:
// a scan at T gives a difference of -1h and is skipped, as is one a second before T+25h; at T+25h
// it runs.
TEST_F(CleanerTest, AStoredMomentInTheFutureHoldsTheScanBack) {
  Make(kA);
  lister_->listed = {std::string(kA)};
  const Time future = clock_->Now().Add(1h);
  tessaro::testing::WriteFile(lastScan_, ScanFile({{kWs, future}}));
  cleaner_->RetroactiveScan(kUser, kWs);
  clock_->Set(future.Add(24h - 1s));
  cleaner_->RetroactiveScan(kUser, kWs);
  EXPECT_EQ(storage_->profilesCalls, 0);
  clock_->Set(future.Add(24h));
  cleaner_->RetroactiveScan(kUser, kWs);
  EXPECT_EQ(storage_->profilesCalls, 1);
}

// The cooldown goes by the granted scan and not by its success, so a failing profile manager is
// asked once and not again on every sign-in.
TEST_F(CleanerTest, AFailedListingDeletesNothingAndStillStartsTheCooldown) {
  Make(kA);
  Make(kB);
  lister_->queued = {Fail(NewError("profile manager unreachable"))};
  cleaner_->RetroactiveScan(kUser, kWs);
  EXPECT_TRUE(Exists(kA));
  EXPECT_TRUE(Exists(kB));
  EXPECT_THAT(Log().Text(),
              HasSubstr(Sprintf("retroactive scan: failed to list PM profiles for ws=%s, skipping: profile manager "
                                "unreachable",
                                kWs)));
  cleaner_->RetroactiveScan(kUser, kWs);
  EXPECT_EQ(lister_->calls, 1);
}

// Each case starts from the same five folders: those removed before are made again and the clock
// moves a full cooldown on, so every round is granted a scan.
TEST_F(CleanerTest, OnlyFoldersMissingFromTwoCompleteListingsAreOrphans) {
  const std::string a(kA), b(kB), c(kC), d(kD), e(kE);
  struct Case {
    std::string name;
    std::vector<Result<std::vector<std::string>>> listings;
    std::set<std::string> removed;
  } cases[] = {
      // A listed, B in the trash (listed too), C an orphan, D running, E listed only the second time.
      {"orphans removed, the running one and the half-listed one kept", {std::vector{a, b}, std::vector{a, b, e}}, {c}},
      {"missing only from the second listing: kept", {std::vector{a, b, d, e}, std::vector{a, b}}, {c}},
      {"an empty listing deletes nothing", {std::vector<std::string>{}}, {}},
      {"an empty second listing deletes nothing", {std::vector{a}, std::vector<std::string>{}}, {}},
      {"a failed second listing deletes nothing", {std::vector{a}, Fail(NewError("page 2 failed"))}, {}},
  };
  // D runs in every case, so it stays even where both listings leave it out, as in the first.
  running_->Set(kD, true);
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    for (std::string_view id : {kA, kB, kC, kD, kE}) Make(id);
    // No profile folders: never candidates.
    fs::create_directories(dir_.Join(Sprintf("profiles/%s/%s/branding", kUser, kWs)));
    fs::create_directories(dir_.Join(Sprintf("profiles/%s/%s/stray", kUser, kWs)));
    lister_->calls = 0;
    lister_->queued.assign(cs.listings.begin(), cs.listings.end());
    lister_->listed = {};
    clock_->Advance(24h);
    cleaner_->RetroactiveScan(kUser, kWs);
    for (std::string_view id : {kA, kB, kC, kD, kE}) {
      EXPECT_EQ(Exists(id), !cs.removed.contains(std::string(id))) << id;
    }
    EXPECT_TRUE(Exists("branding"));
    EXPECT_TRUE(Exists("stray"));
    // An empty first listing ends the scan after one call; the other cases take two.
    EXPECT_EQ(lister_->calls, static_cast<int>(cs.listings.size()));
    EXPECT_FALSE(fs::exists(pending_)) << "the running orphan is not queued";
  }
  EXPECT_THAT(Log().Text(),
              HasSubstr(Sprintf("retroactive scan: removed orphan profile data, profileID=%s ws=%s", kC, kWs)));
  EXPECT_THAT(
      Log().Text(),
      HasSubstr(Sprintf("retroactive scan: skipping orphan candidate, session active, profileID=%s ws=%s", kD, kWs)));
}

// Covers the two halves of a scan: orphans of the asked workspace first, then the pending entries
// of all workspaces. C fails in both halves, so it ends up queued behind E.
TEST_F(CleanerTest, TheScanQueuesWhatItCannotRemoveAndDrainsEveryWorkspace) {
  cleaner_->RetroactiveScan(kUser, kWs);  // no folder: the profile manager is not asked
  EXPECT_EQ(lister_->calls, 0);
  EXPECT_THAT(Log().Text(),
              HasSubstr(Sprintf("retroactive scan: no local profiles dir for user=%s ws=%s: ", kUser, kWs)));

  // Pending entries of another workspace: one stopped, one running.
  Make(kOtherWs, kD);
  Make(kOtherWs, kE);
  running_->Set(kD, true);
  running_->Set(kE, true);
  ASSERT_FALSE(cleaner_->DeleteOrDefer(kUser, kOtherWs, kD));
  ASSERT_FALSE(cleaner_->DeleteOrDefer(kUser, kOtherWs, kE));
  running_->Set(kD, false);

  Make(kA);
  Make(kC);
  lister_->listed = {std::string(kA)};
  storage_->removeErr[std::string(kC)] = NewError("busy");
  // A full cooldown on, so the first scan of this workspace cannot hold this one back.
  clock_->Advance(24h);
  cleaner_->RetroactiveScan(kUser, kWs);
  EXPECT_TRUE(Exists(kC));
  EXPECT_FALSE(Exists(kOtherWs, kD)) << "drained";
  EXPECT_TRUE(Exists(kOtherWs, kE)) << "still running";
  // The queue was [D, E] and C joined at the end; D went, E still runs and C failed a second time,
  // so the order is [E, C].
  EXPECT_EQ(Pending(), "[" + EntryJSON(kOtherWs, kE) + "," + EntryJSON(kWs, kC) + "]");
  EXPECT_THAT(Log().Text(), HasSubstr(Sprintf("retroactive scan: failed to remove orphan %s: busy", kC)));
  EXPECT_THAT(Log().Text(), HasSubstr(Sprintf("drainAll remove %s: busy", kC)));
  EXPECT_THAT(Log().Text(),
              HasSubstr(Sprintf("drainAll: skipping pending entry, session active, profileID=%s ws=%s", kE, kOtherWs)));
}

// Checking and recording the cooldown has to be one step: with a gap between them several threads
// could read the old file and all be granted.
TEST_F(CleanerTest, OfConcurrentScansOfOneWorkspaceOnlyOneIsGranted) {
  Make(kA);
  lister_->listed = {std::string(kA)};
  constexpr int kScans = 8;
  std::latch start(kScans);
  std::vector<std::thread> scans;
  for (int i = 0; i < kScans; ++i) {
    scans.emplace_back([&] {
      start.arrive_and_wait();
      cleaner_->RetroactiveScan(kUser, kWs);
    });
  }
  for (auto& t : scans) t.join();
  EXPECT_EQ(storage_->profilesCalls, 1);
}

TEST_F(CleanerTest, CollaboratorsMayCallBackIntoTheCleaner) {
  // Each collaborator queues a deletion of a running profile while it is
  // called: were the mutex held around the call, this would never return.
  running_->Set(kE, true);
  std::atomic<bool> inside{false};
  auto reenter = [&] {
    // The inner DeleteOrDefer calls the running checker, whose hook is this function again; the
    // flag ends the recursion at the second level.
    if (inside.exchange(true)) return;
    EXPECT_FALSE(cleaner_->DeleteOrDefer(kUser, kWs, kE));
    inside = false;
  };
  storage_->hook = reenter;
  lister_->hook = reenter;
  running_->hook = reenter;
  Make(kA);
  Make(kB);
  lister_->listed = {std::string(kA)};
  running_->Set(kC, true);
  EXPECT_FALSE(cleaner_->DeleteOrDefer(kUser, kWs, kC));
  running_->Set(kC, false);
  cleaner_->DrainProfile(kC);
  cleaner_->RetroactiveScan(kUser, kWs);
  EXPECT_FALSE(Exists(kB));
  // C was drained and B was an orphan, so only the entry the hooks added is left; asked for
  // several times, it is held once.
  EXPECT_EQ(Pending(), "[" + EntryJSON(kWs, kE) + "]");
}

}  // namespace
}  // namespace tessaro::launcher::cleanup
