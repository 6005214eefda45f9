// Stop of one running profile, and of every running profile (or only the
// quick or the regular ones) with at most three stops at once.
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/sync/semaphore.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::service {
namespace {

// Caps the stops in progress, not the threads: with ten running profiles StopAll starts ten
// threads, of which three stop a browser while seven wait in Acquire.
constexpr int kStopConcurrency = 3;

// A counting semaphore whose waits cannot be cut short.
class Throttler {
 public:
  explicit Throttler(int permits) : semaphore_(permits) {}
  // The wait uses Background() instead of the caller's context, so a cancelled StopAll still waits
  // its turn; the cancellation reaches the stop through the ctx handed to it.
  void Acquire() { (void)semaphore_.AcquireRaw(Background()); }
  void Release() { (void)semaphore_.Release(); }

 private:
  common::Semaphore semaphore_;
};

// Whether StopAll's type word keeps a profile: none or "all" keeps every
// one, "quick" and "regular" their kind, any other word none.
bool Kept(const std::optional<std::string>& type, bool isQuick) {
  if (!type || *type == "all") return true;
  if (*type == "quick") return isQuick;
  if (*type == "regular") return !isQuick;
  return false;
}

}  // namespace

// The step shared by Stop and StopAll. The warnings go before the process stop, so they are gone
// even if that stop then fails; Stop checks that the profile runs before it calls this, which
// keeps the warnings of a refused stop.
Result<void> browserServiceImpl::stop(const Ctx& ctx, const std::string& profileID) {
  extensionWarnings->Clear(profileID);
  return browserProcess->Stop(ctx, profileID);
}

Result<void> browserServiceImpl::Stop(const Ctx& ctx, const std::string& profileID) {
  // A failed check is only logged, and the stop goes on.
  if (Error err = disasterRecoveryCheck(ctx)) {
    log::Log().Errorf("Failed to perform disaster recovery check. Error:%s", err.Text());
  }
  if (!browserProcess->IsProfileRunning(profileID)) {
    log::Log().Errorf("profile %s already stopped", profileID);
    return Fail(ErrProfileAlreadyStopped);
  }
  if (auto stopped = stop(ctx, profileID); !stopped) {
    log::Log().Errorf("error during stop of %s, err: %v", profileID, stopped.error());
    // The caller learns only the profile's id; the cause goes to the log.
    return Fail(NewProfileStopError({profileID}));
  }
  return {};
}

Result<void> browserServiceImpl::StopAll(const Ctx& ctx, const gen::launcherapi::StopAllParams& params) {
  if (Error err = disasterRecoveryCheck(ctx)) {
    log::Log().Errorf("Failed to perform disaster recovery check. Error:%s", err.Text());
  }
  // A snapshot of the ids: a profile that starts after this point is not stopped.
  const std::vector<std::string> ids = profileStatus->GetRunningProfiles();

  Throttler throttler(kStopConcurrency);
  std::mutex failedMu;
  std::vector<std::string> failed;  // in arrival order
  // Called from this thread and from the stop threads, hence the mutex.
  auto fail = [&](const std::string& id) {
    std::lock_guard lock(failedMu);
    failed.push_back(id);
  };

  std::vector<std::jthread> stops;
  stops.reserve(ids.size());
  for (const std::string& id : ids) {
    auto meta = browserProcess->GetProfileMeta(id);
    // Without metadata the profile's kind is unknown, so it counts as a failure whatever the type
    // filter says.
    if (!meta) {
      log::Log().Errorf("StopAll error, error stopping profileID: %s, error: %s", id, meta.error().Text());
      fail(id);
      continue;
    }
    log::Log().Infof("profile meta to stop, profileID:%s, workspaceID: %s, folderID: %s, isLocal: %v", meta->ProfileID,
                     meta->WorkspaceID, meta->FolderID, meta->IsLocal);
    if (!Kept(params.Type, meta->IsQuick)) continue;
    stops.emplace_back([&, id] {
      throttler.Acquire();
      if (auto stopped = stop(ctx, id); !stopped) {
        log::Log().Errorf("error during stop of %s, err: %s", id, stopped.error().Text());
        fail(id);
      }
      throttler.Release();
    });
  }
  // The threads use this function's locals by reference, and failed is read below without its
  // mutex, so every thread must have ended first.
  for (auto& t : stops) t.join();

  if (failed.empty()) return {};
  return Fail(NewProfileStopError(std::move(failed)));
}

}  // namespace tessaro::launcher::service
