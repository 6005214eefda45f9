#include "launcher/pkg/adapter/desktop/desktop.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/logger.h"
#include "launcher/internal/auth/auth.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/cfg/app_name.h"
#include "launcher/internal/cfg/values.h"
#include "launcher/internal/context/context.h"
#include "launcher/internal/context/create.h"
#include "launcher/internal/context/env.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/launcher_api.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "launcher/internal/rest/servers.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "launcher/internal/usecase/launcher_service.h"
#include "launcher/pkg/adapter/desktop/adapter.h"

namespace tessaro::launcher::desktop {
namespace {

static_assert(kPageOrigin == restmw::kPageOrigin);

// A use-case service over the launcher context's services.
std::shared_ptr<usecase::LauncherService> newLauncherService(const std::shared_ptr<context::Context>& ctx,
                                                             bool forceHeadless,
                                                             std::vector<std::string> allowedBrowsers) {
  return usecase::New(ctx, ctx->BrowserService(), ctx->ProfileLocalStorage(), ctx->ProfileDataState(),
                      ctx->LocalDataCleaner(), ctx->LogCloudStorage(), ctx->SyncStorage(), ctx->JwtToken(),
                      ctx->ProfileStatus(), ctx->ProxyService(), ctx->CookiesService(), ctx->ScriptRunner(),
                      ctx->MobileRunner(), ctx->ObjectStorage(), ctx->PMClient(), forceHeadless,
                      std::move(allowedBrowsers));
}

class ContextImpl final : public Context {
 public:
  ContextImpl(std::shared_ptr<context::Context> ctx, std::shared_ptr<platform::Platform> platform,
              CancelFunc endLauncher)
      : ctx_(std::move(ctx)), platform_(std::move(platform)), endLauncher_(std::move(endLauncher)) {}
  // The servers wait for their handlers: the transfers those may wait for
  // end first.
  ~ContextImpl() override { endLauncher_(); }

  std::string BackendEnv() const override { return ctx_->BackendEnv(); }

  std::pair<std::shared_ptr<platform::SignalChannel>, platform::StopFunc> CreateShutdownChannel() override {
    return platform_->CreateShutdownChannel();
  }

  Result<void> Init() override { return ctx_->Init(); }

  std::shared_ptr<Adapter> NewDesktop() override {
    auto svc = newLauncherService(ctx_, false, {});
    auto auth = auth::NewAuth(ctx_->JwtToken(), ctx_->BrowserService(), ctx_->LocalDataCleaner());
    return NewAdapter(std::move(auth), ctx_->BrowserService(), std::move(svc), ctx_->JwtToken());
  }

  void SetAppName(std::string name) override { cfg::SetAppName(std::move(name)); }

  void SetUseTestAdapter() override { ctx_->BrowserService()->SetUseTestAdapter(); }

  Result<void> StartREST(const Config& config) override {
    std::shared_ptr<rest::LocalServers> servers;
    {
      std::lock_guard lock(mu_);
      if (servers_) return {};
      const cfg::LauncherConfig lc = desktopToLauncherConfig(config);
      rest::ServerSettings settings =
          rest::ServerSettingsFrom(lc, ctx_->Version(), cfg::CertificateText(), cfg::KeyText());
      // The window's own page is always admitted; an empty list admits no
      // other origin.
      if (std::find(settings.Origins.begin(), settings.Origins.end(), kPageOrigin) == settings.Origins.end()) {
        settings.Origins.insert(settings.Origins.begin(), std::string(kPageOrigin));
      }
      auto svc = newLauncherService(ctx_, lc.ForceHeadless, lc.SupportedBrowsers);
      auto auth = auth::NewAuth(ctx_->JwtToken(), ctx_->BrowserService(), ctx_->LocalDataCleaner());
      auto api = std::make_shared<rest::LauncherAPI>(std::move(auth), ctx_->BrowserService(), std::move(svc));
      servers_ = rest::NewLocalServers(std::move(settings), rest::LauncherAPIRoutes(std::move(api)));
      servers = servers_;
    }
    return servers->Start();
  }

