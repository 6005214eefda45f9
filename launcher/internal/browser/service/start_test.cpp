// Start of a saved profile against the fake cloud and the fake adapter:
// the local and the cloud road, every failure with its status, lock release
// and event, migration data, and one start per profile at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/service/start_test_support.h"
#include "launcher/internal/browser/storage/sync/errors.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/lock_file.h"
#include "testing/archives.h"
#include "testing/wait.h"

namespace tessaro::launcher::service {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using testing::Baked;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::JsonValue;
using testing::kFolder;
using testing::kProfile;
using testing::kUser;
using testing::kWorkspace;
using testing::Logged;

constexpr std::string_view kOther = "6a1f0b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b";

// A file that is missing or cannot be opened reads as an empty string, so a comparison with a
// wanted text fails cleanly, while tests that mean "not there" ask Exists instead.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string &path) { return std::filesystem::exists(path); }

// A failed read of the lock file counts as no lines at all. The lines have the form
// workspace,folder,profile, which is what the callers look for.
std::vector<std::string> LockLines() {
  auto lines = gateway::ProcessLockFile()->readLines();
  return lines ? *lines : std::vector<std::string>{};
}

// Builds the cloud's answer to the migration list, one entry per key and in the given order. Two
// keys give two objects joined by a comma, and no keys give "urls":[], the answer of a cloud that
// has nothing to migrate.
std::string MigrationUrls(std::vector<std::string> keys) {
  std::string items;
  for (const auto &k : keys) {
    if (!items.empty()) items += ",";
    // The key goes in twice: %q writes it as a quoted JSON string, %s puts it bare at the end of
    // the URL. Keys therefore have to be usable in a URL path as they are.
    items += Sprintf(R"({"key":%q,"url":"http://127.0.0.1:1/%s"})", k, k);
  }
  return EnvelopeJson(200, "", "", R"({"urls":[)" + items + "]}");
}

using StartTest = testing::StartTest;

TEST_F(StartTest, ALocalProfileStartsWithoutLockOrDataAndStops) {
  // Connected before the start, since PushedStatuses below reads what was pushed while the start
  // ran.
  auto &client = Listen();
  (void)client;
  // A local profile's folder that still carries a version loses it.
  std::filesystem::create_directories(ProfileDir());
  // An Error is true when it holds a failure, so ASSERT_FALSE means the marker was written.
  // Results that carry a value, such as the one of Start below, read the other way round: true is
  // success.
  ASSERT_FALSE(local::WriteMarker(ProfileDir(), "QCV", "4"));

  auto started = svc->Start(Background(), Params());
  ASSERT_TRUE(started) << started.error().Text();
  // The adapter's answer is the port as text. The supervisor keeps the same port as a number in
  // the profile's metadata.
  EXPECT_EQ(started->AdapterResponse, "9222");
  EXPECT_EQ(started->CoreVersion, 134);
  EXPECT_EQ(started->BrowserType, "verdin");
  EXPECT_FALSE(started->ProxyIPRefreshed);
  // The metadata status of a profile the supervisor does not know yet is
  // not pushed; the supervisor's are.
  EXPECT_THAT(PushedStatuses(kProfile), ElementsAre("start_browser", "start_browser", "browser_running"));

  // Params() leaves the folder id empty here, so the marker can only come from the downloaded
  // metadata.
  EXPECT_EQ(ReadFile(ProfileDir() + "/QCF"), kFolder) << "the metadata's folder id when the request has none";
  // The version 4 written above is gone, and no core marker was written either: both belong to
  // profiles that are synced with the cloud.
  EXPECT_FALSE(Exists(ProfileDir() + "/QCV"));
  EXPECT_FALSE(Exists(ProfileDir() + "/QCCD"));
  EXPECT_TRUE(cloud.Requests("PUT", "/gw/bpds/profile/lock").empty());
  EXPECT_TRUE(cloud.Requests("GET", "/gw/bpds/profile/migration_urls").empty());
  EXPECT_TRUE(pcs->Calls().empty());
  EXPECT_TRUE(Events().empty());

  // The launch report carries now when the request has no launch time.
  auto launched = cloud.Requests("POST", "/gw/profile/launched/" + std::string(kProfile));
  ASSERT_EQ(launched.size(), 1u);
  auto at = ParseRFC3339(std::string(JsonValue::parse(launched[0].body)["last_launched_at"]));
  ASSERT_TRUE(at);
  // The report's time is made while the start runs, so it can only be compared with the clock
  // within a tolerance. A minute leaves room for a slow machine and still catches a zero or stale
  // time.
  EXPECT_LT(std::chrono::abs(at->Sub(SystemClock()->Now())), std::chrono::minutes(1));

  auto meta = bp->GetProfileMeta(std::string(kProfile));
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->IsLocal);
  EXPECT_FALSE(meta->IsQuick);
  EXPECT_EQ(meta->FolderID, kFolder);
  EXPECT_EQ(meta->Name, "Shop");

  // Starting it again answers at once, with nothing changed.
  cloud.ClearRequests();
  // The refusal has to come before the metadata download. The requests were cleared just above, so
  // a single GET of the baked profile would show that the running check came too late, and an
  // overwritten status would show it too.
  auto again = svc->Start(Background(), Params());
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrProfileAlreadyRunning));
  EXPECT_TRUE(cloud.Requests("GET", "/gw/profile/baked").empty());
  EXPECT_EQ(status->GetStatus(std::string(kProfile)).Status, "browser_running");

  auto stopped = svc->Stop(Background(), std::string(kProfile));
  ASSERT_TRUE(stopped) << stopped.error().Text();
  EXPECT_EQ(status->GetStatus(std::string(kProfile)).Status, "stopped");
  // A second stop is an error of its own kind and not a silent success, so callers can tell it
  // from a stop that did something.
  auto twice = svc->Stop(Background(), std::string(kProfile));
  ASSERT_FALSE(twice);
  EXPECT_TRUE(Is(twice.error(), ErrProfileAlreadyStopped));

  // Started again, the known profile shows every status in order.
  (void)Pushed();
  ASSERT_TRUE(svc->Start(Background(), Params()));
  // The frames of the first run were drained before this start, so the list holds the statuses of
  // the second one alone. The download status now appears because the supervisor already has a
  // record of the profile.
  EXPECT_THAT(PushedStatuses(kProfile),
              ElementsAre("download_browser_profile_metadata", "start_browser", "browser_running"));
}

