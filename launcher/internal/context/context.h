// The launcher's service container, as the use cases read it: the
// environment names, the export folder and the shared export and import
// registries and services. The composition root implements it; the use
// cases hold it by this interface only.
//
// Every accessor answers the one shared instance or a fixed text; all are
// safe from any thread once the container is built.
#pragma once

#include <memory>
#include <string>

namespace tessaro::launcher::status {
class ExportProfileStatus;
class ImportProfileStatus;
}  // namespace tessaro::launcher::status
namespace tessaro::launcher::profileexport {
class Service;
}  // namespace tessaro::launcher::profileexport
namespace tessaro::launcher::profileimport {
class Service;
}  // namespace tessaro::launcher::profileimport

namespace tessaro::launcher::context {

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

  virtual std::shared_ptr<status::ExportProfileStatus> ExportStatus() const = 0;
  virtual std::shared_ptr<status::ImportProfileStatus> ImportStatus() const = 0;
  virtual std::shared_ptr<profileexport::Service> ExportService() const = 0;
  virtual std::shared_ptr<profileimport::Service> ImportService() const = 0;
};

}  // namespace tessaro::launcher::context
