/*
 * Builds the launcher's service graph and owns it until shutdown. Create fills one contextImpl in
 * dependency order: the cloud clients and the supervisor, then the services over them, then the
 * phone runner. The supervisor takes its callbacks before the services behind them exist, so it
 * gets thin forwarders that look into a HandlerSlot filled later. Services share single instances
 * through shared_ptr, and cancellable work hangs on one lifetime derived from the caller's. The
 * destructor cancels that lifetime first, then empties the slot and stops what Create started, so
 * its order matters as much as the build order.
 */
#include "launcher/internal/context/create.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "browser_adapter_loader/pkg/loader/loader.h"
#include "common/sync/scheduler.h"
#include "launcher/internal/browser/cleanup/cleaner.h"
#include "launcher/internal/browser/core/browser_core.h"
#include "launcher/internal/browser/core/downloader.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/proxy/proxy.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/service/profile_management.h"
#include "launcher/internal/browser/status/hub_pusher.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/browser/storage/cloud/log_storage.h"
#include "launcher/internal/browser/storage/cloud/object_storage.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/profileexport/service.h"
#include "launcher/internal/browser/storage/profileimport/service.h"
#include "launcher/internal/browser/storage/sync/cloud_storage.h"
#include "launcher/internal/browser/storage/sync/jobs.h"
#include "launcher/internal/browser/storage/transfer.h"
#include "launcher/internal/context/env.h"
#include "launcher/internal/context/handlers.h"
#include "launcher/internal/context/mobile_runner.h"
#include "launcher/internal/context/script_runner.h"
#include "launcher/internal/cookies/cookies.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/pm.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/mobile/executor.h"
#include "launcher/internal/mobile/runner.h"
#include "launcher/internal/mobile/runner_context.h"
#include "launcher/internal/name_generator.h"
#include "launcher/internal/platform/platform.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "launcher/internal/scriptrunner/executor/executor.h"
#include "launcher/internal/scriptrunner/scriptrunner.h"
#include "utils/path.h"

namespace tessaro::launcher::context {
namespace {

// The handlers' services, filled once Create has built them. The
// supervisor holds the installed handlers and the services hold the
// supervisor, so the context empties this at its end to break the ring.
class HandlerSlot {
 public:
  // Builds both handlers under one lock, so no reader sees one set without the other. The stop
  // handler must come first: it takes a copy of the services, while the second call moves them
  // away.
  void Fill(HandlerServices services) {
    std::lock_guard lock(mu_);
    stop_ = NewProfileStopHandler(services);
    sync_ = NewPeriodicSyncHandler(std::move(services));
  }
  // Drops the handlers and with them the services they captured. A forwarder that copied a handler
  // out before this can still finish its call; later ones find an empty handler and do nothing.
  void Clear() {
    std::lock_guard lock(mu_);
    stop_ = nullptr;
    sync_ = nullptr;
  }
  // Returns a copy so that the caller runs the handler after the lock is released. A slow stop
  // handler therefore blocks neither Clear nor a lookup on another thread. The copy is empty
  // before Fill and after Clear, so callers must test it.
  process::StopHandler Stop() {
    std::lock_guard lock(mu_);
    return stop_;
  }
  process::SyncHandler Sync() {
    std::lock_guard lock(mu_);
    return sync_;
  }

 private:
  std::mutex mu_;
  process::StopHandler stop_;
  process::SyncHandler sync_;
};

// The browser profile service as the export's data syncer.
class exportDataSyncer final : public profileexport::ProfileDataSyncer {
 public:
  // Shares ownership of the browser service, so an export can still reach it for as long as the
  // export service holds this adapter.
  explicit exportDataSyncer(std::shared_ptr<service::BrowserService> browserService)
      : browserService_(std::move(browserService)) {}
  tessaro::Result<std::string> SyncProfileDataToLocal(const Ctx& ctx, const std::string& userID,
                                                      const std::string& workspaceID,
                                                      const std::string& profileID) override {
    return browserService_->SyncProfileDataToLocal(ctx, userID, workspaceID, profileID);
  }

