// The sync road killed with SIGKILL at each point where a crash could leave
// something half done, then started and stopped again to its end: a
// separate program (storage_crash) runs each road on a real profile folder
// against the fake cloud of this test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "launcher/internal/browser/storage/sync/test_support.h"
#include "testing/wait.h"

namespace tessaro::launcher::sync {
namespace {

using namespace std::chrono_literals;
using local::testing::kProfile;
using local::testing::kUser;
using local::testing::kWorkspace;
using tessaro::testing::ProfileFiles;
using testing::kFolder;
using Ack = tessaro::testing::FakeProfileDataService::Acknowledgement;
namespace stdfs = std::filesystem;

// Synced at version 5 on this machine and in the cloud.
const ProfileFiles kBefore{{"a", "a0"}, {"b", "b0"}};
// What the browser made of it: a changed, b removed, two files added.
const ProfileFiles kWritten{{"a", "a1"}, {"Default/c", "c1"}, {"x", "x1"}};
// Another machine's upload, at version 20.
const ProfileFiles kTheirs{{"a", "a2"}, {"b", "b2"}, {"d", "d2"}};

enum class Road { kStop, kStart, kNone };
enum class Before {
  kChanged,            // synced at 5, then the browser ran: QCD written, kWritten on disk
  kUnconfirmedBehind,  // kWritten uploaded at 6 but unconfirmed; the cloud at 20 with kTheirs
  kCleanBehind,        // synced at 5 with kBefore; the cloud at 20 with kTheirs
};
// How the cloud holds the road while the test kills it.
enum class Hold { kHook, kPut, kAckBeforeAccepting, kAckAfterAccepting };
enum class Want {
  kWritten,  // kWritten in the folder and confirmed in the cloud
  kTheirs,   // kTheirs in the folder and the cloud
  kBackup,   // kTheirs so, and kWritten in a backup
};

struct Row {
  const char* name;
  Road road;
  Before setup;
  const char* point;  // --crash-at, for Hold::kHook
  Hold hold;
  bool advance;  // the cloud moves to kTheirs at 20 while the program is down
  Want want;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class CrashTest : public testing::SyncTest, public ::testing::WithParamInterface<Row> {
 protected:
  void Arrange(Before setup) {
    switch (setup) {
      case Before::kChanged:
        bpds_->Commit(kProfile, 5, kBefore);
        Put(kBefore);
        Marker(local::kVersionFile, "5");
        ASSERT_FALSE(pds_->MarkProfileDirty(kUser, kWorkspace, kProfile));
        stdfs::remove(dir_ + "/b");
        Put(kWritten);
        return;
      case Before::kUnconfirmedBehind: {
        bpds_->Commit(kProfile, 20, kTheirs);
        Put(kWritten);
        Marker(local::kVersionFile, "6");
        Marker(local::kDirtyFile, testing::kGeneration);
        adapter::DataItems items = adapter::DataItems::Empty();
        for (const auto& [k, v] : kWritten) items.emplace(k, json::Bytes(std::string_view(v)));
        ASSERT_FALSE(savePendingAcknowledgement(dir_, false, kFolder, 6, uploadDataHash(items)));
        return;
      }
      case Before::kCleanBehind:
        bpds_->Commit(kProfile, 20, kTheirs);
        Put(kBefore);
        Marker(local::kVersionFile, "5");
        return;
    }
  }

  common::Command Program(Road road, std::string_view crashAt = "") const {
    common::Command cmd{.path = STORAGE_CRASH,
                        .args = {road == Road::kStop ? "stop" : "start", tmp_.Join("profiles"), cloud_.URL() + "/gw",
                                 std::string(kFolder)},
                        .output = common::OutputMode::kCombined};
    if (!crashAt.empty()) cmd.args.push_back("--crash-at=" + std::string(crashAt));
    return cmd;
  }

  // Runs the road to its end.
  void RunToEnd(Road road) {
    auto [ctx, cancel] = WithTimeout(Background(), 60s);
    auto r = common::RunProcess(ctx, Program(road));
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_TRUE(r->status.Success()) << (road == Road::kStop ? "stop: " : "start: ") << r->status.String() << "\n"
                                     << r->output;
  }

  // Runs the road until it is killed: by its crash point, or by the test
  // while the cloud holds its request.
  void RunUntilKilled(const Row& row) {
    if (row.hold == Hold::kHook) {
      auto [ctx, cancel] = WithTimeout(Background(), 60s);
      auto r = common::RunProcess(ctx, Program(row.road, row.point));
      ASSERT_TRUE(r) << r.error().Text();
      ASSERT_EQ(r->status.signal, SIGKILL) << "the point was never reached: " << r->status.String() << "\n"
                                           << r->output;
      return;
    }
    std::function<bool()> held;
    switch (row.hold) {
      case Hold::kPut:
        bpds_->StallKey("x");
        held = [this] { return bpds_->StorageRequests("PUT", "x") > 0; };
        break;
      case Hold::kAckBeforeAccepting:
        bpds_->StallAcknowledgement(Ack::kBeforeAccepting);
        held = [this] { return Requests("POST", "data") > 0; };
        break;
      default:
        bpds_->StallAcknowledgement(Ack::kAfterAccepting);
        held = [this] { return bpds_->Version(kProfile) == 6; };
        break;
    }
    auto proc = common::Process::Start(Program(row.road));
    ASSERT_TRUE(proc) << proc.error().Text();
    const bool reached = tessaro::testing::Eventually([&] { return held() || (*proc)->Exited(); }, 30s);
    ASSERT_FALSE((*proc)->Exited()) << (*proc)->Output();
    ASSERT_TRUE(reached);
    ASSERT_FALSE((*proc)->Signal(SIGKILL));
    auto st = (*proc)->Wait(Background());
    ASSERT_TRUE(st);
    ASSERT_EQ(st->signal, SIGKILL);
    bpds_->StallKey("x", false);
    bpds_->StallAcknowledgement(Ack::kAnswer);
  }

  // Every marker is absent or parses, nothing but markers and the data lie
  // in the folder, and the data are where the row wants them.
  void Check(Want want) {
    auto version = pds_->GetLocalVersion(kUser, kWorkspace, kProfile);
    ASSERT_TRUE(version) << "QCV: " << MarkerOf(local::kVersionFile);
    EXPECT_EQ(MarkerOf(local::kFolderFile), kFolder);
    EXPECT_EQ(MarkerOf(local::kDirtyFile), "<none>") << "the stop finished";
    EXPECT_EQ(MarkerOf("QCU/pending.json"), "<none>");
    const std::string owed = MarkerOf("QCU/needs-version");
    EXPECT_TRUE(owed == "<none>" || owed.empty()) << owed;

    const ProfileFiles& data = want == Want::kWritten ? kWritten : kTheirs;
    std::set<std::string> allowed{"QCV", "QCF", "QCD", "QCCD", "QCU"};
    for (const auto& [key, bytes] : data) allowed.insert(stdfs::path(key).begin()->string());
    for (const auto& e : stdfs::directory_iterator(dir_)) {
      EXPECT_TRUE(allowed.contains(e.path().filename().string())) << "stray " << e.path();
    }
    // Nor is a temporary of a write that the kill cut short left in QCU.
    const std::set<std::string> bookkeeping{"needs-version", "backups"};
    for (const auto& e : stdfs::directory_iterator(dir_ + "/QCU")) {
      EXPECT_TRUE(bookkeeping.contains(e.path().filename().string())) << "stray " << e.path();
    }
    EXPECT_EQ(Data(), data);
    EXPECT_EQ(bpds_->Files(kProfile), data);
    EXPECT_EQ(bpds_->Version(kProfile), *version);

    if (want == Want::kBackup) {
      bool saved = false;
      std::error_code ec;
      for (const auto& e : stdfs::directory_iterator(dir_ + "/QCU/backups", ec)) {
        saved = saved || Data(e.path().string()) == kWritten;
      }
      EXPECT_TRUE(saved) << "the written data are in a backup";
    }
  }
};

TEST_P(CrashTest, AKilledRoadIsFinishedByTheNextStartAndStop) {
  const Row& row = GetParam();
  Arrange(row.setup);
  if (row.road != Road::kNone) RunUntilKilled(row);
  if (HasFatalFailure()) return;
  if (row.advance) bpds_->Commit(kProfile, 20, kTheirs);
  RunToEnd(Road::kStart);
  RunToEnd(Road::kStop);
  Check(row.want);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Points, CrashTest, ::testing::Values(
    // The stop of a profile that ran.
    Row{"MarkBeforeRename", Road::kStop, Before::kChanged, "QCD.before-rename", Hold::kHook, false, Want::kWritten},
    Row{"MarkAfterRename", Road::kStop, Before::kChanged, "QCD.after-rename", Hold::kHook, false, Want::kWritten},
    Row{"FlagBeforeRename", Road::kStop, Before::kChanged, "needs-version.before-rename", Hold::kHook, false, Want::kWritten},
    Row{"FlagAfterRename", Road::kStop, Before::kChanged, "needs-version.after-rename", Hold::kHook, false, Want::kWritten},
    Row{"VersionBeforeRename", Road::kStop, Before::kChanged, "QCV.before-rename", Hold::kHook, false, Want::kWritten},
    Row{"VersionAfterRename", Road::kStop, Before::kChanged, "QCV.after-rename", Hold::kHook, false, Want::kWritten},
    Row{"AfterFirstOfThreePuts", Road::kStop, Before::kChanged, "upload.put:1", Hold::kHook, false, Want::kWritten},
    Row{"AfterSecondOfThreePuts", Road::kStop, Before::kChanged, "upload.put:2", Hold::kHook, false, Want::kWritten},
    Row{"AfterSecondPutCloudMoves", Road::kStop, Before::kChanged, "upload.put:2", Hold::kHook, true, Want::kWritten},
    Row{"WhileAPutIsHeld", Road::kStop, Before::kChanged, "", Hold::kPut, false, Want::kWritten},
    Row{"RecordBeforeRename", Road::kStop, Before::kChanged, "pending.json.before-rename", Hold::kHook, false, Want::kWritten},
    Row{"RecordAfterRename", Road::kStop, Before::kChanged, "pending.json.after-rename", Hold::kHook, false, Want::kWritten},
    Row{"RecordAfterRenameCloudMoves", Road::kStop, Before::kChanged, "pending.json.after-rename", Hold::kHook, true, Want::kBackup},
    Row{"BeforeTheAcknowledgement", Road::kStop, Before::kChanged, "", Hold::kAckBeforeAccepting, false, Want::kWritten},
    Row{"BeforeTheAcknowledgementCloudMoves", Road::kStop, Before::kChanged, "", Hold::kAckBeforeAccepting, true, Want::kBackup},
    Row{"AcceptedUnanswered", Road::kStop, Before::kChanged, "", Hold::kAckAfterAccepting, false, Want::kWritten},
    Row{"AcceptedUnansweredCloudMoves", Road::kStop, Before::kChanged, "", Hold::kAckAfterAccepting, true, Want::kBackup},
    Row{"AcceptedBeforeTheFinish", Road::kStop, Before::kChanged, "upload.acknowledged", Hold::kHook, false, Want::kWritten},
    Row{"AcceptedBeforeTheFinishCloudMoves", Road::kStop, Before::kChanged, "upload.acknowledged", Hold::kHook, true, Want::kBackup},
    // The launcher dies while the profile runs.
    Row{"WhileRunning", Road::kNone, Before::kChanged, "", Hold::kHook, false, Want::kWritten},
    Row{"WhileRunningCloudMoves", Road::kNone, Before::kChanged, "", Hold::kHook, true, Want::kWritten},
    // A start that restores the cloud's newer version over an unconfirmed upload.
    Row{"AfterTheBackup", Road::kStart, Before::kUnconfirmedBehind, "restore.backup", Hold::kHook, false, Want::kBackup},
    Row{"IntentBeforeRename", Road::kStart, Before::kUnconfirmedBehind, "pending.json.before-rename", Hold::kHook, false, Want::kBackup},
    Row{"AfterTheIntent", Road::kStart, Before::kUnconfirmedBehind, "restore.intent", Hold::kHook, false, Want::kBackup},
    Row{"PartwayThroughTheRemoval", Road::kStart, Before::kUnconfirmedBehind, "restore.remove:2", Hold::kHook, false, Want::kBackup},
    Row{"AfterTheRestoreLoad", Road::kStart, Before::kUnconfirmedBehind, "restore.load", Hold::kHook, false, Want::kBackup},
    Row{"RestoredVersionBeforeRename", Road::kStart, Before::kUnconfirmedBehind, "QCV.before-rename", Hold::kHook, false, Want::kBackup},
    Row{"RestoredVersionAfterRename", Road::kStart, Before::kUnconfirmedBehind, "QCV.after-rename", Hold::kHook, false, Want::kBackup},
    // A start that downloads the cloud's newer version.
    Row{"AfterTheDownloadLoad", Road::kStart, Before::kCleanBehind, "download.load", Hold::kHook, false, Want::kTheirs},
    Row{"DownloadedVersionBeforeRename", Road::kStart, Before::kCleanBehind, "QCV.before-rename", Hold::kHook, false, Want::kTheirs}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace tessaro::launcher::sync
