/*
 * Runs a real export service against a fake profile manager, an in-memory gateway, and real local
 * storage and status registry under a temporary folder. A test prepares a profile folder or cloud
 * hashes, starts an export and, where a task runs to its end, waits for the gateway's export
 * event. It then checks the status, the record sent to the cloud and the archive, which it reads
 * back with 7zz. The fake syncer refers to the fake locker so that it can notice a sync made while
 * the data lock is held. The service shares these objects with the fixture, so a test can set them
 * up from outside and steer them while the export runs.
 */
#include "launcher/internal/browser/storage/profileexport/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/profileexport/test_support.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/export_info.h"
#include "testing/file_tree.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::profileexport {
namespace {

using namespace transfer_testing;
using tessaro::testing::Eventually;
using tessaro::testing::ModeOf;
using tessaro::testing::Names;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The supervisor's data lock: a real mutex a test may hold as a "start"
// would, and a running flag.
class FakeLocker final : public ProfileDataLocker {
 public:
  std::mutex dataLock;
  std::atomic<bool> running{false};
  std::function<void()> onLocked;   // inside the lock, before the work
  std::function<void()> afterWork;  // inside the lock, after the work
  std::atomic<int> calls{0};

  Result<void> WithProfileDataLock(const std::string&, const Work& fn) override {
    std::lock_guard lock(dataLock);
    ++calls;
    // The refusal comes after the lock is taken and the call counted, so calls includes refused
    // attempts, while neither the hooks nor fn run.
    if (running) return Fail(ErrProfileAlreadyRunning);
    if (onLocked) onLocked();
    // The result is held back so that afterWork still runs inside the lock, whether or not fn
    // succeeded.
    auto r = fn();
    if (afterWork) afterWork();
    return r;
  }
};

class FakeSyncer final : public ProfileDataSyncer {
 public:
  // Keeps a reference, so the locker has to outlive the syncer.
  explicit FakeSyncer(FakeLocker& locker) : locker_(locker) {}
  std::string folder;
  Error err;
  // Runs inside the sync with the export's own Ctx, which lets a test hold the sync open until
  // that Ctx ends.
  std::function<void(const Ctx&)> during;
  std::atomic<int> calls{0};
  std::atomic<bool> calledUnderLock{false};

  Result<std::string> SyncProfileDataToLocal(const Ctx& ctx, const std::string&, const std::string&,
                                             const std::string&) override {
    ++calls;
    // The data lock is not re-entrant: the sync must run outside it.
    if (locker_.dataLock.try_lock()) {
      // Released at once: the lock is probed here, not held for the rest of the sync.
      locker_.dataLock.unlock();
    } else {
      calledUnderLock = true;
    }
    if (during) during(ctx);
    if (err) return Fail(err);
    return folder;
  }

