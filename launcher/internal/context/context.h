// The launcher's service container: the environment names, the version,
// the export folder and every shared service. The composition root (Create,
// create.h) implements it; the use cases and servers hold it by this
// interface only.
//
// Every accessor answers the one shared instance or a fixed text; all are
// safe from any thread once the container is built. The adapter loader, the
// cloud profile storage, the gateway and the name generator have no
// accessor: only the services built over them reach them.
#pragma once

#include <memory>
#include <string>

#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::launcher::status {
class ExportProfileStatus;
class ImportProfileStatus;
class ProfileStatus;
}  // namespace tessaro::launcher::status
namespace tessaro::launcher::core {
class BrowserCore;
}  // namespace tessaro::launcher::core
namespace tessaro::launcher::process {
class BrowserProcess;
}  // namespace tessaro::launcher::process
namespace tessaro::launcher::service {
class BrowserService;
class ProfileManagement;
}  // namespace tessaro::launcher::service
namespace tessaro::launcher::cookies {
class VellumCookies;
}  // namespace tessaro::launcher::cookies
namespace tessaro::launcher::gateway {
class JwtToken;
class PM;
}  // namespace tessaro::launcher::gateway
namespace tessaro::launcher::cleanup {
class Cleaner;
}  // namespace tessaro::launcher::cleanup
namespace tessaro::launcher::cloud {
class LogCloudStorage;
class ObjectStorage;
}  // namespace tessaro::launcher::cloud
namespace tessaro::launcher::local {
class ProfileDataState;
class ProfileLocalStorage;
}  // namespace tessaro::launcher::local
namespace tessaro::launcher::proxy {
class Proxy;
}  // namespace tessaro::launcher::proxy
namespace tessaro::launcher::sync {
class StorageJobs;
}  // namespace tessaro::launcher::sync
namespace tessaro::launcher::profileexport {
class Service;
}  // namespace tessaro::launcher::profileexport
namespace tessaro::launcher::profileimport {
class Service;
}  // namespace tessaro::launcher::profileimport

namespace tessaro::launcher::context {

class MobileRunner;
class ScriptRunner;

class Context {
 public:
  virtual ~Context() = default;

  // The backend environment name of the chosen environment record.
  virtual std::string BackendEnv() const = 0;
  // The name of the cloud environment in use (it keys the logs-service URL).
  virtual std::string GWEnv() const = 0;
  // The launcher's version text.
  virtual std::string Version() const = 0;
  // The folder profile exports are written into.
  virtual std::string ExportDir() const = 0;
  // The launcher's lifetime: it ends when the launcher does. Work that must
  // finish once begun runs on Detached(caller, Lifetime()).
  virtual Ctx Lifetime() const = 0;

  virtual std::shared_ptr<status::ExportProfileStatus> ExportStatus() const = 0;
  virtual std::shared_ptr<status::ImportProfileStatus> ImportStatus() const = 0;
  virtual std::shared_ptr<profileexport::Service> ExportService() const = 0;
  virtual std::shared_ptr<profileimport::Service> ImportService() const = 0;

  virtual std::shared_ptr<core::BrowserCore> BrowserCores() const = 0;
  virtual std::shared_ptr<process::BrowserProcess> BrowserProcess() const = 0;
  virtual std::shared_ptr<service::BrowserService> BrowserService() const = 0;
  virtual std::shared_ptr<cookies::VellumCookies> CookiesService() const = 0;
  // The profile-manager launch client.
  virtual std::shared_ptr<service::ProfileManagement> GatewayClient() const = 0;
  virtual std::shared_ptr<gateway::JwtToken> JwtToken() const = 0;
  virtual std::shared_ptr<cleanup::Cleaner> LocalDataCleaner() const = 0;
  virtual std::shared_ptr<cloud::LogCloudStorage> LogCloudStorage() const = 0;
  virtual std::shared_ptr<context::MobileRunner> MobileRunner() const = 0;
  virtual std::shared_ptr<cloud::ObjectStorage> ObjectStorage() const = 0;
  // The profile-manager facade.
  virtual std::shared_ptr<gateway::PM> PMClient() const = 0;
  virtual std::shared_ptr<local::ProfileDataState> ProfileDataState() const = 0;
  virtual std::shared_ptr<local::ProfileLocalStorage> ProfileLocalStorage() const = 0;
  virtual std::shared_ptr<status::ProfileStatus> ProfileStatus() const = 0;
  virtual std::shared_ptr<proxy::Proxy> ProxyService() const = 0;
  virtual std::shared_ptr<context::ScriptRunner> ScriptRunner() const = 0;
  virtual std::shared_ptr<sync::StorageJobs> SyncStorage() const = 0;

  // Scans the installed cores, makes the profiles folder and prepares the
  // object storage; never fails. Once, right after Create, on the start-up
  // thread.
  virtual tessaro::Result<void> Init() = 0;
};

}  // namespace tessaro::launcher::context
