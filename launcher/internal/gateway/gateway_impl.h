// gatewayImpl, the one Gateway: its clients and state, shared by the source
// files of the method families (gateway_<family>.cpp). Private to this
// folder; nothing outside the gateway includes it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/sync/expiring_cache.h"
#include "common/sync/single_flight.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/lock_file.h"

namespace tessaro::launcher::gateway {

// The clients NewGateway builds, in its order.
struct gatewayClients {
  std::shared_ptr<browsercoreapi::ClientWithResponsesInterface> bcs;
  std::shared_ptr<bpdsapi::ClientWithResponsesInterface> bpds;
  std::shared_ptr<pamapi::ClientWithResponsesInterface> pam;
  std::shared_ptr<proxyapi::ClientWithResponsesInterface> proxy;
  std::shared_ptr<proxynmapi::ClientWithResponsesInterface> proxynm;
  std::shared_ptr<statisticsapi::ClientWithResponsesInterface> stat;
  std::shared_ptr<logsapi::ClientWithResponsesInterface> logs;
  std::shared_ptr<phoneapi::ClientWithResponsesInterface> mobile;
  std::shared_ptr<objectstorageapi::ClientWithResponsesInterface> objectStorage;
};

// The cached answer of one feature check: the reply's whole map, shared by
// every caller it is given to and never changed.
using FeatureMap = std::shared_ptr<const std::map<std::string, bool>>;

// How long a feature answer is cached.
inline constexpr std::chrono::seconds kFeatureCacheTTL{30};

class gatewayImpl final : public Gateway {
 public:
  // lockFile null: ProcessLockFile(), looked up at the first lock or release.
  // extraCaPem: what the doer of each IP check through a proxy trusts
  // besides the system store.
  gatewayImpl(std::string ipCheckURL, gatewayClients clients, std::shared_ptr<JwtToken> jwt,
              std::shared_ptr<Clock> clock, std::shared_ptr<LockFile> lockFile, std::string extraCaPem = {})
      : ipCheckURL(std::move(ipCheckURL)),
        proxyCaPem(std::move(extraCaPem)),
        bcsClient(std::move(clients.bcs)),
        bpdsClient(std::move(clients.bpds)),
        pamClient(std::move(clients.pam)),
        proxyClient(std::move(clients.proxy)),
        proxynmClient(std::move(clients.proxynm)),
        statClient(std::move(clients.stat)),
        logsClient(std::move(clients.logs)),
        mobileClient(std::move(clients.mobile)),
        objectStorageClient(std::move(clients.objectStorage)),
        jwt(std::move(jwt)),
        clock(clock),
        featureCache({.ttl = kFeatureCacheTTL, .clock = std::move(clock)}),
        lockFile_(std::move(lockFile)) {}

