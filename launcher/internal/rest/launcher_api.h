// The handler object of the local REST API: one method per operation of
// versions 1 to 4. Each method turns one request into one call of the
// use-case service and writes that call's reply record as the JSON body,
// with the record's http_code as the HTTP status.
//
//   auto api = std::make_shared<LauncherAPI>(auth, browserService, launcherSvc);
//   auto servers = NewLocalServers(settings, LauncherAPIRoutes(api));
//
// A method writes exactly one answer: the use case's record, one of the
// fixed replies (FixedReply) or the caller-authentication answer. It keeps
// no per-request state; the router calls it from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json/record.h"
#include "launcher/internal/auth/auth.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/http.h"
#include "launcher/internal/usecase/launcher_service.h"
#include "openapi/gen/launcherapi/server.h"
#include "openapi/gen/launcherapi_v2/server.h"
#include "openapi/gen/launcherapi_v3/server.h"
#include "openapi/gen/launcherapi_v4/server.h"

namespace tessaro::launcher::service {
class BrowserService;
}  // namespace tessaro::launcher::service

namespace tessaro::launcher::rest {

namespace launcherapi = gen::launcherapi;
namespace launcherapi_v2 = gen::launcherapi_v2;
namespace launcherapi_v3 = gen::launcherapi_v3;
namespace launcherapi_v4 = gen::launcherapi_v4;

// The constant failure replies (status only) that handlers answer with.
enum class FixedReply {
  kM1,  // BAD_REQUEST_BODY 400 "Request body missing"
  kR1,  // BAD_REQUEST_BODY 400 "Error reading request body"
  kP1,  // BAD_REQUEST_BODY 400 "Error parsing request body"
  kR2,  // BAD_REQUEST_VALUES 400 "Error reading request body"
  kP2,  // BAD_REQUEST_VALUES 400 "Error parsing request body"
  kX1,  // INTERNAL_SERVER_ERROR 500 "Error getting restrictions data for workspace"
  kX2,  // RESTRICTED_BY_PLAN 403 "Bookmarks feature is disabled for workspace or restricted by plan"
};
launcherapi::Response FixedResponse(FixedReply reply);

// Whether a request declares a body: a Content-Length above 0 or a chunked
// Transfer-Encoding.
bool DeclaresBody(const Request& req);

// How a handler takes its JSON body and what it answers when it cannot.
// The log formats take the error as their one argument.
struct BodyRules {
  // Answered, before anything is read, for a request that declares no
  // body; nullopt: such a request counts as an empty body.
  std::optional<FixedReply> missing = std::nullopt;
  FixedReply readFailure = FixedReply::kR1;
  std::string_view readLog = {};
  FixedReply parseFailure = FixedReply::kP1;
  std::string_view parseLog = {};
  // Bytes a whole body may have; one more is a read failure.
  size_t limit = kDefaultBodyLimit;

