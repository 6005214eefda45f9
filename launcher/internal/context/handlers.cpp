/*
 * Builds the callbacks that run when a browser profile stops, when a running profile is due for a
 * periodic sync, and when a phone launcher exits unexpectedly. ServicesOf wraps the launcher's
 * concrete services in small forwarding views and bundles them; each factory then takes from the
 * bundle what its callback needs. The stop callback does the most: it saves cloud data or removes
 * a quick profile's folder, reports the stop, and finally drains the cleaner. The callbacks return
 * nothing, so failures end in the log and do not reach the caller.
 */
#include "launcher/internal/context/handlers.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <utility>

#include "common/format.h"
#include "common/sync/retry.h"
#include "launcher/internal/browser/cleanup/cleaner.h"
#include "launcher/internal/browser/service/profile_management.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/sync/jobs.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/name_generator.h"

namespace tessaro::launcher::context {
namespace {

// A uniform source in [0, 1) that several stop handlers may share.
std::function<double()> SeededRandom() {
  // Each draw changes the engine's state, so the mutex must cover the whole call to dist.
  struct Source {
    std::mutex mu;
    std::mt19937_64 engine{std::random_device{}()};
    std::uniform_real_distribution<double> dist{0.0, 1.0};
  };
  // std::function needs a callable it can copy, and a mutex cannot be copied. Holding the source
  // by shared_ptr solves this and makes all copies of the function draw from one sequence.
  auto src = std::make_shared<Source>();
  return [src] {
    std::lock_guard lock(src->mu);
    return src->dist(src->engine);
  };
}

// Only the clock and the random source have defaults. The other services must be set for the steps
// that use them, except the cleaner, which the stop handler checks for null.
HandlerServices WithDefaults(HandlerServices s) {
  if (!s.clock) s.clock = SystemClock();
  if (!s.random) s.random = SeededRandom();
  return s;
}

// The removal's waits: exponential, varied by up to half either way, capped.
common::RetryPolicy RemovalPolicy(const HandlerServices& s) {
  common::RetryPolicy p{.initialDelay = kRemovalFirstWait, .multiplier = kRemovalWaitFactor, .clock = s.clock};
  // The lambda captures a copy of p rather than p itself, which is a local that is gone once the
  // policy is returned.
  p.delay = [base = p, random = s.random](int attempt) {
    common::RetryPolicy plain = base;
    // With the custom function cleared, DelayAfter yields the plain exponential wait; leaving this
    // function in place would make it call itself.
    plain.delay = nullptr;
    const double exp = static_cast<double>(plain.DelayAfter(attempt).count());
    // The factor runs from 0.5 up to just under 1.5: a plain wait of 100 ticks becomes 50 when
    // random() gives 0, 100 when it gives 0.5, and at most 150 after rounding.
    const double varied = exp * (0.5 + random());
    // The cap comes after the variation, so a wait stretched by the random factor still cannot
    // exceed kRemovalMaxWait.
    return std::min(Duration(std::llround(varied)), kRemovalMaxWait);
  };
  return p;
}

// Runs the steps that follow a browser's stop. It keeps no state from one stop to the next, so a
// single instance can serve them all.
class StopHandler {
 public:
  explicit StopHandler(HandlerServices s) : s_(WithDefaults(std::move(s))), removal_(RemovalPolicy(s_)) {}

