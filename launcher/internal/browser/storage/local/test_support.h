// What the tests of the local profile storage share: identifiers, the log
// they read and a gateway whose only working call is GetNewVersionValue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/internal/gateway/gateway.h"
#include "testing/log_capture.h"

namespace tessaro::launcher::local::testing {

using namespace ::tessaro::launcher::gateway;  // the records of the stubbed methods

// Identifiers of the profile folder the tests use.
inline constexpr std::string_view kUser = "6c1f0b2e-3d4a-4b5c-8d6e-7f8091a2b3c4";
inline constexpr std::string_view kWorkspace = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
inline constexpr std::string_view kProfile = "f0e1d2c3-b4a5-4968-a7b6-c5d4e3f2a1b0";

// The process-wide logger of the test program writes here, at debug.
inline tessaro::testing::CaptureWriter& Logged() { return tessaro::testing::AppLog(); }

// The arguments of one GetNewVersionValue call.
struct VersionRequest {
  std::string workspaceID, folderID, profileID;
  int64_t currentVersion = 0;
};

// Answers GetNewVersionValue with next (current + 1 when unset) and records
// each call; every other method fails with ErrNotUsed.
class VersionGateway final : public gateway::Gateway {
 public:
  inline static const Error ErrNotUsed = NewError("not used by this test");

  std::function<Result<int64_t>(const VersionRequest&)> next;

  std::vector<VersionRequest> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  Result<int64_t> GetNewVersionValue(const Ctx&, std::string_view workspaceID, std::string_view folderID,
                                     std::string_view profileID, int64_t currentVersion) override {
    VersionRequest req{std::string(workspaceID), std::string(folderID), std::string(profileID), currentVersion};
    {
      std::lock_guard lock(mu_);
      calls_.push_back(req);
    }
    return next ? next(req) : Result<int64_t>(currentVersion + 1);
  }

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

 private:
  mutable std::mutex mu_;
  std::vector<VersionRequest> calls_;
};

}  // namespace tessaro::launcher::local::testing
