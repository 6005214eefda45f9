// The upload run, the sync jobs and the upload-first start, on a real
// profile folder, the folder-backed browser process and the test gateway
// against the stateful profile data service on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/storage/sync/test_support.h"
#include "launcher/internal/browser/storage/transfer.h"
#include "launcher/internal/errors.h"

namespace tessaro::launcher::sync {
namespace {

using namespace std::chrono_literals;
using local::testing::kProfile;
using local::testing::kUser;
using local::testing::kWorkspace;
using local::testing::Logged;
using tessaro::testing::FolderBrowserProcess;
using tessaro::testing::ProfileFiles;
using tessaro::testing::StorageRequest;
using ::testing::HasSubstr;
using testing::kFolder;
using testing::kGeneration;
using ::testing::Not;
using testing::Seconds;
using Ack = tessaro::testing::FakeProfileDataService::Acknowledgement;
using UrlList = tessaro::testing::FakeProfileDataService::UrlList;
namespace stdfs = std::filesystem;

// Checks what an upload, a sync job and a start of a changed profile leave behind in the cloud and
// in the folder. A test usually writes files and markers with Changed, scripts the fake service to
// fail, stall or answer oddly, and makes one run. It then compares files, markers, requests and
// log lines, since a right result reached with an extra PUT would also be wrong. AtFirst changes
// things in the middle of a transfer, and loops over cases call Fresh so that none inherits state.
adapter::DataItems Items(const ProfileFiles& files) {
  adapter::DataItems out = adapter::DataItems::Empty();
  for (const auto& [key, bytes] : files) out.emplace(key, json::Bytes(std::string_view(bytes)));
  return out;
}

// Whether a line at level holds text.
bool LoggedAt(std::string_view level, std::string_view text) {
  // The tabs tie the match to the level column, so the word "error" inside a message does not
  // count as the level.
  const std::string tag = "\t" + std::string(level) + "\t";
  for (const std::string& line : Logged().Lines()) {
    if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos) return true;
  }
  return false;
}

class UploadTest : public testing::SyncTest {
 protected:
  // A stopped profile whose data changed: its files, QCV and QCD.
  void Changed(const ProfileFiles& files, int64_t version) {
    Put(files);
    Marker(local::kVersionFile, std::to_string(version));
    Marker(local::kDirtyFile, kGeneration);
  }
  // Adds up the PUTs of the named keys, failed tries included; requests for keys not listed are
  // not counted.
  size_t Puts(std::initializer_list<std::string_view> keys) const {
    size_t n = 0;
    for (auto key : keys) n += bpds_->StorageRequests("PUT", key);
    return n;
  }
  // A record that cannot be read is a test failure here and comes back as none.
  std::optional<pendingAcknowledgement> Record() const {
    auto r = readPendingAcknowledgement(dir_);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : std::nullopt;
  }
  // The only backup of the folder.
  std::string OnlyBackup() const {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code, an absent backups folder gives an empty walk, and the count below
    // reports it instead of an exception.
    for (const auto& e : stdfs::directory_iterator(dir_ + "/QCU/backups", ec)) found.push_back(e.path().string());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? "" : found.front();
  }
  // Runs hook once, at the first storage request of method.
  void AtFirst(std::string_view method, std::function<void()> hook) {
    // The handler must be copyable and a once_flag is not, so copies share one through the
    // pointer. Requests of the same method arriving meanwhile wait until the hook has finished.
    auto once = std::make_shared<std::once_flag>();
    bpds_->OnStorage([once, method = std::string(method), hook](const StorageRequest& r) {
      if (r.method == method) std::call_once(*once, hook);
    });
  }
};

// ---- The upload run ----------------------------------------------------------

TEST_F(UploadTest, AnUnconfirmedUploadOfUnchangedDataIsConfirmedWithoutAPut) {
  const ProfileFiles data{{"a", "A"}, {"Default/b", "B"}};
  bpds_->Commit(kProfile, 7, data);
  Changed(data, 7);
  // Recorded hash and version both match the folder, so once 7 is confirmed the run has nothing to
  // send.
  ASSERT_FALSE(savePendingAcknowledgement(dir_, false, kFolder, 7, uploadDataHash(Items(data))));

  ASSERT_FALSE(Upload());
  EXPECT_EQ(Requests("POST", "data"), 1u) << "confirmed again";
  EXPECT_EQ(Requests("POST", "urls"), 0u);
  EXPECT_EQ(Puts({"a", "Default/b"}), 0u);
  EXPECT_EQ(MarkerOf(local::kDirtyFile), "<none>");
  EXPECT_EQ(MarkerOf("QCU/pending.json"), "<none>");
  EXPECT_EQ(MarkerOf(local::kVersionFile), "7");
}

TEST_F(UploadTest, ChangedDataNeedAVersionAboveTheConfirmedOne) {
  const ProfileFiles old{{"a", "A"}}, now{{"a", "A2"}, {"b", "B"}};
  for (bool cloudGivesMore : {true, false}) {
    SCOPED_TRACE(cloudGivesMore ? "the cloud gives 8" : "the cloud gives nothing above 7");
    Fresh();
    bpds_->Commit(kProfile, 7, old);
    // The service answers 7 again, which is not above the confirmed version.
    if (!cloudGivesMore) bpds_->SetNextVersion([](int64_t) { return 7; });
    Changed(now, 7);
    // The hash is that of the old files, so the folder's new files count as changed although the
    // local version is still 7.
    ASSERT_FALSE(savePendingAcknowledgement(dir_, false, kFolder, 7, uploadDataHash(Items(old))));

    Error err = Upload();
    EXPECT_EQ(Requests("GET", "version"), 1u) << "one new version asked for";
    if (cloudGivesMore) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(bpds_->Version(kProfile), 8);
      EXPECT_EQ(bpds_->Files(kProfile), now);
      EXPECT_EQ(MarkerOf(local::kDirtyFile), "<none>");
    } else {
      // 7 is still not above the confirmed 7, so the run stops before any PUT and keeps the record
      // and the dirty marker for another try.
      EXPECT_EQ(err, ErrVersionDifferenceIsWrong) << err.Text();
      EXPECT_EQ(Puts({"a", "b"}), 0u);
      EXPECT_EQ(bpds_->Version(kProfile), 7);
      EXPECT_EQ(MarkerOf(local::kDirtyFile), kGeneration);
      ASSERT_TRUE(Record());
      EXPECT_EQ(Record()->Version, 7);
    }
  }
}

