/*
 * Answers the desktop program's calls by passing them to LauncherService, and offers the same
 * calls by name with JSON arguments. A call takes one of three routes: the token goes on for the
 * service to check, or UpFront checks it here and hands over the caller's ids, or no token is
 * involved. Refusals made here use the call's own reply type with Status filled in. Calls share
 * one context, kept under a mutex; until AssignDesktopContext sets it, they run on Background().
 * The named table decodes arguments by position, so changing a method's parameters changes what
 * its callers must send.
 */
#include "launcher/pkg/adapter/desktop/adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <utility>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/auth/auth.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/cfg/values.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "utils/jwt.h"
#include "utils/path.h"
#include "utils/random.h"

namespace tessaro::launcher::desktop {
namespace {

using auth::Identity;

// 1048576 bytes. It is 64-bit so that multiplying it by a limit in MB does not overflow an int.
constexpr int64_t kMB = 1024 * 1024;

template <class R>
R Reply(std::string code, int64_t httpCode, std::string message) {
  // Value-initialised, so the fields besides Status start out empty or zero. R needs nothing more
  // than a Status member that takes a ResponseStatus, which lets one helper serve the different
  // reply types.
  R r{};
  r.Status = ResponseStatus{std::move(code), httpCode, std::move(message)};
  return r;
}

template <class R>
R AuthFailure(const Error& err) {
  // HandleAuthErrors chooses the code, HTTP status and message, so a failed authentication looks
  // the same whichever call met it.
  ErrorReply e = HandleAuthErrors(err);
  return Reply<R>(std::move(e.Code), e.HTTPStatus, std::move(e.Message));
}

// 2024 is a leap year, 1900 is not because it divides by 100, and 2000 is because it divides by
// 400.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Eight digits naming a real day of the Gregorian calendar.
bool IsDay(std::string_view day) {
  // The length comes first because the digits are later read at fixed positions.
  if (day.size() != 8) return false;
  for (char c : day) {
    if (c < '0' || c > '9') return false;
  }
  // Reads n digits starting at from: for "20240229", num(4, 2) gives 2 and num(6, 2) gives 29. The
  // digit check above guarantees that each step adds 0 to 9.
  auto num = [&](size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) v = v * 10 + (day[i] - '0');
    return v;
  };
  const int y = num(0, 4), m = num(4, 2), d = num(6, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be in range before it indexes kDays below. Year 0000 is refused as well.
  if (y == 0 || m < 1 || m > 12 || d < 1) return false;
  // February gains a day in leap years: 20240229 passes because 29 <= 28 + 1, while 20230229 fails
  // because 29 > 28.
  return d <= kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

// The saved import archive: a file in a folder of its own.
struct SavedFile {
  std::string dir;
  std::string path;
};

void RemoveSaved(const SavedFile& f) {
  // The file goes before the folder, since rmdir removes only an empty directory. An empty field
  // means that step was not reached, so nothing is removed for it. Errors are ignored, as callers
  // use this while already reporting another failure.
  if (!f.path.empty()) ::unlink(f.path.c_str());
  if (!f.dir.empty()) ::rmdir(f.dir.c_str());
}

// The last element of name, refused when it names no file.
Result<std::string> SafeFileName(std::string_view name) {
  // A NUL would end the name early once it is passed as a C string, so the file created would not
  // be the one named.
  if (name.find('\0') != std::string_view::npos) return Fail(NewError("file name holds a NUL byte"));
  std::string base = utils::BasePath(name);
  // These results would point at the folder itself, its parent or the root instead of at a new
  // file inside the folder.
  if (base.empty() || base == "." || base == ".." || base == "/") {
    return Fail(Errorf("file name %q names no file", std::string(name)));
  }
  return base;
}

Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take fewer bytes than offered, so the loop drops what was taken and offers the
    // rest: of 10 bytes with 6 taken, the next round offers 4.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return NewError(common::ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // An empty Error means success. Empty data gets here without a write.
  return nullptr;
}

// Writes content as <tmp>/<fresh private folder>/<last element of name>:
// the folder is new (0700, 128 random bits), the file is created
// exclusively without following a link, 0600. Nothing stays on failure.
Result<SavedFile> SaveImportFile(std::string_view name, std::string_view content) {
  // The name is checked before anything is created, so a bad one leaves nothing to clean up.
  auto base = SafeFileName(name);
  if (!base) return Fail(base.error());
  const char* tmp = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp.
  const std::string root = tmp && *tmp ? tmp : "/tmp";
  auto random = utils::SecureRandomHex(16);
  if (!random) return Fail(random.error());
  SavedFile saved;
  const std::string dir = utils::JoinPath(root, "profile-import-" + *random);
  // mkdir fails when the path already exists, so from here on the folder is known to be one this
  // call made.
  if (::mkdir(dir.c_str(), 0700) != 0) return Fail(common::PathError("mkdir", dir, errno));
  saved.dir = dir;
  const std::string path = utils::JoinPath(dir, *base);
  common::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Get() < 0) {
    // The error is built before the cleanup, because the rmdir in RemoveSaved may overwrite errno.
    Error err = common::PathError("open", path, errno);
    RemoveSaved(saved);
    return Fail(err);
  }
  // Set only now that the file exists. If the open above fails, the path is still empty and the
  // cleanup removes just the folder.
  saved.path = path;
  Error err = WriteAll(fd.Get(), content);
  // A full or failing disk may be reported only when the data is flushed, so the archive counts as
  // saved after this succeeds. The checks on err keep the first failure and skip the later steps.
  if (!err && ::fsync(fd.Get()) != 0) err = common::PathError("sync", path, errno);
  // Release gives up ownership first, so the destructor of fd does not close the same number a
  // second time. Closing by hand is what makes the result of close visible.
  if (!err && ::close(fd.Release()) != 0) err = common::PathError("close", path, errno);
  if (err) {
    RemoveSaved(saved);
    return Fail(err);
  }
  return saved;
}

// Holds no request state apart from the context: the service pointers are set once by the
// constructor and stay const. A method therefore needs the lock just long enough to copy the
// context.
class AdapterImpl final : public Adapter {
 public:
  AdapterImpl(std::shared_ptr<auth::Auth> auth, std::shared_ptr<service::BrowserService> browserService,
              std::shared_ptr<usecase::LauncherService> launcherSvc, std::shared_ptr<gateway::JwtToken> tokenStore)
      : auth_(std::move(auth)),
        browserService_(std::move(browserService)),
        svc_(std::move(launcherSvc)),
        tokenStore_(std::move(tokenStore)) {}