  // Each step's failure is logged and the next step runs; every cloud call
  // has its own limit. The browser is gone already, so a caller that hangs
  // up cuts none of it short: the calls keep the caller's values (its
  // propagated headers) and end with the launcher.
  void operator()(const Ctx& caller, const process::ProfileMeta& meta) const {
    log::Log().Infof("executing stop handler, profile_id: %s, is_quick: %v, profile_name: %s", meta.ProfileID,
                     meta.IsQuick, meta.Name);
    const Ctx ctx = Detached(caller, s_.lifetime);
    // A cloud profile is saved, then its event is sent. A quick profile has its folder removed and
    // sends no event. A local profile does neither: it enters sendStoppedEvent but returns there
    // when the current record says local. The metadata update and the drain follow for all three.
    if (!meta.IsLocal && !meta.IsQuick) saveCloudProfile(ctx, meta);
    if (meta.IsQuick) removeQuickProfile(meta);
    if (!meta.IsQuick) sendStoppedEvent(ctx, meta.ProfileID);
    if (Error err = s_.launchClient->UpdateOnStopProfileMetadata(ctx, meta.WorkspaceID, meta.ProfileID)) {
      log::Log().Errorf("failed to update profile metadata on stop %s: %v", meta.ProfileID, err);
    }
    if (s_.cleaner) s_.cleaner->DrainProfile(meta.ProfileID);
  }

 private:
  // Upload of changed data, then the release of the cloud lock whatever
  // happened. Data that did not reach the cloud stay marked dirty, and the
  // next start uploads them first.
  void saveCloudProfile(const Ctx& ctx, const process::ProfileMeta& meta) const {
    log::Log().Infof("start removing profile from stop handler, workspaceID: %s, folderID: %s, profileID: %s",
                     meta.WorkspaceID, meta.FolderID, meta.ProfileID);
    // The dirty mark comes first, so an interruption during the later steps leaves the change on
    // record. If marking or raising the version fails, the upload is skipped.
    Error err = s_.dataState->MarkProfileDirty(meta.UserID, meta.WorkspaceID, meta.ProfileID);
    if (!err) err = s_.dataState->IncreaseLocalVersion(ctx, meta.UserID, meta.WorkspaceID, meta.ProfileID);
    if (err) {
      log::Log().Debugf("couldn't update local version on stop, profileID: %s, error: %v", meta.ProfileID, err);
    } else if (!s_.syncJobs->SyncProfile(ctx, meta.UserID, meta.WorkspaceID, meta.ProfileID)) {
      log::Log().Warnf("can't sync profile %s to cloud", meta.ProfileID);
    }
    // This stands outside the chain above so that a failed mark or upload does not keep the
    // profile locked in the cloud.
    if (Error lerr = s_.gateway->RemoveProfileLock(ctx, meta.WorkspaceID, meta.FolderID, meta.ProfileID)) {
      log::Log().Warnf("couldn't remove profile lock %s, error: %v", meta.ProfileID, lerr);
    }
  }

  // Removes the folder, retrying within the time limit; frees the name only
  // after a removal succeeded. The waits end with the launcher, not with
  // the caller of the stop.
  void removeQuickProfile(const process::ProfileMeta& meta) const {
    // Time is measured from before the first attempt, so slow removals use up the limit as well as
    // the waits. The first attempt is made in any case.
    const Time first = s_.clock->Now();
    Error err;
    for (int attempt = 1;; ++attempt) {
      err = s_.localStorage->Remove(meta.UserID, meta.WorkspaceID, meta.ProfileID);
      if (!err) break;
      const Duration wait = removal_.DelayAfter(attempt);
      // The coming wait is counted before it is slept. With a limit of 10 units, 9 elapsed and a
      // wait of 2, the total of 11 ends the loop at once; a total of exactly 10 would still allow
      // another try.
      if (s_.clock->Now().Sub(first) + wait > kRemovalTimeLimit) break;
      if (s_.clock->Sleep(s_.lifetime, wait)) break;  // the launcher stops: keep the last failure
    }
    if (err) {
      log::Log().Warnf("couldn't remove quick profile data, profileID: %s, error: %v", meta.ProfileID, err);
      // Returning here keeps the name reserved while the folder may still exist.
      return;
    }
    if (!meta.Name.empty()) s_.names->RemoveRandomName(meta.Name);
  }