// The launch report is sent for a browser that already runs, so a 500 from the cloud is only
// logged and the caller still gets the started reply.
TEST_F(StartTest, TheLaunchReportCarriesTheRequestsTimeAndItsFailureKeepsTheReply) {
  routes->ProfileLaunched.Reply(Json(500, EnvelopeJson(500, "DOWN", "down")));
  auto params = Params();
  // A fixed time in the past, which cannot be mistaken for the current time that the start fills
  // in when the request has none.
  params.LastLaunchedAt = *ParseRFC3339("2026-03-07T09:05:01Z");
  auto started = svc->Start(Background(), params);
  ASSERT_TRUE(started) << started.error().Text();
  auto launched = cloud.Requests("POST", "/gw/profile/launched/" + std::string(kProfile));
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(JsonValue::parse(launched[0].body)["last_launched_at"], "2026-03-07T09:05:01Z");
  EXPECT_THAT(Logged().Text(), HasSubstr(Sprintf("can't send profile %s update last launch event", kProfile)));
}

TEST_F(StartTest, ACloudProfileTakesTheLockBringsDataDownAndHoldsTheLock) {
  // Baked(false) describes a cloud profile. The scripted answer used without this line is that of
  // a local one, which would skip the lock, the migration list and the sync.
  routes->Baked.Reply(Json(200, Baked(false)));
  std::filesystem::create_directories(ProfileDir());
  // The version has to be on disk before the start, because the lock request carries the local
  // version: the 6 written here is the 6 looked for in the request below.
  ASSERT_FALSE(local::WriteMarker(ProfileDir(), "QCV", "6"));

  auto started = svc->Start(Background(), Params());
  ASSERT_TRUE(started) << started.error().Text();

  auto locks = cloud.Requests("PUT", "/gw/bpds/profile/lock");
  ASSERT_EQ(locks.size(), 1u);
  // Target and body are joined for these checks, so they hold whether a value travels in the query
  // or in the JSON body.
  EXPECT_THAT(locks[0].target + locks[0].body, HasSubstr(std::string(kFolder)));
  EXPECT_THAT(locks[0].target + locks[0].body, HasSubstr("profile is started"));
  EXPECT_THAT(locks[0].target + locks[0].body, HasSubstr("6"));
  EXPECT_EQ(cloud.Requests("GET", "/gw/bpds/profile/migration_urls").size(), 1u);
  EXPECT_THAT(pcs->Calls(), ElementsAre("sync " + std::string(kFolder)));
  // The scripted sync brings no new version, so the marker keeps the 6 it had. Enabling cloud sync
  // must not reset it.
  EXPECT_EQ(ReadFile(ProfileDir() + "/QCV"), "6");
  EXPECT_EQ(ReadFile(ProfileDir() + "/QCCD"), "verdin,134.0.6998.35");
  EXPECT_TRUE(cloud.Requests("DELETE", "/gw/bpds/profile/lock").empty()) << "held until the stop";
  // The line in the lock file stays as long as the cloud lock is held. Failed starts that give the
  // lock back must remove it again.
  EXPECT_THAT(LockLines(), ::testing::Contains(Sprintf("%s,%s,%s", kWorkspace, kFolder, kProfile)));
  EXPECT_EQ(status->GetStatus(std::string(kProfile)).Status, "browser_running");
}

TEST_F(StartTest, AFolderIdInTheRequestWinsOverTheMetadatas) {
  routes->Baked.Reply(Json(200, Baked(false)));
  auto params = Params();
  // The metadata names kFolder, so the marker and the sync call below show which of the two ids
  // was taken, and that both steps use the same one.
  params.FolderID = "given-folder";
  ASSERT_TRUE(svc->Start(Background(), params));
  EXPECT_EQ(ReadFile(ProfileDir() + "/QCF"), "given-folder");
  EXPECT_THAT(pcs->Calls(), ElementsAre("sync given-folder"));
}

TEST_F(StartTest, SyncToLocalFindingNothingNewerDoesNotStopTheStart) {
  routes->Baked.Reply(Json(200, Baked(false)));
  // This one sentinel means the local data is already good enough. Another error from the same
  // call ends the start and gives the lock back, as case F20 shows.
  pcs->syncToLocal = sync::ErrVersionDifferenceIsWrong;
  auto started = svc->Start(Background(), Params());
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_TRUE(Events().empty());
}

// ---- Failures ----------------------------------------------------------------