  void AssignDesktopContext(Ctx ctx) override {
    // Replaces the context for later calls. A call already running keeps the copy it took at its
    // start.
    std::lock_guard lock(mu_);
    ctx_ = std::move(ctx);
  }

  // ---- Delegated: the use case authenticates the token ----

  launcherapi::ProfileInfoResponse BrowserProfileInfo(const std::string& token,
                                                      const launcherapi::BrowserProfileInfoParams& params) override {
    return svc_->BrowserProfileInfo(Context(), token, params.ProfileId);
  }
  launcherapi::Response DeleteBrowserCore(const std::string& token, const std::string& strict,
                                          const launcherapi::DeleteBrowserCoreParams& params) override {
    return svc_->DeleteBrowserCore(Context(), token, strict, params);
  }
  launcherapi::ProfileStatusResponse GetBrowserProfileState(const std::string& token,
                                                            const std::string& profileID) override {
    return svc_->GetBrowserProfileState(Context(), token, profileID);
  }
  launcherapi::ProfileStatusesResponse GetBrowserProfileStates(const std::string& token) override {
    return svc_->GetBrowserProfileStates(Context(), token);
  }
  launcherapi::ProfileExportStatusResponse GetProfileExportStatusByID(const std::string& token,
                                                                      const std::string& exportID) override {
    return svc_->GetProfileExportStatusByID(Context(), token, exportID);
  }
  launcherapi::ProfileExportStatusesResponse GetProfileExportStatuses(const std::string& token) override {
    return svc_->GetProfileExportStatuses(Context(), token);
  }
  launcherapi::ProfileImportStatusResponse GetProfileImportStatusByID(const std::string& token,
                                                                      const std::string& importID) override {
    return svc_->GetProfileImportStatusByID(Context(), token, importID);
  }
  launcherapi::ProfileImportStatusesResponse GetProfileImportStatuses(const std::string& token) override {
    return svc_->GetProfileImportStatuses(Context(), token);
  }
  launcherapi::QuickProfileStatusesResponse GetQuickBrowserProfileStates(const std::string& token) override {
    return svc_->GetQuickBrowserProfileStates(Context(), token);
  }
  launcherapi::ProfileExportStatusResponse InitiateProfileExport(const std::string& token, const std::string& profileID,
                                                                 const std::string& profileToken) override {
    // The service takes the profile token before the profile id, the reverse of this method's own
    // order. Both are plain strings, so a swap is easy to miss.
    return svc_->InitiateProfileExport(Context(), token, profileToken, profileID);
  }
  launcherapi::Response LoadBrowserCore(const std::string& token, const std::string& strict,
                                        const launcherapi::LoadBrowserCoreParams& params) override {
    return svc_->LoadBrowserCore(Context(), token, strict, params);
  }
  launcherapi::BrowserCoresListResponse LoadedBrowserCores(const std::string& token) override {
    return svc_->LoadedBrowserCores(Context(), token);
  }
  launcherapi::Response ObjStoreDownload(const std::string& token, const std::string& objectID,
                                         const launcherapi::ObjStoreDownloadParams& params) override {
    auto id = json::Uuid::Parse(objectID);
    // Malformed ids are answered here with 400, before the service has looked at the token.
    if (!id) return Reply<launcherapi::Response>("BAD_REQUEST_VALUES", 400, "the id is not a valid UUID");
    return svc_->ObjStoreDownload(Context(), token, *id, params.Builtin);
  }
  launcherapi::OpenObjectResponse OpenObjectByID(const std::string& token, const std::string& objectID,
                                                 const launcherapi::OpenObjectByIDParams& params) override {
    auto id = json::Uuid::Parse(objectID);
    if (!id) return Reply<launcherapi::OpenObjectResponse>("BAD_REQUEST_VALUES", 400, "the id is not a valid UUID");
    // The builtin flag comes before the id here, while ObjStoreDownload takes the id first.
    return svc_->OpenObjectByID(Context(), token, params.Builtin, *id);
  }
  launcherapi::ProfileBookmarksExport ProfileBookmarksExport(const std::string& token,
                                                             const std::string& profileID) override {
    return svc_->ProfileBookmarksExport(Context(), token, profileID);
  }
  launcherapi::Response RemoveBrowserProfileLocalData(const std::string& token, const std::string& profileID) override {
    return svc_->RemoveBrowserProfileLocalData(Context(), token, profileID);
  }
  launcherapi::Response RemoveBrowserProfiles(const std::string& token,
                                              const launcherapi::RemoveBrowserProfilesRequest& req) override {
    return svc_->RemoveBrowserProfiles(Context(), token, req.Ids, req.Permanently);
  }
  launcherapi::Response StartBrowserProfile(const std::string& token, const std::string& profileToken,
                                            const std::string& folderID, const std::string& profileID,
                                            const launcherapi::StartBrowserProfileParams& params) override {
    // The context passes through SetDesktopHeaderRequestOrigin here and in StartBrowserProfileV2.
    // The quick starts below hand their context on without it.
    return svc_->StartBrowserProfile(restmw::SetDesktopHeaderRequestOrigin(Context()), token, profileToken, folderID,
                                     profileID, params);
  }
  launcherapi_v2::ProfileStartResponse StartBrowserProfileV2(
      const std::string& token, const std::string& profileToken, const std::string& strict, const std::string& folderID,
      const std::string& profileID, const launcherapi_v2::StartBrowserProfileV2Params& params) override {
    return svc_->StartBrowserProfileV2(restmw::SetDesktopHeaderRequestOrigin(Context()), token, profileToken, strict,
                                       folderID, profileID, params);
  }
  ResponseWithData StopAll(const std::string& token, const std::string& strict,
                           const launcherapi::StopAllParams& params) override {
    return svc_->StopAll(Context(), token, strict, params);
  }
  ResponseWithData StopBrowserProfile(const std::string& token, const std::string& profileID) override {
    return svc_->StopBrowserProfile(Context(), token, profileID);
  }
  launcherapi::Response SyncBrowserProfileData(const std::string& token, const std::string& profileID) override {
    return svc_->SyncBrowserProfileData(Context(), token, profileID);
  }