TEST_F(UploadTest, AnOwedVersionIsAskedForBeforeTheDataAreRead) {
  Changed({{"a", "A"}}, 3);
  Marker("QCU/needs-version", "");
  // Stays -1 if no version is ever asked for, which keeps that case apart from a request made
  // before the first read.
  std::atomic<int> readsBefore{-1};
  bpds_->SetNextVersion([&](int64_t) {
    // Runs inside the version request, so it captures how many reads had happened by then; 0
    // proves the order.
    readsBefore = static_cast<int>(bp_->Calls(FolderBrowserProcess::kRead));
    return 4;
  });

  ASSERT_FALSE(Upload());
  EXPECT_EQ(readsBefore, 0);
  EXPECT_EQ(bpds_->Version(kProfile), 4);
  EXPECT_EQ(MarkerOf(local::kVersionFile), "4");
  EXPECT_EQ(MarkerOf("QCU/needs-version"), "<none>");
}

TEST_F(UploadTest, RecordsLeftBehindWhileTheCloudHasNoData) {
  // A damaged record: the folder is saved, the record dropped and the data
  // uploaded anew under a new version.
  Changed({{"a", "mine"}}, 0);
  // Not valid JSON, so the record counts as damaged rather than absent.
  Marker("QCU/pending.json", "{damaged");
  ASSERT_FALSE(Upload());
  // The backup is named after the cloud's version, 0 here, and the generation the run started
  // from.
  EXPECT_EQ(Data(backupPath(dir_, 0, kGeneration)), (ProfileFiles{{"a", "mine"}}));
  // The single request comes from the needs-version marker that the run set itself before dropping
  // the record.
  EXPECT_EQ(Requests("GET", "version"), 1u);
  EXPECT_EQ(bpds_->Version(kProfile), 1);
  EXPECT_EQ(bpds_->Files(kProfile), (ProfileFiles{{"a", "mine"}}));
  EXPECT_EQ(MarkerOf("QCU/pending.json"), "<none>");
  EXPECT_EQ(MarkerOf(local::kDirtyFile), "<none>");

  // A begun restore: nothing to restore, nothing changes.
  Fresh();
  Changed({{"a", "mine"}}, 3);
  // The second argument marks a restore that was begun, so the run must not upload over it even
  // though the folder is dirty.
  ASSERT_FALSE(savePendingAcknowledgement(dir_, true, kFolder, 3, "hash"));
  EXPECT_EQ(Upload(), ErrNoDataToSync);
  EXPECT_EQ(Data(), (ProfileFiles{{"a", "mine"}}));
  ASSERT_TRUE(Record());
  EXPECT_TRUE(Record()->RestoreCloud);
  EXPECT_EQ(MarkerOf(local::kDirtyFile), kGeneration);
  EXPECT_EQ(MarkerOf(local::kVersionFile), "3");
  // The run ends before the backup step, which belongs to the damaged record alone.
  EXPECT_FALSE(stdfs::exists(dir_ + "/QCU/backups"));
  EXPECT_EQ(Requests("POST", "urls"), 0u);
}

