// StorageJobs: one cloud profile synchronised in whichever direction it
// needs, for the stop handler, the periodic handler and the local API.
//
//   auto jobs = sync::New(profileStatus, localStorage, pds, pcs);
//   if (!jobs->SyncProfile(ctx, user, workspace, profile)) ...   // logged already
//   jobs->UpdateLocalVersion(user, workspace, profile);          // marks it dirty
//
// Threads: both methods may run from any thread, for several profiles at
// once; uploads of one profile exclude each other inside the engine.
#pragma once

#include <memory>
#include <string_view>

#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/browser/storage/sync/cloud_storage.h"

namespace tessaro::launcher::sync {

// Methods in slot order.
class StorageJobs {
 public:
  virtual ~StorageJobs() = default;

  // For a profile with cloud sync on and a folder id: uploads it when it is
  // dirty, else brings newer cloud data down. True only when that transfer
  // finished; every failure is logged, and an upload failure other than
  // ErrNoDataToSync also queues the profile warning
  // "UPLOAD_PROFILE_DATA_ERROR".
  virtual bool SyncProfile(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                           std::string_view profileID) = 0;
  // Marks the profile's data dirty (a new generation); changes no version.
  virtual Error UpdateLocalVersion(std::string_view userID, std::string_view workspaceID,
                                   std::string_view profileID) = 0;
};

// The warning an upload failure queues.
inline constexpr std::string_view kUploadProfileDataError = "UPLOAD_PROFILE_DATA_ERROR";

// Every pointer must be set; localStorage is held but not used. Cannot fail.
std::shared_ptr<StorageJobs> New(std::shared_ptr<status::ProfileStatus> profileStatus,
                                 std::shared_ptr<local::ProfileLocalStorage> localStorage,
                                 std::shared_ptr<local::ProfileDataState> pds,
                                 std::shared_ptr<ProfileCloudStorage> pcs);

}  // namespace tessaro::launcher::sync