  // ---- No token ----

  launcherapi::MachineIDResponse GetMachineID() override {
    // Without a token store the service answers. With one, the id is read from the store and the
    // service is not asked.
    if (!tokenStore_) return svc_->GetMachineID();
    // An empty code together with 200 is the success form of a reply.
    auto r = Reply<launcherapi::MachineIDResponse>("", 200, "");
    r.Data = launcherapi::MachineIDResponseData{tokenStore_->GetMachineID()};
    return r;
  }
  launcherapi::ScriptsResponse GetScripts() override { return svc_->GetScripts(); }
  launcherapi::VersionResponse GetVersion() override { return svc_->GetVersion(); }
  launcherapi::ScriptsStopResponse StopScript(const launcherapi::StopScriptsRequest& req) override {
    return svc_->StopScript(Context(), req.ProfileIds);
  }
  // The desktop program's own upload; the page passes its token text here,
  // which must never travel on to the logs service.
  launcherapi::Response UploadLocalLogs(const std::string& day, const json::Map<json::Bytes>& files) override {
    // The day is checked before the file contents are copied. A wrong length and an impossible
    // date, such as 20230229, get the same answer.
    if (!IsDay(day)) return Reply<launcherapi::Response>("BAD_REQUEST_VALUES", 400, "day must be YYYYMMDD");
    std::map<std::string, std::string> contents;
    // The bytes are copied into strings because the service takes a map of strings. An empty file
    // stays in the map with an empty content.
    for (const auto& [name, bytes] : files) contents.emplace(name, std::string(bytes.begin(), bytes.end()));
    return svc_->UploadLocalLogs(Context(), day, contents);
  }

  // ---- Up-front: authenticated here, identities passed on ----

