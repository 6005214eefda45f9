#include "launcher/internal/gateway/gateway.h"

#include <utility>

#include "common/format.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::gateway {

const Error ErrHTTPClientError = NewError("http client error");
const Error ErrErrorCode = NewError("error code");
const Error ErrNotifyUploadRequest = NewError("notify upload request error");

UploadAcknowledgementError::UploadAcknowledgementError(int statusCode, std::string code, std::string message)
    : StatusCode(statusCode), Code(std::move(code)), Message(std::move(message)) {}

std::string UploadAcknowledgementError::Text() const {
  return Sprintf("upload acknowledgement: HTTP %d %s: %s", StatusCode, Code, Message);
}

Error NewUploadAcknowledgementError(int statusCode, std::string code, std::string message) {
  return MakeError<UploadAcknowledgementError>(statusCode, std::move(code), std::move(message));
}

Error RequestFailed(std::string_view words) { return Errorf("%w: %s request failed", ErrServiceUnavailable, words); }

Error UnusableResponse(std::string_view words) { return Errorf("%w: %s response", ErrExtData, words); }

Error httpStatusCodeToError(int status) {
  switch (status) {
    case 400: return ErrBadRequest;
    case 401: return ErrUnauthorized;
    case 403: return ErrRestrictedPermission;
    default: return ErrInternalCore;
  }
}

Error OlderStatusError(int status) { return status < 400 ? ErrHTTPClientError : httpStatusCodeToError(status); }

namespace {

// A method whose family is not built into this gateway yet.
const Error ErrNotBuilt = NewError("gateway method is not built yet");

Error Pending(std::string_view method) { return Errorf("%w: %s", ErrNotBuilt, method); }

class gatewayImpl final : public Gateway {
 public:
  gatewayImpl(std::string ipCheckURL, std::shared_ptr<pamapi::ClientWithResponsesInterface> pamClient,
              std::shared_ptr<JwtToken> jwt)
      : ipCheckURL_(std::move(ipCheckURL)), pamClient_(std::move(pamClient)), jwt_(std::move(jwt)) {}

