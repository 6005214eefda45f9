// A browser process supervisor for tests of the profile data sync, backed
// by the profile folder itself: a profile's data are the regular files of
// its folder (markers and QCU left out), keyed by their path relative to
// the folder, hashed as the cloud hashes them (padded base64 MD5). With a
// RecordingPusher beside it for the status pushes.
//
//   auto bp = std::make_shared<FolderBrowserProcess>();
//   bp->SetRunning(true);               // data calls refuse: ErrProfileAlreadyRunning
//   bp->FailNext(FolderBrowserProcess::kLoad, NewError("disk full"));
//   auto files = FolderBrowserProcess::ReadData(dir);
//
// Every method is safe from any thread. Header only: the programs that use
// it link the launcher.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/format.h"
#include "common/sync/keyed_mutex.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/status/changes.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/errors.h"
#include "testing/fake_cloud/profile_data_service.h"

namespace tessaro::testing {

class FolderBrowserProcess : public launcher::process::BrowserProcess {
 public:
  inline static const Error ErrNotInFake = NewError("not in the folder-backed browser process");

  // The data calls a test can make fail.
  enum Op { kHash, kRead, kLoad };

  // Whether the browser runs (data calls refuse) and whether the adapter
  // does (data calls and WithStoppedProfile refuse without it).
  void SetRunning(bool running) { running_ = running; }
  void SetAdapterRunning(bool running) { adapter_ = running; }
  // The next call of op fails with err without doing its work.
  void FailNext(Op op, Error err) {
    std::lock_guard lock(mu_);
    next_[op] = std::move(err);
  }
  // Calls of op that did their work.
  size_t Calls(Op op) const {
    std::lock_guard lock(mu_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }

  // The data of dir: relative path to bytes, markers and QCU left out.
  static Result<ProfileFiles> ReadData(const std::string& dir) {
    namespace fs = std::filesystem;
    ProfileFiles out;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) return Fail(Errorf("read %s: %s", dir, ec.message()));
    for (; it != end; it.increment(ec)) {
      if (ec) return Fail(Errorf("read %s: %s", dir, ec.message()));
      const std::string rel = fs::relative(it->path(), dir, ec).string();
      if (it.depth() == 0 && IsMarker(rel)) {
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      if (!in) return Fail(Errorf("read %s: failed", it->path().string()));
      out[rel] = bytes.str();
    }
    return out;
  }

  Result<adapter::HashResponse> GetHash(const Ctx&, const adapter::HashRequest& req) override {
    if (Error err = Refusal(kHash)) return Fail(err);
    auto data = ReadData(req.ProfileDirPath);
    if (!data) return Fail(data.error());
    adapter::HashResponse out;
    out.Hashes = json::Map<std::string>::Empty();
    for (const auto& [key, bytes] : *data) out.Hashes[ContentMD5Of(bytes)] = key;
    Count(kHash);
    return out;
  }

  Result<adapter::GetProfileDataResponse> GetBrowserData(const Ctx&,
                                                         const adapter::GetProfileDataRequest& req) override {
    if (Error err = Refusal(kRead)) return Fail(err);
    auto data = ReadData(req.ProfileDirPath);
    if (!data) return Fail(data.error());
    adapter::GetProfileDataResponse out;
    out.Data = adapter::DataItems::Empty();
    for (const auto& [key, bytes] : *data) out.Data.emplace(key, json::Bytes(std::string_view(bytes)));
    Count(kRead);
    return out;
  }

  Result<void> LoadBrowserData(const Ctx&, const adapter::LoadProfileDataRequest& req) override {
    namespace fs = std::filesystem;
    if (Error err = Refusal(kLoad)) return Fail(err);
    for (const auto& [key, bytes] : req.Data) {
      const fs::path rel(key);
      if (!SafeKey(rel)) return Fail(Errorf("bad data key %q", key));
      const fs::path path = fs::path(req.ProfileDirPath) / rel;
      std::error_code ec;
      fs::create_directories(path.parent_path(), ec);
      if (ec) return Fail(Errorf("load %s: %s", path.string(), ec.message()));
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (!out) return Fail(Errorf("load %s: write failed", path.string()));
    }
    Count(kLoad);
    return {};
  }

  Result<void> WithStoppedProfile(const std::string& profileID, const launcher::process::ProfileWork& fn) override {
    auto guard = dataLocks_.Lock(profileID);
    if (!adapter_) return Fail(launcher::ErrAdapterNotRunning);
    if (running_) return Fail(launcher::ErrProfileAlreadyRunning);
    return fn();
  }

  Result<void> WithProfileDataLock(const std::string& profileID, const launcher::process::ProfileWork& fn) override {
    auto guard = dataLocks_.Lock(profileID);
    if (running_) return Fail(launcher::ErrProfileAlreadyRunning);
    return fn();
  }

  bool IsProfileRunning(const std::string&) override { return running_; }
  Result<bool> IsQuickProfile(const std::string&) override { return false; }

  // clang-format off
  Result<void> ActivateWindowMode(const std::string&, const std::string&) override { return Fail(ErrNotInFake); }
  Result<json::List<adapter::Bookmark>> ExportBookmarks(const std::string&, const std::string&) override { return Fail(ErrNotInFake); }
  Result<std::string> ExportCookies(const std::string&, const std::string&) override { return Fail(ErrNotInFake); }
  Result<launcher::process::ProfileMeta> GetProfileMeta(const std::string&) override { return Fail(ErrNotInFake); }
  uint64_t ProfileMetaGeneration() override { return 0; }
  Result<void> ImportBookmarks(const std::string&, const std::string&, const json::List<adapter::BookmarksList>&, const adapter::BookmarkImportOperation&) override { return Fail(ErrNotInFake); }
  Result<void> ImportCookies(const std::string&, const gen::launcherapi::CookieImport&) override { return Fail(ErrNotInFake); }
  void SetStopHandler(launcher::process::StopHandler) override {}
  void SetSyncHandler(launcher::process::SyncHandler) override {}
  Result<adapter::StartResponse> Start(const launcher::process::StartParam&) override { return Fail(ErrNotInFake); }
  Result<void> StartAdapter(const launcher::process::ProfileMeta&, const std::string&) override { return Fail(ErrNotInFake); }
  Result<void> Stop(const Ctx&, const std::string&) override { return Fail(ErrNotInFake); }
  Result<void> StopAllAdapters() override { return {}; }
  Result<bool> WaitForStop(const Ctx&, const std::string&) override { return false; }
  Result<void> UpdateProfileMeta(const std::string&, const launcher::process::ProfileMeta&) override { return Fail(ErrNotInFake); }
  // clang-format on

 private:
  static bool IsMarker(std::string_view name) {
    namespace l = launcher::local;
    return name == l::kVersionFile || name == l::kFolderFile || name == l::kDirtyFile || name == l::kCoreDataFile ||
           name == l::kBookkeepingDir;
  }

  // A relative path below the folder that is no marker.
  static bool SafeKey(const std::filesystem::path& rel) {
    if (rel.empty() || rel.is_absolute() || IsMarker(rel.begin()->string())) return false;
    for (const auto& part : rel) {
      if (part == ".." || part == "." || part.empty()) return false;
    }
    return true;
  }

  // The refusal of a data call, or the error a test queued.
  Error Refusal(Op op) {
    if (!adapter_) return launcher::ErrAdapterNotRunning;
    if (running_) return launcher::ErrProfileAlreadyRunning;
    std::lock_guard lock(mu_);
    auto it = next_.find(op);
    if (it == next_.end()) return {};
    Error err = std::move(it->second);
    next_.erase(it);
    return err;
  }

  void Count(Op op) {
    std::lock_guard lock(mu_);
    ++calls_[op];
  }

  std::atomic<bool> running_{false};
  std::atomic<bool> adapter_{true};
  common::KeyedMutex dataLocks_;
  mutable std::mutex mu_;
  std::map<Op, Error> next_;
  std::map<Op, size_t> calls_;
};

// A Pusher that runs every producer at once, one at a time as the hub
// does, and keeps the sets they gave.
class RecordingPusher final : public launcher::status::Pusher {
 public:
  void Send(const launcher::status::ChangeSetProducer& producer) override {
    std::lock_guard lock(mu_);
    if (auto set = producer()) sets_.push_back(std::move(*set));
  }

  // Every profile change pushed so far, in order.
  std::vector<launcher::status::ProfileChange> ProfileChanges() const {
    std::lock_guard lock(mu_);
    std::vector<launcher::status::ProfileChange> out;
    for (const auto& set : sets_) out.insert(out.end(), set.Profiles.begin(), set.Profiles.end());
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<launcher::status::Changes> sets_;
};

}  // namespace tessaro::testing