  static constexpr size_t kDefaultBodyLimit = 32 << 20;
};

// Size limits of uploaded files, in whole MiB where a reply names them.
struct UploadLimits {
  uint64_t localArchive = 2048ull << 20;  // an import that stays on this machine
  uint64_t cloudArchive = 100ull << 20;   // an import that becomes a cloud profile
  uint64_t logFile = 256ull << 20;        // one file of a log upload
};

class LauncherAPI final : public launcherapi::ServerInterface,
                          public launcherapi_v2::ServerInterface,
                          public launcherapi_v3::ServerInterface,
                          public launcherapi_v4::ServerInterface {
 public:
  // None may be null; all are shared with other users. Tests may lower
  // the upload limits.
  LauncherAPI(std::shared_ptr<auth::Auth> auth, std::shared_ptr<service::BrowserService> browserService,
              std::shared_ptr<usecase::LauncherService> launcherSvc, UploadLimits uploads = {});

  // ---- Profiles ----
  void StartBrowserProfile(Exchange& ex, std::string folderID, std::string profileID,
                           const launcherapi::StartBrowserProfileParams& params) override;
  void StartBrowserProfileV2(Exchange& ex, std::string folderID, std::string profileID,
                             const launcherapi_v2::StartBrowserProfileV2Params& params) override;
  void GetBrowserProfileState(Exchange& ex, std::string profileID) override;
  void GetBrowserProfileStates(Exchange& ex) override;
  void StopBrowserProfile(Exchange& ex, std::string profileID) override;
  void StopAll(Exchange& ex, const launcherapi::StopAllParams& params) override;
  void GetVersion(Exchange& ex) override;
  void RemoveBrowserProfileLocalData(Exchange& ex, std::string profileID) override;
  void SyncBrowserProfileData(Exchange& ex, std::string profileID) override;
  void RemoveBrowserProfiles(Exchange& ex, const launcherapi::RemoveBrowserProfilesParams& params) override;

  // ---- Quick profiles and the proxy check ----
  void StartQuickBrowserProfile(Exchange& ex) override;
  void StartQuickBrowserProfileV2(Exchange& ex) override;
  void StartQuickBrowserProfileV3(Exchange& ex,
                                  const launcherapi_v3::StartQuickBrowserProfileV3Params& params) override;
  void StartQuickBrowserProfileV4(Exchange& ex) override;
  void GetQuickBrowserProfileStates(Exchange& ex) override;
  void SaveQuickToLocal(Exchange& ex) override;
  void ValidateProxy(Exchange& ex, const launcherapi::ValidateProxyParams& params) override;

  // ---- Cores, cookies and profile information ----
  void LoadBrowserCore(Exchange& ex, const launcherapi::LoadBrowserCoreParams& params) override;
  void LoadedBrowserCores(Exchange& ex) override;
  void DeleteBrowserCore(Exchange& ex, const launcherapi::DeleteBrowserCoreParams& params) override;
  void ImportCookies(Exchange& ex, const launcherapi::ImportCookiesParams& params) override;
  void ExportCookies(Exchange& ex) override;
  void BrowserProfileInfo(Exchange& ex, const launcherapi::BrowserProfileInfoParams& params) override;

  // ---- Logs, machine and scripts ----
  void UploadLocalLogs(Exchange& ex) override;
  void GetMachineID(Exchange& ex) override;
  void RunScripts(Exchange& ex) override;
  void GetScripts(Exchange& ex) override;
  void StopScript(Exchange& ex) override;

  // ---- Export and import ----
  void InitiateProfileExport(Exchange& ex, json::Uuid profileID) override;
  void GetProfileExportStatusByID(Exchange& ex, json::Uuid exportID) override;
  void GetProfileExportStatuses(Exchange& ex) override;
  void GetProfileImportStatusByID(Exchange& ex, json::Uuid importID) override;
  void GetProfileImportStatuses(Exchange& ex) override;
  void InitiateProfileImport(Exchange& ex) override;
  void InitiateProfileImportWithFile(Exchange& ex) override;

  // ---- Objects, storage conversion and extensions ----
  void ObjStoreUpload(Exchange& ex) override;
  void ObjCreateAndUpload(Exchange& ex) override;
  void ObjStoreDownload(Exchange& ex, json::Uuid id, const launcherapi::ObjStoreDownloadParams& params) override;
  void OpenObjectByID(Exchange& ex, json::Uuid id, const launcherapi::OpenObjectByIDParams& params) override;
  void ObjLocalToCloud(Exchange& ex) override;
  void ObjCloudToLocal(Exchange& ex) override;
  void ConvertProfileStorage(Exchange& ex, std::string profileID) override;
  void CreateExtensionFromURL(Exchange& ex) override;

  // ---- Bookmarks, window and phones ----
  void ProfileBookmarksExport(Exchange& ex, std::string profileID) override;
  void ProfileBookmarksImport(Exchange& ex, std::string profileID) override;
  void ProfileBookmarksCopy(Exchange& ex, std::string profileID, std::string sourceProfileID) override;
  void ChangeProfileWindowMode(Exchange& ex) override;
  void LaunchMobileProfile(Exchange& ex) override;
  void ShutdownMobileProfile(Exchange& ex) override;
  void QuitMobileProfile(Exchange& ex) override;

 private:
  // The caller of the request's Authorization text, checked by the Auth.
  Result<auth::Identity> authenticate(Exchange& ex) const;
  // The unchecked claims of the Authorization token; only after authenticate.
  Result<gateway::TokenClaim> getClaimFromRequest(Exchange& ex) const;
  // Answers the caller-authentication failure err.
  void handleAuthErrors(Exchange& ex, const Error& err) const;
  // authenticate, then the claim's workspace role must be exactly "owner".
  // On a failure it answers and returns nullopt.
  std::optional<auth::Identity> authenticateOwner(Exchange& ex) const;
  // Whether the workspace's plan allows bookmarks; when not (or when the
  // lookup fails) it answers and returns false.
  bool bookmarksAllowed(Exchange& ex, const std::string& workspaceID) const;

  // Writes rec as the JSON body with its own http_code as the status.
  template <json::Codec R>
  static void reply(Exchange& ex, const R& rec);
  static void reply(Exchange& ex, FixedReply fixed);

  // The whole body decoded as one JSON document (nothing but white space
  // after it). On a failure the fixed reply is logged and written, and
  // nullopt returned.
  template <json::Codec T>
  static std::optional<T> wholeBody(Exchange& ex, const BodyRules& rules);
  // The first JSON value of the body, what follows it ignored; any failure
  // answers rules.parseFailure, logged with rules.parseLog.
  template <json::Record T>
  static std::optional<T> streamBody(Exchange& ex, const BodyRules& rules);
  // The body's bytes; on a failure it answers and returns nullopt.
  static std::optional<std::string> readBody(Exchange& ex, const BodyRules& rules, FixedReply onFailure,
                                             std::string_view logFormat);
  // The bytes of text up to the end of its first JSON value (all of it when
  // that value does not end).
  static size_t firstValueLength(std::string_view text);
  static void failBody(Exchange& ex, FixedReply fixed, std::string_view logFormat, const Error& err);
  static void writeJSON(Exchange& ex, int status, Result<std::string> body);

  const std::shared_ptr<auth::Auth> auth_;
  const std::shared_ptr<service::BrowserService> browserService_;
  const std::shared_ptr<usecase::LauncherService> launcherSvc_;
  const UploadLimits uploads_;
};

// The first value of header name, or "" when absent; passed on verbatim.
std::string_view HeaderText(Exchange& ex, std::string_view name);

template <json::Codec R>
void LauncherAPI::reply(Exchange& ex, const R& rec) {
  writeJSON(ex, rec.Status.HttpCode, json::Marshal(rec));
}

template <json::Codec T>
std::optional<T> LauncherAPI::wholeBody(Exchange& ex, const BodyRules& rules) {
  std::optional<std::string> text = readBody(ex, rules, rules.readFailure, rules.readLog);
  if (!text) return std::nullopt;
  T rec{};
  if (Error err = json::Unmarshal(*text, rec)) {
    failBody(ex, rules.parseFailure, rules.parseLog, err);
    return std::nullopt;
  }
  return rec;
}

template <json::Record T>
std::optional<T> LauncherAPI::streamBody(Exchange& ex, const BodyRules& rules) {
  std::optional<std::string> text = readBody(ex, rules, rules.parseFailure, rules.parseLog);
  if (!text) return std::nullopt;
  T rec{};
  json::Lexer in(std::string_view(*text).substr(0, firstValueLength(*text)));
  json::Read(in, rec);
  if (Error err = in.GetError()) {
    failBody(ex, rules.parseFailure, rules.parseLog, err);
    return std::nullopt;
  }
  return rec;
}

}  // namespace tessaro::launcher::rest