struct Fault {
  std::string name;
  bool local;  // a local profile (else a cloud one)
  // Runs after the fixture has been renewed and the service rebuilt, so it may change a reply or a
  // script in place. A case that swaps a whole dependency has to rebuild the service itself, as F9
  // does.
  std::function<void(testing::StartTest &)> inject;
  // An empty word skips the status check, and with it the checks of code and message. Early
  // failures such as F4 or F7 expect the download word: the start ends there without writing an
  // error status over it.
  std::string status;   // the status word afterwards ("" for no record)
  std::string code;     // its error code
  std::string message;  // its message
  // Counted as DELETE calls on the lock: exactly one when true, none when false. Among the cloud
  // profiles it turns true after F13, the case in which taking the lock itself fails.
  bool released;        // the cloud lock was given back
  // An empty text skips only the comparison. That exactly one event was sent is checked for every
  // case.
  std::string event;    // the failed-start event's action
  // May be null, when the returned error has nothing more to check than that there is one.
  std::function<void(const Error &)> check;
};

// The cases, for a start of profile id.
std::vector<Fault> Faults(const std::string &id) {
  // The inner lambda is stored in the table and runs after this call has returned, so it copies
  // the sentinel instead of keeping the reference it was handed.
  auto is = [](const Error &sentinel) {
    return [sentinel](const Error &err) { EXPECT_TRUE(Is(err, sentinel)) << err.Text(); };
  };
  // Compares the whole text the caller sees, which may differ from the event's. In F14 the caller
  // reads "can't download profile data" while the event carries "storage gone".
  auto text = [](std::string want) { return [want](const Error &err) { EXPECT_EQ(err.Text(), want); }; };
  // Offers the original data archive, which sends the start down the migration road instead of the
  // plain sync. F14 to F16 then decide what the download of that archive brings.
  auto migration = [](testing::StartTest &t) {
    t.bpds->ProfileGetMigrationReadUrls.Reply(Json(200, MigrationUrls({"OriginalProfileData.zip"})));
  };
  return {
      {"F3 metadata", false,
       [](testing::StartTest &t) { t.routes->Baked.Reply(Json(500, EnvelopeJson(500, "PM_DOWN", "down"))); },
       "download_meta_error", "PM_DOWN", "", false, "profile start failed on download metadata: :PM_DOWN: down",
       [](const Error &err) { EXPECT_EQ(ErrorCode(err), "PM_DOWN"); }},
      {"F4 major 0", false, [](testing::StartTest &t) { t.routes->Baked.Reply(Json(200, Baked(false, kFolder, 0))); },
       "download_browser_profile_metadata", "", "", false,
       "profile start failed on invalid browser meta: :invalid browser metadata", is(ErrInvalidBrowserMetadata)},
      {"F6 overrides", false,
       [](testing::StartTest &t) {
         // The browser part is valid, so the start gets past the metadata check of F4 and fails on
         // the proxy type, which it does not know.
         t.routes->Baked.Reply(Json(
             200, EnvelopeJson(200, "", "",
                               R"({"core":{"browser":{"browser_type":"verdin","core_version":134},"proxy":)"
                               R"({"type":"gopher","host":"127.0.0.1","port":1}},"folder_id":"f","is_local":false})")));
       },
       "", "", "", false, "", nullptr},
      {"F7 core downloading", false,
       [](testing::StartTest &t) { t.startCores->coreInRoutine = Fail(ErrCoreDownloadingStarted); },
       "download_browser_profile_metadata", "", "", false,
       "profile start failed on download core::downloading of core started", is(ErrCoreDownloadingStarted)},
      {"F8 empty core", false, [](testing::StartTest &t) { t.startCores->coreInRoutine = std::string(); },
       "download_browser_profile_metadata", "", "", false,
       "profile start failed ::browser core step returned an empty path without an error", is(ErrEmptyCorePath)},
      {"F9 folder", false,
       [](testing::StartTest &t) {
         // A regular file stands where the profiles folder is expected, so no profile folder can
         // be made below it. This fails for any user, whereas file permissions would not stop one
         // running as root.
         std::ofstream(t.dir.Join("blocked")) << "a file where the profiles folder should be";
         t.storage = local::NewProfileLocalStorage(t.dir.Join("blocked"));
         t.svc = t.Rebuild({});
       },
       "download_browser_profile_metadata", "", "", false, "", is(ErrLocalStorageAccess)},
      {"F10 folder marker", false, [](testing::StartTest &t) { t.markers->failing = "SetFolder"; },
       "download_browser_profile_metadata", "", "", false, "profile start failed on set folder:marker write refused",
       nullptr},
      {"F11 adapter", false,
       [](testing::StartTest &t) {
         // The folder exists, so the core step returns a path that is not empty and succeeds. The
         // start fails only later, when it looks for an adapter in there.
         std::filesystem::create_directories(t.dir.Join("empty_core"));
         t.startCores->coreInRoutine = t.dir.Join("empty_core");
       },
       "", "", "", false, "", nullptr},
      {"F12 disable sync", true,
       [id](testing::StartTest &t) {
         // A local profile's folder with a version in it is what cloud sync has to be disabled
         // for. The marker is written directly through local::WriteMarker, so the failure set on
         // markers afterwards hits the service's write and not this one.
         std::filesystem::create_directories(t.ProfileDir(id));
         ASSERT_FALSE(local::WriteMarker(t.ProfileDir(id), "QCV", "3"));
         t.markers->failing = "DisableCloudSync";
       },
       "", "", "", false, "profile start failed on disable cloud sync::marker write refused", nullptr},
      {"F13 lock", false,
       [](testing::StartTest &t) {
         // The cloud refuses the lock, so there is nothing to give back and released is false,
         // although the start failed at the lock step.
         t.bpds->LockProfile.Reply(Json(409, EnvelopeJson(409, "PROFILE_LOCKED", "in use elsewhere")));
       },
       "start_browser_error", "PROFILE_LOCKED", "PROFILE_LOCKED: in use elsewhere", false,
       "profile start failed on lock profile::PROFILE_LOCKED: in use elsewhere", nullptr},
      {"F14 migration download", false,
       [migration](testing::StartTest &t) {
         // The lock is held from here on: the migration list is asked for after it was granted, so
         // this failure and those after it have to release it.
         migration(t);
         t.pcs->migration = Fail(NewError("storage gone"));
       },
       "start_browser_error", "DOWNLOAD_PROFILE_DATA_ERROR", "can't download migration data for " + id, true,
       "profile start failed on download migration data::storage gone", text("can't download profile data")},
      {"F15 migration unpack", false,
       [migration](testing::StartTest &t) {
         // The download succeeds and hands over bytes that are no archive, which moves the failure
         // from the download of F14 to the unpacking.
         migration(t);
         t.pcs->migration = std::string("not a zip");
       },
       "start_browser_error", "LOCAL_STORAGE_ACCESS_FAILED", "can't unpack migration data for profile " + id, true, "",
       is(ErrLocalStorageAccess)},
      {"F16 version", false,
       [migration](testing::StartTest &t) {
         // A readable archive with one data file, so download and unpacking both pass and the
         // refused marker write is the first thing to fail.
         migration(t);
         t.pcs->migration = tessaro::testing::MakeZip({{.name = "Default/Cookies", .data = "c"}});
         t.markers->failing = "IncreaseLocalVersion";
       },
       "start_browser_error", "UNMAPPED_CONDITION", "can't increase version for migrated data " + id, true,
       "profile start failed on increase version for migrated data::marker write refused", nullptr},
      {"F17 enable sync", false, [](testing::StartTest &t) { t.markers->failing = "EnableCloudSync"; },
       "start_browser_error", "UNMAPPED_CONDITION", "can't enable cloud sync for profile " + id, true,
       "profile start failed on enable cloud sync::marker write refused", nullptr},
      {"F18 core info", false, [](testing::StartTest &t) { t.startCores->coreInfo = nullptr; }, "start_browser_error",
       "BROWSER_VERSION_NOT_FOUND", "can't find core for " + id + " ", true,
       "profile start failed on get core info::core not found", is(ErrBrowserVersionNotFound)},
      {"F19 core marker", false, [](testing::StartTest &t) { t.markers->failing = "UpdateBrowserVersion"; },
       "start_browser_error", "UNMAPPED_CONDITION", "can't update browser version for profile " + id + " ", true,
       "profile start failed on update browser version::marker write refused", nullptr},
      {"F20 sync to local", false, [](testing::StartTest &t) { t.pcs->syncToLocal = NewError("cloud data broke"); },
       "start_browser_error", "UNMAPPED_CONDITION", "can't sync profile to local " + id, true,
       "profile start failed on sync to local::sync profile " + id + " to local: cloud data broke",
       text("sync profile " + id + " to local: cloud data broke")},
      {"F21 browser", false,
       [](testing::StartTest &t) { t.Configure([](auto &cfg) { cfg.errors["Plugin.Start"] = "no display"; }); },
       "start_browser_error", "", "failed to start browser " + id, true, "", nullptr},
      {"F21 browser of a local profile", true,
       [](testing::StartTest &t) { t.Configure([](auto &cfg) { cfg.errors["Plugin.Start"] = "no display"; }); },
       "start_browser_error", "", "failed to start browser " + id, true, "", nullptr},
  };
}