  Error ConfirmCloudToLocal(const Ctx&, std::string_view, std::string_view, std::string_view) override;
  Error ConfirmLoadForObjectMetaByID(const Ctx&, std::string_view, std::string_view) override;
  Error ConfirmLocalToCloud(const Ctx&, std::string_view, std::string_view) override;
  Error CookieExport(const Ctx&, const CookieExportStat&) override;
  Error CookieImport(const Ctx&, std::string_view, std::string_view, const structs::BrowserOSType&,
                     const structs::BrowserType&, bool) override;
  Error CopyBookmarksEvent(const Ctx&, const BookmarksStatEvent&) override;
  Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> DirectConnectionIP(const Ctx&,
                                                                                   std::string_view) override;
  Error ExportBookmarksEvent(const Ctx&, const BookmarksStatEvent&) override;
  Error ExtensionImportEvent(const Ctx&, std::string_view, std::string_view, std::string_view, std::string_view,
                             const structs::ObjectStorageType&) override;
  Result<std::shared_ptr<gen::responses_BCS::GetCoreDownloadLinkData>> GetCoreDownloadLink(
      const Ctx&, std::string_view, std::string_view, int64_t, std::optional<int64_t>) override;
  Result<std::shared_ptr<gen::responses_BCS::BrowserCoresListResponseData>> GetCoresList(const Ctx&,
                                                                                         std::string_view) override;
  Result<std::shared_ptr<gen::responses_object_storage::EncryptionData>> GetEncryptionData(const Ctx&, std::string_view,
                                                                                           const json::Uuid&,
                                                                                           bool) override;
  Result<std::optional<std::map<std::string, int64_t>>> GetLatestCores(const Ctx&, std::string_view,
                                                                       std::optional<std::string>,
                                                                       std::optional<std::string>) override;
  Result<std::vector<std::shared_ptr<gen::responses_LOGS::StorageUrlItem>>> GetLogWriteUrls(
      const Ctx&, std::string_view, const std::map<std::string, std::string>&) override;
  Result<std::map<std::string, MobileProfileMeta>> GetMobileProfilesMeta(const Ctx&, std::string_view,
                                                                         const std::vector<std::string>&) override;
  Result<int64_t> GetNewVersionValue(const Ctx&, std::string_view, std::string_view, std::string_view,
                                     int64_t) override;
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageReadURL(const Ctx&,
                                                                                                 std::string_view,
                                                                                                 std::string_view,
                                                                                                 bool) override;
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageWriteURL(
      const Ctx&, std::string_view, std::string_view, std::string_view, const structs::ObjectStorageType&,
      std::string_view, int64_t, std::optional<std::string>, std::optional<bool>, std::optional<std::string>) override;
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ObjectType>>> GetObjectTypes(
      const Ctx&, std::string_view) override;
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataMigrationReadUrls(
      const Ctx&, std::string_view, std::string_view, std::string_view) override;
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataReadUrls(
      const Ctx&, std::string_view, std::string_view, std::string_view, const std::map<std::string, bool>&) override;
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataWriteUrls(
      const Ctx&, std::string_view, std::string_view, std::string_view, int64_t,
      const std::map<std::string, std::string>&) override;
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ProfileObjectUsage>>> GetProfileObjectUsages(
      const Ctx&, std::string_view, std::string_view) override;
  Result<std::pair<int64_t, std::vector<std::shared_ptr<gen::responses_BPDS::HashItem>>>> GetRemoteHashes(
      const Ctx&, std::string_view, std::string_view, std::string_view) override;
  Result<std::shared_ptr<WorkspaceKey>> GetWorkspaceKey(const Ctx&, std::string_view) override;
  Result<structs::WorkspaceRestrictions> GetWorkspaceRestriction(const Ctx&, std::string_view) override;
  Error HeartbeatMobileProfiles(const Ctx&, std::string_view, const std::vector<std::string>&) override;
  Error ImportBookmarksEvent(const Ctx&, const BookmarksStatEventWithOp&) override;
  Result<std::map<std::string, bool>> IsFeatureEnabled(const Ctx&, std::string_view,
                                                       const std::vector<std::string>&) override;
  Result<std::shared_ptr<gen::responses_proxyNM::ISPLaunchCredentials>> IspLaunchCredentials(const Ctx&,
                                                                                             std::string_view,
                                                                                             std::string_view,
                                                                                             std::string_view) override;
  Error LockProfile(const Ctx&, std::string_view, std::string_view, std::string_view, std::optional<std::string>,
                    int64_t) override;
  Error NotifyUploaded(const Ctx&, std::string_view, std::string_view, std::string_view, int64_t) override;
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareCloudToLocal(const Ctx&,
                                                                                             std::string_view,
                                                                                             std::string_view) override;
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareLocalToCloud(
      const Ctx&, std::string_view, std::string_view, std::string_view, std::string_view, int64_t) override;
  Error ProfileExportEvent(const Ctx&, bool, std::string_view) override;
  Error ProfileImportEvent(const Ctx&, bool, bool, std::string_view) override;
  Result<std::string> ProxyConnectionURL(const Ctx&, std::string_view, const structs::ProxySettings&) override;
  Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> ProxyIP(const Ctx&, std::string_view,
                                                                        const ::tessaro::adapter::Proxy&) override;
  Result<std::shared_ptr<structs::ProxySettings>> ProxyProfileSetup(const Ctx&, std::string_view,
                                                                    std::string_view) override;
  Result<int64_t> ProxyTrafficRemaining(const Ctx&, std::string_view) override;
  Error RemoveProfileLock(const Ctx&, std::string_view, std::string_view, std::string_view) override;
  Result<std::shared_ptr<structs::StartMobileProfilesData>> StartMobileProfiles(
      const Ctx&, std::string_view, const std::vector<std::string>&) override;
  Error StartProfile(const Ctx&, std::string_view, std::string_view, const structs::BrowserOSType&,
                     const structs::BrowserType&, bool) override;
  Result<std::shared_ptr<structs::StopMobileProfilesData>> StopMobileProfiles(const Ctx&, std::string_view,
                                                                              const std::vector<std::string>&) override;
  Error StopProfile(const Ctx&, const process::ProfileMeta&) override;

  // The file that records the cloud locks taken and released here.
  LockFile& lockFile() const { return lockFile_ ? *lockFile_ : *ProcessLockFile(); }

  // The IP lookup through a user's proxy goes here, only when https.
  const std::string ipCheckURL;
  // Trusted by the doer of each IP check through a proxy, besides the system store.
  const std::string proxyCaPem;
  // Core lists and download links.
  const std::shared_ptr<browsercoreapi::ClientWithResponsesInterface> bcsClient;
  // Presigned URLs, hashes, versions and locks of profile data.
  const std::shared_ptr<bpdsapi::ClientWithResponsesInterface> bpdsClient;
  // Workspace key, restrictions and feature flags (not the token store's client).
  const std::shared_ptr<pamapi::ClientWithResponsesInterface> pamClient;
  // The direct IP check.
  const std::shared_ptr<proxyapi::ClientWithResponsesInterface> proxyClient;
  // ISP credentials, proxy set-ups, connection URLs and traffic.
  const std::shared_ptr<proxynmapi::ClientWithResponsesInterface> proxynmClient;
  // Usage events.
  const std::shared_ptr<statisticsapi::ClientWithResponsesInterface> statClient;
  // Log upload URLs.
  const std::shared_ptr<logsapi::ClientWithResponsesInterface> logsClient;
  // Cloud phones: start, stop, heartbeat and the list.
  const std::shared_ptr<phoneapi::ClientWithResponsesInterface> mobileClient;
  // Workspace objects, below the base URL's "/api/v1".
  const std::shared_ptr<objectstorageapi::ClientWithResponsesInterface> objectStorageClient;
  // Every editor asks it for the workspace token.
  const std::shared_ptr<JwtToken> jwt;
  // Feature expiries and the stop event's lifetime.
  const std::shared_ptr<Clock> clock;
  // Feature answers by featureKey, never swept: an expired entry is never
  // answered and the next good answer replaces it.
  common::ExpiringCache<std::string, FeatureMap> featureCache;
  // One feature check in flight per featureKey. After everything its
  // flights use, so that they stop before any of it goes.
  common::SingleFlight<std::string, FeatureMap> featureSF{"feature-check"};

 private:
  const std::shared_ptr<LockFile> lockFile_;
};

}  // namespace tessaro::launcher::gateway