TEST_F(UploadTest, ASupersededUploadKeepsItsRecordAndTheNextRunRestores) {
  bpds_->Commit(kProfile, 5, {{"a", "theirs 5"}});
  Changed({{"a", "mine"}}, 6);
  // Version 8 of another machine lands while our version 6 is being sent, so the files arrive but
  // their confirmation comes too late.
  AtFirst("PUT", [this] { bpds_->Commit(kProfile, 8, {{"a", "theirs 8"}}); });

  Error err = Upload();
  auto superseded = As<supersededAcknowledgement>(err);
  ASSERT_TRUE(superseded) << err.Text();
  EXPECT_EQ(superseded->version, 8);
  ASSERT_TRUE(Record());
  // The record was saved before the confirmation was refused, and the refusal leaves it as an
  // ordinary unconfirmed upload.
  EXPECT_EQ(Record()->Version, 6);
  EXPECT_FALSE(Record()->RestoreCloud);
  EXPECT_EQ(Data(), (ProfileFiles{{"a", "mine"}}));
  EXPECT_EQ(MarkerOf(local::kDirtyFile), kGeneration);

  bpds_->OnStorage(nullptr);
  // The second run confirms record 6 again, learns of version 8 and this time restores it.
  ASSERT_FALSE(Upload());
  EXPECT_EQ(Data(), (ProfileFiles{{"a", "theirs 8"}}));
  // Named after the recorded version 6, not the restored version 8.
  EXPECT_EQ(Data(backupPath(dir_, 6, kGeneration)), (ProfileFiles{{"a", "mine"}}));
  EXPECT_EQ(MarkerOf(local::kVersionFile), "8");
  EXPECT_EQ(MarkerOf(local::kDirtyFile), "<none>");
  EXPECT_EQ(MarkerOf("QCU/pending.json"), "<none>");
  EXPECT_EQ(bpds_->Version(kProfile), 8) << "nothing of ours was confirmed over it";
}