TEST_F(StartTest, EachFailureSetsItsStatusReleasesItsLockAndSendsItsEvent) {
  // Set once for the whole loop. The Configure call inside it only clears the scripted errors, so
  // this setting stays.
  Configure([](auto &cfg) { cfg.liveErrors = true; });
  // The table is built anew on each turn because its texts contain the profile id. The loop ends
  // when i reaches the table's size, so a new case needs no change here.
  for (size_t i = 0;; ++i) {
    // Gives every case an id that still has the shape of a UUID: i = 0 ends in 000000000001, i =
    // 10 in 000000000011. Statuses and lock lines of earlier cases then cannot satisfy the checks
    // of a later one.
    const std::string id = Sprintf("00000000-0000-4000-8000-%012d", i + 1);
    const auto all = Faults(id);
    if (i >= all.size()) break;
    const Fault &f = all[i];
    SCOPED_TRACE(f.name);
    // A fresh service, folder state and scripts for every case, and a
    // profile of its own.
    storage = local::NewProfileLocalStorage(dir.Join("profiles"));
    // Built on the storage made just before, so both look at the same folders. The failure switch
    // starts out unset, which undoes what F10 or F16 left behind.
    markers = std::make_shared<testing::FaultyDataState>(local::NewProfileDataState(storage, startGw));
    pcs = std::make_shared<testing::ScriptedCloudStorage>();
    startCores = std::make_shared<testing::StartCores>();
    startCores->coreInRoutine = fakeCore;
    // The adapter's script outlives a case, so an error set by one F21 case would otherwise still
    // be there in the next turn.
    Configure([](auto &cfg) { cfg.errors.clear(); });
    cloud.ClearRequests();
    // The replies stay until they are replaced. Without these three resets the 500 of F3 or the
    // 409 of F13 would decide the cases that follow.
    routes->Baked.Reply(Json(200, Baked(f.local)));
    bpds->LockProfile.Reply(Json(200, EnvelopeJson(200, "", "", "{}")));
    bpds->ProfileGetMigrationReadUrls.Reply(Json(200, MigrationUrls({})));
    // Has to come after the new storage, markers, cloud storage and cores, since the service is
    // built from what the fixture holds at this moment, and before inject, which may replace it
    // again.
    svc = Rebuild({});
    f.inject(*this);

    auto started = svc->Start(Background(), Params(id));
    ASSERT_FALSE(started);
    if (f.check) f.check(started.error());

    const auto now = status->GetStatus(id);
    if (!f.status.empty()) {
      EXPECT_EQ(now.Status, f.status);
      if (!f.code.empty()) {
        EXPECT_EQ(now.ErrorCode, f.code);
      }
      if (!f.message.empty()) {
        EXPECT_EQ(now.Message, f.message);
      }
    }
    const auto released = cloud.Requests("DELETE", "/gw/bpds/profile/lock");
    EXPECT_EQ(released.size(), f.released ? 1u : 0u);
    if (f.released) {
      // Searched by id alone, because the folder and workspace parts of a line can be shared with
      // other cases.
      EXPECT_THAT(LockLines(), ::testing::Not(::testing::Contains(HasSubstr(id))))
          << "the lock file forgets a released lock";
    }
    const auto events = Events();
    // ASSERT and not EXPECT, as the next check reads events[0]. Two events would mean that a
    // failure was reported at two levels.
    ASSERT_EQ(events.size(), 1u);
    if (!f.event.empty()) {
      EXPECT_EQ(events[0], f.event);
    }
  }
}

