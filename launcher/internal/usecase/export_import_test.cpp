#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json/record.h"
#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/browser/storage/profileexport/service.h"
#include "launcher/internal/browser/storage/profileimport/service.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/usecase/test_support.h"
#include "testing/log_capture.h"

namespace tessaro::launcher::usecase {
namespace {

using testing::Fakes;
using testing::StatusText;

constexpr std::string_view kAuthorization = "Bearer caller-token";

// What a fake task does before Start returns.
enum class Finish { kNot, kDone, kFailed };

// An export service that, like the real one, runs the pre-start check with
// the new id before its task starts; the task only counts its start and,
// when asked, ends before Start returns.
class FakeExportService : public profileexport::Service {
 public:
  explicit FakeExportService(std::shared_ptr<status::ExportProfileStatus> registry) : registry_(std::move(registry)) {}

  Error startErr;
  Finish finish = Finish::kNot;
  std::atomic<int> starts{0};
  // When set, each Start waits (up to a deadline) until this many calls are
  // inside it, so that all of them have passed the quick refusal.
  int rendezvous = 0;

  Result<profileexport::Started> Start(const Ctx&, const std::string&, const std::string&, const std::string& profileID,
                                       const std::string& parentDir,
                                       const profileexport::PreStartCheck& check) override {
    if (startErr) return Fail(startErr);
    if (rendezvous > 0) {
      std::unique_lock lock(mu_);
      entered_++;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= rendezvous; });
    }
    std::string id = "export-" + std::to_string(next_++);
    if (check) {
      if (Error err = check(id, profileID)) return Fail(Wrap(err, "export refused"));
    }
    starts++;
    std::string path = parentDir + "/" + id + ".zip";
    if (finish == Finish::kDone) registry_->OnDone(id, profileID, path);
    if (finish == Finish::kFailed) registry_->OnFailed(id, profileID, "disk full");
    return profileexport::Started{id, path};
  }
  void Stop() override {}

 private:
  std::shared_ptr<status::ExportProfileStatus> registry_;
  std::atomic<int> next_{1};
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
};

// The import counterpart: the export id is the archive's name without ".zip".
class FakeImportService : public profileimport::Service {
 public:
  explicit FakeImportService(std::shared_ptr<status::ImportProfileStatus> registry) : registry_(std::move(registry)) {}

  Finish finish = Finish::kNot;
  std::atomic<int> starts{0};
  std::vector<bool> removeFlags;

  Result<profileimport::Started> Start(const Ctx&, const std::string&, const std::string&,
                                       const std::string& archivePath, bool, bool removeFile,
                                       const profileimport::PreStartCheck& check) override {
    std::string exportID = archivePath.substr(archivePath.rfind('/') + 1);
    exportID = exportID.substr(0, exportID.size() - 4);
    std::string id = "import-" + std::to_string(next_++);
    if (check) {
      if (Error err = check(id, exportID)) return Fail(err);
    }
    starts++;
    removeFlags.push_back(removeFile);
    if (finish == Finish::kDone) registry_->OnDone(id, exportID, "new-profile", archivePath, "/tmp/x", "");
    return profileimport::Started{id, exportID};
  }
  void Stop() override {}

 private:
  std::shared_ptr<status::ImportProfileStatus> registry_;
  std::atomic<int> next_{1};
};

struct TransferTest : ::testing::Test {
  Fakes fakes;
  std::shared_ptr<status::ExportProfileStatus> exports = status::NewExportProfileStatus();
  std::shared_ptr<status::ImportProfileStatus> imports = status::NewImportProfileStatus();
  std::shared_ptr<FakeExportService> exportSvc = std::make_shared<FakeExportService>(exports);
  std::shared_ptr<FakeImportService> importSvc = std::make_shared<FakeImportService>(imports);

  void SetUp() override {
    tessaro::testing::AppLog().Clear();
    fakes.browser->gates = std::map<std::string, bool>{{"browsers:import_export", true}};
    fakes.context->exportDir = "/exports";
  }

  // A new service over the shared registries and services, as both
  // instances of the launcher are.
  std::shared_ptr<LauncherService> Service() {
    Fields f = fakes.MakeFields();
    f.exportStatus = exports;
    f.importStatus = imports;
    f.exportSvc = exportSvc;
    f.importSvc = importSvc;
    return NewFromFields(std::move(f));
  }

  launcherapi::ProfileExportStatusResponse Export(LauncherService& svc) {
    return svc.InitiateProfileExport(Background(), kAuthorization, "", "prof-1");
  }
  launcherapi::ProfileImportStatusResponse Import(LauncherService& svc, std::string_view exportID) {
    return svc.InitiateProfileImport(Background(), "user-1", "ws-1", "/up/" + std::string(exportID) + ".zip", true);
  }
};

