// The fixture of the sync engine's tests: a real profile folder, the
// folder-backed browser process and the test gateway against the stateful
// profile data service on loopback, on a clock whose waits pass at once.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/format.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/test_support.h"
#include "launcher/internal/browser/storage/sync/engine.h"
#include "launcher/internal/browser/storage/sync/jobs.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/sync/folder_browser_process.h"
#include "testing/sync/test_gateway.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::sync::testing {

namespace stdfs = std::filesystem;
using local::testing::kProfile;
using local::testing::kUser;
using local::testing::kWorkspace;
using local::testing::Logged;
using tessaro::testing::FolderBrowserProcess;
using tessaro::testing::ProfileFiles;

// Builds one complete sync setup for a test and rebuilds it on demand. SetUp starts the cloud,
// makes the gateway and the storage once, and then calls Fresh, which renews everything tied to
// one profile, so a test body can call Fresh again for each case. Tests arrange state through Put,
// Marker and the fake service, run Start or Upload on the engine, and read back markers, data,
// requests and the log. The log is reached through a free function rather than the fixture, so
// Fresh clears it too.
inline constexpr std::string_view kFolder = "5b1e6a0c-2f3d-4e8a-9b7c-1d2e3f4a5b6c";
inline constexpr std::string_view kGeneration = "0d9f1c2b-3a4e-4f5a-8b6c-7d8e9fa0b1c2";

// A clock on which every wait passes at once: it records the wait and
// moves a manual clock on by it.
class SteppingClock final : public Clock {
 public:
  Time Now() const override { return manual_.Now(); }
  // A context that has already ended refuses the wait: nothing is recorded and the clock stands
  // still, so Waits() lists just the waits that were granted.
  Error Sleep(const Ctx& ctx, Duration d) override {
    if (Error err = ctx.Err()) return err;
    {
      // Transfer workers may sleep at the same time, so the list is guarded; the manual clock is
      // moved on after the lock is released.
      std::lock_guard lock(mu_);
      waits_.push_back(d);
    }
    manual_.Advance(d);
    return {};
  }
  // Returns a copy taken under the lock, in the order the waits were recorded.
  std::vector<Duration> Waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  ManualClock manual_;
  mutable std::mutex mu_;
  std::vector<Duration> waits_;
};

// Seconds({3, 6}) gives durations of 3 s and 6 s, ready to compare with SteppingClock::Waits().
inline std::vector<Duration> Seconds(std::initializer_list<int> s) {
  std::vector<Duration> out;
  for (int n : s) out.push_back(std::chrono::seconds(n));
  return out;
}