 private:
  FakeLocker& locker_;
};

// SetUp builds a service on the members below; a test then adds local files, cloud replies or
// hooks before it starts an export.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empties the captured log so that a later search for the password covers the current test's
    // lines.
    Logged().Clear();
    cloud.ServeProfile(meta, SampleFingerprint());
    // The service gets copies of these pointers. A test that puts another object into gw or
    // storage has to build svc again, or the service goes on using the old one.
    svc = New({.gateway = gw,
               .pm = cloud.pm,
               .exportStatus = statuses,
               .localStorage = storage,
               .dataSyncer = syncer,
               .dataLocker = locker},
              {.defaultExportDir = tmp.Join("default-exports")});
  }

  // The profile's local folder holding files.
  std::string LocalFolder(const Files& files) {
    // Takes the folder from the same storage the service reads, so the export finds it as the
    // profile's local data. An empty map adds no files to it.
    auto made = storage->Create(kUser, kWorkspace, kProfile);
    EXPECT_TRUE(made);
    WriteFiles(made->path, files);
    return made->path;
  }

  // Returns as soon as Start does, so a successful result says that the task was started, not that
  // the archive is ready.
  Result<Started> StartExport(const PreStartCheck& check = {}) {
    return svc->Start(Background(), std::string(kUser), std::string(kWorkspace), std::string(kProfile), exportDir,
                      check);
  }

  // Starts an export and waits for its event, the task's last step.
  Started RunExport() {
    auto started = StartExport();
    EXPECT_TRUE(started) << started.error().Text();
    if (!started) return {};
    // Waits for a count of exactly 1, and the gateway keeps its events. A second export on the
    // same gateway would find the count already at 1 and not wait, so each further run needs a
    // fresh gateway.
    EXPECT_TRUE(Eventually([&] { return gw->ExportEvents().size() == 1; }, std::chrono::seconds(20)));
    return *started;
  }

  // The record the task sent.
  structs::ExportRecord SentRecord() {
    auto sent = cloud.Sent("POST", "/profile/exports");
    // Exactly one record must have been posted since the requests were last cleared.
    EXPECT_EQ(sent.size(), 1u);
    structs::ExportRecord r;
    if (!sent.empty()) {
      // An Error is true when it holds a failure, so EXPECT_FALSE here demands success.
      EXPECT_FALSE(json::Unmarshal(sent[0].body, r));
    }
    return r;
  }

  std::vector<std::string> EntryPaths(const std::string& archive, const std::string& password) {
    // With -slt, 7zz prints one "Name = value" line per property. The archive's own Path line
    // stands before the dashed line and the entries' lines after it, hence the inEntries flag.
    auto [code, out] = SevenZip({"l", "-slt", "-p" + password, archive});
    EXPECT_EQ(code, 0) << out;
    std::vector<std::string> paths;
    std::istringstream in(out);
    bool inEntries = false;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("----------")) inEntries = true;
      // "Path = " has 7 characters, so "Path = export_info.json" yields "export_info.json".
      if (inEntries && line.starts_with("Path = ")) paths.push_back(line.substr(7));
    }
    return paths;
  }

  // Declared first because exportDir and storage take their paths from it, and so destroyed last,
  // after svc.
  tessaro::testing::TempDir tmp;
  const std::string exportDir = tmp.Join("exports");
  PMCloud cloud;
  structs::ProfileMetaExport meta = SampleMeta();
  std::shared_ptr<MemoryGateway> gw = std::make_shared<MemoryGateway>();
  std::shared_ptr<status::ExportProfileStatus> statuses = status::NewExportProfileStatus();
  std::shared_ptr<local::ProfileLocalStorage> storage = local::NewProfileLocalStorage(tmp.Join("profiles"));
  std::shared_ptr<FakeLocker> locker = std::make_shared<FakeLocker>();
  // Built from *locker, so locker has to be declared above it.
  std::shared_ptr<FakeSyncer> syncer = std::make_shared<FakeSyncer>(*locker);
  std::shared_ptr<Service> svc;
};

TEST_F(ExportTest, ArchiveHoldsBrowserDataWithoutCloudMarkersUnderItsOwnPassword) {
  LocalFolder({{"QCF", std::string(kFolder)},
               {"QCV", "4"},
               {"QCD", "gen"},
               {"QCCD", "verdin,120"},
               {"QCU/pending.json", "{}"},
               {"Default/Cookies", std::string(5000, 'c')},
               {"Default/QCF", "deep"},
               {"Default/Prefs", "{}"}});
  const Started started = RunExport();
  ASSERT_EQ(statuses->GetStatus(started.exportID).Status, "done") << statuses->GetStatus(started.exportID).Message;
  EXPECT_EQ(statuses->GetStatus(started.exportID).ExportPath, started.archivePath);
  EXPECT_EQ(started.archivePath, exportDir + "/" + started.exportID + ".zip");

  const structs::ExportRecord record = SentRecord();
  EXPECT_EQ(record.ExportId, started.exportID);
  EXPECT_FALSE(record.HasError);
  // The export id is also the archive's file name, so a password equal to it could be read off the
  // folder listing.
  ASSERT_NE(record.EncryptionKey, started.exportID);
  // A UUID in text form has 36 characters: 32 hex digits and 4 dashes.
  EXPECT_EQ(record.EncryptionKey.size(), 36u);

  // ElementsAre also checks the order, which is byte order within browser_data: "QCCD" comes
  // before "QCD" because C sorts before D in the third place.
  EXPECT_THAT(EntryPaths(started.archivePath, record.EncryptionKey),
              ElementsAre("browser_data/Default/Cookies", "browser_data/Default/Prefs", "browser_data/Default/QCF",
                          "browser_data/QCCD", "browser_data/QCD", "export_info.json", "fingerprint.json",
                          "profile_config.json"));
  auto [listed, listing] = SevenZip({"l", "-slt", "-p" + record.EncryptionKey, started.archivePath});
  size_t methods = 0;
  // Counts the entries that are both deflated and AES-256 encrypted. The 8 expected are the five
  // browser files and the three JSON entries, so an entry stored in plain form would lower the
  // count.
  for (size_t at = 0; (at = listing.find("Method = AES-256 Deflate", at)) != std::string::npos; ++at) ++methods;
  EXPECT_EQ(methods, 8u) << listing;

  EXPECT_EQ(SevenZip({"t", "-p" + record.EncryptionKey, started.archivePath}).first, 0);
  EXPECT_NE(SevenZip({"t", "-p" + started.exportID, started.archivePath}).first, 0);

  EXPECT_EQ(gw->HashCalls(), 0u);  // local data present: the cloud is not asked
  EXPECT_THAT(gw->ExportEvents(), ElementsAre(false));
  EXPECT_EQ(Names(exportDir), std::set<std::string>{started.exportID + ".zip"});  // no staging folder
  EXPECT_EQ(ModeOf(started.archivePath), 0600u);
  EXPECT_EQ(ModeOf(exportDir), 0700u);
  EXPECT_THAT(Logged().Text(), ::testing::Not(HasSubstr(record.EncryptionKey)));
}