// The caller leaves while the cloud takes the profile's lock, once it holds
// it (as the migration list is asked for), or while the adapter starts the
// browser: what the start owes the cloud from there on still reaches it. A
// start whose caller left before the browser starts starts none.
TEST_F(StartTest, WorkBegunForACallerWhoLeftStillReachesTheCloud) {
  const std::string id(kProfile);
  struct Case {
    std::string name;
    std::string when;  // "lock", "migration" or "browser"
    // An empty Error lets the sync succeed, so the third case is stopped by the caller's absence
    // alone and not by a failing download.
    Error download;    // what the data download answers
    bool started;
    std::vector<std::pair<std::string, std::string>> reached;  // method, path
  };
  const std::vector<Case> cases = {
      {"a lock call cut short gives back what the cloud may have granted",
       "lock",
       Canceled,
       false,
       {{"DELETE", "/gw/bpds/profile/lock"}, {"POST", "/logs/events/create"}}},
      {"a failed start gives its lock back and sends its event",
       "migration",
       Canceled,
       false,
       {{"DELETE", "/gw/bpds/profile/lock"}, {"POST", "/logs/events/create"}}},
      {"a start whose data came down after its caller left starts no browser",
       "migration",
       {},
       false,
       {{"DELETE", "/gw/bpds/profile/lock"}, {"POST", "/logs/events/create"}}},
      {"a start sends its started event and its launch report",
       "browser",
       {},
       true,
       {{"GET", "/gw/start_profile"}, {"POST", "/gw/profile/launched/" + id}}},
  };
  routes->Baked.Reply(Json(200, Baked(false)));
  // Keeps the adapter inside its start for 300 ms, so the watching thread below has time to see
  // the call and cancel while it is still going on.
  Configure([](auto &cfg) { cfg.delays["Plugin.Start"] = 300; });
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pcs->syncToLocal = c.download;
    cloud.ClearRequests();
    auto [ctx, leave] = WithCancel(Background());
    // Cancels first and answers afterwards: the cloud has done its part, but the caller is gone
    // before the reply arrives. The lock case needs a plain answer and the migration case an empty
    // list, so that only the leaving disturbs the start.
    auto leaving = [leave = leave, answer = c.when == "lock" ? EnvelopeJson(200, "", "", "{}") : MigrationUrls({})](
                       const tessaro::testing::RecordedRequest &) {
      leave();
      return Json(200, answer);
    };
    // Puts the plain replies back before one of them is replaced, since the handler of the turn
    // before would cancel a context that is no longer in use.
    bpds->LockProfile.Reply(Json(200, EnvelopeJson(200, "", "", "{}")));
    bpds->ProfileGetMigrationReadUrls.Reply(Json(200, MigrationUrls({})));
    if (c.when == "lock") bpds->LockProfile.Handle(leaving);
    if (c.when == "migration") bpds->ProfileGetMigrationReadUrls.Handle(leaving);
    // Taken before the start, because the watcher looks for a new call and not for any call at
    // all.
    const size_t browsers = AdapterCalls("Plugin.Start");
    // Declared outside the if so that it can be joined after the start. It reads locals of this
    // turn by reference and must end before they do.
    std::jthread atBrowser;
    if (c.when == "browser") {
      atBrowser = std::jthread([&, leave = leave] {
        if (tessaro::testing::Eventually([&] { return AdapterCalls("Plugin.Start") > browsers; })) leave();
      });
    }

    auto started = svc->Start(ctx, Params());
    if (atBrowser.joinable()) atBrowser.join();
    EXPECT_EQ(started.has_value(), c.started) << (started ? "" : started.error().Text());
    for (const auto &[method, path] : c.reached) {
      // Exactly one of each: none would mean the cancelled context was used for the call, two that
      // the clean-up ran twice.
      EXPECT_EQ(cloud.Requests(method, path).size(), 1u) << method << " " << path;
    }
    if (!c.started) {
      EXPECT_THAT(LockLines(), ::testing::Not(::testing::Contains(Sprintf("%s,%s,%s", kWorkspace, kFolder, id))));
    }
    if (started) {
      // Stopped with a fresh context, as the one of the start is already cancelled.
      ASSERT_TRUE(svc->Stop(Background(), id));
    }
  }
}

