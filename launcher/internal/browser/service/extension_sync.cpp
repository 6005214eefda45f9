#include "common/error.h"
#include "launcher/internal/browser/service/browser_service_impl.h"

namespace tessaro::launcher::service {

browserServiceImpl::ExtensionSyncOutcome browserServiceImpl::syncExtensions(const Ctx&, const std::string&,
                                                                          const std::string&, const std::string&,
                                                                          const std::string& payload) {
  return {.Payload = payload, .Skipped = {}, .Err = {}};
}

void browserServiceImpl::reportSkippedExtensions(const Ctx&, const std::vector<extensions::SkippedExtension>&,
                                                 const BrowserStartParams&) {}

}  // namespace tessaro::launcher::service