 private:
  const std::shared_ptr<service::BrowserService> browserService_;
};

// The fields are public because the build functions in this file fill them one by one. Once Create
// has returned, the fields behind the accessors are not assigned again, which is why the accessors
// can copy them without a lock.
class contextImpl final : public Context {
 public:
  ~contextImpl() override;

  std::string BackendEnv() const override { return backendEnv; }
  std::string GWEnv() const override { return gwEnv; }
  std::string Version() const override { return version; }
  Ctx Lifetime() const override { return lifetime; }
  std::string ExportDir() const override { return exportDir; }
  std::shared_ptr<status::ExportProfileStatus> ExportStatus() const override { return exportStatus; }
  std::shared_ptr<status::ImportProfileStatus> ImportStatus() const override { return importStatus; }
  std::shared_ptr<profileexport::Service> ExportService() const override { return exportSvc; }
  std::shared_ptr<profileimport::Service> ImportService() const override { return importSvc; }
  std::shared_ptr<core::BrowserCore> BrowserCores() const override { return browserCore; }
  std::shared_ptr<process::BrowserProcess> BrowserProcess() const override { return browserProcess; }
  std::shared_ptr<service::BrowserService> BrowserService() const override { return browserService; }
  std::shared_ptr<cookies::VellumCookies> CookiesService() const override { return cookiesService; }
  std::shared_ptr<service::ProfileManagement> GatewayClient() const override { return gatewayClient; }
  std::shared_ptr<gateway::JwtToken> JwtToken() const override { return jwt; }
  std::shared_ptr<cleanup::Cleaner> LocalDataCleaner() const override { return localDataCleaner; }
  std::shared_ptr<cloud::LogCloudStorage> LogCloudStorage() const override { return logCloudStorage; }
  std::shared_ptr<context::MobileRunner> MobileRunner() const override { return mobileRunner; }
  std::shared_ptr<cloud::ObjectStorage> ObjectStorage() const override { return objectStorage; }
  std::shared_ptr<gateway::PM> PMClient() const override { return pmClient; }
  std::shared_ptr<local::ProfileDataState> ProfileDataState() const override { return profileDataState; }
  std::shared_ptr<local::ProfileLocalStorage> ProfileLocalStorage() const override { return profileLocalStorage; }
  std::shared_ptr<status::ProfileStatus> ProfileStatus() const override { return profileStatus; }
  std::shared_ptr<proxy::Proxy> ProxyService() const override { return proxyService; }
  std::shared_ptr<context::ScriptRunner> ScriptRunner() const override { return scriptRunner; }
  std::shared_ptr<sync::StorageJobs> SyncStorage() const override { return syncStorage; }

  tessaro::Result<void> Init() override {
    // Runs only on a fully built context: the three services must exist, and the icon address is
    // looked up from gwEnv, which Create has set by then. The result is success on every return.
    browserCore->Init();
    profileLocalStorage->Init();
    objectStorage->Init(GetChromeIconURL(gwEnv));
    return {};
  }

  std::string version;
  std::string backendEnv;
  std::string gwEnv;
  std::shared_ptr<loader::AdapterLoader> adapterLoader;
  std::shared_ptr<service::BrowserService> browserService;
  std::shared_ptr<process::BrowserProcess> browserProcess;
  std::shared_ptr<core::BrowserCore> browserCore;
  std::shared_ptr<local::ProfileLocalStorage> profileLocalStorage;
  std::shared_ptr<sync::ProfileCloudStorage> profileCloudStorage;
  std::shared_ptr<cloud::LogCloudStorage> logCloudStorage;
  std::shared_ptr<local::ProfileDataState> profileDataState;
  std::shared_ptr<sync::StorageJobs> syncStorage;
  std::shared_ptr<gateway::JwtToken> jwt;
  std::shared_ptr<gateway::Gateway> gateway;
  std::shared_ptr<proxy::Proxy> proxyService;
  std::shared_ptr<status::ProfileStatus> profileStatus;
  std::shared_ptr<status::ExportProfileStatus> exportStatus;
  std::shared_ptr<status::ImportProfileStatus> importStatus;
  std::shared_ptr<profileexport::Service> exportSvc;
  std::shared_ptr<profileimport::Service> importSvc;
  std::shared_ptr<cookies::VellumCookies> cookiesService;
  std::shared_ptr<context::ScriptRunner> scriptRunner;
  // Held as the concrete runner because StartHeartbeat and Shutdown are called on it here; the
  // accessor converts it to the MobileRunner interface.
  std::shared_ptr<mobile::Runner> mobileRunner;
  std::string exportDir;
  std::shared_ptr<cloud::ObjectStorage> objectStorage;
  std::shared_ptr<NameGenerator> nameGen;
  std::shared_ptr<gateway::PM> pmClient;
  std::shared_ptr<service::ProfileManagement> gatewayClient;
  std::shared_ptr<cleanup::Cleaner> localDataCleaner;

