// The fixture of the data operations on stopped profiles (cookies,
// bookmarks, storage conversion, data sync to local): the service fixture
// with a private HOME per test, the real gateway with the statistics
// routes, the fake adapter as the profile's core (its errors read again at
// every call), real local storage and markers under the test folder, the
// real sync jobs and a scripted cloud data engine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/service/browser_service_test_support.h"
#include "launcher/internal/browser/service/start_test_support.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/sync/cloud_storage.h"
#include "launcher/internal/browser/storage/sync/jobs.h"
#include "testing/fake_cloud/statistics.h"

namespace tessaro::launcher::service::testing {

// The sync engine as a test scripts it: each direction answers its error
// and the calls are recorded as "local <id>" or "cloud <id>".
class ScriptedSync final : public sync::ProfileCloudStorage {
 public:
  Error toLocal, toCloud;
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  Result<std::string> DownloadDataForMigration(std::string_view) override {
    return Fail(NewError("not used by these tests"));
  }
  Error SyncToCloud(const Ctx &, std::string_view, std::string_view, std::string_view,
                    std::string_view profileID) override {
    Note("cloud " + std::string(profileID));
    return toCloud;
  }
  Error SyncToLocal(const Ctx &, std::string_view, std::string_view, std::string_view,
                    std::string_view profileID) override {
    Note("local " + std::string(profileID));
    return toLocal;
  }

 private:
  void Note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// The profile's metadata as the profile manager answers it.
inline std::string Metadata(bool isLocal, std::string_view browserType = "verdin", int major = 134) {
  return tessaro::testing::EnvelopeJson(
      200, "", "",
      Sprintf(R"({"core":{"browser":{"browser_type":%q,"core_version":%d,"os_type":"linux"}},)"
              R"("folder_id":%q,"is_local":%t,"name":"Shop"})",
              browserType, major, kFolder, isLocal));
}

inline std::string ReadAll(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DataOpsTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The lock file and the data folder live under HOME: a private one for
    // each test, given back afterwards.
    if (const char *h = ::getenv("HOME")) savedHome = h;
    ASSERT_EQ(::setenv("HOME", home.Path().c_str(), 1), 0);
    ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    stats.emplace(tessaro::testing::InstallStatisticsRoutes(cloud, "/gw"));
    auto made = tessaro::testing::MakeFakeCore(dir.Join("verdin_134"), Adapter());
    ASSERT_TRUE(made) << made.error().Text();
    fakeCore = *made;
    cores->coreInRoutine = fakeCore;
    cores->coreInfo = CoreInfo();
    realGw = gateway::NewGateway(Base(), "", jwt);
    storage = local::NewProfileLocalStorage(dir.Join("profiles"));
    pds = std::make_shared<FaultyDataState>(local::NewProfileDataState(storage, realGw));
    jobs = sync::New(status, storage, pds, pcs);
    svc = New(bp, cores, storage, client, pds, pcs, jobs, realGw, proxy::New(realGw), status, nullptr, nullptr,
              cloud.URL() + "/logs", std::string(kLogsKey), {}, {"127.0.0.1"}, hub);
    routes->Baked.Reply(tessaro::testing::Json(200, Metadata(false)));
    Logged().Clear();
  }
  void TearDown() override {
    ServiceTest::TearDown();
    if (savedHome) {
      ::setenv("HOME", savedHome->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  template <class R>
  static Error ErrorOf(const R &r) {
    return r ? Error{} : r.error();
  }

  size_t Locks() { return cloud.Requests("PUT", "/gw/bpds/profile/lock").size(); }
  size_t Releases() { return cloud.Requests("DELETE", "/gw/bpds/profile/lock").size(); }
  std::string ProfileFolder(std::string_view id = kProfile) {
    auto got = storage->Get(kUser, kWorkspace, id);
    return got ? *got : "";
  }
  bool HasStatus(std::string_view id = kProfile) { return status->GetStatuses().contains(std::string(id)); }
  // The error's code as the local API answers it.
  static std::string Code(const Error &err) { return ErrorCode(err); }
  // The adapter reads its errors again at every call.
  static tessaro::testing::FakeAdapterConfig Adapter(std::string method = "", std::string text = "") {
    tessaro::testing::FakeAdapterConfig cfg;
    cfg.liveErrors = true;
    if (!method.empty()) cfg.errors[std::move(method)] = std::move(text);
    return cfg;
  }
  void ScriptAdapterError(std::string method, std::string text) {
    ASSERT_FALSE(tessaro::testing::WriteFakeAdapterConfig(fakeCore, Adapter(std::move(method), std::move(text))));
  }
  static std::shared_ptr<const core::LinkRecord> CoreInfo() {
    auto info = std::make_shared<core::LinkRecord>();
    info->BrowserVersion = "134.0.6998.35";
    return info;
  }
  // How often the fake adapter answered the method.
  size_t AdapterCalls(std::string_view method) {
    size_t n = 0;
    for (const auto &c : tessaro::testing::ReadFakeAdapterCalls(fakeCore)) n += c.method == method;
    return n;
  }

  tessaro::testing::TempDir home;
  std::optional<std::string> savedHome;
  std::optional<tessaro::testing::StatisticsRoutes> stats;
  std::shared_ptr<gateway::Gateway> realGw;
  std::shared_ptr<local::ProfileLocalStorage> storage;
  std::shared_ptr<FaultyDataState> pds;
  std::shared_ptr<ScriptedSync> pcs = std::make_shared<ScriptedSync>();
  std::shared_ptr<sync::StorageJobs> jobs;
};

}  // namespace tessaro::launcher::service::testing
