// The download side, the acknowledgement and the start-time recovery, on a
// real profile folder, the folder-backed browser process and the test
// gateway against the stateful profile data service on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/storage/local/test_support.h"
#include "launcher/internal/browser/storage/sync/engine.h"
#include "launcher/internal/browser/storage/sync/test_support.h"
#include "launcher/internal/errors.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/sync/folder_browser_process.h"
#include "testing/sync/test_gateway.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::sync {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using local::testing::kProfile;
using local::testing::kUser;
using local::testing::kWorkspace;
using local::testing::Logged;
using tessaro::testing::Eventually;
using tessaro::testing::FolderBrowserProcess;
using tessaro::testing::Json;
using tessaro::testing::ProfileFiles;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::kFolder;
using testing::kGeneration;
using testing::Seconds;
using testing::SyncTest;
using testing::UrlsJson;

// ---- The download ----------------------------------------------------------

TEST_F(SyncTest, OnlyAnOlderLocalVersionDownloadsAndOnlyWhatDiffers) {
  // The two sides overlap in three ways: a is equal, b differs, and Default/c exists only in the
  // cloud. A download must end with the cloud's whole set while leaving a out of the transfer.
  const ProfileFiles cloud{{"a", "A"}, {"b", "B2"}, {"Default/c", "C"}};
  const ProfileFiles local{{"a", "A"}, {"b", "B1"}};
  struct Case {
    const char* name;
    std::optional<std::string> qcv;  // none: no QCV
    bool downloads;
  } cases[] = {
      {"no local version", std::nullopt, true},
      {"older", "3", true},
      {"equal", "5", false},
      {"newer", "6", false},
  };
  // The cloud is at version 5 in each case, so a local 3 is older, 5 equal and 6 newer. A folder
  // with no version marker is treated like an older one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    bpds_->Commit(kProfile, 5, cloud);
    Put(local);
    if (c.qcv) Marker(local::kVersionFile, *c.qcv);

    Error err = Start();
    if (c.downloads) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(Data(), cloud);
      EXPECT_EQ(bpds_->StorageRequests("GET", "a"), 0u) << "a holds the cloud's bytes already";
      EXPECT_EQ(bpds_->StorageRequests("GET", "b"), 1u);
      EXPECT_EQ(MarkerOf(local::kVersionFile), "5") << "the next start downloads nothing";
      EXPECT_THAT(Pushed(status::StatusDownloadProfileData), Not(::testing::IsEmpty()));
    } else {
      EXPECT_EQ(err, ErrVersionDifferenceIsWrong) << err.Text();
      EXPECT_EQ(Data(), local);
      // The version comparison comes before the request for URLs, so a refused start costs no
      // transfer and pushes no status change.
      EXPECT_EQ(Requests("GET", "urls"), 0u) << "no URL asked";
      EXPECT_THAT(pusher_->ProfileChanges(), ::testing::IsEmpty());
      EXPECT_EQ(status_->GetStatus(std::string(kProfile)).Status, status::StatusStopped);
      // The dereference relies on the one case without a marker being a downloading case. A new
      // case with nullopt and downloads set to false would need its own expectation here.
      EXPECT_EQ(MarkerOf(local::kVersionFile), *c.qcv);
    }
  }
}

// The first start leaves the cloud's version in the folder's marker, so the second compares 5 with
// 5 and stops. Both counts are totals over the two starts.
TEST_F(SyncTest, ASecondStartDownloadsNothing) {
  bpds_->Commit(kProfile, 5, {{"a", "A"}});
  ASSERT_FALSE(Start());
  EXPECT_EQ(Start(), ErrVersionDifferenceIsWrong);
  EXPECT_EQ(Requests("GET", "urls"), 1u);
  EXPECT_EQ(bp_->Calls(FolderBrowserProcess::kLoad), 1u);
}