TEST_F(UploadTest, AMarkingDuringARunKeepsTheProfileDirty) {
  Changed({{"a", "A"}}, 1);
  // Writes a new generation while the run still holds the one it started from.
  AtFirst("PUT", [this] { ASSERT_FALSE(pds_->MarkProfileDirty(kUser, kWorkspace, kProfile)); });

  // The last step finds a generation other than its own and leaves the dirty marker, so the new
  // change is not taken for uploaded.
  EXPECT_EQ(Upload(), ErrLocalAndCloudProfileConflict);
  const std::string now = MarkerOf(local::kDirtyFile);
  EXPECT_NE(now, kGeneration);
  // The length of a generation such as kGeneration, 36 characters with its hyphens.
  EXPECT_EQ(now.size(), 36u);
  ASSERT_TRUE(Record());
  EXPECT_EQ(Record()->Version, 1);
  EXPECT_EQ(bpds_->Version(kProfile), 1) << "the upload itself stays confirmed";
  EXPECT_EQ(bpds_->Files(kProfile), (ProfileFiles{{"a", "A"}}));
}

TEST_F(UploadTest, TheWriteURLsMustNameExactlyTheData) {
  struct Case {
    const char* name;
    std::function<void(UrlList&)> edit;
    bool uploads;
  } cases[] = {
      {"a URL for another key in place of one",
       [](UrlList& l) {
         for (auto& item : l) {
           // There are still two URLs for two files, so a count alone would pass; the unknown key
           // c is what stops the run.
           if (item.first == "b") item.first = "c";
         }
       },
       false},
      {"a key left out", [](UrlList& l) { std::erase_if(l, [](const auto& item) { return item.first == "b"; }); },
       false},
      {"a key listed twice counts once", [](UrlList& l) { l.push_back(l.front()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Changed({{"a", "A"}, {"b", "B"}}, 1);
    bpds_->OnWriteUrls(c.edit);
    Error err = Upload();
    if (c.uploads) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(Puts({"a"}), 1u);
      EXPECT_EQ(bpds_->Files(kProfile), (ProfileFiles{{"a", "A"}, {"b", "B"}}));
      continue;
    }
    EXPECT_TRUE(Is(err, ErrWriteProfileData)) << err.Text();
    // Includes c, the key that only the edited URL list names.
    EXPECT_EQ(Puts({"a", "b", "c"}), 0u) << "nothing sent, not even an empty PUT";
    EXPECT_EQ(Requests("POST", "data"), 0u) << "no acknowledgement";
    EXPECT_FALSE(Record());
    EXPECT_EQ(MarkerOf(local::kDirtyFile), kGeneration);
  }
}

TEST_F(UploadTest, AFileIsTriedTenTimesWithWaitsOnTheClock) {
  Changed({{"a", "A"}, {"b", "B"}}, 1);
  // Two failures and then a success: three PUTs in all, with waits of 3 s and 6 s in between.
  bpds_->FailKey("b", 2);
  ASSERT_FALSE(Upload());
  EXPECT_EQ(stepping_->Waits(), Seconds({3, 6}));
  EXPECT_EQ(Puts({"b"}), 3u);
  EXPECT_THAT(Logged().Text(), HasSubstr(Sprintf("profile %s data b upload error. Wait for 6 s and retry", kProfile)));

  Fresh();
  Changed({{"a", "A"}, {"b", "B"}}, 1);
  // As many failures as there are tries, so b never arrives while a does.
  bpds_->FailKey("b", 10);
  Error err = Upload();
  EXPECT_TRUE(Is(err, ErrWriteProfileData)) << err.Text();
  EXPECT_THAT(err.Text(), HasSubstr("1 of 2 files uploaded"));
  EXPECT_EQ(Puts({"b"}), 10u);
  // Nine waits for ten tries, each 3 s longer than the last; the tenth failure is final.
  EXPECT_EQ(stepping_->Waits(), Seconds({3, 6, 9, 12, 15, 18, 21, 24, 27}));
  EXPECT_THAT(Logged().Text(), HasSubstr(Sprintf("profile %s data b upload reached retries limit", kProfile)));
  EXPECT_EQ(Requests("POST", "data"), 0u);
  EXPECT_FALSE(Record());
  EXPECT_EQ(MarkerOf(local::kDirtyFile), kGeneration);
  ExpectNoSecretLogged();
}

// The threads of this process now.
size_t ThreadCount() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// Thousands of files move on the transfer workers, not on a thread each:
// while they go through a storage that takes a moment for each, the
// process holds no more threads than the workers and their connections.
TEST_F(UploadTest, ThousandsOfFilesUploadAndDownloadOnTheWorkers) {
  ProfileFiles files;
  for (int i = 0; i < 5000; ++i) files[Sprintf("Default/f%04d", i)] = Sprintf("bytes of file %d", i);
  Changed(files, 1);
  std::atomic<size_t> most{0};
  bpds_->OnStorage([&](const StorageRequest&) {
    const size_t now = ThreadCount();
    // Keeps the maximum without a lock. A failed exchange reloads seen, and the loop ends once the
    // stored value is at least now.
    for (size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(1ms);  // the storage's own latency
  });
  // Taken after the setup, so the threads the fixture already runs are part of the baseline.
  const size_t before = ThreadCount();

  Error err = Upload();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(bpds_->Files(kProfile), files);
  EXPECT_EQ(MarkerOf(local::kDirtyFile), "<none>");

  // The files are removed and the local version set back to 0, so the start has version 1 to load
  // and every file must come from the cloud.
  stdfs::remove_all(dir_ + "/Default");
  Marker(local::kVersionFile, "0");
  err = Start();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Data(), files);
  EXPECT_EQ(MarkerOf(local::kVersionFile), "1");
  // 16 workers, a server thread for each of their connections, and room
  // for connections the fake has not yet joined: far from one per file.
  EXPECT_LE(most.load(), before + 3 * 16);
}

TEST_F(UploadTest, AdapterFailuresAreReportedAsExtractionOnly) {
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "browser running" : "read fails");
    Fresh();
    Changed({{"a", "A"}}, 1);
    if (running) {
      bp_->SetRunning(true);
    } else {
      // The cause "disk full" should show up in the log line only; Upload returns the same error
      // as for a running browser.
      bp_->FailNext(FolderBrowserProcess::kRead, NewError("disk full"));
    }
    EXPECT_EQ(Upload(), ErrExtractingProfileData);
    EXPECT_THAT(Logged().Text(), HasSubstr(Sprintf("can't get browser data files. profileID: %s err: ", kProfile)));
    EXPECT_EQ(Requests("POST", "urls"), 0u);
    EXPECT_EQ(MarkerOf(local::kDirtyFile), kGeneration);
  }
}

