/*
 * Puts the launcher service together and ties some shared helper functions to its state. New
 * gathers the collaborators into one Fields record, NewFromFields fills the slots still empty, and
 * LauncherServiceImpl keeps the result for its lifetime. The small members at the end pass kept
 * fields to free functions of nearly the same name, so the rules themselves live there.
 */
#include "launcher/internal/usecase/launcher_service.h"

#include "common/datadir.h"
#include "launcher/internal/auth/auth.h"
#include "launcher/internal/browser/extensions/extensions.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/storage/profileexport/service.h"
#include "launcher/internal/context/context.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/usecase/launcher_service_impl.h"

namespace tessaro::launcher::usecase {
namespace {

// The extensions package's store download over the service's browser
// service and object storage, with the launcher's data folder as cache.
ExtensionDownload storeExtensionDownload(std::shared_ptr<service::BrowserService> browserService,
                                         std::shared_ptr<cloud::ObjectStorage> objects) {
  // The lambda holds its own shared references, so the download stays callable after the function
  // that built it has returned.
  return [browserService = std::move(browserService), objects = std::move(objects)](
             const Ctx& ctx, std::string_view url, std::string_view workspaceID,
             const structs::ObjectStorageType& storageType, const structs::BrowserType& browserType) -> Error {
    // Checked at each call, not at construction: a service built without either dependency still
    // works, and only the download answers with an error.
    if (!browserService || !objects) return ErrServiceUnavailable;
    return extensions::DownloadExtension(ctx, *browserService, *objects, common::GetDataDir(), url, workspaceID,
                                         storageType, browserType);
  };
}

}  // namespace

// Fills no defaults itself; constructing the class directly skips those NewFromFields provides.
LauncherServiceImpl::LauncherServiceImpl(Fields f) : f_(std::move(f)) {}

// Only empty slots are filled, so a caller can preset its own clock, data locker or extension
// download and have it kept.
std::shared_ptr<LauncherService> NewFromFields(Fields f) {
  if (!f.clock) f.clock = SystemClock();
  // The same lock as every start of the profile: the supervisor's.
  if (!f.dataLocker && f.ctx) {
    // Without a context or a browser process, dataLocker stays empty.
    if (auto bp = f.ctx->BrowserProcess()) f.dataLocker = profileexport::NewProcessDataLocker(std::move(bp));
  }
  // Copies both pointers, because the service still needs them in f.
  if (!f.extensionDownload) f.extensionDownload = storeExtensionDownload(f.browserService, f.objectStorage);
  return std::make_shared<LauncherServiceImpl>(std::move(f));
}

// Requires a non-null ctx, which is dereferenced at once, whereas NewFromFields accepts a record
// without one. Clock, data locker and extension download are not set here and so get their
// defaults there.
std::shared_ptr<LauncherService> New(
    std::shared_ptr<context::Context> ctx, std::shared_ptr<service::BrowserService> browserService,
    std::shared_ptr<local::ProfileLocalStorage> localStorage, std::shared_ptr<local::ProfileDataState> profileDataState,
    std::shared_ptr<cleanup::Cleaner> cleanup, std::shared_ptr<cloud::LogCloudStorage> logCloudStorage,
    std::shared_ptr<sync::StorageJobs> syncStorageJob, std::shared_ptr<gateway::JwtToken> jwtToken,
    std::shared_ptr<status::ProfileStatus> profileStatus, std::shared_ptr<proxy::Proxy> proxy,
    std::shared_ptr<cookies::VellumCookies> cookies, std::shared_ptr<context::ScriptRunner> scriptRunner,
    std::shared_ptr<context::MobileRunner> mobileRunner, std::shared_ptr<cloud::ObjectStorage> objectStorage,
    std::shared_ptr<gateway::PM> pmClient, bool forceHeadless, std::vector<std::string> allowedBrowsers) {
  Fields f;
  // Must come before the moves below: it copies three pointers that would be null once moved into
  // f.
  f.auth = auth::NewAuth(jwtToken, browserService, cleanup);
  f.exportStatus = ctx->ExportStatus();
  f.importStatus = ctx->ImportStatus();
  f.exportSvc = ctx->ExportService();
  f.importSvc = ctx->ImportService();
  // Moved only after the four reads above, since ctx is null from here on.
  f.ctx = std::move(ctx);
  f.browserService = std::move(browserService);
  f.profileStatus = std::move(profileStatus);
  f.localStorage = std::move(localStorage);
  f.profileDataState = std::move(profileDataState);
  f.logCloudStorage = std::move(logCloudStorage);
  f.objectStorage = std::move(objectStorage);
  f.syncStorageJob = std::move(syncStorageJob);
  f.jwtToken = std::move(jwtToken);
  f.proxy = std::move(proxy);
  f.cookies = std::move(cookies);
  f.scriptRunner = std::move(scriptRunner);
  f.mobileRunner = std::move(mobileRunner);
  f.pmClient = std::move(pmClient);
  f.cleanup = std::move(cleanup);
  f.forceHeadless = forceHeadless;
  f.allowedBrowsers = std::move(allowedBrowsers);
  return NewFromFields(std::move(f));
}

std::shared_ptr<cleanup::Cleaner> LauncherServiceImpl::Cleaner() const { return f_.cleanup; }

// Falls back to the background context when there is no launcher context to supply a lifetime. The
// call is qualified because this member's name hides the free function.
Ctx Fields::Detached(const Ctx& caller) const {
  return tessaro::Detached(caller, ctx ? ctx->Lifetime() : Background());
}

// Needs a browser service, which supplies the log address and key anew for each report.
void LauncherServiceImpl::sendErrorLog(const Ctx& ctx, std::string_view actionPrefix, const Error& err,
                                       std::string_view userID, std::string_view workspaceID,
                                       std::string_view profileID) const {
  SendErrorLog(ctx, f_.browserService->GetLogsServiceURL(), f_.browserService->GetLogsServiceAPIKey(),
               FailureEvent{actionPrefix, kEventTypeProfiles, userID, workspaceID, profileID}, err);
}

// An absent request value is passed on as absent, not turned into false.
Headless LauncherServiceImpl::effectiveHeadless(std::optional<bool> requested, std::string_view subject) const {
  return EffectiveHeadless(f_.forceHeadless, requested, subject);
}

Step LauncherServiceImpl::unsupportedBrowserStatus(std::string_view browserType) const {
  return UnsupportedBrowserStatus(f_.allowedBrowsers, browserType);
}

Result<gateway::TokenClaim> LauncherServiceImpl::getClaimFromRequest(std::string_view authorization) const {
  return GetClaimFromRequest(*f_.jwtToken, authorization);
}

}  // namespace tessaro::launcher::usecase