// The key type is checked ahead of the URL request, so an unsupported key ends the start with
// nothing fetched or loaded, and the error text names the type found.
TEST_F(SyncTest, AWorkspaceKeyOfAnotherTypeFailsBeforeAnyURL) {
  bpds_->Commit(kProfile, 5, {{"a", "A"}});
  gw_->SetWorkspaceKey({.KeyType = "user_generated", .Prv = "test-private-key", .Pub = ""});
  Error err = Start();
  EXPECT_TRUE(Is(err, ErrUnsupportedEncryptionMethod));
  EXPECT_EQ(err.Text(), R"(workspace encryption method is not supported: key type "user_generated")");
  EXPECT_EQ(Requests("GET", "urls"), 0u);
  EXPECT_EQ(bp_->Calls(FolderBrowserProcess::kLoad), 0u);
  gw_->SetWorkspaceKey({.KeyType = "server_generated", .Prv = "test-private-key", .Pub = "test-public-key"});
}

// A download is all or nothing: one key that exhausts its attempts keeps the four good files from
// being loaded too.
TEST_F(SyncTest, AFileThatFailsEveryAttemptLeavesTheFolderAsItWas) {
  ProfileFiles cloud;
  for (int i = 1; i <= 5; ++i) cloud[Sprintf("k%d", i)] = Sprintf("bytes of %d", i);
  bpds_->Commit(kProfile, 5, cloud);
  Put({{"k1", "old"}});
  Marker(local::kVersionFile, "3");
  // Ten failures cover all ten attempts made for a key; with nine, the last attempt would succeed
  // and the start with it.
  bpds_->FailKey("k3", 10);

  Error err = Start();
  EXPECT_TRUE(Is(err, ErrDownloadProfileData));
  EXPECT_THAT(err.Text(), HasSubstr("4 of 5 files downloaded"));
  EXPECT_EQ(bpds_->StorageRequests("GET", "k3"), 10u);
  // The wait grows by 3 s with each failure: 3 s after the first, 27 s after the ninth. The tenth
  // failure is final and is not waited for, hence nine waits for ten requests.
  EXPECT_EQ(stepping_->Waits(), Seconds({3, 6, 9, 12, 15, 18, 21, 24, 27}));
  auto errors = Pushed(status::StatusDownloadDataError);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().ErrorCode, kDownloadProfileDataError);
  EXPECT_EQ(bp_->Calls(FolderBrowserProcess::kLoad), 0u) << "nothing loaded";
  // k1 was among the four files downloaded, yet the folder still has the old bytes: downloaded
  // data reach the folder only through the load, which did not run.
  EXPECT_EQ(Data(), (ProfileFiles{{"k1", "old"}}));
  EXPECT_EQ(MarkerOf(local::kVersionFile), "3");
  EXPECT_THAT(Logged().Text(), HasSubstr("data k3 download error. Wait for 27 s and retry"));
  EXPECT_THAT(Logged().Text(), HasSubstr("data k3 download reached retries limit"));
  ExpectNoSecretLogged();
}

// The start runs on its own thread and parks in the manual clock between attempts, so the test
// decides when each retry happens and can look at the state in between.
TEST_F(SyncTest, AFileThatFailsTwiceIsWaitedForThenLoaded) {
  auto clock = std::make_shared<ManualClock>();
  Fresh(clock);
  bpds_->Commit(kProfile, 5, {{"a", "A"}, {"b", "B"}});
  bpds_->FailKey("b", 2);

  // Starts out as a failure, so that a start which never assigned its result could not pass for a
  // success.
  Error err = NewError("not finished");
  std::thread start([&] { err = Start(); });
  // Both conditions are needed. The request is counted before the download goes to sleep, and
  // moving the clock in that gap could leave the sleeper waiting for time already spent.
  auto parkedAfter = [&](size_t requests) {
    return Eventually([&] { return bpds_->StorageRequests("GET", "b") == requests && clock->Sleepers() == 1; });
  };
  ASSERT_TRUE(parkedAfter(1));
  EXPECT_THAT(Logged().Text(), HasSubstr("data b download error. Wait for 3 s and retry"));
  EXPECT_THAT(Pushed(status::StatusDownloadDataError), Not(::testing::IsEmpty()));
  clock->Advance(3s);
  ASSERT_TRUE(parkedAfter(2));
  EXPECT_THAT(Logged().Text(), HasSubstr("data b download error. Wait for 6 s and retry"));
  clock->Advance(6s);
  start.join();

  ASSERT_FALSE(err) << err.Text();
  // Two failed requests and the one that succeeded.
  EXPECT_EQ(bpds_->StorageRequests("GET", "b"), 3u);
  EXPECT_EQ(Data(), (ProfileFiles{{"a", "A"}, {"b", "B"}}));
}