// ---- The sync jobs -----------------------------------------------------------

TEST_F(UploadTest, SyncProfileAnswersTrueOnlyForAFinishedTransfer) {
  // Each case sets up a fresh profile, then names the answer, whether an upload error is queued,
  // whether the cloud is called, and the level and text of one log line. A false answer need not
  // queue an error: having no data, or nothing newer in the cloud, is no failed upload.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool want;
    bool warning;     // "UPLOAD_PROFILE_DATA_ERROR" queued
    bool cloudCalls;  // any request reached the cloud
    const char* level;
    std::string logged;
  } cases[] = {
      {"dirty, uploaded",
       [this] {
         Changed({{"a", "A"}}, 1);
       },
       true, false, true, "debug", Sprintf("finished uploading workspace %s profile %s", kWorkspace, kProfile)},
      {"dirty without data", [this] { Changed({}, 0); }, false, false, false, "error",
       Sprintf("can't upload profile %s to cloud: no data to sync", kProfile)},
      {"dirty, the adapter fails",
       [this] {
         Changed({{"a", "A"}}, 0);
         bp_->FailNext(FolderBrowserProcess::kRead, NewError("disk full"));
       },
       false, true, false, "error",
       Sprintf("can't upload profile %s to cloud: error extracting profile data", kProfile)},
      {"dirty, a file never arrives",
       [this] {
         Changed({{"a", "A"}}, 0);
         bpds_->FailKey("a", 10);
       },
       false, true, true, "error", "write profile data error"},
      {"clean, the cloud is newer",
       [this] {
         // The cloud's 5 is above the local 3 and the folder is not dirty, so the job downloads.
         bpds_->Commit(kProfile, 5, {{"a", "A"}});
         Marker(local::kVersionFile, "3");
       },
       true, false, true, "debug", Sprintf("finished downloading workspace %s profile %s", kWorkspace, kProfile)},
      {"clean at the cloud's version",
       [this] {
         bpds_->Commit(kProfile, 5, {{"a", "A"}});
         // Equal versions leave nothing to load, which the job answers with false.
         Marker(local::kVersionFile, "5");
       },
       false, false, true, "error",
       Sprintf("can't download profile from cloud %s: version difference is wrong", kProfile)},
      {"no cloud sync", [] {}, false, false, false, "", ""},
      {"no folder id",
       [this] {
         // The version marker makes this a synced profile, so the removed QCF is what stops it.
         Marker(local::kVersionFile, "0");
         stdfs::remove(dir_ + "/QCF");
       },
       false, false, false, "warn", Sprintf("folderID not found for workspace %s profile %s", kWorkspace, kProfile)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    c.arrange();
    // Cleared after arrange, so that only what SyncProfile itself logs and requests is judged.
    Logged().Clear();
    cloud_.ClearRequests();

    EXPECT_EQ(jobs_->SyncProfile(Background(), kUser, kWorkspace, kProfile), c.want);
    auto changes = status_->GetChanges();
    auto it = changes.find(std::string(kProfile));
    // A profile without an entry among the changes counts as not warned.
    const bool warned = it != changes.end() && it->second.ErrorCode == kUploadProfileDataError;
    EXPECT_EQ(warned, c.warning);
    EXPECT_EQ(!cloud_.Requests().empty(), c.cloudCalls);
    if (c.logged.empty()) {
      EXPECT_EQ(Logged().Text(), "") << "nothing logged";
    } else {
      EXPECT_TRUE(LoggedAt(c.level, c.logged)) << Logged().Text();
    }
  }
}

