// Operations whose bodies are built elsewhere answer that they are not
// available.
#include "launcher/internal/usecase/launcher_service_impl.h"

namespace tessaro::launcher::usecase {
namespace {

ResponseStatus notAvailable() { return ResponseStatus{"INTERNAL_SERVER_ERROR", 501, "operation not available"}; }

}  // namespace

launcherapi::QuickProfileResponse LauncherServiceImpl::StartQuickBrowserProfile(const Ctx&, std::string_view,
                                                                                std::string_view, std::string_view,
                                                                                launcherapi::QuickProfile) {
  return {std::nullopt, notAvailable()};
}

launcherapi_v2::ProfileStartResponse LauncherServiceImpl::StartQuickBrowserProfileV2(const Ctx&, std::string_view,
                                                                                     std::string_view, std::string_view,
                                                                                     launcherapi::QuickProfile) {
  return {std::nullopt, notAvailable()};
}

launcherapi_v2::ProfileStartResponse LauncherServiceImpl::StartQuickBrowserProfileV3(
    const Ctx&, std::string_view, std::string_view, std::string_view, std::string_view, launcherapi_v3::QuickProfile,
    const launcherapi_v3::StartQuickBrowserProfileV3Params&) {
  return {std::nullopt, notAvailable()};
}

launcherapi_v2::ProfileStartResponse LauncherServiceImpl::StartQuickBrowserProfileV4(const Ctx&, std::string_view,
                                                                                     std::string_view, std::string_view,
                                                                                     launcherapi_v4::QuickProfile) {
  return {std::nullopt, notAvailable()};
}

launcherapi::ProfileBookmarksExport LauncherServiceImpl::ProfileBookmarksExport(const Ctx&, std::string_view,
                                                                                std::string_view) {
  return {std::nullopt, notAvailable()};
}

launcherapi::Response LauncherServiceImpl::ProfileBookmarksImport(const Ctx&, std::string_view, std::string_view,
                                                                  std::string_view, std::string_view,
                                                                  const std::vector<std::string>&) {
  return {notAvailable()};
}

launcherapi::Response LauncherServiceImpl::ProfileBookmarksCopy(const Ctx&, std::string_view, std::string_view,
                                                                std::string_view, std::string_view, std::string_view) {
  return {notAvailable()};
}

launcherapi::Response LauncherServiceImpl::ConvertProfileStorage(const Ctx&, std::string_view, std::string_view, bool,
                                                                 std::string_view) {
  return {notAvailable()};
}

launcherapi::Response LauncherServiceImpl::SaveQuickToLocal(const Ctx&, std::string_view,
                                                            const launcherapi::QuickToLocalArray&) {
  return {notAvailable()};
}

launcherapi::Response LauncherServiceImpl::ImportCookies(const Ctx&, std::string_view, std::string_view,
                                                         std::string_view, std::string_view, std::string_view,
                                                         std::string_view, std::optional<bool>, std::string_view) {
  return {notAvailable()};
}

launcherapi::CookieExportResponse LauncherServiceImpl::ExportCookies(const Ctx&, std::string_view, std::string_view,
                                                                     std::string_view, std::string_view) {
  return {std::nullopt, notAvailable()};
}

launcherapi::Response LauncherServiceImpl::RemoveBrowserProfileLocalData(const Ctx&, std::string_view,
                                                                         std::string_view) {
  return {notAvailable()};
}

launcherapi::Response LauncherServiceImpl::SyncBrowserProfileData(const Ctx&, std::string_view, std::string_view) {
  return {notAvailable()};
}

launcherapi::Response LauncherServiceImpl::RemoveBrowserProfiles(const Ctx&, std::string_view,
                                                                 const std::vector<std::string>&, std::optional<bool>) {
  return {notAvailable()};
}

launcherapi::ProfileExportStatusResponse LauncherServiceImpl::InitiateProfileExport(const Ctx&, std::string_view,
                                                                                    std::string_view,
                                                                                    std::string_view) {
  return {std::nullopt, notAvailable()};
}

launcherapi::ProfileExportStatusResponse LauncherServiceImpl::GetProfileExportStatusByID(const Ctx&, std::string_view,
                                                                                         std::string_view) {
  return {std::nullopt, notAvailable()};
}

launcherapi::ProfileExportStatusesResponse LauncherServiceImpl::GetProfileExportStatuses(const Ctx&, std::string_view) {
  return {std::nullopt, notAvailable()};
}

launcherapi::ProfileImportStatusResponse LauncherServiceImpl::InitiateProfileImport(const Ctx&, std::string_view,
                                                                                    std::string_view, std::string_view,
                                                                                    bool) {
  return {std::nullopt, notAvailable()};
}

launcherapi::ProfileImportStatusResponse LauncherServiceImpl::InitiateProfileImportWithFile(
    const Ctx&, std::string_view, std::string_view, std::string_view, bool, bool) {
  return {std::nullopt, notAvailable()};
}

launcherapi::ProfileImportStatusResponse LauncherServiceImpl::GetProfileImportStatusByID(const Ctx&, std::string_view,
                                                                                         std::string_view) {
  return {std::nullopt, notAvailable()};
}

launcherapi::ProfileImportStatusesResponse LauncherServiceImpl::GetProfileImportStatuses(const Ctx&, std::string_view) {
  return {std::nullopt, notAvailable()};
}

launcherapi::UploadResponse LauncherServiceImpl::ObjStoreUpload(const Ctx&, std::string_view,
                                                                const launcherapi::FileData&) {
  return {std::nullopt, notAvailable()};
}

launcherapi::Response LauncherServiceImpl::ObjStoreDownload(const Ctx&, std::string_view, const json::Uuid&,
                                                            std::optional<bool>) {
  return {notAvailable()};
}

launcherapi::UploadResponse LauncherServiceImpl::ObjLocalToCloud(const Ctx&, std::string_view, std::string_view,
                                                                 std::string_view) {
  return {std::nullopt, notAvailable()};
}

launcherapi::Response LauncherServiceImpl::ObjCloudToLocal(const Ctx&, std::string_view, std::string_view) {
  return {notAvailable()};
}

launcherapi::Response LauncherServiceImpl::CreateExtensionFromURL(const Ctx&, std::string_view, std::string_view,
                                                                  std::string_view, std::string_view) {
  return {notAvailable()};
}

launcherapi::UploadResponse LauncherServiceImpl::ObjCreateAndUpload(const Ctx&, std::string_view, std::optional<bool>,
                                                                    std::string_view, std::string_view,
                                                                    const std::optional<std::string>&, std::string_view,
                                                                    std::string_view) {
  return {std::nullopt, notAvailable()};
}

launcherapi::OpenObjectResponse LauncherServiceImpl::OpenObjectByID(const Ctx&, std::string_view, std::optional<bool>,
                                                                    const json::Uuid&) {
  return {std::nullopt, notAvailable()};
}

launcherapi::Response LauncherServiceImpl::LoadBrowserCore(const Ctx&, std::string_view, std::string_view,
                                                           const launcherapi::LoadBrowserCoreParams&) {
  return {notAvailable()};
}

launcherapi::BrowserCoresListResponse LauncherServiceImpl::LoadedBrowserCores(const Ctx&, std::string_view) {
  return {std::nullopt, notAvailable()};
}

launcherapi::Response LauncherServiceImpl::DeleteBrowserCore(const Ctx&, std::string_view, std::string_view,
                                                             const launcherapi::DeleteBrowserCoreParams&) {
  return {notAvailable()};
}

launcherapi::Response LauncherServiceImpl::UploadLocalLogs(const Ctx&, std::string_view,
                                                           const std::map<std::string, std::string>&) {
  return {notAvailable()};
}

launcherapi::MachineIDResponse LauncherServiceImpl::GetMachineID() { return {std::nullopt, notAvailable()}; }

launcherapi::LauncherValidateProxyResponse LauncherServiceImpl::ValidateProxy(
    const Ctx&, std::string_view, std::string_view, std::string_view, const std::optional<std::string>&,
    const std::optional<std::string>&, std::optional<int64_t>, std::optional<bool>,
    const std::optional<structs::ProxyType>&, const std::optional<std::string>&) {
  return {std::nullopt, notAvailable()};
}

ResponseWithData LauncherServiceImpl::StartMobileProfiles(const Ctx&, std::string_view, std::string_view,
                                                          const launcherapi::CloudPhones&) {
  return {notAvailable(), {}};
}

launcherapi::ShutdownMobileProfilesResponse LauncherServiceImpl::StopMobileProfiles(const Ctx&, std::string_view,
                                                                                    const std::vector<std::string>&,
                                                                                    bool) {
  return {std::nullopt, notAvailable()};
}

}  // namespace tessaro::launcher::usecase