// The running check passes, then the browser starts elsewhere before this
// start reaches the supervisor: the refused start took no lock and gives
// none back.
TEST_F(StartTest, AStartRefusedBecauseTheBrowserRunsReleasesNothing) {
  // A gate that holds the metadata reply back. The start is past its first running check once it
  // asks for metadata, so a browser started while the gate is shut is noticed only by the
  // supervisor.
  std::promise<void> go;
  std::shared_future<void> opened = go.get_future().share();
  // Written on the thread that serves the cloud's request and read on this one, hence atomic.
  std::atomic<bool> asked{false};
  routes->Baked.Handle([&](const tessaro::testing::RecordedRequest &) {
    asked = true;
    opened.wait();
    return Json(200, Baked(true));
  });
  auto refused = std::async(std::launch::async, [&] { return svc->Start(Background(), Params()); });
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return asked.load(); }));

  process::ProfileMeta meta;
  meta.UserID = std::string(kUser);
  meta.ProfileID = std::string(kProfile);
  meta.BrowserPath = fakeCore;
  meta.BrowserType = "verdin";
  // Goes straight to the supervisor and past the service, so the service's own claim on the
  // profile does not get in the way.
  ASSERT_TRUE(bp->StartAdapter(meta, "adapter.bin"));
  process::StartParam elsewhere;
  elsewhere.AdapterStartRequest.ProfileID = std::string(kProfile);
  elsewhere.AdapterStartRequest.ProfileDirPath = ProfileDir();
  elsewhere.AdapterStartRequest.Headless = true;
  ASSERT_TRUE(bp->Start(elsewhere));
  // Opened only after the other browser runs. Any earlier and the waiting start could win, and the
  // refusal would never be seen.
  go.set_value();

  auto got = refused.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrProfileAlreadyRunning)) << got.error().Text();
  EXPECT_TRUE(cloud.Requests("DELETE", "/gw/bpds/profile/lock").empty());
  // The refused start must leave the status of the running browser alone, although it failed at
  // the point where F21 writes an error status.
  EXPECT_EQ(status->GetStatus(std::string(kProfile)).Status, "browser_running");
  EXPECT_TRUE(bp->IsProfileRunning(std::string(kProfile)));
}

TEST_F(StartTest, TheEventPrefixesOfFailuresWithoutAFixedText) {
  // The prefixes whose error text comes from elsewhere, read verbatim.
  struct Case {
    std::string name;
    std::function<void()> inject;
    std::string prefix;
  };
  const Case cases[] = {
      {"F6",
       [&] {
         routes->Baked.Reply(Json(200, EnvelopeJson(200, "", "",
                                                    R"({"core":{"browser":{"browser_type":"verdin",)"
                                                    R"("core_version":134},"proxy":{"type":"gopher",)"
                                                    R"("host":"127.0.0.1","port":1}},"is_local":true})")));
       },
       "profile start failed on create overrides::"},
      {"F11",
       [&] {
         std::filesystem::create_directories(dir.Join("bare"));
         startCores->coreInRoutine = dir.Join("bare");
       },
       "profile start failed on start adapter::"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    // Set before inject, because F6 replaces this reply while F11 relies on it.
    routes->Baked.Reply(Json(200, Baked(true)));
    c.inject();
    ASSERT_FALSE(svc->Start(Background(), Params()));
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(events[0], ::testing::StartsWith(c.prefix));
  }
}

TEST_F(StartTest, TheSupportedListIsMatchedTrimmedAndWithoutCase) {
  // Differs from the profile's "verdin" by a capital letter and a trailing space, so the start at
  // the end succeeds only if both are ignored.
  svc = Rebuild({"Verdin "});
  routes->Baked.Reply(Json(200, Baked(true, kFolder, 134, "tarsier")));
  auto refused = svc->Start(Background(), Params());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrBrowserNotSupported));
  // The list is printed as it was configured, capital and trailing space included. Trimming and
  // folding apply to the comparison alone.
  EXPECT_EQ(refused.error().Text(), "browser tarsier is not supported in this deployment, supported: Verdin ");
  const auto now = status->GetStatus(std::string(kProfile));
  EXPECT_EQ(now.Status, "start_browser_error");
  EXPECT_EQ(now.ErrorCode, "BROWSER_NOT_SUPPORTED");
  EXPECT_EQ(now.Message, refused.error().Text());
  EXPECT_THAT(Events(), ElementsAre("profile start failed on unsupported browser: :" + refused.error().Text()));

  routes->Baked.Reply(Json(200, Baked(true)));
  // The same service and profile again: the refusal kept no claim that would turn this start away
  // as already running.
  auto started = svc->Start(Background(), Params());
  EXPECT_TRUE(started) << started.error().Text();
}