  // The event carries the supervisor's current record, not the stopped copy.
  void sendStoppedEvent(const Ctx& ctx, const std::string& profileID) const {
    // Without a record no event is sent, but the stop handler still goes on to the metadata update
    // and the drain.
    auto current = s_.supervisor->GetProfileMeta(profileID);
    if (!current) {
      log::Log().Errorf("Get profile meta error %s", current.error().Text());
      return;
    }
    if (current->IsLocal) return;
    if (Error err = s_.gateway->StopProfile(ctx, *current)) {
      log::Log().Warnf("can't send on profile %s stopped event, error: %v", profileID, err);
    }
  }

  // Must stay declared before removal_: members are initialised in declaration order, and
  // RemovalPolicy reads the clock and random source that WithDefaults has put into s_.
  const HandlerServices s_;
  const common::RetryPolicy removal_;
};

// Forwarders from the launcher's services to the handlers' narrow views.

class GatewayView final : public HandlerGateway {
 public:
  // Like the views below, it shares ownership of its service, so the service lives at least as
  // long as a handler that uses it.
  explicit GatewayView(std::shared_ptr<gateway::Gateway> gw) : gw_(std::move(gw)) {}
  Error RemoveProfileLock(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                          std::string_view profileID) override {
    return gw_->RemoveProfileLock(ctx, workspaceID, folderID, profileID);
  }
  Error StopProfile(const Ctx& ctx, const process::ProfileMeta& meta) override { return gw_->StopProfile(ctx, meta); }
  Error StopMobileProfiles(const Ctx& ctx, std::string_view workspaceID,
                           const std::vector<std::string>& phoneProfileIDs) override {
    auto stopped = gw_->StopMobileProfiles(ctx, workspaceID, phoneProfileIDs);
    // The gateway answers with a value or an error. The handlers need only the outcome, so the
    // value is dropped and success becomes an empty Error.
    return stopped ? Error() : stopped.error();
  }

 private:
  std::shared_ptr<gateway::Gateway> gw_;
};

// Narrows the profile data state to the two calls saveCloudProfile makes before an upload.
class DataStateView final : public ProfileDataMarks {
 public:
  explicit DataStateView(std::shared_ptr<local::ProfileDataState> state) : state_(std::move(state)) {}
  Error MarkProfileDirty(std::string_view userID, std::string_view workspaceID, std::string_view profileID) override {
    return state_->MarkProfileDirty(userID, workspaceID, profileID);
  }
  Error IncreaseLocalVersion(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                             std::string_view profileID) override {
    return state_->IncreaseLocalVersion(ctx, userID, workspaceID, profileID);
  }

 private:
  std::shared_ptr<local::ProfileDataState> state_;
};

class LocalStorageView final : public ProfileFolders {
 public:
  explicit LocalStorageView(std::shared_ptr<local::ProfileLocalStorage> storage) : storage_(std::move(storage)) {}
  Error Remove(std::string_view userID, std::string_view workspaceID, std::string_view profileID) override {
    return storage_->Remove(userID, workspaceID, profileID);
  }

 private:
  std::shared_ptr<local::ProfileLocalStorage> storage_;
};

// Gives the stop handler read access to the supervisor's records and nothing else of the
// supervisor.
class SupervisorView final : public ProfileRecords {
 public:
  explicit SupervisorView(std::shared_ptr<process::BrowserProcess> bp) : bp_(std::move(bp)) {}
  Result<process::ProfileMeta> GetProfileMeta(const std::string& profileID) override {
    return bp_->GetProfileMeta(profileID);
  }

 private:
  std::shared_ptr<process::BrowserProcess> bp_;
};

class LaunchClientView final : public StopReports {
 public:
  explicit LaunchClientView(std::shared_ptr<service::ProfileManagement> pm) : pm_(std::move(pm)) {}
  Error UpdateOnStopProfileMetadata(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID) override {
    return pm_->UpdateOnStopProfileMetadata(ctx, workspaceID, profileID);
  }