// Comparing the number of URLs with the number of keys would not be enough: {a, c} has the right
// length but answers only one of the two keys asked, and a repeated key makes the total 3 with
// only 2 counted as downloaded.
TEST_F(SyncTest, TheKeysDownloadedMustBeTheKeysAsked) {
  struct Case {
    const char* name;
    std::vector<std::string> listed;  // the keys of the URL reply
    std::string wantError;            // empty: success
  } cases[] = {
      {"another key in place of one asked", {"a", "c"}, "1 of 2 files downloaded"},
      {"a key listed twice", {"a", "a", "b"}, "2 of 3 files downloaded"},
      {"no URL at all", {}, "0 of 2 files downloaded"},
      {"a key not asked for is left out", {"a", "b", "x"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    bpds_->Commit(kProfile, 5, {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"x", "X"}});
    // The local folder holds c and x already, so {a, b} are asked for.
    Put({{"c", "C"}, {"x", "X"}});
    std::vector<std::pair<std::string, std::string>> urls;
    // The URLs come from the service itself for c and x as well, so the zero count below shows
    // that those keys were skipped, not that their fetch failed.
    for (const std::string& key : c.listed) urls.emplace_back(key, bpds_->ReadURL(kProfile, key));
    bpds_->Routes().ProfileGetReadUrls.Once(Json(200, UrlsJson(urls)));

    Error err = Start();
    if (c.wantError.empty()) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(Data(), (ProfileFiles{{"a", "A"}, {"b", "B"}, {"c", "C"}, {"x", "X"}}));
    } else {
      EXPECT_TRUE(Is(err, ErrDownloadProfileData)) << err.Text();
      EXPECT_THAT(err.Text(), HasSubstr(c.wantError));
      EXPECT_EQ(bp_->Calls(FolderBrowserProcess::kLoad), 0u);
      EXPECT_EQ(MarkerOf(local::kVersionFile), "<none>");
    }
    EXPECT_EQ(bpds_->StorageRequests("GET", "c") + bpds_->StorageRequests("GET", "x"), 0u)
        << "a URL of a key not asked for is not fetched";
  }
}

