// Test support of the REST handlers: a recording LauncherService, a token
// store over the claims of the caller's own token, and a minter of tokens.
//
// RecordingLauncherService: every operation
// writes one line "<Op>(<arg>|<arg>|...)" into its log and answers the reply
// scripted for it as JSON text, by default a 200 status whose message is
// the operation's name. Text arguments appear as they came, optional ones
// as "-" when absent, records as their JSON. The request's "X-Request-Origin"
// (from the propagated headers of its context) is kept beside each line.
// Safe from any thread; script answers before the calls.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json/record.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "launcher/internal/usecase/launcher_service.h"
#include "utils/jwt.h"

namespace tessaro::launcher::rest::apitest {

namespace launcherapi = gen::launcherapi;
namespace launcherapi_v2 = gen::launcherapi_v2;
namespace launcherapi_v3 = gen::launcherapi_v3;
namespace launcherapi_v4 = gen::launcherapi_v4;
namespace structs = gen::structs;

// Each operation below except Cleaner turns its arguments into strings with the helpers T, B, O, L
// and J, in parameter order, and hands them to Reply together with its name and reply type. That
// name is also the key under which Answer finds the script, so a new operation must pass its own
// name exactly, and a test must spell it the same way. Nothing is started, stored or sent: apart
// from the hook and the kept log files, an operation has no effect but its recorded line.
class RecordingLauncherService final : public usecase::LauncherService {
 public:
  struct Call {
    std::string line;
    std::string origin;  // the propagated X-Request-Origin, "" when none
  };

