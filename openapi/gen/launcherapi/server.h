// The route bindings of the local API, version 1: ServerInterface (one
// method per operation), ServerInterfaceWrapper, MiddlewareFunc,
// DefaultErrorHandler and RegisterHandlersWithOptions, made by
// openapi/runtime/server.h from the list of routes below. The REST server
// registers them under "/api/v1".
//
// Header only, like the templates it expands: include it where the handler
// object is compiled (the launcher), never from the openapi library. Call
// RegisterHandlersWithOptions by its qualified name: for a handler object
// that implements several versions an unqualified call is ambiguous.
//
// Adding an operation is one row in its place in the list, for example
//   X(RenameProfile, "POST", "/profile/:profile_id/rename", (std::string), RenameProfileParams)
// (the parameter record, if any, in records.h with its ParamTable()); the
// handler object then implements
//   void RenameProfile(server::Exchange&, std::string profile_id, const RenameProfileParams&) override;
#pragma once

#include <string>

#include "common/json/value.h"
#include "openapi/gen/launcherapi/records.h"
#include "openapi/runtime/server.h"

namespace tessaro::gen::launcherapi {

// Operation, method, path below the base URL, path parameter types in path
// order, parameter record.
#define TESSARO_LAUNCHERAPI_ROUTES(X)                                                                              \
  X(ExportCookies, "POST", "/cookie_export", (), openapi::NoParams)                                                \
  X(ImportCookies, "POST", "/cookie_import", (), ImportCookiesParams)                                              \
  X(CreateExtensionFromURL, "POST", "/create_extension_from_url", (), openapi::NoParams)                           \
  X(DeleteBrowserCore, "DELETE", "/delete_browser_core", (), DeleteBrowserCoreParams)                              \
  X(LoadBrowserCore, "GET", "/load_browser_core", (), LoadBrowserCoreParams)                                       \
  X(LoadedBrowserCores, "GET", "/loaded_browser_cores", (), openapi::NoParams)                                     \
  X(UploadLocalLogs, "POST", "/logs/upload", (), openapi::NoParams)                                                \
  X(GetMachineID, "GET", "/machine_id", (), openapi::NoParams)                                                     \
  X(LaunchMobileProfile, "POST", "/mobile_phone/launch", (), openapi::NoParams)                                    \
  X(ShutdownMobileProfile, "POST", "/mobile_phone/shutdown", (), openapi::NoParams)                                \
  X(ObjCloudToLocal, "POST", "/object_storage/cloud_to_local", (), openapi::NoParams)                              \
  X(ObjCreateAndUpload, "POST", "/object_storage/create_and_upload", (), openapi::NoParams)                        \
  X(ObjLocalToCloud, "POST", "/object_storage/local_to_cloud", (), openapi::NoParams)                              \
  X(ObjStoreUpload, "POST", "/object_storage/upload", (), openapi::NoParams)                                       \
  X(ObjStoreDownload, "GET", "/object_storage/:id/download", (json::Uuid), ObjStoreDownloadParams)                 \
  X(OpenObjectByID, "GET", "/object_storage/:id/open", (json::Uuid), OpenObjectByIDParams)                         \
  X(QuitMobileProfile, "POST", "/p/mobile_phone/shutdown", (), openapi::NoParams)                                  \
  X(GetProfileExportStatuses, "GET", "/profile/exports/statuses", (), openapi::NoParams)                           \
  X(GetProfileExportStatusByID, "GET", "/profile/exports/:export_id/status", (json::Uuid), openapi::NoParams)      \
  X(StartBrowserProfile, "GET", "/profile/f/:folder_id/p/:profile_id/start", (std::string, std::string),           \
    StartBrowserProfileParams)                                                                                     \
  X(InitiateProfileImport, "POST", "/profile/import", (), openapi::NoParams)                                       \
  X(InitiateProfileImportWithFile, "POST", "/profile/import/upload", (), openapi::NoParams)                        \
  X(GetProfileImportStatuses, "GET", "/profile/imports/statuses", (), openapi::NoParams)                           \
  X(GetProfileImportStatusByID, "GET", "/profile/imports/:import_id/status", (json::Uuid), openapi::NoParams)      \
  X(BrowserProfileInfo, "GET", "/profile/info", (), BrowserProfileInfoParams)                                      \
  X(RemoveBrowserProfileLocalData, "DELETE", "/profile/p/:profile_id/localdata", (std::string), openapi::NoParams) \
  X(SyncBrowserProfileData, "PUT", "/profile/p/:profile_id/localdata", (std::string), openapi::NoParams)           \
  X(StartQuickBrowserProfile, "POST", "/profile/quick", (), openapi::NoParams)                                     \
  X(SaveQuickToLocal, "POST", "/profile/quick/save", (), openapi::NoParams)                                        \
  X(GetQuickBrowserProfileStates, "GET", "/profile/quick/statuses", (), openapi::NoParams)                         \
  X(RemoveBrowserProfiles, "POST", "/profile/remove", (), RemoveBrowserProfilesParams)                             \
  X(GetBrowserProfileState, "GET", "/profile/status/p/:profile_id", (std::string), openapi::NoParams)              \
  X(GetBrowserProfileStates, "GET", "/profile/statuses", (), openapi::NoParams)                                    \
  X(StopBrowserProfile, "GET", "/profile/stop/p/:profile_id", (std::string), openapi::NoParams)                    \
  X(StopAll, "GET", "/profile/stop_all", (), StopAllParams)                                                        \
  X(StopScript, "POST", "/profile/stop_script", (), openapi::NoParams)                                             \
  X(ChangeProfileWindowMode, "POST", "/profile/window/mode", (), openapi::NoParams)                                \
  X(ProfileBookmarksCopy, "POST", "/profile/:profile_id/bookmarks/copy/:source_profile_id",                        \
    (std::string, std::string), openapi::NoParams)                                                                 \
  X(ProfileBookmarksExport, "GET", "/profile/:profile_id/bookmarks/export", (std::string), openapi::NoParams)      \
  X(ProfileBookmarksImport, "POST", "/profile/:profile_id/bookmarks/import", (std::string), openapi::NoParams)     \
  X(ConvertProfileStorage, "POST", "/profile/:profile_id/convert", (std::string), openapi::NoParams)               \
  X(InitiateProfileExport, "POST", "/profile/:profile_id/export", (json::Uuid), openapi::NoParams)                 \
  X(ValidateProxy, "POST", "/proxy/validate", (), ValidateProxyParams)                                             \
  X(RunScripts, "POST", "/run_script", (), openapi::NoParams)                                                      \
  X(GetScripts, "GET", "/scripts", (), openapi::NoParams)                                                          \
  X(GetVersion, "GET", "/version", (), openapi::NoParams)

TESSARO_OPENAPI_SERVER(TESSARO_LAUNCHERAPI_ROUTES)

}  // namespace tessaro::gen::launcherapi