TEST_F(ExportTest, ExportInfoSaysWhetherBrowserDataCame) {
  struct Case {
    const char* name;
    bool local;
    bool isLocalProfile;
    std::vector<std::string> cloudKeys;
    bool hasData;
    size_t hashCalls;
  };
  for (const Case& c : std::vector<Case>{
           {"empty local folder of a local profile", true, true, {}, false, 0},
           {"cloud profile, nothing in the cloud", false, false, {}, false, 1},
           {"cloud profile, data in the cloud", false, false, {"Default/Cookies"}, true, 1},
       }) {
    SCOPED_TRACE(c.name);
    // Each row gets its own folders, gateway and service, so events, hash calls and local data
    // from the row before cannot satisfy its checks.
    tessaro::testing::TempDir dir;
    storage = local::NewProfileLocalStorage(dir.Join("profiles"));
    gw = std::make_shared<MemoryGateway>();
    gw->SetHashes(c.cloudKeys);
    meta.ProfileMetaUpdate.Parameters.Storage.IsLocal = c.isLocalProfile;
    cloud.ServeProfile(meta, SampleFingerprint());
    syncer->folder = dir.Join("synced");
    // QCV lies in the synced folder as well but is missing from the files expected below: the
    // markers are dropped from cloud data just as from local data.
    WriteFiles(syncer->folder, {{"Default/Cookies", "from the cloud"}, {"QCV", "3"}});
    // The folder exists but holds nothing except empty directories, which must count as no browser
    // data.
    if (c.local) std::filesystem::create_directories(LocalFolder({}) + "/Default/Empty");
    svc = New({.gateway = gw,
               .pm = cloud.pm,
               .exportStatus = statuses,
               .localStorage = storage,
               .dataSyncer = syncer,
               .dataLocker = locker},
              {.defaultExportDir = dir.Join("default")});
    // The fake cloud is shared by the rows, and SentRecord expects exactly one request, so the
    // earlier rows' requests have to go.
    cloud.cloud.ClearRequests();

    const Started started = RunExport();
    ASSERT_EQ(statuses->GetStatus(started.exportID).Status, "done");
    const std::string password = SentRecord().EncryptionKey;
    tessaro::testing::TempDir out;
    ASSERT_EQ(SevenZip({"x", "-p" + password, "-o" + out.Path(), started.archivePath}).first, 0);
    ExportInfo info;
    ASSERT_FALSE(json::Unmarshal(tessaro::testing::ReadFile(out.Join("export_info.json")), info));
    // Compared as an optional, so that a missing field fails the check even in the rows that
    // expect false.
    EXPECT_EQ(info.HasBrowserData, std::optional<bool>(c.hasData));
    EXPECT_EQ(info.BrowserType, "verdin");
    EXPECT_EQ(info.CoreVersion, 120);
    EXPECT_EQ(gw->HashCalls(), c.hashCalls);
    EXPECT_EQ(std::filesystem::exists(out.Join("browser_data")), c.hasData);
    if (c.hasData) {
      EXPECT_EQ(ReadFiles(out.Join("browser_data")), (Files{{"Default/Cookies", "from the cloud"}}));
      EXPECT_EQ(syncer->calls.load(), 1);
      EXPECT_FALSE(syncer->calledUnderLock);
    }
    // The syncer outlives the row, so its counter is reset for the next one.
    syncer->calls = 0;
  }
}

