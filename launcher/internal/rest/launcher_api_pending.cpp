// Operations whose handlers are built elsewhere answer that they are not
// available.
#include "launcher/internal/rest/launcher_api.h"

namespace tessaro::launcher::rest {
namespace {

// The request is not looked at, so each operation that ends here gives the same bytes whatever was
// sent. The error_code is the general INTERNAL_SERVER_ERROR, which leaves the 501 and the message
// to tell this answer apart.
void notAvailable(Exchange& ex) {
  // The number 501 stands twice, as the HTTP status and as http_code inside the raw literal.
  // Nothing derives one from the other, so a change has to touch both.
  ex.JSON(501, R"({"status":{"error_code":"INTERNAL_SERVER_ERROR","http_code":501,"message":"operation not available"}})");
}

}  // namespace

// No authenticate call comes first, so this handler gives a caller without a valid token the 501
// and not an authentication error.
void LauncherAPI::UploadLocalLogs(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::GetMachineID(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::RunScripts(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::GetScripts(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::StopScript(Exchange& ex) { notAvailable(ex); }
// The id is already a json::Uuid on entry, so the path text has been converted before this body
// runs. It stays unnamed because nothing reads it.
void LauncherAPI::InitiateProfileExport(Exchange& ex, json::Uuid) { notAvailable(ex); }
void LauncherAPI::GetProfileExportStatusByID(Exchange& ex, json::Uuid) { notAvailable(ex); }
void LauncherAPI::GetProfileExportStatuses(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::GetProfileImportStatusByID(Exchange& ex, json::Uuid) { notAvailable(ex); }
void LauncherAPI::GetProfileImportStatuses(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::InitiateProfileImport(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::InitiateProfileImportWithFile(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::ObjStoreUpload(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::ObjCreateAndUpload(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::ObjStoreDownload(Exchange& ex, json::Uuid, const launcherapi::ObjStoreDownloadParams&) { notAvailable(ex); }
void LauncherAPI::OpenObjectByID(Exchange& ex, json::Uuid, const launcherapi::OpenObjectByIDParams&) { notAvailable(ex); }
void LauncherAPI::ObjLocalToCloud(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::ObjCloudToLocal(Exchange& ex) { notAvailable(ex); }
// This parameter is plain text, not a json::Uuid, so its form is not checked by the type.
void LauncherAPI::ConvertProfileStorage(Exchange& ex, std::string) { notAvailable(ex); }
void LauncherAPI::CreateExtensionFromURL(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::ProfileBookmarksExport(Exchange& ex, std::string) { notAvailable(ex); }
void LauncherAPI::ProfileBookmarksImport(Exchange& ex, std::string) { notAvailable(ex); }
void LauncherAPI::ProfileBookmarksCopy(Exchange& ex, std::string, std::string) { notAvailable(ex); }
void LauncherAPI::ChangeProfileWindowMode(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::LaunchMobileProfile(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::ShutdownMobileProfile(Exchange& ex) { notAvailable(ex); }
void LauncherAPI::QuitMobileProfile(Exchange& ex) { notAvailable(ex); }

}  // namespace tessaro::launcher::rest