TEST_F(UploadTest, UpdateLocalVersionOnlyMarksTheProfileDirty) {
  Marker(local::kVersionFile, "5");
  ASSERT_FALSE(jobs_->UpdateLocalVersion(kUser, kWorkspace, kProfile));
  EXPECT_EQ(MarkerOf(local::kDirtyFile).size(), 36u);
  EXPECT_EQ(MarkerOf(local::kVersionFile), "5");
  EXPECT_TRUE(cloud_.Requests().empty());

  // With the folder gone, marking must fail and must not create the folder again.
  ASSERT_FALSE(storage_->Remove(kUser, kWorkspace, kProfile));
  EXPECT_EQ(jobs_->UpdateLocalVersion(kUser, kWorkspace, kProfile), local::ErrProfileNotExists);
  EXPECT_FALSE(stdfs::exists(dir_)) << "nothing written";
}

// ---- The upload-first start ----------------------------------------------------

TEST_F(UploadTest, ADirtyStartUploadsFirstAndLoadsNothing) {
  bpds_->Commit(kProfile, 5, {{"a", "A"}});
  Changed({{"a", "mine"}, {"b", "B"}}, 5);

  // The upload made version 6 on both sides, so the download step finds nothing newer. The profile
  // is in order, and the checks below show it.
  EXPECT_EQ(Start(), ErrVersionDifferenceIsWrong) << "nothing newer left to load";
  EXPECT_EQ(bpds_->Version(kProfile), 6);
  EXPECT_EQ(bpds_->Files(kProfile), (ProfileFiles{{"a", "mine"}, {"b", "B"}}));
  EXPECT_EQ(bp_->Calls(FolderBrowserProcess::kLoad), 0u);
  EXPECT_EQ(MarkerOf(local::kVersionFile), "6");
  EXPECT_EQ(MarkerOf(local::kDirtyFile), "<none>");
  EXPECT_EQ(MarkerOf("QCU/needs-version"), "<none>");
}

