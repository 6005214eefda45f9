// What the data operations share: the preparation of a stopped profile, the
// outcome report and the cloud sync under the profile's cloud lock.
#include <utility>

#include "common/clock.h"
#include "common/format.h"
#include "launcher/internal/browser/core/browser_core.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/sync/cloud_storage.h"
#include "launcher/internal/browser/storage/sync/errors.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::service {

// ---- Preparation -------------------------------------------------------------------

Result<browserServiceImpl::StoppedProfile> browserServiceImpl::prepareStoppedProfile(const Ctx& ctx,
                                                                                     const std::string& userID,
                                                                                     const std::string& workspaceID,
                                                                                     const std::string& profileID,
                                                                                     const PrepareOptions& options) {
  // Ids that name folders are refused before anything is recorded.
  if (Error err = local::CheckPathIDs({userID, workspaceID, profileID})) return Fail(err);
  // A start in progress counts as running. The claim keeps a start out
  // until the adapter holds this operation's record, so a data operation
  // never replaces the record of a profile being started.
  if (!beginStart(profileID)) return Fail(ErrProfileAlreadyRunning);
  // Ends the claim on every return below, success included. It is built only after beginStart
  // succeeded, so a refused call does not end the claim of the start that beat it.
  struct Claim {
    browserServiceImpl& svc;
    const std::string& id;
    ~Claim() { svc.endStart(id); }
  } claim{*this, profileID};
  // Checked under the claim; checked before it, a start could come in between the two steps.
  if (browserProcess->IsProfileRunning(profileID)) return Fail(ErrProfileAlreadyRunning);

  auto metadata = gatewayClient->DownloadProfileMetadata(
      ctx, {.UserID = userID, .WorkspaceID = workspaceID, .ProfileID = profileID});
  if (!metadata) {
    const Error& err = metadata.error();
    // The status must be recorded before push() below, or the pushed change set would lack it.
    // With the option off, as for the profile export, the failure is only logged and returned.
    if (options.reportMetadataError) profileStatus->OnDownloadBrowserProfileMetaError(profileID, ErrorCode(err));
    log::Log().Errorf(RuntimeFormat(options.metadataErrorLog), profileID, err);
    if (options.reportMetadataError) push();
    return Fail(err);
  }
  // The caller's own refusal comes here, before a core is looked up or an adapter started for a
  // profile it will not handle.
  if (options.afterMetadata) {
    if (Error err = options.afterMetadata(*metadata)) return Fail(err);
  }

  // DownloadProfileMetadata answers only metadata with a core and a browser.
  const Browser& browser = *metadata->Data.Core->Browser;
  // An empty type or a major version of zero or less is refused. The minor version is optional,
  // and its absence is passed on as nullopt, not as zero.
  if (browser.BrowserType.empty() || browser.MajorVersion <= 0) return Fail(ErrInvalidBrowserMetadata);
  std::optional<int> minor;
  if (browser.MinorVersion) minor = static_cast<int>(*browser.MinorVersion);
  const int major = static_cast<int>(browser.MajorVersion);

  auto corePath = browserCore->GetCoreInRoutine(ctx, workspaceID, browser.BrowserType, major, minor);
  if (!corePath) return Fail(corePath.error());
  // An empty path without an error also means that the version was not found.
  if (corePath->empty()) return Fail(ErrBrowserVersionNotFound);

  process::ProfileMeta meta;
  meta.UserID = userID;
  meta.ProfileID = profileID;
  meta.Name = metadata->Data.Name;
  meta.FolderID = metadata->FolderID;
  meta.WorkspaceID = workspaceID;
  meta.BrowserPath = *corePath;
  meta.OSType = browser.OsType;
  meta.BrowserType = browser.BrowserType;
  // The caller's value wins over the metadata: the export passes false, and without a value the
  // metadata's flag is used.
  meta.IsLocal = options.isLocal.value_or(metadata->IsLocal);
  meta.IsQuick = false;
  meta.StartedAt = SystemClock()->Now();
  meta.MajorVersion = major;
  meta.MinorVersion = minor;

  auto started = browserProcess->StartAdapter(meta, browserCore->GetAdapterBinaryName());
  if (!started) {
    log::Log().Errorf(RuntimeFormat(options.adapterErrorLog), profileID, started.error());
    return Fail(started.error());
  }
  // browser refers into metadata, so it must not be read once this move has run.
  return StoppedProfile{.metadata = std::move(*metadata), .meta = std::move(meta)};
}

// ---- Outcome report ----------------------------------------------------------------