// One step fails per row; no later step runs and nothing starts.
TEST_F(TransferTest, ExportChecksInOrder) {
  const Error denied = ErrProfileNotFound;
  struct Row {
    std::string name;
    std::function<void(Fakes&)> arrange;
    std::string status;
    std::vector<std::string> calls;
  };
  const std::string auth = "Authenticate " + std::string(kAuthorization);
  const std::string gate = "IsFeatureEnabled ws-1 browsers:import_export";
  const std::string right = "CheckProfilePermission prof-1 ws-1 [] profile_export";
  const std::vector<Row> rows = {
      {"caller",
       [](Fakes& f) { f.auth->identity = Fail(ErrInvalidToken); },
       StatusText(ToStatus(HandleAuthErrors(ErrInvalidToken))),
       {auth}},
      {"gate off",
       [](Fakes& f) { f.browser->gates = std::map<std::string, bool>{}; },
       "RESTRICTED_BY_PLAN 403 Feature not available on your plan",
       {auth, gate}},
      {"right refused",
       [&](Fakes& f) { f.pm->permission = denied; },
       StatusText(ToStatus(HandleError(denied))),
       {auth, gate, right}},
      {"claims",
       [](Fakes& f) { f.jwt->claims = Fail(ErrProfileNotFound); },
       StatusText(ToStatus(
           HandleAuthErrors(Errorf("%w: error getting metadata from token: %w", ErrInvalidToken, ErrProfileNotFound)))),
       {auth, gate, right, "GetTokenClaims caller-token"}},
      {"not owner",
       [](Fakes& f) { f.jwt->claims->WorkspaceRole = "launcher"; },
       "PERMISSIONS_NOT_OK 403 restricted permission",
       {auth, gate, right, "GetTokenClaims caller-token"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fakes fresh;
    fresh.browser->gates = std::map<std::string, bool>{{"browsers:import_export", true}};
    row.arrange(fresh);
    fakes = fresh;
    auto r = Export(*Service());
    EXPECT_EQ(StatusText(r.Status), row.status);
    EXPECT_FALSE(r.Data);
    EXPECT_EQ(fresh.log->Calls(), row.calls);
  }
  EXPECT_EQ(exportSvc->starts, 0);
  EXPECT_TRUE(exports->GetStatuses().empty());
}

// The gate of the transfer operations answers a failed query through the
// error table and writes no log line.
TEST_F(TransferTest, GateFailureIsQuiet) {
  fakes.browser->gates = Fail(ErrServiceUnavailable);
  const std::string want = StatusText(ToStatus(HandleError(ErrServiceUnavailable)));
  auto svc = Service();
  EXPECT_EQ(StatusText(Export(*svc).Status), want);
  EXPECT_EQ(StatusText(Import(*svc, "e1").Status), want);
  EXPECT_EQ(StatusText(svc->GetProfileExportStatuses(Background(), kAuthorization).Status), want);
  EXPECT_EQ(StatusText(svc->GetProfileImportStatusByID(Background(), kAuthorization, "i").Status), want);
  EXPECT_EQ(tessaro::testing::AppLog().Text(), "");
  EXPECT_EQ(exportSvc->starts + importSvc->starts, 0);
}

TEST_F(TransferTest, ExportStartsAndASecondOneIsRefused) {
  auto svc = Service();
  auto first = Export(*svc);
  EXPECT_EQ(json::Marshal(first).value_or(""),
            R"({"data":{"export_id":"export-1","export_path":"/exports/export-1.zip","message":"",)"
            R"("profile_id":"prof-1","status":"running","timestamp":)" +
                std::to_string(first.Data ? first.Data->Timestamp : 0) +
                R"(},"status":{"error_code":"","http_code":200,"message":"Export in progress"}})");

  auto second = Export(*svc);
  EXPECT_EQ(json::Marshal(second).value_or(""),
            R"({"status":{"error_code":"","http_code":409,"message":"Export already in progress"}})");
  EXPECT_EQ(exportSvc->starts, 1);
  EXPECT_EQ(exports->GetStatuses().size(), 1u);
}

// All twenty pass the quick refusal at once; the registry's transition
// lets one start.
TEST_F(TransferTest, ConcurrentFirstExportsStartOne) {
  exportSvc->rendezvous = 20;
  std::vector<std::shared_ptr<LauncherService>> instances = {Service(), Service()};
  std::atomic<int> ok{0}, conflicts{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; i++) {
    threads.emplace_back([&, i] {
      auto r = Export(*instances[i % 2]);
      if (r.Status.HttpCode == 200) {
        ok++;
      } else if (StatusText(r.Status) == " 409 Export already in progress" && !r.Data) {
        conflicts++;
      } else {
        other++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(conflicts, 19);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(exportSvc->starts, 1);
}

// A finished export lets the next one start; a task that ends before Start
// returns keeps its final state, and the reply tells it with 200.
TEST_F(TransferTest, FinishedExportsAndTasksThatEndAtOnce) {
  struct Row {
    Finish finish;
    std::string status, message;
  };
  const std::vector<Row> rows = {
      {Finish::kDone, "done", "Export done"},
      {Finish::kFailed, "failed", "disk full"},
  };
  auto svc = Service();
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    exportSvc->finish = row.finish;
    auto r = Export(*svc);
    n++;
    ASSERT_TRUE(r.Data);
    EXPECT_EQ(StatusText(r.Status), " 200 " + row.message);
    EXPECT_EQ(r.Data->Status, row.status);
    EXPECT_EQ(r.Data->ExportPath, "/exports/export-" + std::to_string(n) + ".zip");
    EXPECT_EQ(exports->GetStatus(r.Data->ExportId).Status, row.status);
    EXPECT_EQ(exportSvc->starts, n);
  }
  exportSvc->finish = Finish::kNot;
  EXPECT_EQ(Export(*svc).Status.Message, "Export in progress");
  EXPECT_EQ(exportSvc->starts, 3);
}

TEST_F(TransferTest, ExportStartFailureGoesThroughTheErrorTable) {
  exportSvc->startErr = ErrProfileNotFound;
  auto r = Export(*Service());
  EXPECT_EQ(StatusText(r.Status), StatusText(ToStatus(HandleError(ErrProfileNotFound))));
  EXPECT_FALSE(r.Data);
  EXPECT_TRUE(exports->GetStatuses().empty());
}

TEST_F(TransferTest, ImportRefusedByExportIDStartsNoTask) {
  auto svc = Service();
  auto first = Import(*svc, "e1");
  ASSERT_TRUE(first.Data);
  EXPECT_EQ(StatusText(first.Status), " 200 Import in progress");
  EXPECT_EQ(first.Data->Status, "running");
  EXPECT_EQ(first.Data->ImportPath, "/up/e1.zip");

  auto second = svc->InitiateProfileImportWithFile(Background(), "user-1", "ws-1", "/saved/e1.zip", false, true);
  EXPECT_EQ(json::Marshal(second).value_or(""),
            R"({"status":{"error_code":"","http_code":409,"message":"Import already in progress"}})");
  EXPECT_EQ(importSvc->starts, 1);
  EXPECT_EQ(imports->GetStatuses().size(), 1u);

  // Another export's archive imports; one that ends at once says so.
  importSvc->finish = Finish::kDone;
  auto other = svc->InitiateProfileImportWithFile(Background(), "user-1", "ws-1", "/saved/e2.zip", false, true);
  ASSERT_TRUE(other.Data);
  EXPECT_EQ(StatusText(other.Status), " 200 Import done");
  EXPECT_EQ(other.Data->Status, "done");
  EXPECT_EQ(importSvc->removeFlags, (std::vector<bool>{false, true}));
}

TEST_F(TransferTest, StatusQueries) {
  auto svc = Service();
  auto unknown = svc->GetProfileExportStatusByID(Background(), kAuthorization, "never");
  EXPECT_EQ(json::Marshal(unknown).value_or(""),
            R"({"data":{"export_id":"","export_path":"","message":"","profile_id":"","status":"","timestamp":0},)"
            R"("status":{"error_code":"","http_code":200,"message":""}})");
  auto unknownImport = svc->GetProfileImportStatusByID(Background(), kAuthorization, "never");
  ASSERT_TRUE(unknownImport.Data);
  EXPECT_EQ(unknownImport.Data->Status, "");

  exportSvc->finish = Finish::kDone;
  Export(*svc);
  exportSvc->finish = Finish::kNot;
  Export(*svc);
  Import(*svc, "e1");
  auto list = svc->GetProfileExportStatuses(Background(), kAuthorization);
  ASSERT_TRUE(list.Data);
  EXPECT_EQ(list.Data->Statuses.size(), 2u);  // finished ones included
  EXPECT_EQ(svc->GetProfileExportStatusByID(Background(), kAuthorization, "export-2").Data->Status, "running");
  auto importList = svc->GetProfileImportStatuses(Background(), kAuthorization);
  ASSERT_TRUE(importList.Data);
  EXPECT_EQ(importList.Data->Statuses.size(), 1u);

  fakes.auth->identity = Fail(ErrInvalidToken);
  EXPECT_EQ(StatusText(svc->GetProfileImportStatuses(Background(), kAuthorization).Status),
            StatusText(ToStatus(HandleAuthErrors(ErrInvalidToken))));
}

}  // namespace
}  // namespace tessaro::launcher::usecase