TEST_F(UploadTest, ADirtyStartWithoutDataGoesOnToTheDownload) {
  bpds_->Commit(kProfile, 5, {{"a", "A"}});
  // Dirty at version 3 but with no files: the upload finds no data, which must not keep version 5
  // from being loaded.
  Changed({}, 3);
  Error err = Start();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Data(), (ProfileFiles{{"a", "A"}}));
  EXPECT_EQ(MarkerOf(local::kVersionFile), "5");
}

TEST_F(UploadTest, ADirtyStartWhoseUploadStallsBacksUpThenLoads) {
  // Waits on the stepping clock pass at once, but a stall is measured in real time, so a short
  // limit keeps twenty stalled tries quick.
  auto doer = storage::NewTransferDoer({.connectTimeout = 5s, .stallTimeout = 200ms});
  ASSERT_TRUE(doer);
  auto old = storage::SetTransferDoer(*doer);
  bpds_->Commit(kProfile, 9, {{"a", "theirs"}});
  Changed({{"a", "mine"}, {"b", "only mine"}}, 5);
  bpds_->StallUploads();

  Error err = Start();
  // The transfer doer is set outside the fixture, so it is put back before the first assertion
  // that could end the test.
  storage::SetTransferDoer(old);
  ASSERT_FALSE(err) << err.Text();
  // Two files with ten tries each.
  EXPECT_EQ(Puts({"a", "b"}), 20u) << "each file gave up after its attempts";
  // a is overwritten by the cloud's file, while b, which version 9 does not have, stays in the
  // folder.
  EXPECT_EQ(Data(), (ProfileFiles{{"a", "theirs"}, {"b", "only mine"}}));
  EXPECT_EQ(Data(OnlyBackup()), (ProfileFiles{{"a", "mine"}, {"b", "only mine"}}));
  EXPECT_EQ(MarkerOf(local::kVersionFile), "9");
  EXPECT_EQ(bpds_->Version(kProfile), 9);
  EXPECT_THAT(Logged().Text(),
              HasSubstr(Sprintf("can't upload local changes of profile %s before its start", kProfile)));
  ExpectNoSecretLogged();
}

TEST_F(UploadTest, ADirtyStartWhoseAcknowledgementFailsIsReconciled) {
  // The upload reached the cloud unconfirmed, and another machine's newer
  // version arrived: the local data are saved and the cloud's restored.
  bpds_->Commit(kProfile, 5, {{"a", "theirs 5"}});
  Changed({{"a", "mine"}}, 5);
  // Four busy replies are lined up for the confirmation request, so the files are sent but the
  // upload stays unconfirmed for a while.
  for (int i = 0; i < 4; ++i) {
    bpds_->Routes().ProfileDataUploaded.Once(
        tessaro::testing::Json(503, tessaro::testing::EnvelopeJson(503, "", "busy")));
  }
  // The newer version arrives during our PUT, before any confirmation is tried.
  AtFirst("PUT", [this] { bpds_->Commit(kProfile, 9, {{"a", "theirs 9"}}); });

  // The start still succeeds: the local changes end up in the backup and version 9 in the folder.
  ASSERT_FALSE(Start());
  EXPECT_EQ(Data(), (ProfileFiles{{"a", "theirs 9"}}));
  EXPECT_EQ(Data(OnlyBackup()), (ProfileFiles{{"a", "mine"}}));
  EXPECT_EQ(MarkerOf(local::kVersionFile), "9");
  EXPECT_EQ(MarkerOf(local::kDirtyFile), "<none>");
  EXPECT_EQ(MarkerOf("QCU/pending.json"), "<none>");
}

}  // namespace
}  // namespace tessaro::launcher::sync