  // The reply of op, as the JSON text of its record.
  void Answer(std::string_view op, std::string json) {
    // The text is not checked here; it is decoded at the next call of op. Erasing the decoded
    // record is what makes a second Answer for the same op take effect, since Reply prefers a
    // cached record to the text.
    std::lock_guard lock(mu_);
    answers_[std::string(op)] = std::move(json);
    decoded_.erase(std::string(op));
  }
  // Runs inside every operation with its arguments, before it answers.
  // Set before the calls.
  std::function<void(const Ctx& ctx, std::string_view op, const std::vector<std::string>& args)> onCall;
  // Off: calls are not kept (for load runs).
  void KeepCalls(bool keep) {
    // Lines recorded earlier stay, and turning this off stops neither the hook nor the storing of
    // uploaded log files.
    std::lock_guard lock(mu_);
    keep_ = keep;
  }
  std::vector<Call> Calls() const {
    // Returns a copy made under the lock, so a test can walk through it while other threads still
    // call operations.
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The files of the last log upload, by name.
  std::map<std::string, std::string> LogFiles() const {
    // Each upload replaces the map as a whole, so files of an earlier upload are gone.
    std::lock_guard lock(mu_);
    return logFiles_;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    // Calls takes the lock itself. Locking mu_ here as well would deadlock, because std::mutex is
    // not recursive.
    for (const Call& c : Calls()) out.push_back(c.line);
    return out;
  }

  // Does not go through Reply, so it leaves no line and cannot be scripted. A handler under test
  // gets a null cleaner.
  std::shared_ptr<cleanup::Cleaner> Cleaner() const override { return nullptr; }

  launcherapi::Response StartBrowserProfile(const Ctx& ctx, std::string_view a, std::string_view pa,
                                            std::string_view folder, std::string_view profile,
                                            const launcherapi::StartBrowserProfileParams& p) override {
    return Reply<launcherapi::Response>(ctx, "StartBrowserProfile", {T(a), T(pa), T(folder), T(profile), J(p)});
  }
  launcherapi_v2::ProfileStartResponse StartBrowserProfileV2(
      const Ctx& ctx, std::string_view a, std::string_view pa, std::string_view strict, std::string_view folder,
      std::string_view profile, const launcherapi_v2::StartBrowserProfileV2Params& p) override {
    // The template argument decides which record the scripted JSON is decoded into, so an answer
    // for this operation must have the shape of the v2 response.
    return Reply<launcherapi_v2::ProfileStartResponse>(ctx, "StartBrowserProfileV2",
                                                       {T(a), T(pa), T(strict), T(folder), T(profile), J(p)});
  }
  ResponseWithData StopBrowserProfile(const Ctx& ctx, std::string_view a, std::string_view profile) override {
    // ResponseWithData keeps "data" as raw JSON text, so a script can put any value there and the
    // handler gets it undecoded.
    return Reply<ResponseWithData>(ctx, "StopBrowserProfile", {T(a), T(profile)});
  }
  ResponseWithData StopAll(const Ctx& ctx, std::string_view a, std::string_view strict,
                           const launcherapi::StopAllParams& p) override {
    return Reply<ResponseWithData>(ctx, "StopAll", {T(a), T(strict), J(p)});
  }
  launcherapi::QuickProfileResponse StartQuickBrowserProfile(const Ctx& ctx, std::string_view a, std::string_view u,
                                                             std::string_view w,
                                                             launcherapi::QuickProfile profile) override {
    return Reply<launcherapi::QuickProfileResponse>(ctx, "StartQuickBrowserProfile", {T(a), T(u), T(w), J(profile)});
  }
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV2(const Ctx& ctx, std::string_view a,
                                                                  std::string_view u, std::string_view w,
                                                                  launcherapi::QuickProfile profile) override {
    return Reply<launcherapi_v2::ProfileStartResponse>(ctx, "StartQuickBrowserProfileV2",
                                                       {T(a), T(u), T(w), J(profile)});
  }
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV3(
      const Ctx& ctx, std::string_view a, std::string_view strict, std::string_view u, std::string_view w,
      launcherapi_v3::QuickProfile profile, const launcherapi_v3::StartQuickBrowserProfileV3Params& p) override {
    // Takes a v3 profile but answers the v2 response, as the v4 operation does too, so scripts for
    // these need the v2 shape.
    return Reply<launcherapi_v2::ProfileStartResponse>(ctx, "StartQuickBrowserProfileV3",
                                                       {T(a), T(strict), T(u), T(w), J(profile), J(p)});
  }
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV4(const Ctx& ctx, std::string_view a,
                                                                  std::string_view u, std::string_view w,
                                                                  launcherapi_v4::QuickProfile profile) override {
    return Reply<launcherapi_v2::ProfileStartResponse>(ctx, "StartQuickBrowserProfileV4",
                                                       {T(a), T(u), T(w), J(profile)});
  }
  launcherapi::ProfileInfoResponse BrowserProfileInfo(const Ctx& ctx, std::string_view a,
                                                      std::string_view profile) override {
    return Reply<launcherapi::ProfileInfoResponse>(ctx, "BrowserProfileInfo", {T(a), T(profile)});
  }
  launcherapi::ProfileStatusResponse GetBrowserProfileState(const Ctx& ctx, std::string_view a,
                                                            std::string_view profile) override {
    return Reply<launcherapi::ProfileStatusResponse>(ctx, "GetBrowserProfileState", {T(a), T(profile)});
  }
  launcherapi::ProfileStatusesResponse GetBrowserProfileStates(const Ctx& ctx, std::string_view a) override {
    return Reply<launcherapi::ProfileStatusesResponse>(ctx, "GetBrowserProfileStates", {T(a)});
  }
  launcherapi::QuickProfileStatusesResponse GetQuickBrowserProfileStates(const Ctx& ctx, std::string_view a) override {
    return Reply<launcherapi::QuickProfileStatusesResponse>(ctx, "GetQuickBrowserProfileStates", {T(a)});
  }
  launcherapi::VersionResponse GetVersion() override {
    // The operation has no context parameter, so the background context stands in, and no header
    // of the request can reach the recorded origin. GetScripts and GetMachineID work the same way.
    return Reply<launcherapi::VersionResponse>(Background(), "GetVersion", {});
  }
  launcherapi::Response ChangeProfileWindowMode(const Ctx& ctx, const structs::WindowMode& mode,
                                                std::string_view profile) override {
    // The mode goes through T, so it appears as bare text and not as JSON.
    return Reply<launcherapi::Response>(ctx, "ChangeProfileWindowMode", {T(mode), T(profile)});
  }
  launcherapi::ProfileBookmarksExport ProfileBookmarksExport(const Ctx& ctx, std::string_view a,
                                                             std::string_view profile) override {
    // Inside this class the plain name ProfileBookmarksExport means this method, so the reply type
    // of the same name has to be written with its namespace.
    return Reply<launcherapi::ProfileBookmarksExport>(ctx, "ProfileBookmarksExport", {T(a), T(profile)});
  }
  launcherapi::Response ProfileBookmarksImport(const Ctx& ctx, std::string_view u, std::string_view w,
                                               std::string_view profile, std::string_view op,
                                               const std::vector<std::string>& paths) override {
    return Reply<launcherapi::Response>(ctx, "ProfileBookmarksImport", {T(u), T(w), T(profile), T(op), L(paths)});
  }
  launcherapi::Response ProfileBookmarksCopy(const Ctx& ctx, std::string_view u, std::string_view w,
                                             std::string_view profile, std::string_view source,
                                             std::string_view op) override {
    return Reply<launcherapi::Response>(ctx, "ProfileBookmarksCopy", {T(u), T(w), T(profile), T(source), T(op)});
  }
  launcherapi::Response ConvertProfileStorage(const Ctx& ctx, std::string_view u, std::string_view profile,
                                              bool toLocal, std::string_view w, std::string_view caller) override {
    return Reply<launcherapi::Response>(ctx, "ConvertProfileStorage", {T(u), T(profile), B(toLocal), T(w), T(caller)});
  }
  launcherapi::Response SaveQuickToLocal(const Ctx& ctx, std::string_view w,
                                         const launcherapi::QuickToLocalArray& profiles) override {
    return Reply<launcherapi::Response>(ctx, "SaveQuickToLocal", {T(w), J(profiles)});
  }
  launcherapi::Response ImportCookies(const Ctx& ctx, std::string_view a, std::string_view pa, std::string_view strict,
                                      std::string_view u, std::string_view w, std::string_view cookies,
                                      std::optional<bool> advanced, std::string_view profile) override {
    // Keeps big cookie payloads out of the log: 64 bytes are still shown as they came, while 65
    // become "<65 bytes>". The hook gets the same shortened text, so a test cannot compare the
    // content of a longer payload through either.
    std::string shown = cookies.size() > 64 ? "<" + std::to_string(cookies.size()) + " bytes>" : std::string(cookies);
    return Reply<launcherapi::Response>(ctx, "ImportCookies",
                                        {T(a), T(pa), T(strict), T(u), T(w), shown, O(advanced), T(profile)});
  }
  launcherapi::CookieExportResponse ExportCookies(const Ctx& ctx, std::string_view pa, std::string_view u,
                                                  std::string_view w, std::string_view profile) override {
    return Reply<launcherapi::CookieExportResponse>(ctx, "ExportCookies", {T(pa), T(u), T(w), T(profile)});
  }
  launcherapi::Response RemoveBrowserProfileLocalData(const Ctx& ctx, std::string_view a,
                                                      std::string_view profile) override {
    return Reply<launcherapi::Response>(ctx, "RemoveBrowserProfileLocalData", {T(a), T(profile)});
  }
  launcherapi::Response SyncBrowserProfileData(const Ctx& ctx, std::string_view a, std::string_view profile) override {
    return Reply<launcherapi::Response>(ctx, "SyncBrowserProfileData", {T(a), T(profile)});
  }
  launcherapi::Response RemoveBrowserProfiles(const Ctx& ctx, std::string_view a, const std::vector<std::string>& ids,
                                              std::optional<bool> permanently) override {
    return Reply<launcherapi::Response>(ctx, "RemoveBrowserProfiles", {T(a), L(ids), O(permanently)});
  }
  launcherapi::ProfileExportStatusResponse InitiateProfileExport(const Ctx& ctx, std::string_view a,
                                                                 std::string_view pa,
                                                                 std::string_view profile) override {
    return Reply<launcherapi::ProfileExportStatusResponse>(ctx, "InitiateProfileExport", {T(a), T(pa), T(profile)});
  }
  launcherapi::ProfileExportStatusResponse GetProfileExportStatusByID(const Ctx& ctx, std::string_view a,
                                                                      std::string_view id) override {
    return Reply<launcherapi::ProfileExportStatusResponse>(ctx, "GetProfileExportStatusByID", {T(a), T(id)});
  }
  launcherapi::ProfileExportStatusesResponse GetProfileExportStatuses(const Ctx& ctx, std::string_view a) override {
    return Reply<launcherapi::ProfileExportStatusesResponse>(ctx, "GetProfileExportStatuses", {T(a)});
  }
  launcherapi::ProfileImportStatusResponse InitiateProfileImport(const Ctx& ctx, std::string_view u, std::string_view w,
                                                                 std::string_view path, bool isLocal) override {
    return Reply<launcherapi::ProfileImportStatusResponse>(ctx, "InitiateProfileImport",
                                                           {T(u), T(w), T(path), B(isLocal)});
  }
  launcherapi::ProfileImportStatusResponse InitiateProfileImportWithFile(const Ctx& ctx, std::string_view u,
                                                                         std::string_view w, std::string_view path,
                                                                         bool isLocal, bool removeAfter) override {
    // The path and removeAfter are only recorded. The file is neither opened nor deleted here, so
    // a test that creates one still has to remove it.
    return Reply<launcherapi::ProfileImportStatusResponse>(ctx, "InitiateProfileImportWithFile",
                                                           {T(u), T(w), T(path), B(isLocal), B(removeAfter)});
  }
  launcherapi::ProfileImportStatusResponse GetProfileImportStatusByID(const Ctx& ctx, std::string_view a,
                                                                      std::string_view id) override {
    return Reply<launcherapi::ProfileImportStatusResponse>(ctx, "GetProfileImportStatusByID", {T(a), T(id)});
  }
  launcherapi::ProfileImportStatusesResponse GetProfileImportStatuses(const Ctx& ctx, std::string_view a) override {
    return Reply<launcherapi::ProfileImportStatusesResponse>(ctx, "GetProfileImportStatuses", {T(a)});
  }
  launcherapi::UploadResponse ObjStoreUpload(const Ctx& ctx, std::string_view w,
                                             const launcherapi::FileData& file) override {
    return Reply<launcherapi::UploadResponse>(ctx, "ObjStoreUpload", {T(w), J(file)});
  }
  launcherapi::Response ObjStoreDownload(const Ctx& ctx, std::string_view a, const json::Uuid& id,
                                         std::optional<bool> builtin) override {
    return Reply<launcherapi::Response>(ctx, "ObjStoreDownload", {T(a), J(id), O(builtin)});
  }
  launcherapi::UploadResponse ObjLocalToCloud(const Ctx& ctx, std::string_view w, std::string_view id,
                                              std::string_view path) override {
    return Reply<launcherapi::UploadResponse>(ctx, "ObjLocalToCloud", {T(w), T(id), T(path)});
  }
  launcherapi::Response ObjCloudToLocal(const Ctx& ctx, std::string_view w, std::string_view id) override {
    return Reply<launcherapi::Response>(ctx, "ObjCloudToLocal", {T(w), T(id)});
  }
  launcherapi::Response CreateExtensionFromURL(const Ctx& ctx, std::string_view w, std::string_view browser,
                                               std::string_view storage, std::string_view url) override {
    return Reply<launcherapi::Response>(ctx, "CreateExtensionFromURL", {T(w), T(browser), T(storage), T(url)});
  }
  launcherapi::UploadResponse ObjCreateAndUpload(const Ctx& ctx, std::string_view w, std::optional<bool> encrypt,
                                                 std::string_view body, std::string_view ext,
                                                 const std::optional<std::string>& meta, std::string_view name,
                                                 std::string_view type) override {
    // The body is recorded in full, whatever its size, unlike the cookies of ImportCookies. An
    // absent meta and a meta that is the text "-" give the same line.
    return Reply<launcherapi::UploadResponse>(
        ctx, "ObjCreateAndUpload", {T(w), O(encrypt), T(body), T(ext), meta.value_or("-"), T(name), T(type)});
  }
  launcherapi::OpenObjectResponse OpenObjectByID(const Ctx& ctx, std::string_view a, std::optional<bool> builtin,
                                                 const json::Uuid& id) override {
    return Reply<launcherapi::OpenObjectResponse>(ctx, "OpenObjectByID", {T(a), O(builtin), J(id)});
  }
  launcherapi::Response LoadBrowserCore(const Ctx& ctx, std::string_view a, std::string_view strict,
                                        const launcherapi::LoadBrowserCoreParams& p) override {
    return Reply<launcherapi::Response>(ctx, "LoadBrowserCore", {T(a), T(strict), J(p)});
  }
  launcherapi::BrowserCoresListResponse LoadedBrowserCores(const Ctx& ctx, std::string_view a) override {
    return Reply<launcherapi::BrowserCoresListResponse>(ctx, "LoadedBrowserCores", {T(a)});
  }
  launcherapi::Response DeleteBrowserCore(const Ctx& ctx, std::string_view a, std::string_view strict,
                                          const launcherapi::DeleteBrowserCoreParams& p) override {
    return Reply<launcherapi::Response>(ctx, "DeleteBrowserCore", {T(a), T(strict), J(p)});
  }
  launcherapi::Response UploadLocalLogs(const Ctx& ctx, std::string_view day,
                                        const std::map<std::string, std::string>& files) override {
    std::string names;
    // The line holds only the file names, and a std::map yields them sorted: uploads of b.log and
    // a.log are shown as "a.log,b.log". The contents are available through LogFiles.
    for (const auto& [name, bytes] : files) names += (names.empty() ? "" : ",") + name;
    {
      // The block releases mu_ before Reply locks it again; holding it across that call would
      // deadlock. Storing first also lets the hook see the new files through LogFiles.
      std::lock_guard lock(mu_);
      logFiles_ = files;
    }
    return Reply<launcherapi::Response>(ctx, "UploadLocalLogs", {T(day), names});
  }
  launcherapi::MachineIDResponse GetMachineID() override {
    return Reply<launcherapi::MachineIDResponse>(Background(), "GetMachineID", {});
  }
  launcherapi::LauncherValidateProxyResponse ValidateProxy(const Ctx& ctx, std::string_view strict, std::string_view w,
                                                           std::string_view host, const std::optional<std::string>& isp,
                                                           const std::optional<std::string>& password,
                                                           std::optional<int64_t> port, std::optional<bool> save,
                                                           const std::optional<structs::ProxyType>& type,
                                                           const std::optional<std::string>& user) override {
    // The line has nine fields, with "-" for each absent optional one. A call with port 8080 and
    // no save flag has "8080" and then "-" as its sixth and seventh fields.
    return Reply<launcherapi::LauncherValidateProxyResponse>(
        ctx, "ValidateProxy",
        {T(strict), T(w), T(host), isp.value_or("-"), password.value_or("-"), port ? std::to_string(*port) : "-",
         O(save), type.value_or("-"), user.value_or("-")});
  }
  launcherapi::ScriptRunnerResponse RunScripts(const Ctx& ctx, std::string_view a, std::string_view u,
                                               std::string_view w, std::optional<bool> builtin,
                                               const std::optional<json::Uuid>& object,
                                               const std::vector<launcherapi::ScriptProfile>& profiles,
                                               std::string_view file,
                                               const std::optional<std::vector<launcherapi::ScriptParameter>>& params,
                                               std::string_view key) override {
    // For profiles and params only the number of entries is recorded, so two profiles show as "2".
    // Absent params show as "-" and an empty list as "0", which keeps the two apart. A test cannot
    // check the entries themselves from the line or the hook.
    return Reply<launcherapi::ScriptRunnerResponse>(
        ctx, "RunScripts",
        {T(a), T(u), T(w), O(builtin), object ? J(*object) : "-", std::to_string(profiles.size()), T(file),
         params ? std::to_string(params->size()) : "-", T(key)});
  }
  launcherapi::ScriptsResponse GetScripts() override {
    return Reply<launcherapi::ScriptsResponse>(Background(), "GetScripts", {});
  }
  launcherapi::ScriptsStopResponse StopScript(const Ctx& ctx, const std::vector<std::string>& ids) override {
    return Reply<launcherapi::ScriptsStopResponse>(ctx, "StopScript", {L(ids)});
  }
  ResponseWithData StartMobileProfiles(const Ctx& ctx, std::string_view token, std::string_view w,
                                       const launcherapi::CloudPhones& phones) override {
    // The reply is the generic envelope, so scripted data is passed on as raw JSON, while
    // StopMobileProfiles below decodes into a typed record.
    return Reply<ResponseWithData>(ctx, "StartMobileProfiles", {T(token), T(w), J(phones)});
  }
  launcherapi::ShutdownMobileProfilesResponse StopMobileProfiles(const Ctx& ctx, std::string_view w,
                                                                 const std::vector<std::string>& ids,
                                                                 bool quit) override {
    return Reply<launcherapi::ShutdownMobileProfilesResponse>(ctx, "StopMobileProfiles", {T(w), L(ids), B(quit)});
  }

  // Copies the text, so the recorded line does not depend on the caller's buffer, which may be
  // gone when the test reads it.
  static std::string T(std::string_view s) { return std::string(s); }
  static std::string B(bool b) { return b ? "true" : "false"; }
  // Keeps three states apart: "true", "false" and "-" for a flag the request did not carry.
  static std::string O(std::optional<bool> b) { return b ? B(*b) : "-"; }
  static std::string L(const std::vector<std::string>& items) {
    std::string out = "[";
    // Items are joined as they are, without quotes or escapes: {"a","b"} gives "[a,b]" and an
    // empty list "[]". An item that contains a comma looks like two.
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
  }
  template <json::Codec R>
  static std::string J(const R& rec) {
    // A record that cannot be written shows up in the line as its error in angle brackets, and the
    // operation still answers.
    auto text = json::Marshal(rec);
    return text ? *text : "<" + text.error().Text() + ">";
  }

 private:
  template <json::Codec R>
  R Reply(const Ctx& ctx, std::string_view op, const std::vector<std::string>& args) {
    // Every recorded operation ends here. The line is built first, then the hook runs, then under
    // the lock the call is recorded and the reply looked up or decoded. The arguments are joined
    // without escaping: StopBrowserProfile with "t" and "p1" gives "StopBrowserProfile(t|p1)", and
    // an operation without arguments gives "GetVersion()".
    std::string line(op);
    line += "(";
    for (size_t i = 0; i < args.size(); ++i) line += (i ? "|" : "") + args[i];
    line += ")";
    // Runs without mu_ held, so the hook may call Answer, even for this very op, and the new
    // answer is used for this call. It may also block to hold one operation open without stopping
    // others. The call is not recorded yet, so Calls does not show it from inside the hook.
    if (onCall) onCall(ctx, op, args);
    auto headers = restmw::GetPropagatedHeaders(ctx);
    auto origin = headers.find("X-Request-Origin");
    std::shared_ptr<const R> reply;
    {
      std::lock_guard lock(mu_);
      // The line is moved away here and must not be used further down. An absent header is
      // recorded as an empty origin, the same as an empty header value.
      if (keep_) calls_.push_back({std::move(line), origin == headers.end() ? "" : origin->second});
      // The script is decoded once per op and the record then shared by later calls, which keeps
      // load runs from parsing JSON each time. The cast needs exactly the type stored below, so
      // one op name must not be used with two reply types: any_cast would throw.
      if (auto cached = decoded_.find(std::string(op)); cached != decoded_.end()) {
        reply = std::any_cast<std::shared_ptr<const R>>(cached->second);
      } else {
        auto it = answers_.find(std::string(op));
        // Without a script, GetVersion for instance answers
        // {"status":{"error_code":"","http_code":200,"message":"GetVersion"}}. The name goes into
        // the JSON unescaped, so it has to stay free of quotes and backslashes.
        std::string answer = it != answers_.end() ? it->second
                                                  : R"({"status":{"error_code":"","http_code":200,"message":")" +
                                                        std::string(op) + R"("}})";
        auto rec = std::make_shared<R>();
        // A script that does not fit the reply type becomes a 500 status carrying the decoding
        // error, so the test sees the reason in the response. The record is reset first because
        // decoding may have filled part of it. This reply is cached too and stays until Answer
        // replaces it.
        if (Error err = json::Unmarshal(answer, *rec)) {
          *rec = R{};
          rec->Status = ResponseStatus{"FAKE_ANSWER_BROKEN", 500, err.Text()};
        }
        reply = rec;
        // Stores reply and not rec: std::any remembers the exact type, and the cast above asks for
        // a pointer to const R.
        decoded_[std::string(op)] = reply;
      }
    }
    // Copied after the lock is released. The shared pointer keeps the record alive even if Answer
    // erases the cache entry meanwhile, and since nobody changes a cached record, several threads
    // can copy it at once.
    return *reply;
  }

  // Guards the fields below. The onCall hook is outside its protection, which is why it has to be
  // set before the first call.
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::map<std::string, std::string> answers_;
  // Op name to a shared pointer to the const reply record; std::any is needed because the record
  // type differs between operations.
  std::map<std::string, std::any> decoded_;
  std::map<std::string, std::string> logFiles_;
  bool keep_ = true;
};

