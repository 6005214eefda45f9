// The methods whose families are not built into the gateway yet: each
// fails with ErrNotBuilt naming itself. A family's issue moves its methods
// from here into gateway_<family>.cpp.
#include "common/format.h"
#include "launcher/internal/gateway/gateway_impl.h"

namespace tessaro::launcher::gateway {
namespace {

// A method whose family is not built into this gateway yet.
const Error ErrNotBuilt = NewError("gateway method is not built yet");

Error Pending(std::string_view method) { return Errorf("%w: %s", ErrNotBuilt, method); }

}  // namespace

Result<std::map<std::string, MobileProfileMeta>> gatewayImpl::GetMobileProfilesMeta(const Ctx&, std::string_view,
                                                                                    const std::vector<std::string>&) {
  return Fail(Pending("GetMobileProfilesMeta"));
}

Error gatewayImpl::HeartbeatMobileProfiles(const Ctx&, std::string_view, const std::vector<std::string>&) {
  return Pending("HeartbeatMobileProfiles");
}

Result<std::shared_ptr<structs::StartMobileProfilesData>> gatewayImpl::StartMobileProfiles(
    const Ctx&, std::string_view, const std::vector<std::string>&) {
  return Fail(Pending("StartMobileProfiles"));
}

Result<std::shared_ptr<structs::StopMobileProfilesData>> gatewayImpl::StopMobileProfiles(
    const Ctx&, std::string_view, const std::vector<std::string>&) {
  return Fail(Pending("StopMobileProfiles"));
}

}  // namespace tessaro::launcher::gateway
