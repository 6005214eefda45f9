// The launcher's one road to the cloud services: the Gateway interface,
// its constructor, the gateway's sentinels and UploadAcknowledgementError.
//
//   auto pam = CreatePamClient(env.gwURL);
//   auto jwt = New(pam);
//   auto gw = NewGateway(env.gwURL, env.ipCheckURL, jwt);
//   auto key = gw->GetWorkspaceKey(ctx, workspaceID);
//
// Every method takes the caller's Ctx first; its values (the propagated
// headers) travel on, and each call runs under a deadline of its own (see
// frame.h). One Gateway serves every thread of the process; it keeps no
// state between calls beyond its feature cache.
//
// Records of the client packages are held through std::shared_ptr (null:
// none), so that this header needs only their declarations; the shared
// records (structs), the adapter's Proxy and the gateway's own records
// (records.h) are values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser_adapter/pkg/adapter/records.h"
#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/json/value.h"
#include "launcher/internal/gateway/records.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/phone.h"
#include "openapi/gen/structs/proxy.h"
#include "openapi/gen/structs/workspace.h"

// Records of the client packages the methods give back.
namespace tessaro::gen::responses_BCS {
struct BrowserCoresListResponseData;
struct GetCoreDownloadLinkData;
}  // namespace tessaro::gen::responses_BCS
namespace tessaro::gen::responses_BPDS {
struct HashItem;
struct StorageUrlItem;
}  // namespace tessaro::gen::responses_BPDS
namespace tessaro::gen::responses_LOGS {
struct StorageUrlItem;
}  // namespace tessaro::gen::responses_LOGS
namespace tessaro::gen::responses_object_storage {
struct EncryptionData;
struct ObjectType;
struct ProfileObjectUsage;
struct StorageUrlItem;
}  // namespace tessaro::gen::responses_object_storage
namespace tessaro::gen::responses_PROXY {
struct IpResponseData;
}  // namespace tessaro::gen::responses_PROXY
namespace tessaro::gen::responses_proxyNM {
struct ISPLaunchCredentials;
}  // namespace tessaro::gen::responses_proxyNM
// The process supervisor's record of a started profile.
namespace tessaro::launcher::process {
struct ProfileMeta;
}  // namespace tessaro::launcher::process

namespace tessaro::launcher::gateway {

namespace structs = gen::structs;

class JwtToken;
class LockFile;

// The gateway's own sentinels (no rows of the error table).
extern const Error ErrHTTPClientError;              // "http client error"
extern const Error ErrErrorCode;                    // "error code"
extern const Error ErrNotifyUploadRequest;          // "notify upload request error"
extern const Error ErrGetURLsRequest;               // "get urls request error"
extern const Error ErrWriteURLsRequest;             // "write urls request error"
extern const Error ErrGetNewVersionRequest;         // "get new version request error"
extern const Error ErrWorkspaceRestrictionRequest;  // "workspace restriction request error"
// Object storage: an object id that is not a UUID (nothing is sent), and
// replies without the record they must carry.
extern const Error ErrInvalidUUID;                  // "invalid UUID"
extern const Error ErrUploadObjectEmptyResponse;    // "upload object return empty response"
extern const Error ErrDownloadObjectEmptyResponse;  // "download object return empty response"
extern const Error ErrObjectTypesEmptyResponse;     // "object types return empty response"
// Every NotifyUploaded failure worth a retry matches it.
extern const Error ErrTemporaryUploadAcknowledgementFailure;  // "temporary upload acknowledgement failure"

// A definite refusal of an upload acknowledgement: "upload acknowledgement:
// HTTP <status> <code>: <message>". It unwraps to ErrNotifyUploadRequest;
// As<UploadAcknowledgementError> finds it through any wrapping.
class UploadAcknowledgementError final : public ErrorBase {
 public:
  // code and message are empty when the reply had no JSON record.
  UploadAcknowledgementError(int statusCode, std::string code, std::string message);
  std::string Text() const override;
  std::span<const Error> Causes() const noexcept override { return {&ErrNotifyUploadRequest, 1}; }
  std::string TypeName() const override { return "*gateway.UploadAcknowledgementError"; }

  const int StatusCode;
  const std::string Code;
  const std::string Message;
};
Error NewUploadAcknowledgementError(int statusCode, std::string code, std::string message);

// Every cloud operation of the launcher, in slot order. Each family's
// methods are told with their family; the arguments after the Ctx are
// texts unless named otherwise.
//
// The usage events (CookieExport, CookieImport, the bookmark, extension,
// profile export and import events, StartProfile, StopProfile) are sent
// once and never queued; their callers log a failure and never let it fail
// the work they report.
class Gateway {
 public:
  virtual ~Gateway() = default;

