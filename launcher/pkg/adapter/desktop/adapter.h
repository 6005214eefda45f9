// The launcher's operations as the desktop window's page calls them: one
// method per local API operation, each answering the reply record that the
// REST route of the same operation answers. Header values of the REST form
// are arguments here (token: "Bearer <access token>"; profile token; strict
// mode, strict only for exactly "true").
//
//   auto adapter = desktop::NewAdapter(auth, browserService, launcherService, tokenStore);
//   adapter->AssignDesktopContext(windowCtx);         // before the page calls
//   launcherapi::Response r = adapter->StopBrowserProfile(token, profileID);
//
//   // Transport-neutral form, for the window's bound object and for tests:
//   for (const desktop::AdapterMethod& m : desktop::AdapterMethods(adapter))
//     auto reply = m.call({R"("Bearer ...")", R"("profile-id")"});  // JSON texts
//
// Every method answers one reply record and never fails; a failure is the
// record's status. Methods may run concurrently from any thread; the context
// is read under a lock, so AssignDesktopContext may come at any time (calls
// already running keep the context they started with).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "common/json/value.h"
#include "launcher/internal/usecase/launcher_service.h"

namespace tessaro::launcher::auth {
class Auth;
}  // namespace tessaro::launcher::auth

namespace tessaro::launcher::desktop {

namespace launcherapi = gen::launcherapi;
namespace launcherapi_v2 = gen::launcherapi_v2;
namespace launcherapi_v3 = gen::launcherapi_v3;
namespace launcherapi_v4 = gen::launcherapi_v4;
namespace structs = gen::structs;

// Content limits of InitiateProfileImportWithFile.
inline constexpr int64_t kImportFileLimitMB = 100;
inline constexpr int64_t kImportFileLimitLocalMB = 2048;

class Adapter {
 public:
  virtual ~Adapter() = default;

  // The context every later call hands to the use cases.
  virtual void AssignDesktopContext(Ctx ctx) = 0;