TEST_F(ExportTest, FailedRecordFailsTheExportAndRemovesTheArchive) {
  LocalFolder({{"Default/Cookies", "c"}});
  // The archive depends on this record, since the password is kept nowhere else. When the record
  // is refused, the archive has to go too.
  cloud.routes.CreateProfileExportRecord.Reply(
      tessaro::testing::Json(500, tessaro::testing::EnvelopeJson(500, "DB_ERROR", "down")));
  const Started started = RunExport();
  const auto st = statuses->GetStatus(started.exportID);
  EXPECT_EQ(st.Status, "failed");
  EXPECT_THAT(st.Message, HasSubstr("failed to record the export"));
  // An empty folder shows that both the archive and the staging folder are gone.
  EXPECT_TRUE(Names(exportDir).empty());
  EXPECT_THAT(gw->ExportEvents(), ElementsAre(true));
}

TEST_F(ExportTest, RunningProfileIsNotCopied) {
  LocalFolder({{"Default/Cookies", "c"}});
  locker->running = true;
  const Started started = RunExport();
  const auto st = statuses->GetStatus(started.exportID);
  EXPECT_EQ(st.Status, "failed");
  EXPECT_EQ(st.Message, ErrProfileAlreadyRunning.Text());
  // The cloud still gets a record for the refused copy, marked with HasError.
  EXPECT_TRUE(SentRecord().HasError);
  EXPECT_TRUE(Names(exportDir).empty());
  EXPECT_EQ(gw->HashCalls(), 0u);
}

TEST_F(ExportTest, StartDuringTheCopyWaitsForIt) {
  // 1 << 20 is 1,048,576 bytes; the same size is checked again after unpacking, so a partial copy
  // would show.
  const std::string folder = LocalFolder({{"Default/Cookies", std::string(1 << 20, 'c')}});
  std::string staging;
  std::atomic<bool> copyDone{false};
  std::atomic<bool> startSawCopyDone{false};
  std::thread starter;
  // Looks for the Cookies file in a staging folder below exportDir. This can be true only while
  // the export still has its staging folder, so it is asked from the hooks inside the lock.
  auto copied = [&] {
    for (const auto& [rel, body] : ReadFiles(exportDir)) {
      if (rel.find("/browser_data/Default/Cookies") != std::string::npos) return true;
    }
    return false;
  };
  // Runs on the export's task with the lock held. The lock is not recursive, so the competing
  // start needs a thread of its own, which then blocks until the copy is over.
  locker->onLocked = [&] {
    EXPECT_FALSE(copied());
    // A browser start asks for the same lock now.
    starter = std::thread([&] {
      std::lock_guard lock(locker->dataLock);
      startSawCopyDone = copyDone.load();
      // Written to the profile folder once the lock is free; its absence from the archive below
      // shows that the copy had already ended.
      WriteFiles(folder, {{"Default/Started", "while exporting"}});
    });
  };
  // Set before the lock is released, so a starter that gets the lock and reads false would prove
  // that it came in too early.
  locker->afterWork = [&] { copyDone = copied(); };
  const Started started = RunExport();
  // The thread uses locals of this test by reference, so it is joined before they are read or go
  // out of scope.
  starter.join();
  EXPECT_TRUE(copyDone);
  EXPECT_TRUE(startSawCopyDone);
  ASSERT_EQ(statuses->GetStatus(started.exportID).Status, "done");
  tessaro::testing::TempDir out;
  ASSERT_EQ(SevenZip({"x", "-p" + SentRecord().EncryptionKey, "-o" + out.Path(), started.archivePath}).first, 0);
  EXPECT_EQ(ReadFiles(out.Join("browser_data")).count("Default/Started"), 0u);
  EXPECT_EQ(ReadFiles(out.Join("browser_data")).at("Default/Cookies").size(), 1u << 20);
}