  void ShutdownREST() override {
    // Profiles were stopped before: transfers still under way (a late stop,
    // a sync) end now rather than hold the servers' handlers.
    endLauncher_();
    std::shared_ptr<rest::LocalServers> servers;
    {
      std::lock_guard lock(mu_);
      servers = servers_;
    }
    if (servers) servers->Shutdown(Background());
    // The servers leave the pages' sockets open; at the program's end they
    // go too, so that none completes while the process ends under it.
    wsConnection::DefaultHub()->CloseAll(std::chrono::seconds(5));
  }

  Result<void> StopAll(const Ctx& ctx) override {
    gen::launcherapi::StopAllParams params;
    params.Type = "all";
    return ctx_->BrowserService()->StopAll(ctx, params);
  }

  Result<void> StopAllAdapters() override { return ctx_->BrowserProcess()->StopAllAdapters(); }

  std::shared_ptr<context::Context> Launcher() const override { return ctx_; }

 private:
  const std::shared_ptr<context::Context> ctx_;
  const std::shared_ptr<platform::Platform> platform_;
  const CancelFunc endLauncher_;
  std::mutex mu_;
  std::shared_ptr<rest::LocalServers> servers_;
};

}  // namespace

void Config::ApplyLauncherDefaultConfig(const std::string& scriptRunnerPath, const std::string& scriptsDirPath,
                                        const std::string& phoneLauncherPath) {
  const bool cn = cfg::AppName() == kCNName;
  if (GwEnv.empty()) GwEnv = cn ? std::string(kCNName) : std::string(kDefaultGwEnv);
  if (Port == 0) Port = cn ? kCNPort : kDefaultPort;
  if (!Origins) Origins = DefaultOrigins(IsDevelopment);
  if (ExportDirectory.empty()) ExportDirectory = cfg::GetDefaultExportDir();
  if (ScriptRunnerPath.empty()) ScriptRunnerPath = scriptRunnerPath;
  if (PhoneLauncherPath.empty()) PhoneLauncherPath = phoneLauncherPath;
  if (ScriptsDirPath.empty()) ScriptsDirPath = scriptsDirPath;
}

std::vector<std::string> DefaultOrigins(bool isDevelopment) {
  std::vector<std::string> origins{std::string(kPageOrigin)};
  for (const std::string& host : WebAppHosts()) {
    origins.push_back("https://" + host);
    origins.push_back("http://" + host);
  }
  if (isDevelopment) origins.emplace_back(kDevelopmentOrigin);
  return origins;
}

cfg::LauncherConfig desktopToLauncherConfig(const Config& config) {
  cfg::LauncherConfig lc;
  lc.LogConsole = config.LogConsole;
  lc.LogLevel = config.LogLevel;
  lc.GwEnv = config.GwEnv;
  lc.IsDevelopment = config.IsDevelopment;
  lc.ScriptRunnerPath = config.ScriptRunnerPath;
  lc.PhoneLauncherPath = config.PhoneLauncherPath;
  lc.ScriptsDirPath = config.ScriptsDirPath;
  lc.ExportDirectory = config.ExportDirectory;
  lc.Origins = config.Origins.value_or(std::vector<std::string>{});
  lc.Port = config.Port;
  lc.TerminalProgressBar = config.TerminalProgressBar;
  return lc;
}

void InternalContextSetup() { context::Setup(); }

void InitLauncherLog(const std::string& logsDir, const Config& config) {
  log::Init(logsDir, desktopToLauncherConfig(config));
}

std::shared_ptr<Context> NewContext(const std::string& version, const std::string& dataDir, std::string certText,
                                    std::string keyText, const Config& config, std::string logsServiceAPIKey) {
  cfg::SetCertificateText(std::move(certText));
  cfg::SetKeyText(std::move(keyText));
  cfg::SetLogsServiceAPIKey(std::move(logsServiceAPIKey));
  auto [lifetime, endLauncher] = WithCancel(Background());
  auto ctx = context::Create(version, dataDir, desktopToLauncherConfig(config), lifetime);
  auto platform = platform::New(common::AppLogger());
  return std::make_shared<ContextImpl>(std::move(ctx), std::move(platform), std::move(endLauncher));
}

}  // namespace tessaro::launcher::desktop