  // The launcher's lifetime: profile-data transfers, the waits between
  // their attempts and a quick profile's removal retries run on it. It ends
  // with the embedding's lifetime, or first thing when the context ends.
  Ctx lifetime;
  CancelFunc endLifetime;

  // What Create starts and the end stops.
  std::shared_ptr<executor::Executor> scriptExecutor;
  std::shared_ptr<mobile::Executor> phoneExecutor;
  std::shared_ptr<common::Scheduler> liveness;
  // The phone runner's lifetime: until SIGINT or SIGTERM, heard beside the
  // program's own shutdown channel.
  std::unique_ptr<mobile::RunnerContext> runnerLifetime;
  platform::StopFunc stopSignalWatch;
  // Made together with the context, so the destructor can clear it without a null check even when
  // Create ended early.
  std::shared_ptr<HandlerSlot> handlers = std::make_shared<HandlerSlot>();
};

// Stops things explicitly instead of leaving it to the members' destructors, because services
// handed out by the accessors may outlive the context. The null checks cover a Create that threw
// halfway: the object is already constructed by then, so this runs with only some of the members
// filled.
contextImpl::~contextImpl() {
  // Goes first so that transfers and retry waits running on the lifetime are told to end before
  // the services around them are stopped.
  if (endLifetime) endLifetime();
  handlers->Clear();
  // The end of the context ends no phone: without a signal their launchers
  // stay on. A SIGINT or SIGTERM heard by now has ended their lifetime
  // before the runner reads it.
  if (runnerLifetime) runnerLifetime->Settle();
  // Runs while the runner's lifetime, the signal watch and the phone executor still exist, since
  // the runner was built over all three. They are then taken down in the reverse of the order in
  // which they depend on one another.
  if (mobileRunner) mobileRunner->Shutdown();
  runnerLifetime.reset();
  // Ends the signal watch only after the RunnerContext built on its signals is gone.
  if (stopSignalWatch) stopSignalWatch();
  if (phoneExecutor) phoneExecutor->Shutdown();
  if (scriptExecutor) scriptExecutor->Shutdown();
  if (exportSvc) exportSvc->Stop();
  if (importSvc) importSvc->Stop();
  if (liveness) liveness->Stop();
}

// Steps 1 to 15: the registries, the cloud clients and the supervisor.
void buildCloudAndSupervisor(contextImpl& c, const std::string& dataDir, const cfg::LauncherConfig& config,
                             const env& e, const std::shared_ptr<wsConnection::Hub>& hub) {
  c.adapterLoader = loader::NewLoader();
  // One executor serves the profile status, the supervisor and the script runner, so it has to
  // exist before the first of them. A second instance would split scripts between objects that do
  // not know each other.
  c.scriptExecutor = executor::New();
  c.profileStatus = status::NewProfileStatus(c.scriptExecutor);
  c.exportStatus = status::NewExportProfileStatus();
  c.importStatus = status::NewImportProfileStatus();
  c.profileLocalStorage = local::NewProfileLocalStorage(utils::JoinPath(dataDir, local::kProfilesDirName));
  c.gwEnv = config.GwEnv;
  // Built ahead of the gateway client, the profile-manager facade and the gateway, which all share
  // this one token object.
  c.jwt = gateway::New(gateway::CreatePamClient(e.gwURL));
  c.backendEnv = e.name;
  c.nameGen = NewNameGenerator();
  // Both the launch client and the facade below sit on this one profile-manager client; the first
  // takes its ClientInterface, the second the whole object.
  auto pm = gateway::CreatePmClient(e.gwURL);
  c.gatewayClient = service::NewGatewayClient(pm->ClientInterface, c.jwt, c.nameGen);
  c.pmClient = gateway::NewGatewayPMClient(pm, c.jwt);
  // The local environment's cloud on loopback may bring its own CA, in
  // the file QVX_LOCAL_CA_FILE names.
  c.gateway = gateway::NewGateway(e.gwURL, e.ipCheckURL, c.jwt,
                                  {.extraCaPem = LocalCloudCA(config.GwEnv, std::getenv("QVX_LOCAL_CA_FILE"))});
  // Kept in the context as well as in the supervisor's options, so the destructor can stop it
  // directly.
  c.liveness = std::make_shared<common::Scheduler>(process::LivenessSchedulerOptions());
  process::Options options;
  options.scheduler = c.liveness;
  // Copies the lifetime, so Create must have derived it before this function runs; otherwise the
  // supervisor would hold a default one that endLifetime does not reach.
  options.lifetime = c.lifetime;
  c.browserProcess =
      process::New(c.adapterLoader, c.profileStatus, c.scriptExecutor, config.StartLivenessGrace, hub, options);
}

// Step 16: the handlers reach the services through the slot, filled at
// step 31 once every service they use exists.
void installHandlers(contextImpl& c) {
  // The forwarders hold the slot weakly, so the supervisor keeps neither the slot nor its services
  // alive. For a stop before Fill, lock succeeds but Stop returns an empty handler; after the
  // context is gone, lock itself gives null. In both cases the call does nothing.
  std::weak_ptr<HandlerSlot> slot = c.handlers;
  c.browserProcess->SetStopHandler([slot](const Ctx& ctx, const process::ProfileMeta& meta) {
    auto s = slot.lock();
    if (auto handler = s ? s->Stop() : nullptr) handler(ctx, meta);
  });
  c.browserProcess->SetSyncHandler([slot](const process::ProfileMeta& meta) {
    auto s = slot.lock();
    if (auto handler = s ? s->Sync() : nullptr) handler(meta);
  });
}

// Steps 17 to 30: cores, storage, the browser profile service and the
// services over it.
void buildServices(contextImpl& c, const std::string& dataDir, const cfg::LauncherConfig& config, const env& e,
                   const std::shared_ptr<wsConnection::Hub>& hub) {
  // The order below follows the constructor arguments: each service is created after the ones it
  // takes. Moving a line up can pass a null shared_ptr on without any compile error.
  auto downloader = core::newDownloaderImpl(config.TerminalProgressBar, core::NewIoUtils());
  c.browserCore = core::newImpl(utils::JoinPath(dataDir, "deps"), e.downloadSpeedURL, c.adapterLoader, downloader,
                                c.gateway, c.profileStatus, c.exportStatus, c.importStatus, hub);
  // One call yields two linked objects, the cloud storage and the data state. Both are taken from
  // the same result, and the storage jobs and the browser service then receive that same pair.
  auto cloudStorage = sync::NewProfileCloudStorage(c.browserProcess, c.profileLocalStorage, c.gateway, c.profileStatus,
                                                   status::NewHubPusher(hub), {.lifetime = c.lifetime});
  c.profileCloudStorage = cloudStorage.cloudStorage;
  c.profileDataState = cloudStorage.dataState;
  c.syncStorage = sync::New(c.profileStatus, c.profileLocalStorage, c.profileDataState, c.profileCloudStorage);
  c.proxyService = proxy::New(c.gateway);
  c.cookiesService = cookies::NewCookiesService(e.cookiesURL);
  c.objectStorage = cloud::NewObjectStorage(c.gateway, dataDir);
  // Takes nearly everything built so far, so it comes after the storage, proxy, cookies and object
  // services, and before the script runner and the export service, which call into it.
  c.browserService =
      service::New(c.browserProcess, c.browserCore, c.profileLocalStorage, c.gatewayClient, c.profileDataState,
                   c.profileCloudStorage, c.syncStorage, c.gateway, c.proxyService, c.profileStatus, c.cookiesService,
                   c.objectStorage, e.logsURL, config.LogsServiceAPIKey, config.SupportedBrowsers, e.proxyGateHosts,
                   hub, c.lifetime);
  c.logCloudStorage = cloud::NewLogCloudStorage(c.gateway, storage::NewS3Client());
  c.scriptRunner = scriptrunner::New({.runnerPath = config.ScriptRunnerPath,
                                      .scriptsDirPath = config.ScriptsDirPath,
                                      .browserService = c.browserService,
                                      .browserProcess = scriptrunner::ViewOf(c.browserProcess),
                                      .executor = c.scriptExecutor,
                                      .profileStatus = c.profileStatus});
  // Reaches the browser service only through the exportDataSyncer adapter, and locks profile data
  // through the supervisor.
  c.exportSvc = profileexport::New({.gateway = c.gateway,
                                    .pm = c.pmClient,
                                    .exportStatus = c.exportStatus,
                                    .localStorage = c.profileLocalStorage,
                                    .dataSyncer = std::make_shared<exportDataSyncer>(c.browserService),
                                    .dataLocker = profileexport::NewProcessDataLocker(c.browserProcess)});
  c.importSvc = profileimport::New({.gateway = c.gateway,
                                    .pm = c.pmClient,
                                    .importStatus = c.importStatus,
                                    .localStorage = c.profileLocalStorage,
                                    .dataState = c.profileDataState});
  // Taken as configured: an empty setting stays empty here, with no fall back to
  // GetDefaultExportDir.
  c.exportDir = config.ExportDirectory;
  c.localDataCleaner =
      cleanup::New(c.profileLocalStorage, c.pmClient, cleanup::NewStatusRunningChecker(c.profileStatus));
}

// Steps 31 and 32: the phone executor and runner, whose heartbeat starts.
void buildPhones(contextImpl& c, const cfg::LauncherConfig& config, const HandlerServices& services) {
  // The exit handler captures the services when the executor is made, so they must be complete,
  // lifetime included, before this call.
  c.phoneExecutor = mobile::NewExecutor(NewPhoneExitHandler(services), log::MobileLogger());
  auto [signals, stop] = platform::New(nullptr)->ObserveShutdownSignals();
  // Saved for the destructor, which calls it to end the watch started above.
  c.stopSignalWatch = stop;
  c.runnerLifetime = std::make_unique<mobile::RunnerContext>(signals);
  c.mobileRunner = mobile::NewRunner({.gateway = mobile::PhoneCallsOf(c.gateway),
                                      .runnerCtx = c.runnerLifetime->Get(),
                                      .runnerPath = config.PhoneLauncherPath,
                                      .executor = c.phoneExecutor});
  // Comes last, once the runner has its executor and lifetime and is stored in the context, where
  // the destructor can shut it down.
  c.mobileRunner->StartHeartbeat(kPhoneHeartbeatPeriod);
}

}  // namespace

std::shared_ptr<Context> Create(const std::string& version, const std::string& dataDir,
                                const cfg::LauncherConfig& config, const Ctx& lifetime) {
  auto c = std::make_shared<contextImpl>();
  // Derives a child lifetime: it ends when the caller's does, or earlier through endLifetime, and
  // cancelling it leaves the caller's untouched. This must precede the build functions, which copy
  // it into the supervisor, the cloud storage and the browser service.
  std::tie(c->lifetime, c->endLifetime) = WithCancel(lifetime);
  c->version = version;
  const env e = LookupEnv(config.GwEnv);
  auto hub = wsConnection::DefaultHub();
  buildCloudAndSupervisor(*c, dataDir, config, e, hub);
  // Installed before the remaining services are built, so the supervisor has its callbacks from
  // the start; until Fill below they find an empty slot.
  installHandlers(*c);
  buildServices(*c, dataDir, config, e, hub);
  HandlerServices services = ServicesOf(c->gateway, c->profileDataState, c->syncStorage, c->profileLocalStorage,
                                        c->browserProcess, c->gatewayClient, c->localDataCleaner, c->nameGen);
  // Must be set before Fill and buildPhones, since both build handlers from this struct and a
  // later change would not reach them.
  services.lifetime = c->lifetime;
  c->handlers->Fill(services);
  buildPhones(*c, config, services);
  // The context is returned before Init has run; the caller still has to call it.
  return c;
}

}  // namespace tessaro::launcher::context
