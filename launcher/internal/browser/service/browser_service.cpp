// The service frame: construction, ConvertAction, the push, the failed-start
// event, the lock release on a failed start and the once-per-process
// clean-up of stale cloud locks.
#include "launcher/internal/browser/service/browser_service.h"

#include <utility>

#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/status/hub_pusher.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/lock_file.h"
#include "launcher/internal/log/log.h"
#include "utils/workspace_log.h"

namespace tessaro::launcher::service {

// One shared value, so a core step that reports success but gives no path can be told apart from
// other failures.
const Error ErrEmptyCorePath = NewError("browser core step returned an empty path without an error");

bool ConvertAction::Local() const { return Value == ConvertActionToLocal; }

bool ConvertAction::Cloud() const { return Value == ConvertActionToCloud; }

// False just when the profile is already where the action would take it: to local on a local one,
// to cloud on a cloud one. A value that is neither action gives true for both kinds, so this does
// not check the value.
bool ConvertAction::IsConversionRequired(bool isLocal) const {
  if (Local() && isLocal) return false;
  if (Cloud() && !isLocal) return false;
  return true;
}

// The parameters share the members' names, and inside the initialisers a bare name means the
// parameter. They have been moved from by the time proxyRefresh is built, so that one goes through
// this-> to reach the members. Members are built in the order the class declares them, so gateway,
// proxy, gatewayClient and proxyGateHosts have to be declared ahead of proxyRefresh.
browserServiceImpl::browserServiceImpl(
    std::shared_ptr<process::BrowserProcess> browserProcess, std::shared_ptr<core::BrowserCore> browserCore,
    std::shared_ptr<local::ProfileLocalStorage> profileLocalStorage, std::shared_ptr<ProfileManagement> gatewayClient,
    std::shared_ptr<local::ProfileDataState> pds, std::shared_ptr<sync::ProfileCloudStorage> pcs,
    std::shared_ptr<sync::StorageJobs> sync, std::shared_ptr<gateway::Gateway> gateway,
    std::shared_ptr<proxy::Proxy> proxy, std::shared_ptr<status::ProfileStatus> profileStatus,
    std::shared_ptr<cookies::VellumCookies> cookies, std::shared_ptr<cloud::ObjectStorage> objectStorage,
    std::string logsServiceURL, std::string logsServiceAPIKey, std::vector<std::string> supportedBrowsers,
    std::vector<std::string> proxyGateHosts, std::shared_ptr<status::Pusher> pusher, Ctx lifetime)
    : browserProcess(std::move(browserProcess)),
      browserCore(std::move(browserCore)),
      profileLocalStorage(std::move(profileLocalStorage)),
      profileStatus(std::move(profileStatus)),
      gatewayClient(std::move(gatewayClient)),
      pds(std::move(pds)),
      pcs(std::move(pcs)),
      sync(std::move(sync)),
      gateway(std::move(gateway)),
      proxy(std::move(proxy)),
      cookies(std::move(cookies)),
      objectStorage(std::move(objectStorage)),
      extensionWarnings(status::NewExtensionWarnings()),
      logsServiceURL(std::move(logsServiceURL)),
      logsServiceAPIKey(std::move(logsServiceAPIKey)),
      supportedBrowsers(std::move(supportedBrowsers)),
      proxyGateHosts(std::move(proxyGateHosts)),
      pusher(std::move(pusher)),
      proxyRefresh(this->gateway, this->proxy, this->gatewayClient, {.gateHosts = this->proxyGateHosts}),
      lifetime(std::move(lifetime)) {}

// Background tasks hold a bare this, so they are stopped here, before the destruction of the
// members begins.
browserServiceImpl::~browserServiceImpl() { tasks.Stop(); }

std::string browserServiceImpl::GetLogsServiceAPIKey() { return logsServiceAPIKey; }

std::string browserServiceImpl::GetLogsServiceURL() { return logsServiceURL; }

// ---- Push --------------------------------------------------------------------

void browserServiceImpl::push() {
  // Hands over a way to build the payload, not a finished one, so the statuses are read when the
  // pusher calls back. The callback holds a bare this and does not keep the service alive.
  pusher->Send([this] { return createWsPayload(); });
}

// Joins three sources: the status records, the process layer's word on whether an id is a quick
// profile, and the extension warnings. The warnings go in as a plain pointer and stay owned by
// this service. An empty optional means there is no payload.
std::optional<status::Changes> browserServiceImpl::createWsPayload() {
  return status::ProfileChangeSet(
      *profileStatus, [this](const std::string& id) { return browserProcess->IsQuickProfile(id); },
      extensionWarnings.get());
}

// ---- Failed starts -------------------------------------------------------------

void browserServiceImpl::sendErrorLog(const Ctx& ctx, std::string_view prefix, const Error& err,
                                      std::string_view userID, std::string_view workspaceID,
                                      std::string_view profileID) {
  // Without a key there is nowhere to report to, so the call ends quietly.
  if (logsServiceAPIKey.empty()) return;
  std::string action(prefix);
  action += ":";
  // The error may be empty; the action is then the prefix and its colon alone. Prefix "start" with
  // error "no core" gives "start:no core", without a space.
  if (err) action += err.Text();
  Error sent = utils::SendWorkspaceEventLog(ctx, userID, "", workspaceID, profileID, action, "qvx",
                                            logsServiceURL + "/events/create", logsServiceAPIKey, "profiles", "");
  // Reporting is a side matter: a failure to send is logged here and does not reach the caller,
  // who is already dealing with an error.
  if (sent) log::Log().Errorf("failed to send error log: %s", sent.Text());
}

Error browserServiceImpl::lockProfile(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                      std::string_view profileID, std::string reason, int64_t version) {
  Error err = gateway->LockProfile(ctx, workspaceID, folderID, profileID, std::move(reason), version);
  // A call cut off by its context may still have taken the lock on the server, where it would keep
  // the profile locked. The release runs on a detached context because ctx has already ended.
  // While ctx is live nothing is released and the error alone goes back.
  if (err && ctx.Done()) removeProfileLock(Detached(ctx, lifetime), workspaceID, folderID, profileID);
  return err;
}

// Returns nothing, since its callers are already handling a failure that matters more; a lock that
// could not be removed is left with a warning.
void browserServiceImpl::removeProfileLock(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                           std::string_view profileID) {
  Error err = gateway->RemoveProfileLock(ctx, workspaceID, folderID, profileID);
  if (err) log::Log().Warnf("couldn't remove profile lock %s, error: %v", profileID, err);
}

// The order counts: the release has been tried before the failure shows, and the push comes last
// so that the payload can include the new status.
void browserServiceImpl::stopOnErrorAndRemoveLock(const Ctx& ctx, std::string_view workspaceID,
                                                  std::string_view folderID, std::string_view profileID,
                                                  std::string_view errorCode, std::string_view message) {
  removeProfileLock(ctx, workspaceID, folderID, profileID);
  profileStatus->OnStartBrowserError(std::string(profileID), std::string(errorCode), std::string(message));
  push();
}

// ---- Stale cloud locks -----------------------------------------------------------

Error browserServiceImpl::disasterRecoveryCheck(const Ctx& ctx) {
  // Held during the whole clean-up, not just while the flag is read, so a second caller waits for
  // the first run to end and then returns without an error.
  std::lock_guard lock(mu);
  if (isLockedProfileChecked) return {};
  // Set before the call, so an outcome of any kind counts as the one run.
  isLockedProfileChecked = true;
  // Once per run: a first caller that leaves must not lose it for the run.
  return gateway::CleanupProfiles(Detached(ctx, lifetime), *gateway);
}

void browserServiceImpl::OnAuthenticationSuccess(const Ctx& ctx) {
  // Spares the start of a task once the clean-up has run. The check that decides is the one made
  // under the mutex in disasterRecoveryCheck, so two tasks started close together still lead to
  // one run.
  if (isLockedProfileChecked) return;
  // The detached context is made now, while the caller's is at hand, and moves into the task,
  // which may outlast the call. The task uses this, which the destructor covers by stopping the
  // tasks first.
  Error started = tasks.Go("lock-cleanup", [this, detached = Detached(ctx, lifetime)](const Ctx&) {
    if (Error err = disasterRecoveryCheck(detached)) log::Log().Info(err.Text());
  });
  // The flag is still unset when the task did not start, so the next successful authentication
  // tries again; hence no more than a debug line.
  if (started) log::Log().Debugf("stale lock clean-up not started: %v", started);
}

// Gives back the concrete type and takes any Pusher, so a caller can supply its own and reach the
// members behind the interface.
std::shared_ptr<browserServiceImpl> newImpl(
    std::shared_ptr<process::BrowserProcess> browserProcess, std::shared_ptr<core::BrowserCore> browserCore,
    std::shared_ptr<local::ProfileLocalStorage> profileLocalStorage, std::shared_ptr<ProfileManagement> gatewayClient,
    std::shared_ptr<local::ProfileDataState> pds, std::shared_ptr<sync::ProfileCloudStorage> pcs,
    std::shared_ptr<sync::StorageJobs> sync, std::shared_ptr<gateway::Gateway> gateway,
    std::shared_ptr<proxy::Proxy> proxy, std::shared_ptr<status::ProfileStatus> profileStatus,
    std::shared_ptr<cookies::VellumCookies> cookies, std::shared_ptr<cloud::ObjectStorage> objectStorage,
    std::string logsServiceURL, std::string logsServiceAPIKey, std::vector<std::string> supportedBrowsers,
    std::vector<std::string> proxyGateHosts, std::shared_ptr<status::Pusher> pusher, const Ctx& lifetime) {
  return std::make_shared<browserServiceImpl>(
      std::move(browserProcess), std::move(browserCore), std::move(profileLocalStorage), std::move(gatewayClient),
      std::move(pds), std::move(pcs), std::move(sync), std::move(gateway), std::move(proxy), std::move(profileStatus),
      std::move(cookies), std::move(objectStorage), std::move(logsServiceURL), std::move(logsServiceAPIKey),
      std::move(supportedBrowsers), std::move(proxyGateHosts), std::move(pusher), lifetime);
}

std::shared_ptr<BrowserService> New(
    std::shared_ptr<process::BrowserProcess> browserProcess, std::shared_ptr<core::BrowserCore> browserCore,
    std::shared_ptr<local::ProfileLocalStorage> profileLocalStorage, std::shared_ptr<ProfileManagement> gatewayClient,
    std::shared_ptr<local::ProfileDataState> pds, std::shared_ptr<sync::ProfileCloudStorage> pcs,
    std::shared_ptr<sync::StorageJobs> sync, std::shared_ptr<gateway::Gateway> gateway,
    std::shared_ptr<proxy::Proxy> proxy, std::shared_ptr<status::ProfileStatus> profileStatus,
    std::shared_ptr<cookies::VellumCookies> cookies, std::shared_ptr<cloud::ObjectStorage> objectStorage,
    std::string logsServiceURL, std::string logsServiceAPIKey, std::vector<std::string> supportedBrowsers,
    std::vector<std::string> proxyGateHosts, std::shared_ptr<wsConnection::Hub> hub, const Ctx& lifetime) {
  // The one difference from newImpl is the pusher, made here around the hub. The result is handed
  // out as the interface and shares ownership with the same object.
  return newImpl(std::move(browserProcess), std::move(browserCore), std::move(profileLocalStorage),
                 std::move(gatewayClient), std::move(pds), std::move(pcs), std::move(sync), std::move(gateway),
                 std::move(proxy), std::move(profileStatus), std::move(cookies), std::move(objectStorage),
                 std::move(logsServiceURL), std::move(logsServiceAPIKey), std::move(supportedBrowsers),
                 std::move(proxyGateHosts), status::NewHubPusher(std::move(hub)), lifetime);
}

}  // namespace tessaro::launcher::service
