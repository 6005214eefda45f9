// A gateway for the storage packages' tests: every method fails with
// ErrNotUsed unless a test derives and overrides the ones it needs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/internal/gateway/gateway.h"

namespace tessaro::launcher::storage::testing {

using namespace ::tessaro::launcher::gateway;  // the records of the stubbed methods

// Methods that return a plain Error hand back ErrNotUsed itself, and those that return a Result
// wrap it with Fail, so a caller's error check trips the same way on either kind. The override on
// each line turns a changed signature in Gateway into a compile error here. A pure virtual method
// without an override would leave this class, and the test gateways derived from it, abstract.
class StubGateway : public gateway::Gateway {
 public:
  // Being inline, the constant can be defined in this header and still be one object across all
  // test files that include it. It is public, so a test can compare a returned error with it to
  // see that a call reached a method nobody had overridden.
  inline static const Error ErrNotUsed = NewError("not used by this test");

  // clang-format off
  Error ConfirmCloudToLocal(const Ctx&, std::string_view, std::string_view, std::string_view) override { return ErrNotUsed; }
  Error ConfirmLoadForObjectMetaByID(const Ctx&, std::string_view, std::string_view) override { return ErrNotUsed; }
  Error ConfirmLocalToCloud(const Ctx&, std::string_view, std::string_view) override { return ErrNotUsed; }
  Error CookieExport(const Ctx&, const CookieExportStat&) override { return ErrNotUsed; }
  Error CookieImport(const Ctx&, std::string_view, std::string_view, const structs::BrowserOSType&, const structs::BrowserType&, bool) override { return ErrNotUsed; }
  Error CopyBookmarksEvent(const Ctx&, const BookmarksStatEvent&) override { return ErrNotUsed; }
  // Fail puts the error in the Result, so a caller that checks it sees a failure and not a success
  // holding a null pointer.
  Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> DirectConnectionIP(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Error ExportBookmarksEvent(const Ctx&, const BookmarksStatEvent&) override { return ErrNotUsed; }
  Error ExtensionImportEvent(const Ctx&, std::string_view, std::string_view, std::string_view, std::string_view, const structs::ObjectStorageType&) override { return ErrNotUsed; }
  Result<std::shared_ptr<gen::responses_BCS::GetCoreDownloadLinkData>> GetCoreDownloadLink(const Ctx&, std::string_view, std::string_view, int64_t, std::optional<int64_t>) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_BCS::BrowserCoresListResponseData>> GetCoresList(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_object_storage::EncryptionData>> GetEncryptionData(const Ctx&, std::string_view, const json::Uuid&, bool) override { return Fail(ErrNotUsed); }
  // This return type has three outcomes: a failure, a success without a map and a success with
  // one. The stub gives the first, so a test of the missing map has to override this and return an
  // empty optional as a success.
  Result<std::optional<std::map<std::string, int64_t>>> GetLatestCores(const Ctx&, std::string_view, std::optional<std::string>, std::optional<std::string>) override { return Fail(ErrNotUsed); }
  // Three namespaces in this class supply a StorageUrlItem: responses_LOGS,
  // responses_object_storage and responses_BPDS. A Result is no covariant return type, so an
  // override must name exactly the one on the line it replaces.
  Result<std::vector<std::shared_ptr<gen::responses_LOGS::StorageUrlItem>>> GetLogWriteUrls(const Ctx&, std::string_view, const std::map<std::string, std::string>&) override { return Fail(ErrNotUsed); }
  Result<std::map<std::string, MobileProfileMeta>> GetMobileProfilesMeta(const Ctx&, std::string_view, const std::vector<std::string>&) override { return Fail(ErrNotUsed); }
  // A failure carries no number, so a test can't mistake a made-up version such as 0 for one the
  // gateway gave out.
  Result<int64_t> GetNewVersionValue(const Ctx&, std::string_view, std::string_view, std::string_view, int64_t) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageReadURL(const Ctx&, std::string_view, std::string_view, bool) override { return Fail(ErrNotUsed); }
  // An override must repeat all ten parameter types in this order, the three trailing optionals
  // included. The neighbouring string_view arguments can be swapped without a compile error, so
  // check their order against the code that calls them.
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> GetObjectStorageWriteURL(const Ctx&, std::string_view, std::string_view, std::string_view, const structs::ObjectStorageType&, std::string_view, int64_t, std::optional<std::string>, std::optional<bool>, std::optional<std::string>) override { return Fail(ErrNotUsed); }
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ObjectType>>> GetObjectTypes(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataMigrationReadUrls(const Ctx&, std::string_view, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataReadUrls(const Ctx&, std::string_view, std::string_view, std::string_view, const std::map<std::string, bool>&) override { return Fail(ErrNotUsed); }
  // Compared with GetProfileDataReadUrls, this takes an extra int64_t before the map, and the
  // map's values are strings instead of bools. An override copied from one to the other will not
  // compile until both are changed.
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataWriteUrls(const Ctx&, std::string_view, std::string_view, std::string_view, int64_t, const std::map<std::string, std::string>&) override { return Fail(ErrNotUsed); }
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ProfileObjectUsage>>> GetProfileObjectUsages(const Ctx&, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  // The number and the hash list arrive together or not at all; an override that succeeds has to
  // fill both halves of the pair.
  Result<std::pair<int64_t, std::vector<std::shared_ptr<gen::responses_BPDS::HashItem>>>> GetRemoteHashes(const Ctx&, std::string_view, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<WorkspaceKey>> GetWorkspaceKey(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Result<structs::WorkspaceRestrictions> GetWorkspaceRestriction(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Error HeartbeatMobileProfiles(const Ctx&, std::string_view, const std::vector<std::string>&) override { return ErrNotUsed; }
  Error ImportBookmarksEvent(const Ctx&, const BookmarksStatEventWithOp&) override { return ErrNotUsed; }
  // A failure is not the same answer as a map that says false. A test that needs a feature to be
  // definitely off should override this, or it exercises the caller's error path instead.
  Result<std::map<std::string, bool>> IsFeatureEnabled(const Ctx&, std::string_view, const std::vector<std::string>&) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_proxyNM::ISPLaunchCredentials>> IspLaunchCredentials(const Ctx&, std::string_view, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  // Each override stands alone: a test gateway that lets LockProfile succeed still gets ErrNotUsed
  // from RemoveProfileLock until it overrides that too.
  Error LockProfile(const Ctx&, std::string_view, std::string_view, std::string_view, std::optional<std::string>, int64_t) override { return ErrNotUsed; }
  Error NotifyUploaded(const Ctx&, std::string_view, std::string_view, std::string_view, int64_t) override { return ErrNotUsed; }
  // PrepareCloudToLocal and ConfirmCloudToLocal are stubbed separately, as are the two
  // LocalToCloud methods. Overriding only the prepare step gives the caller a URL item and then a
  // failure if it goes on to confirm.
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareCloudToLocal(const Ctx&, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_object_storage::StorageUrlItem>> PrepareLocalToCloud(const Ctx&, std::string_view, std::string_view, std::string_view, std::string_view, int64_t) override { return Fail(ErrNotUsed); }
  // Event methods fail like the rest and do not swallow the call, so code that passes on an
  // event's error will show ErrNotUsed in a test that forgot to override it.
  Error ProfileExportEvent(const Ctx&, bool, std::string_view) override { return ErrNotUsed; }
  Error ProfileImportEvent(const Ctx&, bool, bool, std::string_view) override { return ErrNotUsed; }
  Result<std::string> ProxyConnectionURL(const Ctx&, std::string_view, const structs::ProxySettings&) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> ProxyIP(const Ctx&, std::string_view, const ::tessaro::adapter::Proxy&) override { return Fail(ErrNotUsed); }
  Result<std::shared_ptr<structs::ProxySettings>> ProxyProfileSetup(const Ctx&, std::string_view, std::string_view) override { return Fail(ErrNotUsed); }
  // Failing keeps an unprepared test from reading 0 as a real amount of remaining traffic.
  Result<int64_t> ProxyTrafficRemaining(const Ctx&, std::string_view) override { return Fail(ErrNotUsed); }
  Error RemoveProfileLock(const Ctx&, std::string_view, std::string_view, std::string_view) override { return ErrNotUsed; }
  Result<std::shared_ptr<structs::StartMobileProfilesData>> StartMobileProfiles(const Ctx&, std::string_view, const std::vector<std::string>&) override { return Fail(ErrNotUsed); }
  Error StartProfile(const Ctx&, std::string_view, std::string_view, const structs::BrowserOSType&, const structs::BrowserType&, bool) override { return ErrNotUsed; }
  Result<std::shared_ptr<structs::StopMobileProfilesData>> StopMobileProfiles(const Ctx&, std::string_view, const std::vector<std::string>&) override { return Fail(ErrNotUsed); }
  Error StopProfile(const Ctx&, const process::ProfileMeta&) override { return ErrNotUsed; }
  // clang-format on
};

}  // namespace tessaro::launcher::storage::testing
