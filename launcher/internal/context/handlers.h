// The three handlers the composition root installs: what happens to a
// profile's data, lock, name and records after its browser stopped, the
// periodic note of local changes while it runs, and the stop and billing of
// a phone whose launcher ended on its own.
//
//   HandlerServices s = ServicesOf(gateway, dataState, syncJobs, localStorage,
//                                  browserProcess, launchClient, cleaner, names);
//   browserProcess->SetStopHandler(NewProfileStopHandler(s));
//   browserProcess->SetSyncHandler(NewPeriodicSyncHandler(s));
//   auto executor = mobile::NewExecutor(NewPhoneExitHandler(s));
//
// None answers an error: each failure is logged and the handler goes on
// with its next step. They keep no state of their own, so several may run
// at once; the stop handler blocks its caller for its whole run, uploads
// and up to 15 minutes of folder-removal retries included.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/browser/process/browser_process.h"

namespace tessaro::launcher {
class NameGenerator;
}  // namespace tessaro::launcher
namespace tessaro::launcher::gateway {
class Gateway;
}  // namespace tessaro::launcher::gateway
namespace tessaro::launcher::local {
class ProfileDataState;
class ProfileLocalStorage;
}  // namespace tessaro::launcher::local
namespace tessaro::launcher::sync {
class StorageJobs;
}  // namespace tessaro::launcher::sync
namespace tessaro::launcher::service {
class ProfileManagement;
}  // namespace tessaro::launcher::service
namespace tessaro::launcher::cleanup {
class Cleaner;
}  // namespace tessaro::launcher::cleanup

namespace tessaro::launcher::context {

// The services the handlers call, each seen through the operations used.

class HandlerGateway {
 public:
  virtual ~HandlerGateway() = default;
  virtual Error RemoveProfileLock(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                  std::string_view profileID) = 0;
  // The profile-stopped event.
  virtual Error StopProfile(const Ctx& ctx, const process::ProfileMeta& meta) = 0;
  // Stops and bills phones.
  virtual Error StopMobileProfiles(const Ctx& ctx, std::string_view workspaceID,
                                   const std::vector<std::string>& phoneProfileIDs) = 0;
};

class ProfileDataMarks {
 public:
  virtual ~ProfileDataMarks() = default;
  virtual Error MarkProfileDirty(std::string_view userID, std::string_view workspaceID, std::string_view profileID) = 0;
  virtual Error IncreaseLocalVersion(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                                     std::string_view profileID) = 0;
};

class ProfileFolders {
 public:
  virtual ~ProfileFolders() = default;
  virtual Error Remove(std::string_view userID, std::string_view workspaceID, std::string_view profileID) = 0;
};

class ProfileRecords {
 public:
  virtual ~ProfileRecords() = default;
  // The supervisor's current record of a started profile.
  virtual Result<process::ProfileMeta> GetProfileMeta(const std::string& profileID) = 0;
};

class StopReports {
 public:
  virtual ~StopReports() = default;
  // Tells the profile manager that the profile stopped.
  virtual Error UpdateOnStopProfileMetadata(const Ctx& ctx, std::string_view workspaceID,
                                            std::string_view profileID) = 0;
};

class ProfileDrains {
 public:
  virtual ~ProfileDrains() = default;
  // Carries out the deletions deferred while the profile ran.
  virtual void DrainProfile(std::string_view profileID) = 0;
};

struct HandlerServices {
  std::shared_ptr<HandlerGateway> gateway;
  std::shared_ptr<ProfileDataMarks> dataState;
  std::shared_ptr<sync::StorageJobs> syncJobs;  // as it is: two operations
  std::shared_ptr<ProfileFolders> localStorage;
  std::shared_ptr<ProfileRecords> supervisor;
  std::shared_ptr<StopReports> launchClient;
  std::shared_ptr<ProfileDrains> cleaner;  // may be null: nothing is drained
  std::shared_ptr<NameGenerator> names;
  // The retry waits of the quick-profile removal; null: the system clock.
  std::shared_ptr<Clock> clock{};
  // Uniform in [0, 1), varies each wait; null: a seeded engine of the handler.
  std::function<double()> random{};
  // The launcher's lifetime: the stop's cloud calls and the quick-profile
  // removal's waits end with it, whatever the caller of the stop does.
  Ctx lifetime = Background();
};

// The record over the launcher's own services; cleaner may be null.
HandlerServices ServicesOf(std::shared_ptr<gateway::Gateway> gateway,
                           std::shared_ptr<local::ProfileDataState> dataState,
                           std::shared_ptr<sync::StorageJobs> syncJobs,
                           std::shared_ptr<local::ProfileLocalStorage> localStorage,
                           std::shared_ptr<process::BrowserProcess> supervisor,
                           std::shared_ptr<service::ProfileManagement> launchClient,
                           std::shared_ptr<cleanup::Cleaner> cleaner, std::shared_ptr<NameGenerator> names);

// The quick-profile folder removal: waits start at 0.5 s and grow 1.5 times,
// each varied by up to half of itself either way and at most 60 s; no
// attempt starts once the time since the first plus the next wait would
// pass 15 minutes.
inline constexpr Duration kRemovalFirstWait = std::chrono::milliseconds(500);
inline constexpr double kRemovalWaitFactor = 1.5;
inline constexpr Duration kRemovalMaxWait = std::chrono::seconds(60);
inline constexpr Duration kRemovalTimeLimit = std::chrono::minutes(15);

// The phone executor's unexpected-exit callback.
using PhoneExitHandler = std::function<void(const std::string& workspaceID, const std::string& phoneProfileID)>;

// Every member of services but the cleaner, the clock and the random
// source must be set.
//
// The stop handler's cloud calls (the version request, the upload, the lock
// release, the stopped event and the report to the profile manager) run on
// the caller's Ctx, one after the other, each within its own limit (the
// gateway's call deadlines; the upload's transfers end only when they stall
// or fail to connect). A failed or timed-out call is logged and the next
// one runs: the lock is released whatever the upload did, and data that
// did not reach the cloud stay marked dirty for the next start to upload
// first.
process::StopHandler NewProfileStopHandler(HandlerServices services);
process::SyncHandler NewPeriodicSyncHandler(HandlerServices services);
// Each call gets a deadline of its own, 30 s on a background Ctx.
PhoneExitHandler NewPhoneExitHandler(HandlerServices services);

inline constexpr Duration kPhoneStopTimeout = std::chrono::seconds(30);

}  // namespace tessaro::launcher::context
