// Storage conversion of a stopped profile: its data brought down for the
// last time and cloud sync switched off ("toLocal"), or cloud sync switched
// on and its data uploaded ("toCloud"); then the profile manager's flag.
#include "common/format.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/errors.h"

namespace tessaro::launcher::service {

// Moves a stopped profile between local and cloud storage in steps that each must succeed before
// the next. The direction is checked first, then the metadata, then the folder and its marker are
// written, the data is synced, and the profile manager's flag is changed last. Failures after the
// preparation go through one report object, which sets the error status. Only a failed flag change
// is rolled back, by a guard that flips cloud sync again.
Result<void> browserServiceImpl::ConvertProfile(const Ctx& ctx, const std::string& userID,
                                                const std::string& workspaceID, const std::string& profileID,
                                                const ConvertAction& action) {
  // Any other word would be half a conversion in each direction.
  if (!action.Local() && !action.Cloud()) {
    return Fail(Errorf("%w: unknown storage conversion %q", ErrBadRequest, action.Value));
  }
  auto prepared = prepareStoppedProfile(ctx, userID, workspaceID, profileID,
                                        {.metadataErrorLog = "error downloading profile metadata %s: %s",
                                         .adapterErrorLog = "failed to start browser adapter %s %s",
                                         .isLocal = action.Local(),
                                         .afterMetadata = [&](const ProfileMetadata& metadata) -> Error {
                                           // Refuses a conversion to the storage the profile
                                           // already has: "toLocal" with metadata that says local
                                           // ends here, before an adapter is started.
                                           if (!action.IsConversionRequired(metadata.IsLocal))
                                             return ErrStorageTypeUnchanged;
                                           return {};
                                         }});
  if (!prepared) return Fail(prepared.error());
  const process::ProfileMeta& meta = prepared->meta;

  OutcomeReport report(*this, profileID, {.trailingBlank = false});

  auto folder = profileLocalStorage->Create(userID, workspaceID, profileID);
  if (!folder) return Fail(report.Fail(folder.error(), "can't to create local storage for profile " + profileID));
  if (Error err = pds->SetFolder(userID, workspaceID, profileID, prepared->metadata.FolderID)) {
    return Fail(report.Fail(err, "can't set folder for profile " + profileID));
  }
  // The error's own text serves as the message, since the steps inside already name the profile
  // where they wrap an error.
  if (Error err = syncProfileLocalState(ctx, action, meta)) return Fail(report.Fail(err, err.Text()));

  // Declared after the report, so it runs first: a failed flag change puts
  // cloud sync back the way it was.
  struct Revert {
    browserServiceImpl& svc;
    const OutcomeReport& report;
    bool cloud;
    const std::string &userID, &workspaceID, &profileID;
    ~Revert() {
      // Not final means that no failure was reported, so a successful conversion keeps its new
      // sync setting.
      if (!report.Final()) return;
      if (cloud) {
        (void)svc.pds->DisableCloudSync(userID, workspaceID, profileID);
      } else {
        (void)svc.pds->EnableCloudSync(userID, workspaceID, profileID);
      }
    }
  } revert{*this, report, action.Cloud(), userID, workspaceID, profileID};

  if (Error err = gatewayClient->ChangeProfileStorage(workspaceID, profileID, action.Local())) {
    return Fail(report.Fail(err, Sprintf("failed to change profile storage flag in PM %s: %s", profileID, err.Text())));
  }
  return {};
}

// The order depends on the direction: towards the cloud, sync is switched on before the data
// moves; towards local, it is switched off only after the data has come down.
Error browserServiceImpl::syncProfileLocalState(const Ctx& ctx, const ConvertAction& action,
                                                const process::ProfileMeta& meta) {
  const std::string& id = meta.ProfileID;
  if (!action.Local()) {
    if (Error err = pds->EnableCloudSync(meta.UserID, meta.WorkspaceID, id)) {
      // Both errors are wrapped, so a caller can match the sentinel as well as the underlying
      // cause.
      return Errorf("%w: profile %s: %w", ErrEnableProfileCloudSync, id, err);
    }
    // Raised before the sync below, so the transfer already runs with the new version.
    if (Error err = pds->IncreaseLocalVersion(ctx, meta.UserID, meta.WorkspaceID, id)) return err;
  }
  if (Error err = syncCloudProfileData(ctx, action.Local(), "cloud data sync is in progress", meta)) return err;
  if (action.Local()) {
    if (Error err = pds->DisableCloudSync(meta.UserID, meta.WorkspaceID, id)) {
      return Errorf("%w: profile %s: %w", ErrDisableProfileCloudSync, id, err);
    }
  }
  return {};
}

}  // namespace tessaro::launcher::service
