// Operations whose bodies are built elsewhere answer that they are not
// available.
#include "launcher/internal/usecase/launcher_service_impl.h"

namespace tessaro::launcher::usecase {
namespace {

// The HTTP status is 501 but the error code is the same text that StopMobileProfiles sends with a
// 500. A client that wants to tell the two apart has to look at the number or the message.
ResponseStatus notAvailable() { return ResponseStatus{"INTERNAL_SERVER_ERROR", 501, "operation not available"}; }

}  // namespace

// The parameters are unnamed because none is read. No token or id is checked, so a malformed
// request gets the same 501 as a good one.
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

// strictMode and the params are ignored along with the rest, so a strict request is answered just
// like any other.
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
  // The payload comes first and the status second, so the nullopt cannot be dropped: the status
  // would then land in the payload's place.
  return {std::nullopt, notAvailable()};
}

launcherapi::Response LauncherServiceImpl::ProfileBookmarksImport(const Ctx&, std::string_view, std::string_view,
                                                                  std::string_view, std::string_view,
                                                                  const std::vector<std::string>&) {
  // launcherapi::Response is filled with a status alone, so there is no payload slot to leave
  // empty here.
  return {notAvailable()};
}

launcherapi::Response LauncherServiceImpl::ProfileBookmarksCopy(const Ctx&, std::string_view, std::string_view,
                                                                std::string_view, std::string_view, std::string_view) {
  return {notAvailable()};
}

// Returns before touching any data, so the profile keeps the storage it has, whichever way
// convertToLocal points.
launcherapi::Response LauncherServiceImpl::ConvertProfileStorage(const Ctx&, std::string_view, std::string_view, bool,
                                                                 std::string_view, std::string_view) {
  return {notAvailable()};
}

launcherapi::Response LauncherServiceImpl::SaveQuickToLocal(const Ctx&, std::string_view,
                                                            const launcherapi::QuickToLocalArray&) {
  return {notAvailable()};
}

// The cookies text is neither parsed nor logged, and nothing is written to the profile.
launcherapi::Response LauncherServiceImpl::ImportCookies(const Ctx&, std::string_view, std::string_view,
                                                         std::string_view, std::string_view, std::string_view,
                                                         std::string_view, std::optional<bool>, std::string_view) {
  return {notAvailable()};
}

launcherapi::CookieExportResponse LauncherServiceImpl::ExportCookies(const Ctx&, std::string_view, std::string_view,
                                                                     std::string_view, std::string_view) {
  // An absent payload, not an empty one, so that the answer cannot be taken for a profile that has
  // no cookies.
  return {std::nullopt, notAvailable()};
}

// Fields::dataLocker is not consulted, as nothing is removed: the call takes no lock and can be
// made while the profile is in use.
launcherapi::Response LauncherServiceImpl::RemoveBrowserProfileLocalData(const Ctx&, std::string_view,
                                                                         std::string_view) {
  return {notAvailable()};
}

launcherapi::Response LauncherServiceImpl::SyncBrowserProfileData(const Ctx&, std::string_view, std::string_view) {
  return {notAvailable()};
}

// One status answers for the whole list. An empty list also gets 501, unlike StopMobileProfiles,
// which answers 400 to one.
launcherapi::Response LauncherServiceImpl::RemoveBrowserProfiles(const Ctx&, std::string_view,
                                                                 const std::vector<std::string>&, std::optional<bool>) {
  return {notAvailable()};
}

}  // namespace tessaro::launcher::usecase
