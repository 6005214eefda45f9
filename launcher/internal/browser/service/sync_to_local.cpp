// A cloud profile's newest data brought into its local folder for the
// profile export. It records no status and pushes nothing.
#include "common/format.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/errors.h"

namespace tessaro::launcher::service {

// Prepares the profile, creates its local folder, records the cloud folder id, then syncs under
// the cloud lock. The path is returned only when all four steps succeed; a failure part way leaves
// the earlier steps in place.
Result<std::string> browserServiceImpl::SyncProfileDataToLocal(const Ctx& ctx, const std::string& userID,
                                                               const std::string& workspaceID,
                                                               const std::string& profileID) {
  auto prepared =
      prepareStoppedProfile(ctx, userID, workspaceID, profileID,
                            {.metadataErrorLog = "error downloading profile metadata %s on SyncProfileDataToLocal: %v",
                             .reportMetadataError = false,
                             .adapterErrorLog = "failed to start browser adapter %s: %v",
                             .isLocal = false,
                             .afterMetadata = [](const ProfileMetadata& metadata) -> Error {
                               // Refuses a local profile right after the metadata download, before
                               // a core is looked up or an adapter started. That is why isLocal
                               // can be fixed to false above.
                               return metadata.IsLocal ? ErrProfileDataLocalOnly : Error{};
                             }});
  if (!prepared) return Fail(prepared.error());

  auto folder = profileLocalStorage->Create(userID, workspaceID, profileID);
  if (!folder) return Fail(Errorf("can't create local storage for profile %s: %w", profileID, folder.error()));
  // The folder id comes from the metadata just downloaded, not from the caller.
  if (Error err = pds->SetFolder(userID, workspaceID, profileID, prepared->metadata.FolderID)) {
    return Fail(Errorf("can't set folder for profile %s: %w", profileID, err));
  }
  // The true selects the download direction, and the text is the reason given with the lock.
  if (Error err = syncCloudProfileData(ctx, true, "profile export is in progress", prepared->meta)) return Fail(err);
  return folder->path;
}

}  // namespace tessaro::launcher::service