// A read-URL reply listing these (key, url) pairs.
inline std::string UrlsJson(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string list;
  for (const auto& [key, url] : items) {
    if (!list.empty()) list += ',';
    // Key and URL go in unescaped, so they must hold no quotes or backslashes. The pair (a, u)
    // becomes {"key":"a","url":"u"}; an empty list gives {"urls":[]}.
    list += Sprintf(R"({"key":"%s","url":"%s"})", key, url);
  }
  return tessaro::testing::EnvelopeJson(200, "", "", "{\"urls\":[" + list + "]}");
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.Start());
    // The gateway is built from the cloud's URL, so the cloud has to be started before this.
    gw_ = std::make_shared<tessaro::testing::BpdsGateway>(cloud_.URL() + "/gw");
    storage_ = local::NewProfileLocalStorage(tmp_.Join("profiles"));
    storage_->Init();
    Fresh();
  }

  // A new profile folder (with its QCF), cloud state, status registry,
  // browser process and engine, as at the start of a test.
  void Fresh(std::shared_ptr<Clock> clock = nullptr) {
    bpds_.reset();
    bpds_.emplace(cloud_, "/gw");
    cloud_.ClearRequests();
    // dir_ is empty on the first call, from SetUp; a later call first removes the folder of the
    // case before.
    if (!dir_.empty()) {
      ASSERT_FALSE(storage_->Remove(kUser, kWorkspace, kProfile));
    }
    auto folder = storage_->Create(kUser, kWorkspace, kProfile);
    ASSERT_TRUE(folder);
    dir_ = folder->path;
    pds_ = local::NewProfileDataState(storage_, gw_);
    ASSERT_FALSE(pds_->SetFolder(kUser, kWorkspace, kProfile, kFolder));
    status_ = status::NewProfileStatus(nullptr);
    bp_ = std::make_shared<FolderBrowserProcess>();
    pusher_ = std::make_shared<tessaro::testing::RecordingPusher>();
    stepping_ = std::make_shared<SteppingClock>();
    auto [lifetime, end] = WithCancel(Background());
    endLifetime_ = end;
    // The engine and the jobs below share the same status registry, storage and data state, so a
    // test sees through the fixture what either of them changed.
    engine_ = newProfileCloudStorage({.browserProcess = bp_,
                                      .profileStatus = status_,
                                      .pusher = pusher_,
                                      .localStorage = storage_,
                                      .s3 = nullptr,
                                      .gateway = gw_,
                                      .pds = pds_},
                                     {.settings = {}, .clock = clock ? clock : stepping_, .lifetime = lifetime});
    jobs_ = New(status_, storage_, pds_, engine_);
    // Cleared last, so that lines logged while the setup was built do not count in a test's log
    // checks.
    Logged().Clear();
  }
  void TearDown() override {
    // Empty when SetUp stopped before Fresh had made a lifetime.
    if (endLifetime_) endLifetime_();
  }

  Error Start(const Ctx& ctx = Background()) { return engine_->SyncToLocal(ctx, kUser, kWorkspace, kFolder, kProfile); }
  Error Upload(const Ctx& ctx = Background()) {
    return engine_->SyncToCloud(ctx, kUser, kWorkspace, kFolder, kProfile);
  }

  // Adds or overwrites the named files; others already in the folder stay.
  void Put(const ProfileFiles& files) {
    for (const auto& [rel, bytes] : files) {
      stdfs::create_directories(stdfs::path(dir_ + "/" + rel).parent_path());
      tessaro::testing::WriteFile(dir_ + "/" + rel, bytes);
    }
  }
  void Marker(std::string_view name, std::string_view content) {
    ASSERT_FALSE(local::WriteMarker(dir_, name, content));
  }
  // A marker's content, or "<none>".
  std::string MarkerOf(std::string_view name) const {
    const std::string path = dir_ + "/" + std::string(name);
    return stdfs::exists(path) ? tessaro::testing::ReadFile(path) : "<none>";
  }
  // Reads the profile folder when dir is empty, or another folder such as a backup. A failed read
  // is recorded as a test failure and yields no files.
  ProfileFiles Data(const std::string& dir = "") const {
    auto data = FolderBrowserProcess::ReadData(dir.empty() ? dir_ : dir);
    EXPECT_TRUE(data) << data.error().Text();
    return data ? *data : ProfileFiles{};
  }
  size_t Requests(std::string_view method, std::string_view path) const {
    return cloud_.Requests(method, "/gw/bpds/profile/" + std::string(path)).size();
  }
  std::vector<status::ProfileChange> Pushed(std::string_view statusWord) const {
    std::vector<status::ProfileChange> out;
    for (const auto& c : pusher_->ProfileChanges()) {
      if (c.Status == statusWord) out.push_back(c);
    }
    return out;
  }
  // Nothing secret reached the log: no URL signature, no workspace key.
  void ExpectNoSecretLogged() const {
    const std::string log = Logged().Text();
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(bpds_->Signature())));
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("test-private-key")));
  }
  // A pending record and QCD as an unconfirmed upload of version leaves them.
  void Unconfirmed(int64_t version, bool restore = false) {
    Marker(local::kDirtyFile, kGeneration);
    // The record carries the literal "hash", not a digest of the folder's files.
    ASSERT_FALSE(savePendingAcknowledgement(dir_, restore, kFolder, version, "hash"));
  }

  tessaro::testing::TempDir tmp_;
  // Declared before bpds_, which is built on it, so it is destroyed after it.
  tessaro::testing::FakeCloud cloud_;
  std::optional<tessaro::testing::FakeProfileDataService> bpds_;
  std::shared_ptr<tessaro::testing::BpdsGateway> gw_;
  std::shared_ptr<local::ProfileLocalStorage> storage_;
  std::string dir_;
  std::shared_ptr<local::ProfileDataState> pds_;
  std::shared_ptr<status::ProfileStatus> status_;
  std::shared_ptr<FolderBrowserProcess> bp_;
  std::shared_ptr<tessaro::testing::RecordingPusher> pusher_;
  std::shared_ptr<SteppingClock> stepping_;
  CancelFunc endLifetime_;
  std::shared_ptr<profileCloudStorage> engine_;
  std::shared_ptr<StorageJobs> jobs_;
};

}  // namespace tessaro::launcher::sync::testing
