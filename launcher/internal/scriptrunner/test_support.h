// Fakes for the tests of the script runner and of the script operations: a
// supervisor that knows the profiles a test gives it, a browser service
// whose Start makes a profile running, and copies of the fake script-runner
// program, each in its own folder so that what it writes stays apart.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/scriptrunner/scriptrunner.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::scriptrunner::testing {

inline const Error ErrFakeStart = NewError("fake: start refused");
inline const Error ErrFakeStop = NewError("fake: stop refused");

// Copies the fake script-runner to path (executable).
inline void CopyFakeRunner(const std::string& path) {
  std::filesystem::copy_file(tessaro::testing::fake_programs::kScriptrunner, path,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A profile as the fake supervisor knows it.
inline process::ProfileMeta Meta(const std::string& id, int port = 9222, const std::string& type = "verdin",
                                 int major = 120) {
  process::ProfileMeta m;
  m.ProfileID = id;
  m.Port = port;
  m.BrowserType = type;
  m.MajorVersion = major;
  return m;
}

class FakeSupervisor final : public BrowserProcessView {
 public:
  void Add(const process::ProfileMeta& meta, bool running) {
    std::lock_guard lock(mu_);
    metas_[meta.ProfileID] = meta;
    if (running) running_.insert(meta.ProfileID);
  }
  void SetRunning(const std::string& id) {
    std::lock_guard lock(mu_);
    running_.insert(id);
  }
  Error stopErr;
  std::vector<std::string> Stops() const {
    std::lock_guard lock(mu_);
    return stops_;
  }

  bool IsProfileRunning(const std::string& id) override {
    std::lock_guard lock(mu_);
    return running_.contains(id);
  }
  Result<process::ProfileMeta> GetProfileMeta(const std::string& id) override {
    std::lock_guard lock(mu_);
    auto it = metas_.find(id);
    if (it == metas_.end()) return Fail(Errorf("profile %s is unknown", id));
    return it->second;
  }
  Result<void> Stop(const Ctx&, const std::string& id) override {
    std::lock_guard lock(mu_);
    stops_.push_back(id);
    if (stopErr) return Fail(stopErr);
    running_.erase(id);
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, process::ProfileMeta> metas_;
  std::set<std::string> running_;
  std::vector<std::string> stops_;
};

// Start makes the profile running, except for the ids in refuse.
class FakeStarter final : public service::ScriptBrowserService {
 public:
  explicit FakeStarter(std::shared_ptr<FakeSupervisor> sup) : sup_(std::move(sup)) {}
  std::set<std::string> refuse;
  // Called first by Start, on its task.
  std::function<void(const std::string& id)> onStart;

  std::vector<service::BrowserStartParams> Starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }

  Result<service::BrowserStartResponse> Start(const Ctx&, const service::BrowserStartParams& p) override {
    if (onStart) onStart(p.ProfileID);
    {
      std::lock_guard lock(mu_);
      starts_.push_back(p);
    }
    if (refuse.contains(p.ProfileID)) return Fail(ErrFakeStart);
    sup_->SetRunning(p.ProfileID);
    return service::BrowserStartResponse{};
  }

 private:
  std::shared_ptr<FakeSupervisor> sup_;
  mutable std::mutex mu_;
  std::vector<service::BrowserStartParams> starts_;
};

}  // namespace tessaro::launcher::scriptrunner::testing
