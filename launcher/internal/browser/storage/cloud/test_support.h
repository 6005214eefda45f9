// What the tests of object storage and log upload share: the log they read,
// a gateway whose every method fails unless a test overrides it, and a
// gateway whose object calls go over the wire to the fake cloud's object
// storage routes, so that the records registered there can be checked.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/internal/gateway/gateway.h"
#include "openapi/gen/objectstorageapi/client.h"
#include "testing/log_capture.h"
#include "utils/path.h"

namespace tessaro::launcher::cloud::testing {

using namespace ::tessaro::launcher::gateway;  // the records of the stubbed methods

inline constexpr std::string_view kWorkspace = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";

// The process-wide logger of the test program writes here, at debug.
inline tessaro::testing::CaptureWriter& Logged() { return tessaro::testing::AppLog(); }

// Every method fails with ErrNotUsed; a test derives and overrides the ones it needs.
class StubGateway : public gateway::Gateway {
 public:
  inline static const Error ErrNotUsed = NewError("not used by this test");

  // clang-format off
  Error ConfirmCloudToLocal(const Ctx&, std::string_view, std::string_view, std::string_view) override { return ErrNotUsed; }
  Error ConfirmLoadForObjectMetaByID(const Ctx&, std::string_view, std::string_view) override { return ErrNotUsed; }
  Error ConfirmLocalToCloud(const Ctx&, std::string_view, std::string_view) override { return ErrNotUsed; }
  Error CookieExport(const Ctx&, const CookieExportStat&) override { return ErrNotUsed; }
  Error CookieImport(const Ctx&, std::string_view, std::string_view, const structs::BrowserOSType&, const structs::BrowserType&, bool) override { return ErrNotUsed; }
  Error CopyBookmarksEvent(const Ctx&, const BookmarksStatEvent&) override { return ErrNotUsed; }
  Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> DirectConnectionIP(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Error ExportBookmarksEvent(const Ctx&, const BookmarksStatEvent&) override { return ErrNotUsed; }
  Error ExtensionImportEvent(const Ctx&, std::string_view, std::string_view, std::string_view, std::string_view, const structs::ObjectStorageType&) override { return ErrNotUsed; }
  Result<std::shared_ptr<gen::responses_BCS::GetCoreDownloadLinkData>> GetCoreDownloadLink(const Ctx&, std::string_view, std::string_view, int64_t, std::optional<int64_t>) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_BCS::BrowserCoresListResponseData>> GetCoresList(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_object_storage::EncryptionData>> GetEncryptionData(const Ctx&, std::string_view, const json::Uuid&, bool) override { return Fail(ErrNotUsed); }
  Result<std::optional<std::map<std::string, int64_t>>> GetLatestCores(const Ctx&, std::string_view, std::optional<std::string>, std::optional<std::string>) override { return Fail(ErrNotUsed); }
  Result<std::vector<std::shared_ptr<gen::responses_LOGS::StorageUrlItem>>> GetLogWriteUrls(const Ctx&, std::string_view, const std::map<std::string, std::string>&) override { return Fail(ErrNotUsed); }
  Result<std::map<std::string, MobileProfileMeta>> GetMobileProfilesMeta(const Ctx&, std::string_view, const std::vector<std::string>&) override { return Fail(ErrNotUsed); }
  Result<int64_t> GetNewVersionValue(const Ctx&, std::string_view, std::string_view, std::string_view, int64_t) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageReadURL(const Ctx&, std::string_view, std::string_view, bool) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageWriteURL(const Ctx&, std::string_view, std::string_view, std::string_view, const structs::ObjectStorageType&, std::string_view, int64_t, std::optional<std::string>, std::optional<bool>, std::optional<std::string>) override { return Fail(ErrNotUsed); }
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ObjectType>>> GetObjectTypes(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataMigrationReadUrls(const Ctx&, std::string_view, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataReadUrls(const Ctx&, std::string_view, std::string_view, std::string_view, const std::map<std::string, bool>&) override { return Fail(ErrNotUsed); }
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataWriteUrls(const Ctx&, std::string_view, std::string_view, std::string_view, int64_t, const std::map<std::string, std::string>&) override { return Fail(ErrNotUsed); }
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ProfileObjectUsage>>> GetProfileObjectUsages(const Ctx&, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  Result<std::pair<int64_t, std::vector<std::shared_ptr<gen::responses_BPDS::HashItem>>>> GetRemoteHashes(const Ctx&, std::string_view, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<WorkspaceKey>> GetWorkspaceKey(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Result<structs::WorkspaceRestrictions> GetWorkspaceRestriction(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Error HeartbeatMobileProfiles(const Ctx&, std::string_view, const std::vector<std::string>&) override { return ErrNotUsed; }
  Error ImportBookmarksEvent(const Ctx&, const BookmarksStatEventWithOp&) override { return ErrNotUsed; }
  Result<std::map<std::string, bool>> IsFeatureEnabled(const Ctx&, std::string_view, const std::vector<std::string>&) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_proxyNM::ISPLaunchCredentials>> IspLaunchCredentials(const Ctx&, std::string_view, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  Error LockProfile(const Ctx&, std::string_view, std::string_view, std::string_view, std::optional<std::string>, int64_t) override { return ErrNotUsed; }
  Error NotifyUploaded(const Ctx&, std::string_view, std::string_view, std::string_view, int64_t) override { return ErrNotUsed; }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareCloudToLocal(const Ctx&, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareLocalToCloud(const Ctx&, std::string_view, std::string_view, std::string_view, std::string_view, int64_t) override { return Fail(ErrNotUsed); }
  Error ProfileExportEvent(const Ctx&, bool, std::string_view) override { return ErrNotUsed; }
  Error ProfileImportEvent(const Ctx&, bool, bool, std::string_view) override { return ErrNotUsed; }
  Result<std::string> ProxyConnectionURL(const Ctx&, std::string_view, const structs::ProxySettings&) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> ProxyIP(const Ctx&, std::string_view, const ::tessaro::adapter::Proxy&) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<structs::ProxySettings>> ProxyProfileSetup(const Ctx&, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  Result<int64_t> ProxyTrafficRemaining(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Error RemoveProfileLock(const Ctx&, std::string_view, std::string_view, std::string_view) override { return ErrNotUsed; }
  Result<std::shared_ptr<structs::StartMobileProfilesData>> StartMobileProfiles(const Ctx&, std::string_view, const std::vector<std::string>&) override { return Fail(ErrNotUsed); }
  Error StartProfile(const Ctx&, std::string_view, std::string_view, const structs::BrowserOSType&, const structs::BrowserType&, bool) override { return ErrNotUsed; }
  Result<std::shared_ptr<structs::StopMobileProfilesData>> StopMobileProfiles(const Ctx&, std::string_view, const std::vector<std::string>&) override { return Fail(ErrNotUsed); }
  Error StopProfile(const Ctx&, const process::ProfileMeta&) override { return ErrNotUsed; }
  // clang-format on
};

// One extension import event as the gateway received it.
struct ImportEvent {
  std::string workspaceID, browserType, name, errorText, storageType;
};

// The object calls over the object storage client to the fake cloud, with
// the records the launcher's gateway sends: a reply other than 200 fails
// with "status <code>", a 200 envelope gives its data (none when absent).
// The import event is only recorded; eventError makes it fail.
class WireGateway final : public StubGateway {
 public:
  explicit WireGateway(std::shared_ptr<gen::objectstorageapi::ClientWithResponses> client)
      : client_(std::move(client)) {}

  Error eventError;

  std::vector<ImportEvent> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  Error ConfirmCloudToLocal(const Ctx& ctx, std::string_view, std::string_view objectID,
                            std::string_view path) override {
    auto id = Id(objectID);
    if (!id) return id.error();
    return Done(client_->ConfirmCloudToLocalWithResponse(ctx, *id, {.ObjectPath = std::string(path)}, {}));
  }
  Error ConfirmLoadForObjectMetaByID(const Ctx& ctx, std::string_view, std::string_view objectID) override {
    auto id = Id(objectID);
    if (!id) return id.error();
    return Done(client_->ConfirmUploadCompletedByObjectIDWithResponse(ctx, *id, {}));
  }
  Error ConfirmLocalToCloud(const Ctx& ctx, std::string_view, std::string_view objectID) override {
    auto id = Id(objectID);
    if (!id) return id.error();
    return Done(client_->ConfirmLocalToCloudWithResponse(ctx, *id, {}));
  }
  Error ExtensionImportEvent(const Ctx&, std::string_view workspaceID, std::string_view browserType,
                             std::string_view name, std::string_view errorText,
                             const structs::ObjectStorageType& storageType) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(workspaceID), std::string(browserType), std::string(name), std::string(errorText),
                       storageType});
    return eventError;
  }
  Result<std::shared_ptr<gen::responses_object_storage::EncryptionData>> GetEncryptionData(
      const Ctx& ctx, std::string_view, const json::Uuid& objectID, bool builtin) override {
    return Data(client_->GetEncryptionDataWithResponse(ctx, objectID, {.Builtin = builtin}, {}));
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageReadURL(
      const Ctx& ctx, std::string_view, std::string_view objectID, bool builtin) override {
    auto id = Id(objectID);
    if (!id) return Fail(id.error());
    if (builtin) return Data(client_->GetBuiltinObjectDownloadURLWithResponse(ctx, *id, {}));
    return Data(client_->GetDownloadURLByObjectIDWithResponse(ctx, *id, {}));
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageWriteURL(
      const Ctx& ctx, std::string_view, std::string_view objectPath, std::string_view objectTypeID,
      const structs::ObjectStorageType& storageType, std::string_view contentHash, int64_t size,
      std::optional<std::string> metaInfo, std::optional<bool> encrypted,
      std::optional<std::string> encryptionData) override {
    gen::requests_object_storage::FileData f;
    f.Encrypted = encrypted;
    f.EncryptionData = std::move(encryptionData);
    f.KeyData = {.Hash = std::string(contentHash), .Key = utils::BasePath(objectPath)};
    f.MetaInfo = std::move(metaInfo);
    f.ObjectPath = storageType == "cloud" ? "" : std::string(objectPath);
    f.ObjectTypeId = std::string(objectTypeID);
    f.Size = size;
    f.StorageType = storageType;
    return Data(client_->UploadObjectWithResponse(ctx, f, {}));
  }
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ObjectType>>> GetObjectTypes(
      const Ctx& ctx, std::string_view) override {
    auto data = Data(client_->GetObjectTypesWithResponse(ctx, {}));
    if (!data) return Fail(data.error());
    std::vector<std::shared_ptr<gen::responses_object_storage::ObjectType>> out;
    if (*data) {
      for (const auto& t : (*data)->Types) out.push_back(std::make_shared<gen::responses_object_storage::ObjectType>(t));
    }
    return out;
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareCloudToLocal(
      const Ctx& ctx, std::string_view, std::string_view objectID) override {
    auto id = Id(objectID);
    if (!id) return Fail(id.error());
    return Data(client_->PrepareCloudToLocalWithResponse(ctx, *id, {}));
  }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareLocalToCloud(
      const Ctx& ctx, std::string_view, std::string_view objectID, std::string_view key, std::string_view hash,
      int64_t size) override {
    auto id = Id(objectID);
    if (!id) return Fail(id.error());
    gen::requests_object_storage::PrepareLocalToCloudRequest body;
    body.KeyData = {.Hash = std::string(hash), .Key = std::string(key)};
    body.Size = size;
    return Data(client_->PrepareLocalToCloudWithResponse(ctx, *id, body, {}));
  }

 private:
  static Result<json::Uuid> Id(std::string_view text) {
    auto id = json::Uuid::Parse(text);
    if (!id) return Fail(NewError("invalid UUID"));
    return id;
  }
  template <class R>
  static Error Done(Result<R> r) {
    if (!r) return r.error();
    if (r->StatusCode() != 200) return Errorf("status %d", r->StatusCode());
    return {};
  }
  template <class R>
  static auto Data(Result<R> r) -> Result<std::shared_ptr<typename decltype(r->JSONDefault->Data)::value_type>> {
    using T = typename decltype(r->JSONDefault->Data)::value_type;
    if (Error err = Done(r)) return Fail(err);
    if (!r->JSONDefault) return Fail(NewError("no envelope"));
    if (!r->JSONDefault->Data) return std::shared_ptr<T>();
    return std::make_shared<T>(*r->JSONDefault->Data);
  }

  std::shared_ptr<gen::objectstorageapi::ClientWithResponses> client_;
  mutable std::mutex mu_;
  std::vector<ImportEvent> events_;
};

}  // namespace tessaro::launcher::cloud::testing