// Callers can test for a running browser or a stopped adapter, so those two sentinels stay
// matchable. Other adapter failures are turned into ErrSyncProfile, with the operation and the
// cause kept as text.
TEST_F(SyncTest, AdapterFailuresKeepOnlyTheSentinelsCallersTest) {
  const Error diskFull = NewError("disk full");
  struct Case {
    const char* name;
    std::function<void(FolderBrowserProcess&)> arrange;
    Error matches;
    std::string text;
  } cases[] = {
      {"browser running", [](FolderBrowserProcess& bp) { bp.SetRunning(true); }, ErrProfileAlreadyRunning,
       "hash local profile data: browser process is running"},
      {"adapter down", [](FolderBrowserProcess& bp) { bp.SetAdapterRunning(false); }, ErrAdapterNotRunning,
       "hash local profile data: browser adapter not running"},
      {"hash fails", [&](FolderBrowserProcess& bp) { bp.FailNext(FolderBrowserProcess::kHash, diskFull); },
       ErrSyncProfile, "can't sync profile: hash local profile data: disk full"},
      {"load fails", [&](FolderBrowserProcess& bp) { bp.FailNext(FolderBrowserProcess::kLoad, diskFull); },
       ErrSyncProfile, "can't sync profile: load profile data into the browser adapter: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    bpds_->Commit(kProfile, 5, {{"a", "A"}});
    Marker(local::kVersionFile, "3");
    c.arrange(*bp_);
    Error err = Start();
    EXPECT_TRUE(Is(err, c.matches));
    // This matters for the last two cases, where disk full is the real cause; in the first two it
    // is never raised.
    EXPECT_FALSE(Is(err, diskFull)) << "the cause is text only";
    EXPECT_EQ(err.Text(), c.text);
    // The load case is the telling one: the version marker may move only after a successful load,
    // or the next start would take the old data for version 5.
    EXPECT_EQ(MarkerOf(local::kVersionFile), "3");
  }
}

// Two lifetimes are told apart here: cancelling the ctx given to the start leaves the transfer
// running, while ending the engine's lifetime stops it, even in the middle of a retry wait.
TEST_F(SyncTest, TheCallerCannotCutTransfersShutDownCan) {
  auto clock = std::make_shared<ManualClock>();
  Fresh(clock);
  bpds_->Commit(kProfile, 5, {{"a", "A"}, {"b", "B"}});
  // Keeps b failing for as long as the test runs, so the download stays in its retry loop.
  bpds_->FailKey("b", 10);
  auto [caller, cancel] = WithCancel(Background());

  Error err;
  std::thread start([&, caller = caller] { err = Start(caller); });
  // One sleeper means that the first request for b has failed and its 3 s wait has begun, so the
  // cancel below falls inside the transfer.
  ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
  cancel();
  clock->Advance(3s);
  ASSERT_TRUE(Eventually([&] { return bpds_->StorageRequests("GET", "b") == 2 && clock->Sleepers() == 1; }))
      << "the download goes on after the caller gave up";
  // The download is now in its second wait, which the clock is never moved past. Only the end of
  // the lifetime can release it, so the count stays at two requests.
  endLifetime_();
  start.join();
  EXPECT_TRUE(Is(err, ErrDownloadProfileData)) << err.Text();
  EXPECT_EQ(bpds_->StorageRequests("GET", "b"), 2u);
  EXPECT_EQ(bp_->Calls(FolderBrowserProcess::kLoad), 0u);
}

// The migration download takes a ready URL and returns the bytes directly. It has neither the
// retries nor the status pushes of a profile download.
TEST_F(SyncTest, TheMigrationArchiveIsOneGetWithoutStatus) {
  bpds_->Commit(kProfile, 5, {{"archive", "zip bytes"}});
  auto bytes = engine_->DownloadDataForMigration(bpds_->ReadURL(kProfile, "archive"));
  ASSERT_TRUE(bytes) << bytes.error().Text();
  EXPECT_EQ(*bytes, "zip bytes");
  bpds_->FailKey("archive", 1);
  EXPECT_TRUE(Is(engine_->DownloadDataForMigration(bpds_->ReadURL(kProfile, "archive")).error(),
                 storage::ErrTransferHTTPClient));
  // One request for the success and one for the failure; a retry would have made a third.
  EXPECT_EQ(bpds_->StorageRequests("GET", "archive"), 2u) << "tried once each";
  EXPECT_THAT(pusher_->ProfileChanges(), ::testing::IsEmpty());
}

// ---- The acknowledgement -----------------------------------------------------

TEST_F(SyncTest, TheAcknowledgementRetriesOnlyWhatMaySucceedLater) {
  using tessaro::testing::EnvelopeJson;
  const tessaro::testing::Answer busy = Json(503, EnvelopeJson(503, "", "busy"));
  const tessaro::testing::Answer conflict = Json(409, EnvelopeJson(409, "PROFILE_CLOUD_VERSION_CONFLICT", "stale"));
  struct Case {
    const char* name;
    std::vector<tessaro::testing::Answer> answers;  // before the state's own
    int64_t cloudVersion;                           // 7: the state acknowledges 7
    std::vector<Duration> waits;
    size_t calls;
    std::function<void(const Error&)> check;
  } cases[] = {
      {"503, 503, then 200", {busy, busy}, 7, Seconds({1, 2}), 3, [](const Error& e) { EXPECT_FALSE(e) << e.Text(); }},
      {"408, 429, 503, then 200",
       {Json(408, "{}"), Json(429, "{}"), busy},
       7,
       Seconds({1, 2, 4}),
       4,
       [](const Error& e) { EXPECT_FALSE(e) << e.Text(); }},
      {"four 503s",
       {busy, busy, busy, busy},
       7,
       Seconds({1, 2, 4}),
       4,
       [](const Error& e) {
         // The last attempt returns the gateway's error unchanged, so both the temporary sentinel
         // and the general request sentinel can still be matched.
         EXPECT_TRUE(Is(e, gateway::ErrTemporaryUploadAcknowledgementFailure));
         EXPECT_TRUE(Is(e, gateway::ErrNotifyUploadRequest));
       }},
      {"409 at the same cloud version",
       {conflict},
       7,
       {},
       1,
       [](const Error& e) {
         // The conflict makes the engine read the cloud's version. It finds 7, which is not above
         // the recorded 7, so the refusal itself is returned, and without a retry because it is
         // not temporary.
         auto refusal = As<gateway::UploadAcknowledgementError>(e);
         ASSERT_TRUE(refusal) << e.Text();
         EXPECT_EQ(refusal->StatusCode, 409);
         EXPECT_FALSE(As<supersededAcknowledgement>(e));
       }},
      {"409 under a newer cloud version",
       {conflict},
       9,
       {},
       1,
       [](const Error& e) {
         // Here the cloud holds 9, above the recorded 7, so the refusal is replaced by an error
         // carrying the 9 just read from the cloud.
         auto superseded = As<supersededAcknowledgement>(e);
         ASSERT_TRUE(superseded) << e.Text();
         EXPECT_EQ(superseded->version, 9);
         EXPECT_EQ(e.Text(), "upload acknowledgement superseded by a newer cloud version");
       }},
      {"a final refusal",
       {Json(400, EnvelopeJson(400, "BAD", "no"))},
       7,
       {},
       1,
       [](const Error& e) {
         auto refusal = As<gateway::UploadAcknowledgementError>(e);
         ASSERT_TRUE(refusal);
         EXPECT_EQ(refusal->Code, "BAD");
       }},
      {"200 with an error code",
       {Json(200, EnvelopeJson(200, "NOPE", "no"))},
       7,
       {},
       1,
       [](const Error& e) { EXPECT_EQ(e, gateway::ErrErrorCode); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    bpds_->Commit(kProfile, c.cloudVersion, {{"a", "A"}});
    for (const auto& a : c.answers) bpds_->Routes().ProfileDataUploaded.Once(a);
    const pendingAcknowledgement record{
        .RestoreCloud = false, .FolderID = std::string(kFolder), .Version = 7, .DataHash = ""};
    c.check(engine_->completeAcknowledgement(Background(), kWorkspace, kProfile, record));
    // The wait is the first one shifted left by the attempt's index: 1, 2, then 4 s. The fourth
    // failure returns at once, so four calls have three waits.
    EXPECT_EQ(stepping_->Waits(), c.waits);
    EXPECT_EQ(Requests("POST", "data"), c.calls);
  }
}

// The attempts run under a timeout derived from the caller's ctx, so a cancel reaches the wait
// between them. The sleep's error is then returned in place of the 503 that led to it.
TEST_F(SyncTest, TheAcknowledgementEndsWithItsCtx) {
  auto clock = std::make_shared<ManualClock>();
  Fresh(clock);
  for (int i = 0; i < 4; ++i) {
    bpds_->Routes().ProfileDataUploaded.Once(Json(503, tessaro::testing::EnvelopeJson(503, "", "busy")));
  }
  auto [ctx, cancel] = WithCancel(Background());
  Error err;
  std::thread ack([&, ctx = ctx] {
    const pendingAcknowledgement record{.RestoreCloud = false, .FolderID = "", .Version = 7, .DataHash = ""};
    err = engine_->completeAcknowledgement(ctx, kWorkspace, kProfile, record);
  });
  ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
  cancel();
  ack.join();
  EXPECT_TRUE(Is(err, Canceled)) << err.Text();
  EXPECT_EQ(Requests("POST", "data"), 1u);
}

// ---- Recovery at the start -------------------------------------------------

TEST_F(SyncTest, AStartRestoresANewerCloudVersionOverABackup) {
  const ProfileFiles cloud{{"a", "cloud a"}, {"Default/b", "cloud b"}};
  struct Case {
    const char* name;
    std::optional<int64_t> recorded;  // none: a damaged record
    // The backup's name takes the version from the record. A damaged record has none to give, so
    // reconcileBeforeStart builds a substitute at the cloud's version, 5.
    int64_t backupVersion;
  } cases[] = {{"an older unconfirmed upload", 3, 3}, {"a damaged record", std::nullopt, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    bpds_->Commit(kProfile, 5, cloud);
    Put({{"a", "local a"}, {"only/local", "x"}});
    Marker(local::kVersionFile, "3");
    Marker("QCU/needs-version", "");
    if (c.recorded) {
      Unconfirmed(*c.recorded);
    } else {
      // A damaged record is written by hand, and the generation with it: the restore compares the
      // generation before it touches the folder and also uses it to name the backup.
      Marker(local::kDirtyFile, kGeneration);
      Marker("QCU/pending.json", "{damaged");
    }

    ASSERT_FALSE(Start()) << c.name;
    EXPECT_EQ(Data(), cloud);
    EXPECT_EQ(MarkerOf(local::kVersionFile), "5");
    EXPECT_EQ(MarkerOf(local::kFolderFile), kFolder);
    EXPECT_EQ(MarkerOf(local::kDirtyFile), "<none>") << "the finish cleared it";
    EXPECT_EQ(MarkerOf("QCU/pending.json"), "<none>");
    EXPECT_EQ(MarkerOf("QCU/needs-version"), "<none>");
    const std::string backup = backupPath(dir_, c.backupVersion, kGeneration);
    // only/local exists nowhere but in the backup now, since the restore removes the browser data
    // before it loads the cloud's.
    EXPECT_EQ(Data(backup), (ProfileFiles{{"a", "local a"}, {"only/local", "x"}}));
    EXPECT_EQ(tessaro::testing::ReadFile(backup + "/QCD"), kGeneration);
    EXPECT_THAT(Logged().Text(),
                HasSubstr(Sprintf("profile %s accepted cloud version 5; local backup saved at %s", kProfile, backup)));
    ExpectNoSecretLogged();
  }
}

// A record without a restore intent is left for the next upload run when its version is at least
// the cloud's (5 against 5, 6 against 5), or when the cloud has no version above 0.
TEST_F(SyncTest, AnUnconfirmedUploadNotOlderThanTheCloudIsKept) {
  struct Case {
    const char* name;
    int64_t recorded, cloud;
  } cases[] = {{"same version", 5, 5}, {"newer", 6, 5}, {"no cloud data", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    bpds_->Commit(kProfile, c.cloud, c.cloud ? ProfileFiles{{"a", "cloud"}} : ProfileFiles{});
    Put({{"a", "mine"}});
    Unconfirmed(c.recorded);
    EXPECT_EQ(Start(), ErrVersionDifferenceIsWrong);
    EXPECT_EQ(Data(), (ProfileFiles{{"a", "mine"}}));
    // The star unwraps the read's result; what is tested is whether the optional inside holds a
    // record.
    EXPECT_TRUE(*readPendingAcknowledgement(dir_));
    EXPECT_EQ(MarkerOf(local::kDirtyFile), kGeneration);
    EXPECT_EQ(Requests("GET", "urls"), 0u);
  }
}

// Each change is caught by a different check: the second look at the cloud version, the generation
// compared under the dirty lock, and the stopped-profile requirement. All three come before the
// backup, the first step that writes.
TEST_F(SyncTest, ARestoreThatMeetsAChangeTouchesNothing) {
  struct Case {
    const char* name;
    std::function<void()> duringDownload;
    Error want;
  } cases[] = {
      {"the cloud moves on",
       [this] {
         bpds_->Commit(kProfile, 6, {{"a", "newest"}});
       },
       ErrLocalAndCloudProfileConflict},
      {"the profile is marked dirty", [this] { ASSERT_FALSE(pds_->MarkProfileDirty(kUser, kWorkspace, kProfile)); },
       ErrLocalAndCloudProfileConflict},
      {"the browser starts", [this] { bp_->SetRunning(true); }, ErrProfileAlreadyRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    bpds_->Commit(kProfile, 5, {{"a", "cloud"}});
    Put({{"a", "mine"}});
    Marker(local::kVersionFile, "3");
    Unconfirmed(3);
    std::once_flag once;
    // The hook fires on the first storage request, when the generation and cloud version 5 have
    // already been read. The change therefore lands in the window that the later checks cover, and
    // the flag keeps it to one change per case.
    bpds_->OnStorage([&](const tessaro::testing::StorageRequest&) { std::call_once(once, c.duringDownload); });

    EXPECT_TRUE(Is(Start(), c.want));
    EXPECT_FALSE(stdfs::exists(dir_ + "/QCU/backups")) << "no backup";
    EXPECT_EQ(Data(), (ProfileFiles{{"a", "mine"}}));
    EXPECT_EQ(MarkerOf(local::kVersionFile), "3");
    auto record = readPendingAcknowledgement(dir_);
    ASSERT_TRUE(record && *record);
    EXPECT_FALSE((*record)->RestoreCloud) << "no intent recorded";
    // The hook refers to the flag of this iteration, so it must be taken off before that flag goes
    // out of scope.
    bpds_->OnStorage(nullptr);
  }
}

// The load fails after the intent is saved and the browser data are removed, the point where the
// backup is the only copy of the local data. The next start must finish the restore from the
// record alone.
TEST_F(SyncTest, AnInterruptedRestoreIsRestoredAgainWithItsBackup) {
  bpds_->Commit(kProfile, 5, {{"a", "cloud"}});
  Put({{"a", "mine"}});
  Marker(local::kVersionFile, "3");
  Unconfirmed(3);
  bp_->FailNext(FolderBrowserProcess::kLoad, NewError("killed"));

  Error err = Start();
  EXPECT_TRUE(Is(err, ErrSyncProfile));
  EXPECT_THAT(err.Text(), HasSubstr("restore cloud profile data: killed"));
  auto record = readPendingAcknowledgement(dir_);
  ASSERT_TRUE(record && *record);
  EXPECT_TRUE((*record)->RestoreCloud) << "the intent was saved before the data went";
  const std::string backup = backupPath(dir_, 3, kGeneration);
  EXPECT_EQ(Data(backup), (ProfileFiles{{"a", "mine"}}));
  EXPECT_EQ(Data(), ProfileFiles{}) << "the browser data were removed";

  // The backup of the same version and generation is not made twice.
  tessaro::testing::WriteFile(backup + "/saved-first", "1");
  // The record still says version 3 and the generation is unchanged, so the backup path is the
  // same. A second backup would be taken from the emptied folder and replace the user's data with
  // nothing; the extra file shows that the first one was kept.
  ASSERT_FALSE(Start());
  EXPECT_EQ(Data(), (ProfileFiles{{"a", "cloud"}}));
  EXPECT_EQ(Data(backup), (ProfileFiles{{"a", "mine"}, {"saved-first", "1"}}));
  EXPECT_EQ(MarkerOf("QCU/pending.json"), "<none>");
}

// With no cloud version left, a record that carries the restore intent leads to restoreLocalBackup
// instead of a download.
TEST_F(SyncTest, AnInterruptedRestoreWhoseCloudDataAreGoneGetsItsBackupBack) {
  for (bool backupKept : {true, false}) {
    SCOPED_TRACE(backupKept ? "with its backup" : "without a backup");
    Fresh();
    bpds_->Drop(kProfile);
    Put({{"half", "of the cloud's data"}});
    Marker(local::kVersionFile, "5");
    Unconfirmed(3, /*restore=*/true);
    const std::string backup = backupPath(dir_, 3, kGeneration);
    if (backupKept) {
      stdfs::create_directories(backup + "/Default");
      tessaro::testing::WriteFile(backup + "/Default/mine", "local data");
      // The markers in the backup differ from the folder's on purpose, 3 against 5 and another
      // generation, so that copying them back would show in the checks below.
      tessaro::testing::WriteFile(backup + "/QCV", "3");
      tessaro::testing::WriteFile(backup + "/QCD", "an older generation");
    }

    Error err = Start();
    if (backupKept) {
      ASSERT_FALSE(err) << err.Text();
      // The half-loaded file is gone because the browser data are removed before the copy; a plain
      // copy over the folder would have mixed the two sets.
      EXPECT_EQ(Data(), (ProfileFiles{{"Default/mine", "local data"}}));
      EXPECT_EQ(MarkerOf(local::kDirtyFile), kGeneration) << "QCD stays: the next upload sends the data";
      EXPECT_EQ(MarkerOf(local::kVersionFile), "5") << "the folder's own markers stay";
      EXPECT_EQ(MarkerOf("QCU/pending.json"), "<none>");
      EXPECT_TRUE(stdfs::exists(backup)) << "backups are never deleted";
    } else {
      // The backup is looked for before anything is removed, so without one the folder and the
      // record stay as they were.
      EXPECT_EQ(err, ErrNoDataToSync);
      EXPECT_EQ(Data(), (ProfileFiles{{"half", "of the cloud's data"}}));
      EXPECT_TRUE(*readPendingAcknowledgement(dir_));
    }
    EXPECT_EQ(Requests("GET", "urls"), 0u);
  }
}

}  // namespace
}  // namespace tessaro::launcher::sync