TEST_F(StartTest, WithoutALogsKeyNoEventIsSentWhateverFails) {
  auto keyless = New(bp, startCores, storage, client, markers, pcs, nullptr, startGw, proxy::New(startGw), status,
                     nullptr, nullptr, cloud.URL() + "/logs", "", {}, {"127.0.0.1"}, hub);
  // Makes the start fail at the core info step, which sends an event in case F18. The missing
  // event below is therefore not due to a start that went well.
  startCores->coreInfo = nullptr;
  routes->Baked.Reply(Json(200, Baked(false)));
  ASSERT_FALSE(keyless->Start(Background(), Params()));
  EXPECT_TRUE(Events().empty());
}

TEST_F(StartTest, AFailedExtensionSyncSendsItsEventAndTheStartGoesOn) {
  // The event uses the same "profile start failed" wording as a real failure, yet the start
  // succeeds. A reader of the events cannot conclude from the prefix alone that no browser came
  // up.
  startGw->usages = Fail(NewError("usage list unavailable"));
  auto started = svc->Start(Background(), Params());
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_THAT(Events(), ElementsAre("profile start failed on sync extensions::usage list unavailable"));
  EXPECT_EQ(status->GetStatus(std::string(kProfile)).Status, "browser_running");
}

// ---- Migration data ------------------------------------------------------------

TEST_F(StartTest, MigrationDataIsUnpackedWithoutMarkersAndReplacesTheDataDownload) {
  routes->Baked.Reply(Json(200, Baked(false)));
  std::filesystem::create_directories(ProfileDir());
  ASSERT_FALSE(local::WriteMarker(ProfileDir(), "QCV", "1"));
  // The wanted key stands in the middle, so taking the first or the last entry would fetch the
  // wrong file.
  bpds->ProfileGetMigrationReadUrls.Reply(
      Json(200, MigrationUrls({"Other.zip", "OriginalProfileData.zip", "Third.bin"})));
  // One folder, one real data file and three entries that carry the names of the profile's own
  // markers. Unpacking has to drop those three, or an archive could change the folder id and
  // version the start works with.
  pcs->migration = tessaro::testing::MakeZip({{.name = "Default/", .dir = true},
                                              {.name = "Default/Cookies", .data = "migrated"},
                                              {.name = "QCF", .data = "evil-folder"},
                                              {.name = "QCV", .data = "999"},
                                              {.name = "QCU/needs-version", .data = "x"}});
  auto started = svc->Start(Background(), Params());
  ASSERT_TRUE(started) << started.error().Text();

  EXPECT_THAT(pcs->Calls(), ElementsAre("migration http://127.0.0.1:1/OriginalProfileData.zip"))
      << "only the original data, and no SyncToLocal after it";
  EXPECT_EQ(ReadFile(ProfileDir() + "/Default/Cookies"), "migrated");
  EXPECT_EQ(ReadFile(ProfileDir() + "/QCF"), kFolder);
  // The marker goes from 1 before the start to 2 after it: migrated data counts as one new
  // version. Had the archive's 999 been unpacked, it would show here.
  EXPECT_EQ(ReadFile(ProfileDir() + "/QCV"), "2") << "the version the cloud gave, not the archive's";
  EXPECT_FALSE(Exists(ProfileDir() + "/QCU/needs-version"));
}

TEST_F(StartTest, AFailingMigrationListFallsBackToTheDataDownloadSilently) {
  routes->Baked.Reply(Json(200, Baked(false)));
  // Only the list fails here. It is optional, so the start goes on as if there were nothing to
  // migrate, whereas a listed archive that cannot be fetched ends the start, as in F14.
  bpds->ProfileGetMigrationReadUrls.Reply(Json(500, EnvelopeJson(500, "DOWN", "down")));
  auto started = svc->Start(Background(), Params());
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_THAT(pcs->Calls(), ElementsAre("sync " + std::string(kFolder)));
  EXPECT_TRUE(Events().empty());
}

// ---- Window mode, headless, concurrent starts -----------------------------------

TEST_F(StartTest, AWindowModeThatCannotBeAppliedIsAWarningAndTheProfileKeepsRunningAndItsLock) {
  routes->Baked.Reply(Json(200, Baked(false)));
  // Window mode is applied once the browser is up, so this error comes too late to count as a
  // failed start.
  Configure([](auto &cfg) { cfg.errors["Plugin.MaximizeWindow"] = "no window"; });
  Listen();
  auto params = Params();
  params.WindowMode = "maximized";
  auto started = svc->Start(Background(), params);
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_EQ(started->AdapterResponse, "9222");

  // The browser is still writing to the profile, so the lock and its line in the lock file have to
  // stay until the stop.
  EXPECT_TRUE(cloud.Requests("DELETE", "/gw/bpds/profile/lock").empty());
  EXPECT_THAT(LockLines(), ::testing::Contains(HasSubstr(std::string(kProfile))));
  EXPECT_EQ(status->GetStatus(std::string(kProfile)).Status, "browser_running");
  EXPECT_TRUE(bp->IsProfileRunning(std::string(kProfile)));

  bool warned = false;
  for (const auto &frame : Pushed()) {
    for (const auto &p : frame["Profiles"]) {
      // The code is looked for in the pushed frames because GetStatus reports browser_running
      // again. Entries without an error code read as an empty string and are passed over.
      if (p["ProfileID"] == kProfile && p.value("error_code", "") == "CHANGE_WINDOW_MODE_ERROR") warned = true;
    }
  }
  EXPECT_TRUE(warned) << "the warning is pushed with the error's code";
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0], ::testing::StartsWith("profile start failed on activating window mode: :"));
  EXPECT_THAT(Logged().Text(),
              HasSubstr(Sprintf("failed to trigger window mode \"maximized\" activation for profile %s: ", kProfile)));
}

