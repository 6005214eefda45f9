// The sync jobs and the construction of the sync engine with its profile
// data state.
#include "launcher/internal/browser/storage/sync/jobs.h"

#include <string>
#include <utility>

#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/sync/engine.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::sync {

namespace {

// Picks one direction per call from the dirty state: dirty data goes up, anything else asks the
// cloud for newer data. The class keeps no state of its own beyond const pointers, so concurrent
// calls share only the objects behind them.
class syncStorageJobsImpl final : public StorageJobs {
 public:
  syncStorageJobsImpl(std::shared_ptr<status::ProfileStatus> profileStatus,
                      std::shared_ptr<local::ProfileLocalStorage> localStorage,
                      std::shared_ptr<local::ProfileDataState> pds, std::shared_ptr<ProfileCloudStorage> pcs)
      : profileStatus_(std::move(profileStatus)),
        localStorage_(std::move(localStorage)),
        pds_(std::move(pds)),
        pcs_(std::move(pcs)) {}

  bool SyncProfile(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                   std::string_view profileID) override {
    // A profile without cloud sync gives false with no log line, so false alone does not tell a
    // caller that something failed.
    if (!pds_->IsCloudSync(userID, workspaceID, profileID)) return false;
    log::Log().Infof("start synchronizing workspace %s profile %s", workspaceID, profileID);
    auto folderID = pds_->GetFolder(userID, workspaceID, profileID);
    // Both transfers take the folder id, so its absence ends the call before a direction is
    // chosen.
    if (!folderID) {
      log::Log().Warnf("folderID not found for workspace %s profile %s", workspaceID, profileID);
      return false;
    }

    // Local changes take precedence. Once this branch is entered the call returns from it, so a
    // failed upload is not followed by a download that could replace the unsaved data.
    if (pds_->IsProfileDirty(userID, workspaceID, profileID)) {
      if (Error err = pcs_->SyncToCloud(ctx, userID, workspaceID, *folderID, profileID)) {
        log::Log().Errorf("can't upload profile %s to cloud: %v", profileID, err);
        // Having nothing to upload is no fault the user could act on, so it queues no warning; it
        // is still logged and still gives false.
        if (!Is(err, ErrNoDataToSync)) {
          profileStatus_->OnProfileWarning(std::string(profileID), std::string(kUploadProfileDataError));
        }
        return false;
      }
      log::Log().Debugf("finished uploading workspace %s profile %s", workspaceID, profileID);
      return true;
    }

    // Any error gives false, also one that only says the cloud has nothing newer. Unlike a failed
    // upload it queues no profile warning.
    if (Error err = pcs_->SyncToLocal(ctx, userID, workspaceID, *folderID, profileID)) {
      log::Log().Errorf("can't download profile from cloud %s: %v", profileID, err);
      return false;
    }
    log::Log().Debugf("finished downloading workspace %s profile %s", workspaceID, profileID);
    return true;
  }

  Error UpdateLocalVersion(std::string_view userID, std::string_view workspaceID, std::string_view profileID) override {
    // The failure is logged at debug level and also returned, so the caller decides whether it
    // matters.
    Error err = pds_->MarkProfileDirty(userID, workspaceID, profileID);
    if (err) log::Log().Debugf("can't mark profile dirty %s: %v", profileID, err);
    return err;
  }

 private:
  const std::shared_ptr<status::ProfileStatus> profileStatus_;
  const std::shared_ptr<local::ProfileLocalStorage> localStorage_;  // held, not used
  const std::shared_ptr<local::ProfileDataState> pds_;
  const std::shared_ptr<ProfileCloudStorage> pcs_;
};

}  // namespace

std::shared_ptr<StorageJobs> New(std::shared_ptr<status::ProfileStatus> profileStatus,
                                 std::shared_ptr<local::ProfileLocalStorage> localStorage,
                                 std::shared_ptr<local::ProfileDataState> pds,
                                 std::shared_ptr<ProfileCloudStorage> pcs) {
  return std::make_shared<syncStorageJobsImpl>(std::move(profileStatus), std::move(localStorage), std::move(pds),
                                               std::move(pcs));
}

CloudStorage NewProfileCloudStorage(std::shared_ptr<process::BrowserProcess> browserProcess,
                                    std::shared_ptr<local::ProfileLocalStorage> localStorage,
                                    std::shared_ptr<gateway::Gateway> gateway,
                                    std::shared_ptr<status::ProfileStatus> profileStatus,
                                    std::shared_ptr<status::Pusher> pusher, EngineOptions options) {
  // This must come before the engine is built: localStorage and gateway are copied here and moved
  // away below, so in the other order the data state would receive null pointers.
  auto pds = local::NewProfileDataState(localStorage, gateway);
  // The engine gets a copy of the pds pointer, not a second state. Engine and returned dataState
  // therefore share one object, and a profile marked dirty through one is seen by the other.
  auto engine = newProfileCloudStorage({.browserProcess = std::move(browserProcess),
                                        .profileStatus = std::move(profileStatus),
                                        .pusher = std::move(pusher),
                                        .localStorage = std::move(localStorage),
                                        .s3 = nullptr,
                                        .gateway = std::move(gateway),
                                        .pds = pds},
                                       std::move(options));
  return {.cloudStorage = std::move(engine), .dataState = std::move(pds)};
}

}  // namespace tessaro::launcher::sync