  launcherapi::Response ChangeProfileWindowMode(const std::string& token,
                                                const launcherapi::ChangeProfileWindowModeRequest& req) override {
    // The identity is left unnamed because the service call takes no ids. The token still has to
    // pass Authenticate first.
    return UpFront<launcherapi::Response>(token, [&](const Ctx& ctx, const Identity&) {
      return svc_->ChangeProfileWindowMode(ctx, req.Mode, req.ProfileId);
    });
  }
  launcherapi::Response ConvertProfileStorage(const std::string& token, const std::string& profileID,
                                              const launcherapi::ProfileConvertRequest& req) override {
    return UpFront<launcherapi::Response>(token, [&](const Ctx& ctx, const Identity& who) {
      // Runs after authentication and before the conversion. The predicate refuses one role,
      // "launcher", and lets the others through, unlike the import calls, which admit owners
      // alone.
      if (auto refused =
              RoleRefusal<launcherapi::Response>(token, [](std::string_view role) { return role != "launcher"; })) {
        return *refused;
      }
      // Two workspace ids travel along: the one named in the request comes first, the caller's own
      // from the token last. Keep the order when changing this call.
      return svc_->ConvertProfileStorage(ctx, who.UserID, profileID, req.ConvertToLocal, req.WorkspaceId,
                                         who.WorkspaceID);
    });
  }
  launcherapi::Response CreateExtensionFromURL(const std::string& token,
                                               const launcherapi::ExtensionFromURLRequest& req) override {
    return UpFront<launcherapi::Response>(token, [&](const Ctx& ctx, const Identity& who) {
      return svc_->CreateExtensionFromURL(ctx, who.WorkspaceID, req.BrowserType, req.StorageType, req.Url);
    });
  }
  launcherapi::CookieExportResponse ExportCookies(const std::string& token, const std::string& profileToken,
                                                  const launcherapi::CookieExportRequest& req) override {
    return UpFront<launcherapi::CookieExportResponse>(token, [&](const Ctx& ctx, const Identity& who) {
      return svc_->ExportCookies(ctx, profileToken, who.UserID, who.WorkspaceID, req.ProfileId);
    });
  }
  launcherapi::Response ImportCookies(const std::string& token, const std::string& profileToken,
                                      const std::string& strict, const launcherapi::CookieImport& cookies,
                                      const launcherapi::ImportCookiesParams&) override {
    return UpFront<launcherapi::Response>(token, [&](const Ctx& ctx, const Identity& who) {
      // The service gets the token as well as the ids taken from it. The cookie fields are passed
      // one by one, with the profile id last.
      return svc_->ImportCookies(ctx, token, profileToken, strict, who.UserID, who.WorkspaceID, cookies.Cookies,
                                 cookies.ImportAdvancedCookies, cookies.ProfileId);
    });
  }
  launcherapi::ProfileImportStatusResponse InitiateProfileImport(
      const std::string& token, const launcherapi::ImportProfileRequest& req) override {
    using R = launcherapi::ProfileImportStatusResponse;
    return UpFront<R>(token, [&](const Ctx& ctx, const Identity& who) {
      // A filled optional is the finished refusal and is returned as it is. Dereferencing it gives
      // the same reply type as the service call, which the lambda needs for both returns to agree.
      if (auto refused = RoleRefusal<R>(token, IsOwner)) return *refused;
      return svc_->InitiateProfileImport(ctx, who.UserID, who.WorkspaceID, req.ImportPath, req.IsLocal);
    });
  }
  launcherapi::ProfileImportStatusResponse InitiateProfileImportWithFile(const std::string& token,
                                                                         const std::string& fileName,
                                                                         const json::Bytes& content,
                                                                         bool asLocal) override {
    using R = launcherapi::ProfileImportStatusResponse;
    return UpFront<R>(token, [&](const Ctx& ctx, const Identity& who) {
      // The role is checked before the size and before the disk is touched, so a caller who is not
      // an owner leaves no file behind.
      if (auto refused = RoleRefusal<R>(token, IsOwner)) return *refused;
      // Local and cloud imports have separate limits, and the chosen one is also the number shown
      // in the message.
      const int64_t limitMB = asLocal ? kImportFileLimitLocalMB : kImportFileLimitMB;
      // A file of exactly the limit passes: with a limit of 2 MB, 2097152 bytes are accepted and
      // 2097153 are refused. The size is cast to signed so that both sides compare as the same
      // type.
      if (static_cast<int64_t>(content.size()) > limitMB * kMB) {
        return Reply<R>("FILE_TOO_LARGE", 413, Sprintf("File size exceeds the maximum limit of %d MB", limitMB));
      }
      // Views the bytes as characters without copying them. content outlives the call, so the view
      // stays valid while the file is written.
      auto saved =
          SaveImportFile(fileName, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
      if (!saved) {
        return Reply<R>("FILE_UPLOAD_FAILED", 500, "Failed to save temporary file: " + saved.error().Text());
      }
      // The service gets the path of the saved copy, not the name the caller sent.
      R reply = svc_->InitiateProfileImportWithFile(ctx, who.UserID, who.WorkspaceID, saved->path, asLocal, true);
      // A refused import started no task that would remove the archive.
      if (!reply.Status.ErrorCode.empty()) RemoveSaved(*saved);
      return reply;
    });
  }
  ResponseWithData LaunchMobileProfile(const std::string& token, const launcherapi::CloudPhones& phones) override {
    return UpFront<ResponseWithData>(token, [&](const Ctx& ctx, const Identity& who) {
      // Authenticate took the token with its header form, while the phone token is issued from the
      // bare one, so the prefix is removed here.
      auto bare = utils::ExtractBearerToken(token);
      if (!bare) return AuthFailure<ResponseWithData>(bare.error());
      // A failure to issue the phone token is answered like a failed authentication.
      auto phoneToken = auth_->IssuePhoneAppTokenFromToken(*bare);
      if (!phoneToken) return AuthFailure<ResponseWithData>(phoneToken.error());
      // The mobile service gets the newly issued phone token in place of the caller's own.
      return svc_->StartMobileProfiles(ctx, *phoneToken, who.WorkspaceID, phones);
    });
  }
  launcherapi::Response ObjCloudToLocal(const std::string& token,
                                        const launcherapi::ConvertObjectCloudToLocalRequest& req) override {
    return UpFront<launcherapi::Response>(token, [&](const Ctx& ctx, const Identity& who) {
      return svc_->ObjCloudToLocal(ctx, who.WorkspaceID, req.ObjectId);
    });
  }
  launcherapi::UploadResponse ObjCreateAndUpload(const std::string& token,
                                                 const launcherapi::CreateAndUploadObjRequest& req) override {
    return UpFront<launcherapi::UploadResponse>(token, [&](const Ctx& ctx, const Identity& who) {
      return svc_->ObjCreateAndUpload(ctx, who.WorkspaceID, req.Encrypt, req.ObjectBody, req.ObjectExtension,
                                      req.ObjectMeta, req.ObjectName, req.ObjectTypeId);
    });
  }
  launcherapi::UploadResponse ObjLocalToCloud(const std::string& token,
                                              const launcherapi::ConvertObjectLocalToCloudRequest& req) override {
    return UpFront<launcherapi::UploadResponse>(token, [&](const Ctx& ctx, const Identity& who) {
      return svc_->ObjLocalToCloud(ctx, who.WorkspaceID, req.ObjectId, req.ObjectPath);
    });
  }
  launcherapi::UploadResponse ObjStoreUpload(const std::string& token, const launcherapi::FileData& file) override {
    return UpFront<launcherapi::UploadResponse>(
        token, [&](const Ctx& ctx, const Identity& who) { return svc_->ObjStoreUpload(ctx, who.WorkspaceID, file); });
  }
  launcherapi::Response ProfileBookmarksCopy(const std::string& token, const std::string& profileID,
                                             const std::string& sourceProfileID,
                                             const launcherapi::BookmarksCopyRequest& req) override {
    return UpFront<launcherapi::Response>(token, [&](const Ctx& ctx, const Identity& who) {
      // Copy and import both ask for the plan's restrictions before they call the service, and do
      // so with the workspace from the token. ProfileBookmarksExport does not pass through this
      // check.
      if (auto refused = BookmarksRefusal(ctx, who.WorkspaceID)) return *refused;
      return svc_->ProfileBookmarksCopy(ctx, who.UserID, who.WorkspaceID, profileID, sourceProfileID, req.Operation);
    });
  }
  launcherapi::Response ProfileBookmarksImport(const std::string& token, const std::string& profileID,
                                               const launcherapi::ProfileBookmarksImportRequest& req) override {
    return UpFront<launcherapi::Response>(token, [&](const Ctx& ctx, const Identity& who) {
      if (auto refused = BookmarksRefusal(ctx, who.WorkspaceID)) return *refused;
      return svc_->ProfileBookmarksImport(ctx, who.UserID, who.WorkspaceID, profileID, req.Operation, req.Paths);
    });
  }
  launcherapi::ShutdownMobileProfilesResponse QuitMobileProfile(const std::string& phoneToken,
                                                                const launcherapi::QuitPhoneID& phone) override {
    using R = launcherapi::ShutdownMobileProfilesResponse;
    // Phone app tokens have their own check, so this call cannot use UpFront, which expects the
    // token of a normal caller.
    auto who = auth_->AuthenticatePhoneAppToken(phoneToken);
    if (!who) return AuthFailure<R>(who.error());
    // The single id is wrapped in a list, as the service stops phones by list.
    // ShutdownMobileProfile uses the same service call for several.
    return svc_->StopMobileProfiles(Context(), who->WorkspaceID, {phone.Id}, false);
  }
  launcherapi::ScriptRunnerResponse RunScripts(const std::string& token,
                                               const launcherapi::ScriptRunnerRequest& req) override {
    return UpFront<launcherapi::ScriptRunnerResponse>(token, [&](const Ctx& ctx, const Identity& who) {
      // Read when the call runs, after authentication, and passed on as the last argument.
      const std::string key = cfg::LogsServiceAPIKey();
      return svc_->RunScripts(ctx, token, who.UserID, who.WorkspaceID, req.IsBuiltin, req.ObjectId, req.ProfileIds,
                              req.ScriptFile, req.ScriptParams, key);
    });
  }
  launcherapi::Response SaveQuickToLocal(const std::string& token,
                                         const launcherapi::QuickToLocalArray& profiles) override {
    return UpFront<launcherapi::Response>(token, [&](const Ctx& ctx, const Identity& who) {
      return svc_->SaveQuickToLocal(ctx, who.WorkspaceID, profiles);
    });
  }
  launcherapi::ShutdownMobileProfilesResponse ShutdownMobileProfile(const std::string& token,
                                                                    const launcherapi::CloudPhoneIDs& ids) override {
    return UpFront<launcherapi::ShutdownMobileProfilesResponse>(token, [&](const Ctx& ctx, const Identity& who) {
      return svc_->StopMobileProfiles(ctx, who.WorkspaceID, ids.Ids, false);
    });
  }
  launcherapi::QuickProfileResponse StartQuickBrowserProfile(const std::string& token,
                                                             const launcherapi::QuickProfile& profile) override {
    return UpFront<launcherapi::QuickProfileResponse>(token, [&](const Ctx& ctx, const Identity& who) {
      // The token is passed on next to the ids here, as in the later versions of this call, so the
      // service can still use it for its own requests.
      return svc_->StartQuickBrowserProfile(ctx, token, who.UserID, who.WorkspaceID, profile);
    });
  }
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV2(const std::string& token,
                                                                  const launcherapi::QuickProfile& profile) override {
    return UpFront<launcherapi_v2::ProfileStartResponse>(token, [&](const Ctx& ctx, const Identity& who) {
      return svc_->StartQuickBrowserProfileV2(ctx, token, who.UserID, who.WorkspaceID, profile);
    });
  }
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV3(
      const std::string& token, const std::string& strict, const launcherapi_v3::QuickProfile& profile,
      const launcherapi_v3::StartQuickBrowserProfileV3Params& params) override {
    return UpFront<launcherapi_v2::ProfileStartResponse>(token, [&](const Ctx& ctx, const Identity& who) {
      return svc_->StartQuickBrowserProfileV3(ctx, token, strict, who.UserID, who.WorkspaceID, profile, params);
    });
  }
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV4(
      const std::string& token, const launcherapi_v4::QuickProfile& profile) override {
    return UpFront<launcherapi_v2::ProfileStartResponse>(token, [&](const Ctx& ctx, const Identity& who) {
      return svc_->StartQuickBrowserProfileV4(ctx, token, who.UserID, who.WorkspaceID, profile);
    });
  }
  launcherapi::LauncherValidateProxyResponse ValidateProxy(const std::string& token, const std::string& strict,
                                                           const launcherapi::ValidateProxyParams&,
                                                           const structs::Proxy& proxy) override {
    return UpFront<launcherapi::LauncherValidateProxyResponse>(token, [&](const Ctx& ctx, const Identity& who) {
      return svc_->ValidateProxy(ctx, strict, who.WorkspaceID, proxy.Host, proxy.IspIpId, proxy.Password, proxy.Port,
                                 proxy.SaveTraffic, proxy.Type, proxy.Username);
    });
  }

 private:
  Ctx Context() const {
    // Returns a copy made under the lock, so the caller goes on with a stable context while
    // AssignDesktopContext may replace the stored one.
    std::lock_guard lock(mu_);
    return ctx_;
  }

  // Authenticates token, then runs fn with the context and the caller.
  template <class R, class F>
  R UpFront(const std::string& token, F&& fn) {
    // Taken once, so authentication and the work that follows run on the same context even if it
    // is replaced in between.
    const Ctx ctx = Context();
    auto who = auth_->Authenticate(ctx, token);
    // fn does not run for a token that fails, so the code inside the lambdas can rely on a known
    // caller.
    if (!who) return AuthFailure<R>(who.error());
    // The identity is passed by reference and lives until fn returns. A lambda that needs it for
    // longer has to copy it.
    return fn(ctx, *who);
  }

  // Compares byte for byte, so "Owner" is refused.
  static bool IsOwner(std::string_view role) { return role == "owner"; }

  // The refusal of a caller whose workspace role allowed() rejects.
  template <class R, class Allowed>
  std::optional<R> RoleRefusal(const std::string& token, Allowed allowed) {
    // The role is not part of what the lambdas get as Identity, so the claim is read from the
    // token here. A claim that cannot be read refuses the call with the authentication reply.
    auto claim = auth_->GetClaimFromRequest(token);
    if (!claim) return AuthFailure<R>(claim.error());
    if (!allowed(claim->WorkspaceRole)) {
      return Reply<R>("PERMISSIONS_NOT_OK", 403, ErrRestrictedPermission.Text());
    }
    // Empty means that the caller may go on.
    return std::nullopt;
  }

  // The refusal when the workspace's plan turns bookmarks off.
  std::optional<launcherapi::Response> BookmarksRefusal(const Ctx& ctx, const std::string& workspaceID) {
    // Asked on each call rather than kept, so the adapter holds no copy of a plan that could grow
    // old.
    auto restrictions = browserService_->GetWorkspaceRestrictions(ctx, workspaceID);
    if (!restrictions) {
      // A failed query refuses too, with 500 instead of 403. The cause goes to the log, while the
      // reply carries a fixed text.
      log::Log().Errorf("error getting restrictions for workspace %s: %v", workspaceID, restrictions.error());
      return Reply<launcherapi::Response>("INTERNAL_SERVER_ERROR", 500,
                                          "Error getting restrictions data for workspace");
    }
    if (!restrictions->BookmarksEnabled()) {
      log::Log().Errorf("bookmarks feature for workspace %s is not enabled", workspaceID);
      return Reply<launcherapi::Response>("RESTRICTED_BY_PLAN", 403,
                                          "Bookmarks feature is disabled for workspace or restricted by plan");
    }
    return std::nullopt;
  }

  const std::shared_ptr<auth::Auth> auth_;
  const std::shared_ptr<service::BrowserService> browserService_;
  const std::shared_ptr<usecase::LauncherService> svc_;
  const std::shared_ptr<gateway::JwtToken> tokenStore_;
  // Guards ctx_ alone. Mutable because Context is const and still has to lock.
  mutable std::mutex mu_;
  // Background until the desktop program assigns its own, so calls made earlier still have a
  // usable context.
  Ctx ctx_ = Background();
};

// ---- The transport-neutral form ----

template <class R, class... A, size_t... I>
Result<std::string> CallDecoded(Adapter& adapter, R (Adapter::*method)(A...), std::span<const std::string> args,
                                std::index_sequence<I...>) {
  (void)args;  // unused by methods without arguments
  // References and const are stripped from the parameter types, because the tuple has to own
  // values that can be default-constructed and then filled by decoding.
  std::tuple<std::remove_cvref_t<A>...> values;
  // The fold below runs from left to right and stops decoding at the first error: if the second of
  // three arguments is bad, its error is returned and the third is not parsed.
  Error err;
  ((err = err ? err : json::Unmarshal(args[I], std::get<I>(values))), ...);
  if (err) return Fail(err);
  // The decoded values stay in the tuple until the method returns, so parameters taken by
  // reference remain valid during the call.
  R reply = std::apply([&](auto&... v) { return (adapter.*method)(v...); }, values);
  // A refusal by the method is an ordinary reply and is marshalled like a success. An error from
  // this function means that decoding or encoding failed.
  return json::Marshal(reply);
}

template <class R, class... A>
AdapterMethod Bind(const std::shared_ptr<Adapter>& adapter, std::string name, R (Adapter::*method)(A...)) {
  // Taken from the method's signature, so the count cannot drift from what CallDecoded reads.
  // StopAll gives 3 and GetVersion gives 0.
  static constexpr int kArity = sizeof...(A);
  // The lambda holds the shared_ptr by value, so the adapter stays alive as long as a copy of the
  // table entry does.
  return AdapterMethod{name, kArity, [adapter, method, name](std::span<const std::string> args) -> Result<std::string> {
                         // Has to come before decoding, which indexes the span without a bounds
                         // check. Two arguments for StopAll give "StopAll takes 3 arguments, got
                         // 2".
                         if (args.size() != static_cast<size_t>(kArity)) {
                           return Fail(Errorf("%s takes %d arguments, got %d", name, kArity, args.size()));
                         }
                         return CallDecoded(*adapter, method, args, std::index_sequence_for<A...>{});
                       }};
}

}  // namespace

// Callers get the interface, as AdapterImpl is local to this source. tokenStore may be null, in
// which case GetMachineID asks the service.
std::shared_ptr<Adapter> NewAdapter(std::shared_ptr<auth::Auth> auth,
                                    std::shared_ptr<service::BrowserService> browserService,
                                    std::shared_ptr<usecase::LauncherService> launcherSvc,
                                    std::shared_ptr<gateway::JwtToken> tokenStore) {
  return std::make_shared<AdapterImpl>(std::move(auth), std::move(browserService), std::move(launcherSvc),
                                       std::move(tokenStore));
}

// Builds the table through which methods are called by name. The entries share the given adapter,
// and a call through one lands in the override of the actual object because the member pointers
// name virtual methods.
std::vector<AdapterMethod> AdapterMethods(std::shared_ptr<Adapter> a) {
// Produces the text and the member pointer from one word, so the two cannot differ: StopAll
// becomes Bind(a, "StopAll", &Adapter::StopAll). The name must not be overloaded, or the pointer
// would be ambiguous.
#define TESSARO_ADAPTER_METHOD(name) Bind(a, #name, &Adapter::name)
  // A method added to Adapter becomes callable by name once it is listed here.
  // AssignDesktopContext is left out, so the context cannot be replaced through the table.
  return {
      TESSARO_ADAPTER_METHOD(BrowserProfileInfo),
      TESSARO_ADAPTER_METHOD(ChangeProfileWindowMode),
      TESSARO_ADAPTER_METHOD(ConvertProfileStorage),
      TESSARO_ADAPTER_METHOD(CreateExtensionFromURL),
      TESSARO_ADAPTER_METHOD(DeleteBrowserCore),
      TESSARO_ADAPTER_METHOD(ExportCookies),
      TESSARO_ADAPTER_METHOD(GetBrowserProfileState),
      TESSARO_ADAPTER_METHOD(GetBrowserProfileStates),
      TESSARO_ADAPTER_METHOD(GetMachineID),
      TESSARO_ADAPTER_METHOD(GetProfileExportStatusByID),
      TESSARO_ADAPTER_METHOD(GetProfileExportStatuses),
      TESSARO_ADAPTER_METHOD(GetProfileImportStatusByID),
      TESSARO_ADAPTER_METHOD(GetProfileImportStatuses),
      TESSARO_ADAPTER_METHOD(GetQuickBrowserProfileStates),
      TESSARO_ADAPTER_METHOD(GetScripts),
      TESSARO_ADAPTER_METHOD(GetVersion),
      TESSARO_ADAPTER_METHOD(ImportCookies),
      TESSARO_ADAPTER_METHOD(InitiateProfileExport),
      TESSARO_ADAPTER_METHOD(InitiateProfileImport),
      TESSARO_ADAPTER_METHOD(InitiateProfileImportWithFile),
      TESSARO_ADAPTER_METHOD(LaunchMobileProfile),
      TESSARO_ADAPTER_METHOD(LoadBrowserCore),
      TESSARO_ADAPTER_METHOD(LoadedBrowserCores),
      TESSARO_ADAPTER_METHOD(ObjCloudToLocal),
      TESSARO_ADAPTER_METHOD(ObjCreateAndUpload),
      TESSARO_ADAPTER_METHOD(ObjLocalToCloud),
      TESSARO_ADAPTER_METHOD(ObjStoreDownload),
      TESSARO_ADAPTER_METHOD(ObjStoreUpload),
      TESSARO_ADAPTER_METHOD(OpenObjectByID),
      TESSARO_ADAPTER_METHOD(ProfileBookmarksCopy),
      TESSARO_ADAPTER_METHOD(ProfileBookmarksExport),
      TESSARO_ADAPTER_METHOD(ProfileBookmarksImport),
      TESSARO_ADAPTER_METHOD(QuitMobileProfile),
      TESSARO_ADAPTER_METHOD(RemoveBrowserProfileLocalData),
      TESSARO_ADAPTER_METHOD(RemoveBrowserProfiles),
      TESSARO_ADAPTER_METHOD(RunScripts),
      TESSARO_ADAPTER_METHOD(SaveQuickToLocal),
      TESSARO_ADAPTER_METHOD(ShutdownMobileProfile),
      TESSARO_ADAPTER_METHOD(StartBrowserProfile),
      TESSARO_ADAPTER_METHOD(StartBrowserProfileV2),
      TESSARO_ADAPTER_METHOD(StartQuickBrowserProfile),
      TESSARO_ADAPTER_METHOD(StartQuickBrowserProfileV2),
      TESSARO_ADAPTER_METHOD(StartQuickBrowserProfileV3),
      TESSARO_ADAPTER_METHOD(StartQuickBrowserProfileV4),
      TESSARO_ADAPTER_METHOD(StopAll),
      TESSARO_ADAPTER_METHOD(StopBrowserProfile),
      TESSARO_ADAPTER_METHOD(StopScript),
      TESSARO_ADAPTER_METHOD(SyncBrowserProfileData),
      TESSARO_ADAPTER_METHOD(UploadLocalLogs),
      TESSARO_ADAPTER_METHOD(ValidateProxy),
  };
#undef TESSARO_ADAPTER_METHOD
}

}  // namespace tessaro::launcher::desktop