  Error ConfirmCloudToLocal(const Ctx&, std::string_view, std::string_view, std::string_view) override {
    return Pending("ConfirmCloudToLocal");
  }
  Error ConfirmLoadForObjectMetaByID(const Ctx&, std::string_view, std::string_view) override {
    return Pending("ConfirmLoadForObjectMetaByID");
  }
  Error ConfirmLocalToCloud(const Ctx&, std::string_view, std::string_view) override {
    return Pending("ConfirmLocalToCloud");
  }
  Error CookieExport(const Ctx&, const CookieExportStat&) override { return Pending("CookieExport"); }
  Error CookieImport(const Ctx&, std::string_view, std::string_view, const structs::BrowserOSType&,
                     const structs::BrowserType&, bool) override {
    return Pending("CookieImport");
  }
  Error CopyBookmarksEvent(const Ctx&, const BookmarksStatEvent&) override { return Pending("CopyBookmarksEvent"); }
  Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> DirectConnectionIP(const Ctx&,
                                                                                  std::string_view) override {
    return Fail(Pending("DirectConnectionIP"));
  }
  Error ExportBookmarksEvent(const Ctx&, const BookmarksStatEvent&) override {
    return Pending("ExportBookmarksEvent");
  }
  Error ExtensionImportEvent(const Ctx&, std::string_view, std::string_view, std::string_view, std::string_view,
                             const structs::ObjectStorageType&) override {
    return Pending("ExtensionImportEvent");
  }
  Result<std::shared_ptr<gen::responses_BCS::GetCoreDownloadLinkData>> GetCoreDownloadLink(
      const Ctx&, std::string_view, std::string_view, int64_t, std::optional<int64_t>) override {
    return Fail(Pending("GetCoreDownloadLink"));
  }
  Result<std::shared_ptr<gen::responses_BCS::BrowserCoresListResponseData>> GetCoresList(const Ctx&,
                                                                                        std::string_view) override {
    return Fail(Pending("GetCoresList"));
  }
  Result<std::shared_ptr<gen::responses_object_storage::EncryptionData>> GetEncryptionData(const Ctx&,
                                                                                          std::string_view,
                                                                                          const json::Uuid&,
                                                                                          bool) override {
    return Fail(Pending("GetEncryptionData"));
  }
  Result<std::optional<std::map<std::string, int64_t>>> GetLatestCores(const Ctx&, std::string_view,
                                                                       std::optional<std::string>,
                                                                       std::optional<std::string>) override {
    return Fail(Pending("GetLatestCores"));
  }
  Result<std::vector<std::shared_ptr<gen::responses_LOGS::StorageUrlItem>>> GetLogWriteUrls(
      const Ctx&, std::string_view, const std::map<std::string, std::string>&) override {
    return Fail(Pending("GetLogWriteUrls"));
  }
  Result<std::map<std::string, MobileProfileMeta>> GetMobileProfilesMeta(const Ctx&, std::string_view,
                                                                         const std::vector<std::string>&) override {
    return Fail(Pending("GetMobileProfilesMeta"));
  }
  Result<int64_t> GetNewVersionValue(const Ctx&, std::string_view, std::string_view, std::string_view,
                                     int64_t) override {
    return Fail(Pending("GetNewVersionValue"));
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageReadURL(
      const Ctx&, std::string_view, std::string_view, bool) override {
    return Fail(Pending("GetObjectStorageReadURL"));
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageWriteURL(
      const Ctx&, std::string_view, std::string_view, std::string_view, const structs::ObjectStorageType&,
      std::string_view, int64_t, std::optional<std::string>, std::optional<bool>,
      std::optional<std::string>) override {
    return Fail(Pending("GetObjectStorageWriteURL"));
  }
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ObjectType>>> GetObjectTypes(
      const Ctx&, std::string_view) override {
    return Fail(Pending("GetObjectTypes"));
  }
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataMigrationReadUrls(
      const Ctx&, std::string_view, std::string_view, std::string_view) override {
    return Fail(Pending("GetProfileDataMigrationReadUrls"));
  }
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataReadUrls(
      const Ctx&, std::string_view, std::string_view, std::string_view, const std::map<std::string, bool>&) override {
    return Fail(Pending("GetProfileDataReadUrls"));
  }
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataWriteUrls(
      const Ctx&, std::string_view, std::string_view, std::string_view, int64_t,
      const std::map<std::string, std::string>&) override {
    return Fail(Pending("GetProfileDataWriteUrls"));
  }
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ProfileObjectUsage>>> GetProfileObjectUsages(
      const Ctx&, std::string_view, std::string_view) override {
    return Fail(Pending("GetProfileObjectUsages"));
  }
  Result<std::pair<int64_t, std::vector<std::shared_ptr<gen::responses_BPDS::HashItem>>>> GetRemoteHashes(
      const Ctx&, std::string_view, std::string_view, std::string_view) override {
    return Fail(Pending("GetRemoteHashes"));
  }
  Result<std::shared_ptr<WorkspaceKey>> GetWorkspaceKey(const Ctx&, std::string_view) override {
    return Fail(Pending("GetWorkspaceKey"));
  }
  Result<structs::WorkspaceRestrictions> GetWorkspaceRestriction(const Ctx&, std::string_view) override {
    return Fail(Pending("GetWorkspaceRestriction"));
  }
  Error HeartbeatMobileProfiles(const Ctx&, std::string_view, const std::vector<std::string>&) override {
    return Pending("HeartbeatMobileProfiles");
  }
  Error ImportBookmarksEvent(const Ctx&, const BookmarksStatEventWithOp&) override {
    return Pending("ImportBookmarksEvent");
  }
  Result<std::map<std::string, bool>> IsFeatureEnabled(const Ctx&, std::string_view,
                                                       const std::vector<std::string>&) override {
    return Fail(Pending("IsFeatureEnabled"));
  }
  Result<std::shared_ptr<gen::responses_proxyNM::ISPLaunchCredentials>> IspLaunchCredentials(
      const Ctx&, std::string_view, std::string_view, std::string_view) override {
    return Fail(Pending("IspLaunchCredentials"));
  }
  Error LockProfile(const Ctx&, std::string_view, std::string_view, std::string_view, std::optional<std::string>,
                    int64_t) override {
    return Pending("LockProfile");
  }
  Error NotifyUploaded(const Ctx&, std::string_view, std::string_view, std::string_view, int64_t) override {
    return Pending("NotifyUploaded");
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareCloudToLocal(
      const Ctx&, std::string_view, std::string_view) override {
    return Fail(Pending("PrepareCloudToLocal"));
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareLocalToCloud(
      const Ctx&, std::string_view, std::string_view, std::string_view, std::string_view, int64_t) override {
    return Fail(Pending("PrepareLocalToCloud"));
  }
  Error ProfileExportEvent(const Ctx&, bool, std::string_view) override { return Pending("ProfileExportEvent"); }
  Error ProfileImportEvent(const Ctx&, bool, bool, std::string_view) override {
    return Pending("ProfileImportEvent");
  }
  Result<std::string> ProxyConnectionURL(const Ctx&, std::string_view, const structs::ProxySettings&) override {
    return Fail(Pending("ProxyConnectionURL"));
  }
  Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> ProxyIP(const Ctx&, std::string_view,
                                                                       const ::tessaro::adapter::Proxy&) override {
    return Fail(Pending("ProxyIP"));
  }
  Result<std::shared_ptr<structs::ProxySettings>> ProxyProfileSetup(const Ctx&, std::string_view,
                                                                   std::string_view) override {
    return Fail(Pending("ProxyProfileSetup"));
  }
  Result<int64_t> ProxyTrafficRemaining(const Ctx&, std::string_view) override {
    return Fail(Pending("ProxyTrafficRemaining"));
  }
  Error RemoveProfileLock(const Ctx&, std::string_view, std::string_view, std::string_view) override {
    return Pending("RemoveProfileLock");
  }
  Result<std::shared_ptr<structs::StartMobileProfilesData>> StartMobileProfiles(
      const Ctx&, std::string_view, const std::vector<std::string>&) override {
    return Fail(Pending("StartMobileProfiles"));
  }
  Error StartProfile(const Ctx&, std::string_view, std::string_view, const structs::BrowserOSType&,
                     const structs::BrowserType&, bool) override {
    return Pending("StartProfile");
  }
  Result<std::shared_ptr<structs::StopMobileProfilesData>> StopMobileProfiles(
      const Ctx&, std::string_view, const std::vector<std::string>&) override {
    return Fail(Pending("StopMobileProfiles"));
  }
  Error StopProfile(const Ctx&, const process::ProfileMeta&) override { return Pending("StopProfile"); }

 private:
  // The IP lookup through a user's proxy goes here.
  const std::string ipCheckURL_;
  // Workspace key, restrictions and feature flags (not the token store's client).
  const std::shared_ptr<pamapi::ClientWithResponsesInterface> pamClient_;
  // Every editor asks it for the workspace token.
  const std::shared_ptr<JwtToken> jwt_;
};

}  // namespace

std::shared_ptr<Gateway> NewGateway(std::string gwURL, std::string ipCheckURL, std::shared_ptr<JwtToken> jwt,
                                    const ClientTestOptions& options) {
  // In the order of the clients: browser core, profile data, account,
  // IP lookup, proxy network, statistics, logs, object storage, cloud phone.
  std::shared_ptr<pamapi::ClientWithResponsesInterface> pam = CreatePamClient(gwURL, options);
  return std::make_shared<gatewayImpl>(std::move(ipCheckURL), std::move(pam), std::move(jwt));
}

}  // namespace tessaro::launcher::gateway