TEST_F(StartTest, AHeadlessStartIgnoresTheWindowMode) {
  auto params = Params();
  params.Headless = true;
  params.WindowMode = "maximized";
  ASSERT_TRUE(svc->Start(Background(), params));
  // Counting the adapter's calls shows that the mode was not even tried. A successful start alone
  // would not, since a failed window mode does not end it either.
  EXPECT_EQ(AdapterCalls("Plugin.MaximizeWindow"), 0u);
}

TEST_F(StartTest, TwoSimultaneousStartsMakeOneAdapterStartAndTheWinnerKeepsItsPort) {
  // Half a second inside the adapter's start leaves the second call time to arrive before the
  // browser runs, so it meets a start in progress and not a finished one.
  Configure([](auto &cfg) { cfg.delays["Plugin.Start"] = 500; });
  auto first = std::async(std::launch::async, [&] { return svc->Start(Background(), Params()); });
  // The second start comes while the first is inside the adapter's start.
  ASSERT_TRUE(tessaro::testing::Eventually(
      [&] { return status->GetStatus(std::string(kProfile)).Status == "start_browser"; }, 10s));
  auto second = svc->Start(Background(), Params());
  ASSERT_FALSE(second);
  // A start in progress is refused with the same error as a running browser.
  EXPECT_TRUE(Is(second.error(), ErrProfileAlreadyRunning));

  auto winner = first.get();
  ASSERT_TRUE(winner) << winner.error().Text();
  EXPECT_EQ(winner->AdapterResponse, "9222");
  EXPECT_EQ(AdapterCalls("Plugin.Start"), 1u);
  EXPECT_EQ(status->GetStatus(std::string(kProfile)).Status, "browser_running");
  auto meta = bp->GetProfileMeta(std::string(kProfile));
  ASSERT_TRUE(meta);
  // The refused start must not overwrite what the supervisor recorded for the winner.
  EXPECT_EQ(meta->Port, 9222);
}

// A start that waits for a stop of its profile gives up at once when its
// caller leaves: nothing of the profile changes but its failed-start event,
// and the stop ends as it would have.
TEST_F(StartTest, AStartWaitingForAStopEndsWithItsCallerAndChangesNothing) {
  const std::string id(kProfile);
  ASSERT_TRUE(svc->Start(Background(), Params()));
  struct Hold {
    std::promise<void> go;
    // Made from go, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    std::shared_future<void> opened = go.get_future().share();
    std::atomic<bool> held{false};
  };
  // Shared, because the supervisor keeps the handler, and with it the gate, beyond the end of this
  // test's body.
  auto hold = std::make_shared<Hold>();
  bp->SetStopHandler([hold](const Ctx &, const process::ProfileMeta &) {
    hold->held = true;
    hold->opened.wait();
    return Error();
  });
  auto stop = std::async(std::launch::async, [&] { return svc->Stop(Background(), id); });
  // From here on the stop is inside its handler and cannot finish until the gate opens, so the
  // start below is sure to find it under way.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return hold->held.load(); }));
  cloud.ClearRequests();
  const auto before = status->GetStatus(id);

  auto [ctx, leave] = WithCancel(Background());
  auto waiting = std::async(std::launch::async, [&, c = ctx] { return svc->Start(c, Params()); });
  // Still blocked after 300 ms with nothing having gone wrong, which shows that the start waits
  // for the stop and is not refused at once.
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "the start did not wait for the stop";
  leave();
  // The gate is still shut, so only the cancelled context can have ended the wait.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the start still waits after its caller left";
  auto got = waiting.get();
  ASSERT_FALSE(got);
  // The error wraps both causes: callers can recognise a start that failed as well as a caller who
  // left.
  EXPECT_TRUE(Is(got.error(), ErrStartingProfile)) << got.error().Text();
  EXPECT_TRUE(Is(got.error(), Canceled)) << got.error().Text();
  const auto after = status->GetStatus(id);
  EXPECT_EQ(after.Status, before.Status);
  EXPECT_EQ(after.ErrorCode, before.ErrorCode);
  EXPECT_EQ(after.Message, before.Message);
  EXPECT_THAT(Events(), ElementsAre(HasSubstr("profile start failed on waiting for its stop::")));
  // The one request is the failed-start event itself. The requests were cleared while the stop was
  // held, so the first start's calls do not count.
  EXPECT_EQ(cloud.Requests().size(), 1u) << "the start reached the cloud beyond its event";
  // The one call belongs to the first start. The adapter's calls are not cleared with the cloud's
  // requests.
  EXPECT_EQ(AdapterCalls("Plugin.Start"), 1u);

  hold->go.set_value();
  auto stopped = stop.get();
  ASSERT_TRUE(stopped) << stopped.error().Text();
  EXPECT_EQ(status->GetStatus(id).Status, "stopped");
  // The start that gave up holds no claim on the profile.
  auto again = svc->Start(Background(), Params());
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_TRUE(svc->Stop(Background(), id));
}

}  // namespace
}  // namespace tessaro::launcher::service