TEST_F(ExportTest, StartFailuresSendOneFailureEvent) {
  // A 400 from the profile manager is the one answer that Start turns into ErrProfileNotFound.
  cloud.routes.ProfileData.Reply(tessaro::testing::Json(400, tessaro::testing::EnvelopeJson(400, "BAD", "no")));
  auto started = StartExport();
  ASSERT_FALSE(started);
  EXPECT_TRUE(Is(started.error(), ErrProfileNotFound));
  EXPECT_THAT(gw->ExportEvents(), ElementsAre(true));
  EXPECT_TRUE(cloud.Sent("POST", "/profile/exports").empty());
}

TEST_F(ExportTest, UncreatableExportFolderFallsBackToTheDefault) {
  LocalFolder({{"Default/Cookies", "c"}});
  // A regular file named exports sits where exportDir should be, so the folder cannot be created.
  WriteFiles(tmp.Path(), {{"exports", "a file in the way"}});
  const Started started = RunExport();
  EXPECT_EQ(started.archivePath, tmp.Join("default-exports") + "/" + started.exportID + ".zip");
  EXPECT_EQ(statuses->GetStatus(started.exportID).Status, "done");
  EXPECT_EQ(ModeOf(tmp.Join("default-exports")), 0700u);
}

TEST_F(ExportTest, RefusedPreStartCheckStartsNothing) {
  LocalFolder({{"Default/Cookies", "c"}});
  std::string checkedExport, checkedProfile;
  auto started = StartExport([&](const std::string& exportID, const std::string& profileID) {
    checkedExport = exportID;
    checkedProfile = profileID;
    return NewError("Export already in progress");
  });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "Export already in progress");
  EXPECT_EQ(checkedExport.size(), 36u);
  EXPECT_EQ(checkedProfile, kProfile);
  svc->Stop();  // joins anything that might have started
  EXPECT_TRUE(Names(exportDir).empty());
  EXPECT_TRUE(gw->ExportEvents().empty());
  EXPECT_TRUE(cloud.Sent("POST", "/profile/exports").empty());
  // No lock call at all means that the refusal came before any copying.
  EXPECT_EQ(locker->calls.load(), 0);

  // The check sees the id Start then returns.
  auto ok = StartExport([&](const std::string& exportID, const std::string&) {
    checkedExport = exportID;
    return Error();
  });
  EXPECT_FALSE(ok);  // stopped: nothing can start any more
  EXPECT_EQ(statuses->GetStatus(checkedExport).Status, "failed");
}

TEST_F(ExportTest, PreStartCheckSeesTheReturnedExportID) {
  LocalFolder({{"Default/Cookies", "c"}});
  std::string checked;
  auto started = StartExport([&](const std::string& exportID, const std::string&) {
    checked = exportID;
    return Error();
  });
  ASSERT_TRUE(started);
  EXPECT_EQ(started->exportID, checked);
  // Lets the task finish before the fixture and its temporary folder are torn down.
  EXPECT_TRUE(Eventually([&] { return gw->ExportEvents().size() == 1; }, std::chrono::seconds(20)));
}

TEST_F(ExportTest, StopEndsAnExportAndLeavesNothing) {
  // No local folder is made here, so the remote hash is what leads the export into the sync.
  gw->SetHashes({"Default/Cookies"});
  syncer->folder = tmp.Join("synced");
  WriteFiles(syncer->folder, {{"Default/Cookies", "c"}});
  std::atomic<bool> syncing{false};
  syncer->during = [&](const Ctx& ctx) {
    syncing = true;
    // Holds the sync open until Stop ends the Ctx; the task would otherwise be free to finish
    // first.
    EXPECT_TRUE(Eventually([&] { return ctx.Done(); }));
  };
  auto started = StartExport();
  ASSERT_TRUE(started);
  // Makes sure that Stop arrives in the middle of the sync, not before the task has got there.
  ASSERT_TRUE(Eventually([&] { return syncing.load(); }));
  // Stop joins the task, so the checks below need no waiting.
  svc->Stop();
  EXPECT_EQ(statuses->GetStatus(started->exportID).Status, "failed");
  EXPECT_TRUE(Names(exportDir).empty());
}

}  // namespace
}  // namespace tessaro::launcher::profileexport