  virtual launcherapi::ProfileInfoResponse BrowserProfileInfo(const std::string& token,
                                                              const launcherapi::BrowserProfileInfoParams& params) = 0;
  virtual launcherapi::Response ChangeProfileWindowMode(const std::string& token,
                                                        const launcherapi::ChangeProfileWindowModeRequest& req) = 0;
  // Refuses the workspace role "launcher"; acts on the caller's workspace.
  virtual launcherapi::Response ConvertProfileStorage(const std::string& token, const std::string& profileID,
                                                      const launcherapi::ProfileConvertRequest& req) = 0;
  virtual launcherapi::Response CreateExtensionFromURL(const std::string& token,
                                                       const launcherapi::ExtensionFromURLRequest& req) = 0;
  virtual launcherapi::Response DeleteBrowserCore(const std::string& token, const std::string& strict,
                                                  const launcherapi::DeleteBrowserCoreParams& params) = 0;
  virtual launcherapi::CookieExportResponse ExportCookies(const std::string& token, const std::string& profileToken,
                                                          const launcherapi::CookieExportRequest& req) = 0;
  virtual launcherapi::ProfileStatusResponse GetBrowserProfileState(const std::string& token,
                                                                    const std::string& profileID) = 0;
  virtual launcherapi::ProfileStatusesResponse GetBrowserProfileStates(const std::string& token) = 0;
  // Needs no token: the token store's machine ID.
  virtual launcherapi::MachineIDResponse GetMachineID() = 0;
  virtual launcherapi::ProfileExportStatusResponse GetProfileExportStatusByID(const std::string& token,
                                                                              const std::string& exportID) = 0;
  virtual launcherapi::ProfileExportStatusesResponse GetProfileExportStatuses(const std::string& token) = 0;
  virtual launcherapi::ProfileImportStatusResponse GetProfileImportStatusByID(const std::string& token,
                                                                              const std::string& importID) = 0;
  virtual launcherapi::ProfileImportStatusesResponse GetProfileImportStatuses(const std::string& token) = 0;
  virtual launcherapi::QuickProfileStatusesResponse GetQuickBrowserProfileStates(const std::string& token) = 0;
  virtual launcherapi::ScriptsResponse GetScripts() = 0;
  virtual launcherapi::VersionResponse GetVersion() = 0;
  virtual launcherapi::Response ImportCookies(const std::string& token, const std::string& profileToken,
                                              const std::string& strict, const launcherapi::CookieImport& cookies,
                                              const launcherapi::ImportCookiesParams& params) = 0;
  virtual launcherapi::ProfileExportStatusResponse InitiateProfileExport(const std::string& token,
                                                                         const std::string& profileID,
                                                                         const std::string& profileToken) = 0;
  // Only the workspace role "owner" may import.
  virtual launcherapi::ProfileImportStatusResponse InitiateProfileImport(
      const std::string& token, const launcherapi::ImportProfileRequest& req) = 0;
  // Saves content as the last element of fileName in a fresh private
  // folder under TMPDIR (or /tmp); the import removes the file when done.
  virtual launcherapi::ProfileImportStatusResponse InitiateProfileImportWithFile(const std::string& token,
                                                                                 const std::string& fileName,
                                                                                 const json::Bytes& content,
                                                                                 bool asLocal) = 0;
  virtual ResponseWithData LaunchMobileProfile(const std::string& token, const launcherapi::CloudPhones& phones) = 0;
  virtual launcherapi::Response LoadBrowserCore(const std::string& token, const std::string& strict,
                                                const launcherapi::LoadBrowserCoreParams& params) = 0;
  virtual launcherapi::BrowserCoresListResponse LoadedBrowserCores(const std::string& token) = 0;
  virtual launcherapi::Response ObjCloudToLocal(const std::string& token,
                                                const launcherapi::ConvertObjectCloudToLocalRequest& req) = 0;
  virtual launcherapi::UploadResponse ObjCreateAndUpload(const std::string& token,
                                                         const launcherapi::CreateAndUploadObjRequest& req) = 0;
  virtual launcherapi::UploadResponse ObjLocalToCloud(const std::string& token,
                                                      const launcherapi::ConvertObjectLocalToCloudRequest& req) = 0;
  virtual launcherapi::Response ObjStoreDownload(const std::string& token, const std::string& objectID,
                                                 const launcherapi::ObjStoreDownloadParams& params) = 0;
  virtual launcherapi::UploadResponse ObjStoreUpload(const std::string& token, const launcherapi::FileData& file) = 0;
  // A non-UUID object ID answers 400 before anything else.
  virtual launcherapi::OpenObjectResponse OpenObjectByID(const std::string& token, const std::string& objectID,
                                                         const launcherapi::OpenObjectByIDParams& params) = 0;
  virtual launcherapi::Response ProfileBookmarksCopy(const std::string& token, const std::string& profileID,
                                                     const std::string& sourceProfileID,
                                                     const launcherapi::BookmarksCopyRequest& req) = 0;
  virtual launcherapi::ProfileBookmarksExport ProfileBookmarksExport(const std::string& token,
                                                                     const std::string& profileID) = 0;
  virtual launcherapi::Response ProfileBookmarksImport(const std::string& token, const std::string& profileID,
                                                       const launcherapi::ProfileBookmarksImportRequest& req) = 0;
  // phoneToken: a phone-app token text, as the phone launcher holds it.
  virtual launcherapi::ShutdownMobileProfilesResponse QuitMobileProfile(const std::string& phoneToken,
                                                                        const launcherapi::QuitPhoneID& phone) = 0;
  virtual launcherapi::Response RemoveBrowserProfileLocalData(const std::string& token,
                                                              const std::string& profileID) = 0;
  virtual launcherapi::Response RemoveBrowserProfiles(const std::string& token,
                                                      const launcherapi::RemoveBrowserProfilesRequest& req) = 0;
  virtual launcherapi::ScriptRunnerResponse RunScripts(const std::string& token,
                                                       const launcherapi::ScriptRunnerRequest& req) = 0;
  virtual launcherapi::Response SaveQuickToLocal(const std::string& token,
                                                 const launcherapi::QuickToLocalArray& profiles) = 0;
  virtual launcherapi::ShutdownMobileProfilesResponse ShutdownMobileProfile(const std::string& token,
                                                                            const launcherapi::CloudPhoneIDs& ids) = 0;
  // The two saved-profile starts carry X-Request-Origin=DESKTOP to the cloud.
  virtual launcherapi::Response StartBrowserProfile(const std::string& token, const std::string& profileToken,
                                                    const std::string& folderID, const std::string& profileID,
                                                    const launcherapi::StartBrowserProfileParams& params) = 0;
  virtual launcherapi_v2::ProfileStartResponse StartBrowserProfileV2(
      const std::string& token, const std::string& profileToken, const std::string& strict, const std::string& folderID,
      const std::string& profileID, const launcherapi_v2::StartBrowserProfileV2Params& params) = 0;
  virtual launcherapi::QuickProfileResponse StartQuickBrowserProfile(const std::string& token,
                                                                     const launcherapi::QuickProfile& profile) = 0;
  virtual launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV2(const std::string& token,
                                                                          const launcherapi::QuickProfile& profile) = 0;
  virtual launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV3(
      const std::string& token, const std::string& strict, const launcherapi_v3::QuickProfile& profile,
      const launcherapi_v3::StartQuickBrowserProfileV3Params& params) = 0;
  virtual launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV4(
      const std::string& token, const launcherapi_v4::QuickProfile& profile) = 0;
  virtual ResponseWithData StopAll(const std::string& token, const std::string& strict,
                                   const launcherapi::StopAllParams& params) = 0;
  virtual ResponseWithData StopBrowserProfile(const std::string& token, const std::string& profileID) = 0;
  virtual launcherapi::ScriptsStopResponse StopScript(const launcherapi::StopScriptsRequest& req) = 0;
  virtual launcherapi::Response SyncBrowserProfileData(const std::string& token, const std::string& profileID) = 0;
  // Needs no token, but day must be a real date as YYYYMMDD (anything else
  // answers 400 without a cloud call); files maps a file name to its bytes.
  virtual launcherapi::Response UploadLocalLogs(const std::string& day, const json::Map<json::Bytes>& files) = 0;
  virtual launcherapi::LauncherValidateProxyResponse ValidateProxy(const std::string& token, const std::string& strict,
                                                                   const launcherapi::ValidateProxyParams& params,
                                                                   const structs::Proxy& proxy) = 0;
};

// All are shared. Only tokenStore may be null: GetMachineID then answers
// through the use case. The context is Background() until
// AssignDesktopContext.
std::shared_ptr<Adapter> NewAdapter(std::shared_ptr<auth::Auth> auth,
                                    std::shared_ptr<service::BrowserService> browserService,
                                    std::shared_ptr<usecase::LauncherService> launcherSvc,
                                    std::shared_ptr<gateway::JwtToken> tokenStore = nullptr);

// One method in transport-neutral form: args are the JSON texts of the
// positional arguments in the method's order (bytes as base64 texts); the
// answer is the reply record's JSON text. The call fails only when the
// argument count is not arity or an argument does not decode (the decoder's
// text); the method itself never fails.
struct AdapterMethod {
  std::string name;
  int arity = 0;
  std::function<Result<std::string>(std::span<const std::string> args)> call;
};

// Every method but AssignDesktopContext, by name in alphabetical order.
std::vector<AdapterMethod> AdapterMethods(std::shared_ptr<Adapter> adapter);

}  // namespace tessaro::launcher::desktop