// The token store over the claims of the caller's token, signatures
// unchecked: a token names its user and workspace, its "exp" decides its
// expiry, and a sign-in keeps the caller's own token as the session.
class ClaimsJwtToken final : public gateway::JwtToken {
 public:
  // A null Error means success, so a refresh succeeds without changing a session.
  Error ForceRefresh(std::string_view) override { return nullptr; }
  // Fails even for a workspace that has a session; sessions can only be asked about through
  // IsCurrentTokenValid and IsSameToken.
  Result<std::string> Get(std::string_view) override { return Fail(NewError("not kept by this store")); }
  std::string GetMachineID() const override { return "machine-1"; }
  Result<std::pair<std::string, std::string>> GetMetaFromToken(std::string_view token) override {
    auto c = utils::GetTokenClaims(token);
    if (!c) return Fail(c.error());
    // User first, then workspace. A claim that is missing or not a string gives an empty text and
    // no error; only a token whose claims cannot be read fails.
    return std::pair{Text(*c, "userID"), Text(*c, "workspaceID")};
  }
  Result<gateway::TokenClaim> GetTokenClaims(std::string_view token) override {
    auto c = utils::GetTokenClaims(token);
    if (!c) return Fail(c.error());
    // Only these three fields are filled; anything else in the claim keeps its default.
    gateway::TokenClaim claim;
    claim.UserID = Text(*c, "userID");
    claim.WorkspaceID = Text(*c, "workspaceID");
    claim.WorkspaceRole = Text(*c, "workspaceRole");
    return claim;
  }
  bool IsCurrentTokenValid(std::string_view ws) override {
    std::lock_guard lock(mu_);
    // Asks only whether Update has stored a token for the workspace. The expiry of that token is
    // not looked at, so an expired one still counts.
    return sessions_.contains(std::string(ws));
  }
  Result<bool> IsExpired(std::string_view token) override {
    auto c = utils::GetTokenClaims(token);
    if (!c) return Fail(c.error());
    auto exp = utils::GetExpDataFromJWTToken(*c);
    if (!exp) return Fail(exp.error());
    // Compares whole Unix seconds, strictly: a token with exp 1000 is still good at 1000 and
    // expired at 1001.
    return *exp < SystemClock()->Now().Unix();
  }
  bool IsSameToken(std::string_view ws, std::string_view token) override {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::string(ws));
    // Compares the exact token text, so another token of the same user does not match. A workspace
    // without a session gives false.
    return it != sessions_.end() && it->second == token;
  }
  Result<gateway::responses_PAM::Signin> LauncherSignin(const Ctx&, std::string_view token) override {
    // Echoes the token without reading it and stores nothing; a session exists only once Update
    // has been called.
    gateway::responses_PAM::Signin s;
    s.Token = std::string(token);
    s.RefreshToken = "refresh";
    return s;
  }
  Result<utils::Claims> QVXClaimsFromToken(std::string_view token) override { return utils::GetTokenClaims(token); }
  // Reads the same clock as IsExpired, so the two agree on the current time.
  int64_t ServerNow() const override { return SystemClock()->Now().Unix(); }
  Error Update(std::string_view ws, std::string_view token, std::string_view) override {
    std::lock_guard lock(mu_);
    // Replaces an earlier token of the workspace. The third argument is ignored, and the token is
    // stored without being parsed.
    sessions_[std::string(ws)] = std::string(token);
    return nullptr;
  }

 private:
  static std::string Text(const utils::Claims& c, std::string_view name) {
    auto it = c.find(name);
    // The type is checked before get, which would throw on a number or an object.
    return it != c.end() && it->second.Json().is_string() ? it->second.Json().get<std::string>() : "";
  }

  // Guards sessions_; the methods that only parse a token do not take it.
  std::mutex mu_;
  std::map<std::string, std::string> sessions_;
};

// A signed token of user and workspace, as the account service mints them.
inline std::string MintToken(std::string_view user, std::string_view workspace, Duration ttl = std::chrono::hours(1),
                             std::string_view role = "owner") {
  utils::JWT jwt;
  jwt.SetSecret("account-service-key");
  // These are the claim names ClaimsJwtToken reads, so a change must be made in both places. The
  // lifetime is not among them: it is passed on as ttl, one hour unless the caller says otherwise.
  utils::Claims claims{{"userID", utils::TextClaim(user)},
                       {"workspaceID", utils::TextClaim(workspace)},
                       {"workspaceRole", utils::TextClaim(role)}};
  return jwt.GenerateJWTTokenFor(claims, ttl);
}

}  // namespace tessaro::launcher::rest::apitest
