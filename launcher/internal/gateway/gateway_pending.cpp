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

Error gatewayImpl::ConfirmCloudToLocal(const Ctx&, std::string_view, std::string_view, std::string_view) {
  return Pending("ConfirmCloudToLocal");
}

Error gatewayImpl::ConfirmLoadForObjectMetaByID(const Ctx&, std::string_view, std::string_view) {
  return Pending("ConfirmLoadForObjectMetaByID");
}

Error gatewayImpl::ConfirmLocalToCloud(const Ctx&, std::string_view, std::string_view) {
  return Pending("ConfirmLocalToCloud");
}

Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> gatewayImpl::DirectConnectionIP(const Ctx&,
                                                                                              std::string_view) {
  return Fail(Pending("DirectConnectionIP"));
}

Result<std::shared_ptr<gen::responses_object_storage::EncryptionData>> gatewayImpl::GetEncryptionData(const Ctx&,
                                                                                                      std::string_view,
                                                                                                      const json::Uuid&,
                                                                                                      bool) {
  return Fail(Pending("GetEncryptionData"));
}

Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> gatewayImpl::GetObjectStorageReadURL(
    const Ctx&, std::string_view, std::string_view, bool) {
  return Fail(Pending("GetObjectStorageReadURL"));
}

Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> gatewayImpl::GetObjectStorageWriteURL(
    const Ctx&, std::string_view, std::string_view, std::string_view, const structs::ObjectStorageType&,
    std::string_view, int64_t, std::optional<std::string>, std::optional<bool>, std::optional<std::string>) {
  return Fail(Pending("GetObjectStorageWriteURL"));
}

Result<std::vector<std::shared_ptr<gen::responses_object_storage::ObjectType>>> gatewayImpl::GetObjectTypes(
    const Ctx&, std::string_view) {
  return Fail(Pending("GetObjectTypes"));
}

Result<std::vector<std::shared_ptr<gen::responses_object_storage::ProfileObjectUsage>>>
gatewayImpl::GetProfileObjectUsages(const Ctx&, std::string_view, std::string_view) {
  return Fail(Pending("GetProfileObjectUsages"));
}

Result<std::shared_ptr<gen::responses_proxyNM::ISPLaunchCredentials>> gatewayImpl::IspLaunchCredentials(
    const Ctx&, std::string_view, std::string_view, std::string_view) {
  return Fail(Pending("IspLaunchCredentials"));
}

Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> gatewayImpl::PrepareCloudToLocal(
    const Ctx&, std::string_view, std::string_view) {
  return Fail(Pending("PrepareCloudToLocal"));
}

Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> gatewayImpl::PrepareLocalToCloud(
    const Ctx&, std::string_view, std::string_view, std::string_view, std::string_view, int64_t) {
  return Fail(Pending("PrepareLocalToCloud"));
}

Result<std::string> gatewayImpl::ProxyConnectionURL(const Ctx&, std::string_view, const structs::ProxySettings&) {
  return Fail(Pending("ProxyConnectionURL"));
}

Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> gatewayImpl::ProxyIP(const Ctx&, std::string_view,
                                                                                   const ::tessaro::adapter::Proxy&) {
  return Fail(Pending("ProxyIP"));
}

Result<std::shared_ptr<structs::ProxySettings>> gatewayImpl::ProxyProfileSetup(const Ctx&, std::string_view,
                                                                               std::string_view) {
  return Fail(Pending("ProxyProfileSetup"));
}

Result<int64_t> gatewayImpl::ProxyTrafficRemaining(const Ctx&, std::string_view) {
  return Fail(Pending("ProxyTrafficRemaining"));
}

}  // namespace tessaro::launcher::gateway
