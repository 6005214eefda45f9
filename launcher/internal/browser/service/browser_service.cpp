// The service frame: construction, ConvertAction and the logs settings.
#include "launcher/internal/browser/service/browser_service.h"

#include <utility>

#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/status/hub_pusher.h"
#include "launcher/internal/browser/status/registries.h"

namespace tessaro::launcher::service {

const Error ErrEmptyCorePath = NewError("browser core step returned an empty path without an error");

bool ConvertAction::Local() const { return Value == ConvertActionToLocal; }

bool ConvertAction::Cloud() const { return Value == ConvertActionToCloud; }

bool ConvertAction::IsConversionRequired(bool isLocal) const {
  if (Local() && isLocal) return false;
  if (Cloud() && !isLocal) return false;
  return true;
}

browserServiceImpl::browserServiceImpl(
    std::shared_ptr<process::BrowserProcess> browserProcess, std::shared_ptr<core::BrowserCore> browserCore,
    std::shared_ptr<local::ProfileLocalStorage> profileLocalStorage, std::shared_ptr<ProfileManagement> gatewayClient,
    std::shared_ptr<local::ProfileDataState> pds, std::shared_ptr<sync::ProfileCloudStorage> pcs,
    std::shared_ptr<sync::StorageJobs> sync, std::shared_ptr<gateway::Gateway> gateway,
    std::shared_ptr<proxy::Proxy> proxy, std::shared_ptr<status::ProfileStatus> profileStatus,
    std::shared_ptr<cookies::VellumCookies> cookies, std::shared_ptr<cloud::ObjectStorage> objectStorage,
    std::string logsServiceURL, std::string logsServiceAPIKey, std::vector<std::string> supportedBrowsers,
    std::vector<std::string> proxyGateHosts, std::shared_ptr<status::Pusher> pusher)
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
      proxyRefresh(this->gateway, this->proxy, this->gatewayClient, {.gateHosts = this->proxyGateHosts}) {}

browserServiceImpl::~browserServiceImpl() { tasks.Stop(); }

std::string browserServiceImpl::GetLogsServiceAPIKey() { return logsServiceAPIKey; }

std::string browserServiceImpl::GetLogsServiceURL() { return logsServiceURL; }

std::shared_ptr<browserServiceImpl> newImpl(
    std::shared_ptr<process::BrowserProcess> browserProcess, std::shared_ptr<core::BrowserCore> browserCore,
    std::shared_ptr<local::ProfileLocalStorage> profileLocalStorage, std::shared_ptr<ProfileManagement> gatewayClient,
    std::shared_ptr<local::ProfileDataState> pds, std::shared_ptr<sync::ProfileCloudStorage> pcs,
    std::shared_ptr<sync::StorageJobs> sync, std::shared_ptr<gateway::Gateway> gateway,
    std::shared_ptr<proxy::Proxy> proxy, std::shared_ptr<status::ProfileStatus> profileStatus,
    std::shared_ptr<cookies::VellumCookies> cookies, std::shared_ptr<cloud::ObjectStorage> objectStorage,
    std::string logsServiceURL, std::string logsServiceAPIKey, std::vector<std::string> supportedBrowsers,
    std::vector<std::string> proxyGateHosts, std::shared_ptr<status::Pusher> pusher) {
  return std::make_shared<browserServiceImpl>(
      std::move(browserProcess), std::move(browserCore), std::move(profileLocalStorage), std::move(gatewayClient),
      std::move(pds), std::move(pcs), std::move(sync), std::move(gateway), std::move(proxy), std::move(profileStatus),
      std::move(cookies), std::move(objectStorage), std::move(logsServiceURL), std::move(logsServiceAPIKey),
      std::move(supportedBrowsers), std::move(proxyGateHosts), std::move(pusher));
}

std::shared_ptr<BrowserService> New(std::shared_ptr<process::BrowserProcess> browserProcess,
                                    std::shared_ptr<core::BrowserCore> browserCore,
                                    std::shared_ptr<local::ProfileLocalStorage> profileLocalStorage,
                                    std::shared_ptr<ProfileManagement> gatewayClient,
                                    std::shared_ptr<local::ProfileDataState> pds,
                                    std::shared_ptr<sync::ProfileCloudStorage> pcs,
                                    std::shared_ptr<sync::StorageJobs> sync, std::shared_ptr<gateway::Gateway> gateway,
                                    std::shared_ptr<proxy::Proxy> proxy,
                                    std::shared_ptr<status::ProfileStatus> profileStatus,
                                    std::shared_ptr<cookies::VellumCookies> cookies,
                                    std::shared_ptr<cloud::ObjectStorage> objectStorage, std::string logsServiceURL,
                                    std::string logsServiceAPIKey, std::vector<std::string> supportedBrowsers,
                                    std::vector<std::string> proxyGateHosts,
                                    std::shared_ptr<wsConnection::Hub> hub) {
  return newImpl(std::move(browserProcess), std::move(browserCore), std::move(profileLocalStorage),
                 std::move(gatewayClient), std::move(pds), std::move(pcs), std::move(sync), std::move(gateway),
                 std::move(proxy), std::move(profileStatus), std::move(cookies), std::move(objectStorage),
                 std::move(logsServiceURL), std::move(logsServiceAPIKey), std::move(supportedBrowsers),
                 std::move(proxyGateHosts), status::NewHubPusher(std::move(hub)));
}

}  // namespace tessaro::launcher::service