 private:
  std::shared_ptr<service::ProfileManagement> pm_;
};

class CleanerView final : public ProfileDrains {
 public:
  explicit CleanerView(std::shared_ptr<cleanup::Cleaner> cleaner) : cleaner_(std::move(cleaner)) {}
  void DrainProfile(std::string_view profileID) override { cleaner_->DrainProfile(profileID); }

 private:
  std::shared_ptr<cleanup::Cleaner> cleaner_;
};

}  // namespace

// The clock, random source and lifetime are not set here. The factories supply a clock and random
// source where they need them; the lifetime, which ends the stop handler's calls and waits, is for
// the caller to set.
HandlerServices ServicesOf(std::shared_ptr<gateway::Gateway> gateway,
                           std::shared_ptr<local::ProfileDataState> dataState,
                           std::shared_ptr<sync::StorageJobs> syncJobs,
                           std::shared_ptr<local::ProfileLocalStorage> localStorage,
                           std::shared_ptr<process::BrowserProcess> supervisor,
                           std::shared_ptr<service::ProfileManagement> launchClient,
                           std::shared_ptr<cleanup::Cleaner> cleaner, std::shared_ptr<NameGenerator> names) {
  HandlerServices s;
  s.gateway = std::make_shared<GatewayView>(std::move(gateway));
  s.dataState = std::make_shared<DataStateView>(std::move(dataState));
  s.syncJobs = std::move(syncJobs);
  s.localStorage = std::make_shared<LocalStorageView>(std::move(localStorage));
  s.supervisor = std::make_shared<SupervisorView>(std::move(supervisor));
  s.launchClient = std::make_shared<LaunchClientView>(std::move(launchClient));
  // A null cleaner must stay null in the bundle. Wrapped in a view it would pass the stop
  // handler's null check, and DrainProfile would then call through a null pointer.
  if (cleaner) s.cleaner = std::make_shared<CleanerView>(std::move(cleaner));
  s.names = std::move(names);
  return s;
}

process::StopHandler NewProfileStopHandler(HandlerServices services) {
  // The returned function holds the handler by shared_ptr, so copies of it use the same services
  // and retry policy.
  auto handler = std::make_shared<const StopHandler>(std::move(services));
  return [handler](const Ctx& ctx, const process::ProfileMeta& meta) { (*handler)(ctx, meta); };
}

process::SyncHandler NewPeriodicSyncHandler(HandlerServices services) {
  // Only the sync jobs are taken; the rest of the bundle is released when this factory's argument
  // goes.
  auto jobs = std::move(services.syncJobs);
  return [jobs](const process::ProfileMeta& meta) {
    // Local and quick profiles are left out here just as the stop handler leaves them out of its
    // cloud save. A failure below is logged, and a later call starts afresh.
    if (meta.IsLocal || meta.IsQuick) return;
    if (Error err = jobs->UpdateLocalVersion(meta.UserID, meta.WorkspaceID, meta.ProfileID)) {
      log::Log().Warnf("increase version %s event failed. err: %v", meta.ProfileID, err);
    }
  };
}

PhoneExitHandler NewPhoneExitHandler(HandlerServices services) {
  auto gw = std::move(services.gateway);
  // This factory does not go through WithDefaults, so it has to supply the missing clock itself.
  auto clock = services.clock ? std::move(services.clock) : SystemClock();
  return [gw, clock](const std::string& workspaceID, const std::string& phoneProfileID) {
    // The launcher exited by itself, so there is no caller's context to inherit. The call starts
    // from Background and kPhoneStopTimeout is its bound.
    auto [ctx, cancel] = WithTimeout(Background(), kPhoneStopTimeout, clock);
    if (Error err = gw->StopMobileProfiles(ctx, workspaceID, {phoneProfileID})) {
      log::Log().Errorf("failed to stop phone profile %s after unexpected exit: %v", phoneProfileID, err);
    }
    // Ends the timed context as soon as the call returns, rather than leaving it to run out its
    // limit.
    cancel();
  };
}

}  // namespace tessaro::launcher::context