browserServiceImpl::OutcomeReport::OutcomeReport(browserServiceImpl& svc, std::string profileID, Options options)
    : svc_(svc), profileID_(std::move(profileID)), options_(std::move(options)) {}

// Only remembers the failure and hands it back, so that a caller can report and return it in one
// expression. The destructor does the reporting, and a second call replaces the first.
Error browserServiceImpl::OutcomeReport::Fail(Error err, std::string message) {
  err_ = std::move(err);
  message_ = std::move(message);
  return err_;
}

// Reports when the scope ends: without a call of Fail, or with an empty error, the operation
// counts as a success.
browserServiceImpl::OutcomeReport::~OutcomeReport() {
  if (err_) {
    if (options_.trailingBlank) {
      log::Log().Errorf("%s: %v ", message_, err_);
    } else {
      log::Log().Errorf("%s: %v", message_, err_);
    }
    // The status gets the error's code and the caller's message; the error's own text goes to the
    // log line alone.
    svc_.profileStatus->OnStartBrowserError(profileID_, ErrorCode(err_), message_);
  } else {
    // Success is recorded as a stop with no launch data, which returns the profile to the stopped
    // status.
    svc_.profileStatus->OnStopBrowser(profileID_, {});
  }
  // Comes after the status is recorded, so that the push can carry it.
  svc_.push();
  if (!options_.event) return;
  // The event gets the outcome, an empty error on success. The status has already gone out, so a
  // failure to send the event is only a warning.
  if (Error sent = options_.event(err_)) log::Log().Warnf(RuntimeFormat(options_.eventErrorLog), profileID_, sent);
}

// ---- Locked cloud sync ---------------------------------------------------------------

Error browserServiceImpl::syncCloudProfileData(const Ctx& ctx, bool toLocal, std::string_view reason,
                                               const process::ProfileMeta& meta) {
  const std::string& id = meta.ProfileID;
  // A local version that can't be read is sent with the lock as 0 and does not end the sync.
  auto version = pds->GetLocalVersion(meta.UserID, meta.WorkspaceID, id);
  // Returns before the release guard below exists, so a lock that was not obtained is never given
  // back.
  if (Error err = lockProfile(ctx, meta.WorkspaceID, meta.FolderID, id, std::string(reason), version.value_or(0))) {
    return Errorf("lock profile %s: %w", id, err);
  }

  // The lock goes back whatever happened, also after the caller left.
  struct Release {
    browserServiceImpl& svc;
    const Ctx detached;
    const process::ProfileMeta& meta;
    // Runs on each return below, after the sync has ended. meta is held by reference and belongs
    // to the caller, so it outlives the guard.
    ~Release() { svc.removeProfileLock(detached, meta.WorkspaceID, meta.FolderID, meta.ProfileID); }
  } release{*this, Detached(ctx, lifetime), meta};

  if (Error err = pds->EnableCloudSync(meta.UserID, meta.WorkspaceID, id)) {
    return Errorf("%w: profile %s: %w", ErrEnableProfileCloudSync, id, err);
  }
  auto info = browserCore->GetCoreInfo(ctx, meta.WorkspaceID, meta.BrowserType, meta.MajorVersion, meta.MinorVersion);
  if (!info) return Errorf("%w: %s", ErrBrowserVersionNotFound, id);
  // Records the full version text of the core, which meta lacks: it holds only the major and minor
  // numbers.
  if (Error err =
          pds->UpdateBrowserVersion(meta.UserID, meta.WorkspaceID, id, meta.BrowserType, info->BrowserVersion)) {
    return Errorf("%w: profile %s: %w", ErrUpdateBrowserVersion, id, err);
  }

  if (toLocal) {
    Error err = pcs->SyncToLocal(ctx, meta.UserID, meta.WorkspaceID, meta.FolderID, id);
    // This error is let through, so a caller can get success although the sync answered it; any
    // other one fails the operation.
    if (err && !Is(err, sync::ErrVersionDifferenceIsWrong)) {
      return Errorf("%w: sync profile %s to local: %w", ErrSyncProfile, id, err);
    }
  } else {
    Error err = pcs->SyncToCloud(ctx, meta.UserID, meta.WorkspaceID, meta.FolderID, id);
    // Having nothing to upload counts as success.
    if (err && !Is(err, sync::ErrNoDataToSync)) {
      return Errorf("%w: sync profile %s to cloud: %w", ErrSyncProfile, id, err);
    }
  }
  return {};
}

}  // namespace tessaro::launcher::service