  // 0
  virtual Error ConfirmCloudToLocal(const Ctx& ctx, std::string_view workspaceID, std::string_view objectID,
                                    std::string_view objectPath) = 0;
  virtual Error ConfirmLoadForObjectMetaByID(const Ctx& ctx, std::string_view workspaceID,
                                             std::string_view objectID) = 0;
  virtual Error ConfirmLocalToCloud(const Ctx& ctx, std::string_view workspaceID, std::string_view objectID) = 0;
  virtual Error CookieExport(const Ctx& ctx, const CookieExportStat& stat) = 0;
  virtual Error CookieImport(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                             const structs::BrowserOSType& osType, const structs::BrowserType& browserType,
                             bool isLocal) = 0;
  // 5
  virtual Error CopyBookmarksEvent(const Ctx& ctx, const BookmarksStatEvent& event) = 0;
  virtual Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> DirectConnectionIP(
      const Ctx& ctx, std::string_view workspaceID) = 0;
  virtual Error ExportBookmarksEvent(const Ctx& ctx, const BookmarksStatEvent& event) = 0;
  virtual Error ExtensionImportEvent(const Ctx& ctx, std::string_view workspaceID, std::string_view browserType,
                                     std::string_view name, std::string_view errorText,
                                     const structs::ObjectStorageType& storageType) = 0;
  // Always for "linux_amd64"; every failure is ErrHTTPClientError.
  virtual Result<std::shared_ptr<gen::responses_BCS::GetCoreDownloadLinkData>> GetCoreDownloadLink(
      const Ctx& ctx, std::string_view workspaceID, std::string_view browserType, int64_t majorVersion,
      std::optional<int64_t> minorVersion) = 0;
  // 10
  virtual Result<std::shared_ptr<gen::responses_BCS::BrowserCoresListResponseData>> GetCoresList(
      const Ctx& ctx, std::string_view workspaceID) = 0;
  virtual Result<std::shared_ptr<gen::responses_object_storage::EncryptionData>> GetEncryptionData(
      const Ctx& ctx, std::string_view workspaceID, const json::Uuid& objectID, bool builtin) = 0;
  virtual Result<std::optional<std::map<std::string, int64_t>>> GetLatestCores(const Ctx& ctx,
                                                                               std::string_view workspaceID,
                                                                               std::optional<std::string> browserType,
                                                                               std::optional<std::string> osType) = 0;
  // files: file name to the file's bytes. Sent without bearer: the body
  // names the machine.
  virtual Result<std::vector<std::shared_ptr<gen::responses_LOGS::StorageUrlItem>>> GetLogWriteUrls(
      const Ctx& ctx, std::string_view day, const std::map<std::string, std::string>& files) = 0;
  // By phone id.
  virtual Result<std::map<std::string, MobileProfileMeta>> GetMobileProfilesMeta(
      const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& phoneIDs) = 0;
  // 15
  virtual Result<int64_t> GetNewVersionValue(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                             std::string_view profileID, int64_t currentVersion) = 0;
  virtual Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageReadURL(
      const Ctx& ctx, std::string_view workspaceID, std::string_view objectID, bool builtin) = 0;
  virtual Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageWriteURL(
      const Ctx& ctx, std::string_view workspaceID, std::string_view objectPath, std::string_view objectTypeID,
      const structs::ObjectStorageType& storageType, std::string_view contentHash, int64_t size,
      std::optional<std::string> metaInfo, std::optional<bool> encrypted,
      std::optional<std::string> encryptionData) = 0;
  virtual Result<std::vector<std::shared_ptr<gen::responses_object_storage::ObjectType>>> GetObjectTypes(
      const Ctx& ctx, std::string_view workspaceID) = 0;
  virtual Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataMigrationReadUrls(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID) = 0;
  // 20
  // keys: the data keys asked for.
  virtual Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataReadUrls(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID,
      const std::map<std::string, bool>& keys) = 0;
  // data: data key to its bytes, each announced with its Content-MD5.
  virtual Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataWriteUrls(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID,
      int64_t version, const std::map<std::string, std::string>& data) = 0;
  virtual Result<std::vector<std::shared_ptr<gen::responses_object_storage::ProfileObjectUsage>>>
  GetProfileObjectUsages(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID) = 0;
  // The cloud version and the hash of each data key.
  virtual Result<std::pair<int64_t, std::vector<std::shared_ptr<gen::responses_BPDS::HashItem>>>> GetRemoteHashes(
      const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID) = 0;
  // A new record per call; never null on success.
  virtual Result<std::shared_ptr<WorkspaceKey>> GetWorkspaceKey(const Ctx& ctx, std::string_view workspaceID) = 0;
  // 25
  virtual Result<structs::WorkspaceRestrictions> GetWorkspaceRestriction(const Ctx& ctx,
                                                                         std::string_view workspaceID) = 0;
  virtual Error HeartbeatMobileProfiles(const Ctx& ctx, std::string_view workspaceID,
                                        const std::vector<std::string>& phoneIDs) = 0;
  virtual Error ImportBookmarksEvent(const Ctx& ctx, const BookmarksStatEventWithOp& event) = 0;
  // Feature name to enabled, for every name asked (the reply's whole map),
  // cached 30 s per workspace and set of names; one request in flight per
  // such key, whose waiters each stop at their own Ctx's end.
  virtual Result<std::map<std::string, bool>> IsFeatureEnabled(const Ctx& ctx, std::string_view workspaceID,
                                                               const std::vector<std::string>& features) = 0;
  virtual Result<std::shared_ptr<gen::responses_proxyNM::ISPLaunchCredentials>> IspLaunchCredentials(
      const Ctx& ctx, std::string_view workspaceID, std::string_view profileID, std::string_view ispIPID) = 0;
  // 30
  // Takes the cloud lock of the profile and records it in the lock file
  // (lock_file.h); a failure to write the file is only logged.
  virtual Error LockProfile(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                            std::string_view profileID, std::optional<std::string> reason, int64_t version) = 0;
  // Failures worth a retry match ErrTemporaryUploadAcknowledgementFailure;
  // a definite refusal is an UploadAcknowledgementError.
  virtual Error NotifyUploaded(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                               std::string_view profileID, int64_t version) = 0;
  virtual Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareCloudToLocal(
      const Ctx& ctx, std::string_view workspaceID, std::string_view objectID) = 0;
  virtual Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareLocalToCloud(
      const Ctx& ctx, std::string_view workspaceID, std::string_view objectID, std::string_view key,
      std::string_view hash, int64_t size) = 0;
  virtual Error ProfileExportEvent(const Ctx& ctx, bool isError, std::string_view workspaceID) = 0;
  // 35
  virtual Error ProfileImportEvent(const Ctx& ctx, bool isError, bool isLocal, std::string_view workspaceID) = 0;
  virtual Result<std::string> ProxyConnectionURL(const Ctx& ctx, std::string_view workspaceID,
                                                 const structs::ProxySettings& settings) = 0;
  virtual Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> ProxyIP(
      const Ctx& ctx, std::string_view workspaceID, const ::tessaro::adapter::Proxy& proxy) = 0;
  virtual Result<std::shared_ptr<structs::ProxySettings>> ProxyProfileSetup(const Ctx& ctx,
                                                                            std::string_view workspaceID,
                                                                            std::string_view username) = 0;
  virtual Result<int64_t> ProxyTrafficRemaining(const Ctx& ctx, std::string_view workspaceID) = 0;
  // 40
  // Releases the cloud lock; only a 200 envelope without error code counts,
  // and only then are the profile's lines dropped from the lock file.
  virtual Error RemoveProfileLock(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                  std::string_view profileID) = 0;
  virtual Result<std::shared_ptr<structs::StartMobileProfilesData>> StartMobileProfiles(
      const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& phoneIDs) = 0;
  virtual Error StartProfile(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                             const structs::BrowserOSType& osType, const structs::BrowserType& browserType,
                             bool isLocal) = 0;
  virtual Result<std::shared_ptr<structs::StopMobileProfilesData>> StopMobileProfiles(
      const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& phoneIDs) = 0;
  virtual Error StopProfile(const Ctx& ctx, const process::ProfileMeta& meta) = 0;
};

// What a test may set; the program passes only the local environment's CA.
struct ClientTestOptions {
  // PEM certificates the clients' doers trust besides the system store (the
  // fake cloud's); the doer of each IP check through a proxy too.
  std::string extraCaPem{};
  // The file of the cloud locks; null: ProcessLockFile() (lock_file.h).
  std::shared_ptr<LockFile> lockFile{};
  // The clock of the feature cache and the stop event's lifetime; null: the system clock.
  std::shared_ptr<Clock> clock{};
};

// Builds every client of the gateway on gwURL (the object storage client
// on gwURL joined with "/api/v1") in the fixed order; a client that cannot
// be built ends the process with its message. ipCheckURL is the address of
// the IP lookup through a user's proxy; the bearer rides through that proxy,
// so only an https address is ever asked (another one is logged here at
// error level, and each ProxyIP then fails without sending anything).
std::shared_ptr<Gateway> NewGateway(std::string gwURL, std::string ipCheckURL, std::shared_ptr<JwtToken> jwt,
                                    const ClientTestOptions& options = {});

}  // namespace tessaro::launcher::gateway
