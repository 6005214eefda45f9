#include "launcher/internal/usecase/launcher_service.h"

#include "launcher/internal/context/context.h"

namespace tessaro::launcher::usecase {

std::shared_ptr<LauncherService> New(std::shared_ptr<context::Context>, std::shared_ptr<service::BrowserService>,
                                     std::shared_ptr<local::ProfileLocalStorage>,
                                     std::shared_ptr<local::ProfileDataState>, std::shared_ptr<cleanup::Cleaner>,
                                     std::shared_ptr<cloud::LogCloudStorage>, std::shared_ptr<sync::StorageJobs>,
                                     std::shared_ptr<gateway::JwtToken>, std::shared_ptr<status::ProfileStatus>,
                                     std::shared_ptr<proxy::Proxy>, std::shared_ptr<cookies::VellumCookies>,
                                     std::shared_ptr<context::ScriptRunner>, std::shared_ptr<context::MobileRunner>,
                                     std::shared_ptr<cloud::ObjectStorage>, std::shared_ptr<gateway::PM>, bool,
                                     std::vector<std::string>) {
  return nullptr;  // built over the services in the next step
}

}  // namespace tessaro::launcher::usecase
