// A use-case service for tests of the desktop adapter and its users: it
// records each call as "Name(arg,arg,...)" with two propagated headers of
// its context, and answers 200 with the operation's name as message.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "launcher/internal/rest/restmw/restmw.h"
#include "launcher/internal/usecase/launcher_service.h"

namespace tessaro::launcher::desktop::testing {

namespace launcherapi = gen::launcherapi;
namespace launcherapi_v2 = gen::launcherapi_v2;
namespace launcherapi_v3 = gen::launcherapi_v3;
namespace launcherapi_v4 = gen::launcherapi_v4;
namespace structs = gen::structs;

// Stands in for the real service so that a test can check what its caller passed on. An override
// hands its arguments to Rec, which turns them into text through Show, reads the headers from the
// context, appends the entry under a mutex and returns a default-built response with status 200.
// Calls() and Uploads() give the test copies of what was gathered. A few overrides do more than
// record: they run a hook, swap in a preset status, or write a fixed word or a count in place of
// an argument. Presets and the hook belong in place before the first call, since they are plain
// public fields.
template <class T>
struct IsOptional : std::false_type {};
// Show deduces T from a const reference, so T arrives here without const and this match on a bare
// std::optional is enough.
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One argument as the recorder writes it.
template <class T>
inline std::string Show(const T& v) {
  // The first branch that fits wins, and the branches not taken are not instantiated for that T,
  // so v.String() or *v need only compile for the types that have them. String literals,
  // std::string and std::string_view all end here and are written without quotes; an empty one
  // leaves nothing between its commas, as in "Name(a,,b)".
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    // Has to come before the integral branch: bool is an integral type too, and std::to_string
    // would write 1 or 0.
    return v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    // Also takes the size_t counts that RunScripts passes in place of its lists.
    return std::to_string(v);
  } else if constexpr (std::is_same_v<T, json::Uuid>) {
    return v.String();
  } else if constexpr (IsOptional<T>::value) {
    // Calls Show again for the held value, so an optional<bool> has three readings: "-", "true"
    // and "false". The dash keeps an absent string apart from one that is present but empty, which
    // writes nothing.
    return v ? Show(*v) : "-";
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    // Items are joined by "|" because "," already separates arguments: {"x","y"} becomes "[x|y]".
    // The length is 1 while only the bracket has been written, which is how the loop knows to
    // leave out the separator.
    std::string out = "[";
    for (const auto& s : v) out += (out.size() > 1 ? "|" : "") + s;
    return out + "]";
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    // std::map iterates in key order, so the text does not depend on the order of insertion: b=2
    // added before a=1 still gives "{a=1|b=2}".
    std::string out = "{";
    for (const auto& [k, s] : v) out += (out.size() > 1 ? "|" : "") + k + "=" + s;
    return out + "}";
  } else {
    // Whatever no branch above takes, such as the parameter structs, is written as JSON. That JSON
    // can hold commas of its own, so compare a recorded text as a whole instead of splitting it at
    // ",". A value that Marshal cannot write still leaves a visible mark, and the call is recorded
    // all the same.
    auto text = json::Marshal(v);
    return text ? *text : "<unwritable>";
  }
}

// Only calls_ and uploads_ are guarded by mu_. The public fields are plain members, so a test that
// calls from several threads has to order its own access to them. To add an operation, pass the
// arguments to Rec in the order of the signature: many neighbours share the type std::string_view,
// so the compiler will not notice a swap, while the recorded text shows it.
class RecordingService final : public usecase::LauncherService {
 public:
  // One recorded call. The headers are kept beside the text, so an expected text need not mention
  // them.
  struct Call {
    std::string text;
    std::string origin;  // X-Request-Origin of the context; "" when none
    std::string trace;   // X-Trace of the context
  };

  // Returns a copy made under the lock, so a test can walk through it while other threads still
  // record. Entries stand in the order in which the calls reached the append in Rec.
  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Runs inside InitiateProfileImportWithFile with the saved path.
  std::function<void(const std::string&)> onImportFile;
  // The error code InitiateProfileImportWithFile answers ("" : success).
  std::string importFileErrorCode;

  // Not recorded, and always null, so code under test that asks for the cleaner has to cope with
  // having none. Being const, this override could not call Rec, which changes the object.
  std::shared_ptr<cleanup::Cleaner> Cleaner() const override { return nullptr; }

  launcherapi::Response StartBrowserProfile(const Ctx& c, std::string_view a, std::string_view pa, std::string_view f,
                                            std::string_view p,
                                            const launcherapi::StartBrowserProfileParams& x) override {
    return Rec<launcherapi::Response>(&c, "StartBrowserProfile", a, pa, f, p, x);
  }
  launcherapi_v2::ProfileStartResponse StartBrowserProfileV2(
      const Ctx& c, std::string_view a, std::string_view pa, std::string_view s, std::string_view f, std::string_view p,
      const launcherapi_v2::StartBrowserProfileV2Params& x) override {
    return Rec<launcherapi_v2::ProfileStartResponse>(&c, "StartBrowserProfileV2", a, pa, s, f, p, x);
  }
  ResponseWithData StopBrowserProfile(const Ctx& c, std::string_view a, std::string_view p) override {
    return Rec<ResponseWithData>(&c, "StopBrowserProfile", a, p);
  }
  ResponseWithData StopAll(const Ctx& c, std::string_view a, std::string_view s,
                           const launcherapi::StopAllParams& x) override {
    return Rec<ResponseWithData>(&c, "StopAll", a, s, x);
  }
  launcherapi::QuickProfileResponse StartQuickBrowserProfile(const Ctx& c, std::string_view a, std::string_view u,
                                                             std::string_view w, launcherapi::QuickProfile q) override {
    return Rec<launcherapi::QuickProfileResponse>(&c, "StartQuickBrowserProfile", a, u, w, q);
  }
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV2(const Ctx& c, std::string_view a, std::string_view u,
                                                                  std::string_view w,
                                                                  launcherapi::QuickProfile q) override {
    return Rec<launcherapi_v2::ProfileStartResponse>(&c, "StartQuickBrowserProfileV2", a, u, w, q);
  }
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV3(
      const Ctx& c, std::string_view a, std::string_view s, std::string_view u, std::string_view w,
      launcherapi_v3::QuickProfile q, const launcherapi_v3::StartQuickBrowserProfileV3Params& x) override {
    return Rec<launcherapi_v2::ProfileStartResponse>(&c, "StartQuickBrowserProfileV3", a, s, u, w, q, x);
  }
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV4(const Ctx& c, std::string_view a, std::string_view u,
                                                                  std::string_view w,
                                                                  launcherapi_v4::QuickProfile q) override {
    return Rec<launcherapi_v2::ProfileStartResponse>(&c, "StartQuickBrowserProfileV4", a, u, w, q);
  }
  launcherapi::ProfileInfoResponse BrowserProfileInfo(const Ctx& c, std::string_view a, std::string_view p) override {
    return Rec<launcherapi::ProfileInfoResponse>(&c, "BrowserProfileInfo", a, p);
  }
  launcherapi::ProfileStatusResponse GetBrowserProfileState(const Ctx& c, std::string_view a,
                                                            std::string_view p) override {
    return Rec<launcherapi::ProfileStatusResponse>(&c, "GetBrowserProfileState", a, p);
  }
  launcherapi::ProfileStatusesResponse GetBrowserProfileStates(const Ctx& c, std::string_view a) override {
    return Rec<launcherapi::ProfileStatusesResponse>(&c, "GetBrowserProfileStates", a);
  }
  launcherapi::QuickProfileStatusesResponse GetQuickBrowserProfileStates(const Ctx& c, std::string_view a) override {
    return Rec<launcherapi::QuickProfileStatusesResponse>(&c, "GetQuickBrowserProfileStates", a);
  }
  // There is no context to read here, so Rec gets a null pointer and the entry has empty origin
  // and trace. With no arguments the text is "GetVersion()".
  launcherapi::VersionResponse GetVersion() override {
    return Rec<launcherapi::VersionResponse>(nullptr, "GetVersion");
  }
  launcherapi::Response ChangeProfileWindowMode(const Ctx& c, const structs::WindowMode& m,
                                                std::string_view p) override {
    return Rec<launcherapi::Response>(&c, "ChangeProfileWindowMode", m, p);
  }
  launcherapi::ProfileBookmarksExport ProfileBookmarksExport(const Ctx& c, std::string_view a,
                                                             std::string_view p) override {
    return Rec<launcherapi::ProfileBookmarksExport>(&c, "ProfileBookmarksExport", a, p);
  }
  launcherapi::Response ProfileBookmarksImport(const Ctx& c, std::string_view u, std::string_view w, std::string_view p,
                                               std::string_view op, const std::vector<std::string>& paths) override {
    return Rec<launcherapi::Response>(&c, "ProfileBookmarksImport", u, w, p, op, paths);
  }
  launcherapi::Response ProfileBookmarksCopy(const Ctx& c, std::string_view u, std::string_view w, std::string_view p,
                                             std::string_view src, std::string_view op) override {
    return Rec<launcherapi::Response>(&c, "ProfileBookmarksCopy", u, w, p, src, op);
  }
  launcherapi::Response ConvertProfileStorage(const Ctx& c, std::string_view u, std::string_view p, bool toLocal,
                                              std::string_view w, std::string_view caller) override {
    return Rec<launcherapi::Response>(&c, "ConvertProfileStorage", u, p, toLocal, w, caller);
  }
  launcherapi::Response SaveQuickToLocal(const Ctx& c, std::string_view w,
                                         const launcherapi::QuickToLocalArray& x) override {
    return Rec<launcherapi::Response>(&c, "SaveQuickToLocal", w, x);
  }
  launcherapi::Response ImportCookies(const Ctx& c, std::string_view a, std::string_view pa, std::string_view s,
                                      std::string_view u, std::string_view w, std::string_view cookies,
                                      std::optional<bool> adv, std::string_view p) override {
    return Rec<launcherapi::Response>(&c, "ImportCookies", a, pa, s, u, w, cookies, adv, p);
  }
  launcherapi::CookieExportResponse ExportCookies(const Ctx& c, std::string_view pa, std::string_view u,
                                                  std::string_view w, std::string_view p) override {
    return Rec<launcherapi::CookieExportResponse>(&c, "ExportCookies", pa, u, w, p);
  }
  launcherapi::Response RemoveBrowserProfileLocalData(const Ctx& c, std::string_view a, std::string_view p) override {
    return Rec<launcherapi::Response>(&c, "RemoveBrowserProfileLocalData", a, p);
  }
  launcherapi::Response SyncBrowserProfileData(const Ctx& c, std::string_view a, std::string_view p) override {
    return Rec<launcherapi::Response>(&c, "SyncBrowserProfileData", a, p);
  }
  // With ids {"x","y"} and perm absent, the text ends in "[x|y],-)"; perm set to false ends it in
  // "false)" instead, so a test can tell a flag left out from one sent as false.
  launcherapi::Response RemoveBrowserProfiles(const Ctx& c, std::string_view a, const std::vector<std::string>& ids,
                                              std::optional<bool> perm) override {
    return Rec<launcherapi::Response>(&c, "RemoveBrowserProfiles", a, ids, perm);
  }
  launcherapi::ProfileExportStatusResponse InitiateProfileExport(const Ctx& c, std::string_view a, std::string_view pa,
                                                                 std::string_view p) override {
    return Rec<launcherapi::ProfileExportStatusResponse>(&c, "InitiateProfileExport", a, pa, p);
  }
  launcherapi::ProfileExportStatusResponse GetProfileExportStatusByID(const Ctx& c, std::string_view a,
                                                                      std::string_view id) override {
    return Rec<launcherapi::ProfileExportStatusResponse>(&c, "GetProfileExportStatusByID", a, id);
  }
  launcherapi::ProfileExportStatusesResponse GetProfileExportStatuses(const Ctx& c, std::string_view a) override {
    return Rec<launcherapi::ProfileExportStatusesResponse>(&c, "GetProfileExportStatuses", a);
  }
  // Writes the path as given, unlike InitiateProfileImportWithFile, which puts a fixed word in its
  // place.
  launcherapi::ProfileImportStatusResponse InitiateProfileImport(const Ctx& c, std::string_view u, std::string_view w,
                                                                 std::string_view path, bool local) override {
    return Rec<launcherapi::ProfileImportStatusResponse>(&c, "InitiateProfileImport", u, w, path, local);
  }
  launcherapi::ProfileImportStatusResponse InitiateProfileImportWithFile(const Ctx& c, std::string_view u,
                                                                         std::string_view w, std::string_view path,
                                                                         bool local, bool removeAfter) override {
    // Runs before the call is recorded and while mu_ is not held, so the hook may itself use
    // Calls(), which will not yet list this import. It is the place to look at the file while the
    // caller is still waiting for the answer. An unset hook is skipped, as calling an empty
    // std::function would throw.
    if (onImportFile) onImportFile(std::string(path));
    // The word PATH stands in for the real path, so the expected text is the same whatever name
    // the file was saved under; the hook is the way to see the path itself.
    auto r = Rec<launcherapi::ProfileImportStatusResponse>(&c, "InitiateProfileImportWithFile", u, w, "PATH", local,
                                                           removeAfter);
    // Replaces the whole status, so the message becomes "refused" instead of the operation's name.
    // The call has been recorded by then, so a refused import shows up in Calls() just like an
    // accepted one.
    if (!importFileErrorCode.empty()) r.Status = {importFileErrorCode, 500, "refused"};
    return r;
  }
  launcherapi::ProfileImportStatusResponse GetProfileImportStatusByID(const Ctx& c, std::string_view a,
                                                                      std::string_view id) override {
    return Rec<launcherapi::ProfileImportStatusResponse>(&c, "GetProfileImportStatusByID", a, id);
  }
  launcherapi::ProfileImportStatusesResponse GetProfileImportStatuses(const Ctx& c, std::string_view a) override {
    return Rec<launcherapi::ProfileImportStatusesResponse>(&c, "GetProfileImportStatuses", a);
  }
  launcherapi::UploadResponse ObjStoreUpload(const Ctx& c, std::string_view w,
                                             const launcherapi::FileData& f) override {
    return Rec<launcherapi::UploadResponse>(&c, "ObjStoreUpload", w, f);
  }
  launcherapi::Response ObjStoreDownload(const Ctx& c, std::string_view a, const json::Uuid& id,
                                         std::optional<bool> builtin) override {
    return Rec<launcherapi::Response>(&c, "ObjStoreDownload", a, id, builtin);
  }
  launcherapi::UploadResponse ObjLocalToCloud(const Ctx& c, std::string_view w, std::string_view id,
                                              std::string_view path) override {
    return Rec<launcherapi::UploadResponse>(&c, "ObjLocalToCloud", w, id, path);
  }
  launcherapi::Response ObjCloudToLocal(const Ctx& c, std::string_view w, std::string_view id) override {
    return Rec<launcherapi::Response>(&c, "ObjCloudToLocal", w, id);
  }
  launcherapi::Response CreateExtensionFromURL(const Ctx& c, std::string_view w, std::string_view b, std::string_view s,
                                               std::string_view url) override {
    return Rec<launcherapi::Response>(&c, "CreateExtensionFromURL", w, b, s, url);
  }
  // The optional values show as "-" when absent while an empty body shows as nothing: with enc and
  // meta absent and body empty, the text starts "ObjCreateAndUpload(w,-,,".
  launcherapi::UploadResponse ObjCreateAndUpload(const Ctx& c, std::string_view w, std::optional<bool> enc,
                                                 std::string_view body, std::string_view ext,
                                                 const std::optional<std::string>& meta, std::string_view name,
                                                 std::string_view type) override {
    return Rec<launcherapi::UploadResponse>(&c, "ObjCreateAndUpload", w, enc, body, ext, meta, name, type);
  }
  launcherapi::OpenObjectResponse OpenObjectByID(const Ctx& c, std::string_view a, std::optional<bool> builtin,
                                                 const json::Uuid& id) override {
    return Rec<launcherapi::OpenObjectResponse>(&c, "OpenObjectByID", a, builtin, id);
  }
  launcherapi::Response LoadBrowserCore(const Ctx& c, std::string_view a, std::string_view s,
                                        const launcherapi::LoadBrowserCoreParams& x) override {
    return Rec<launcherapi::Response>(&c, "LoadBrowserCore", a, s, x);
  }
  launcherapi::BrowserCoresListResponse LoadedBrowserCores(const Ctx& c, std::string_view a) override {
    return Rec<launcherapi::BrowserCoresListResponse>(&c, "LoadedBrowserCores", a);
  }
  launcherapi::Response DeleteBrowserCore(const Ctx& c, std::string_view a, std::string_view s,
                                          const launcherapi::DeleteBrowserCoreParams& x) override {
    return Rec<launcherapi::Response>(&c, "DeleteBrowserCore", a, s, x);
  }
  launcherapi::Response UploadLocalLogs(const Ctx& c, std::string_view day,
                                        const std::map<std::string, std::string>& files) override {
    // Rec takes mu_ itself and lets it go before returning. It has to run before the lock below,
    // because std::mutex is not recursive and calling Rec with it held would deadlock. Between the
    // two locks another thread can already see the call in Calls() but not yet its entry in
    // Uploads().
    auto r = Rec<launcherapi::Response>(&c, "UploadLocalLogs", day, files);
    std::lock_guard lock(mu_);
    // Keeps the files as a map besides the flattened text, so a test can look up one file by name
    // without parsing the record.
    uploads_.push_back({std::string(day), files});
    // Stored after the upload is noted, so an upload answered with a failure status is still
    // listed in Uploads(). The preset stays in force for later calls until the test changes it.
    if (uploadStatus) r.Status = *uploadStatus;
    return r;
  }
  struct Upload {
    std::string day;
    std::map<std::string, std::string> files;
  };
  // A copy under the lock, like Calls(), so the result does not change while the test reads it.
  std::vector<Upload> Uploads() {
    std::lock_guard lock(mu_);
    return uploads_;
  }
  // The status UploadLocalLogs answers in place of 200; set before calls.
  std::optional<ResponseStatus> uploadStatus;
  launcherapi::MachineIDResponse GetMachineID() override {
    return Rec<launcherapi::MachineIDResponse>(nullptr, "GetMachineID");
  }
  launcherapi::LauncherValidateProxyResponse ValidateProxy(const Ctx& c, std::string_view s, std::string_view w,
                                                           std::string_view host, const std::optional<std::string>& isp,
                                                           const std::optional<std::string>& pass,
                                                           std::optional<int64_t> port, std::optional<bool> save,
                                                           const std::optional<structs::ProxyType>& type,
                                                           const std::optional<std::string>& user) override {
    return Rec<launcherapi::LauncherValidateProxyResponse>(&c, "ValidateProxy", s, w, host, isp, pass, port, save, type,
                                                           user);
  }
  launcherapi::ScriptRunnerResponse RunScripts(const Ctx& c, std::string_view a, std::string_view u, std::string_view w,
                                               std::optional<bool> builtin, const std::optional<json::Uuid>& id,
                                               const std::vector<launcherapi::ScriptProfile>& profiles,
                                               std::string_view file,
                                               const std::optional<std::vector<launcherapi::ScriptParameter>>& params,
                                               std::string_view key) override {
    // The two lists are recorded by length only, and an absent params counts as 0, just as an
    // empty one does. With two profiles and with builtin, id and params absent, the text reads
    // "RunScripts(a,u,w,-,-,2,file,0,key)".
    return Rec<launcherapi::ScriptRunnerResponse>(&c, "RunScripts", a, u, w, builtin, id, profiles.size(), file,
                                                  params ? params->size() : 0, key);
  }
  launcherapi::ScriptsResponse GetScripts() override {
    return Rec<launcherapi::ScriptsResponse>(nullptr, "GetScripts");
  }
  launcherapi::ScriptsStopResponse StopScript(const Ctx& c, const std::vector<std::string>& ids) override {
    return Rec<launcherapi::ScriptsStopResponse>(&c, "StopScript", ids);
  }
  ResponseWithData StartMobileProfiles(const Ctx& c, std::string_view phoneToken, std::string_view w,
                                       const launcherapi::CloudPhones& phones) override {
    // The record shows only whether a token came, as PHONE-TOKEN or as nothing; the value itself
    // is kept here for tests that compare it. Each call overwrites the one before, even with an
    // empty token. The write is outside mu_, so read the field once the call has finished.
    lastPhoneToken = std::string(phoneToken);
    return Rec<ResponseWithData>(&c, "StartMobileProfiles", phoneToken.empty() ? "" : "PHONE-TOKEN", w, phones);
  }
  launcherapi::ShutdownMobileProfilesResponse StopMobileProfiles(const Ctx& c, std::string_view w,
                                                                 const std::vector<std::string>& ids,
                                                                 bool quit) override {
    return Rec<launcherapi::ShutdownMobileProfilesResponse>(&c, "StopMobileProfiles", w, ids, quit);
  }

  std::string lastPhoneToken;

 private:
  // R is named by the caller and the argument types are deduced. R needs a default value and a
  // Status member that takes a ResponseStatus. The text is built on the calling thread without the
  // lock, which is held just for the append.
  template <class R, class... A>
  R Rec(const Ctx* ctx, std::string_view name, const A&... args) {
    Call call;
    call.text = std::string(name) + "(";
    // The fold below runs its steps from left to right, so the arguments keep their order. This
    // flag drops the comma before the first one: "a" and true give "Name(a,true)", and no
    // arguments give "Name()".
    bool first = true;
    ((call.text += (first ? "" : ","), call.text += Show(args), first = false), ...);
    call.text += ")";
    // Null is passed by the operations that take no context; origin and trace then stay empty.
    if (ctx) {
      // A local copy, so looking up a missing name with [] adds the empty entry here and not in
      // the caller's context.
      auto headers = restmw::GetPropagatedHeaders(*ctx);
      call.origin = headers["X-Request-Origin"];
      call.trace = headers["X-Trace"];
    }
    {
      // The inner block ends the lock before the response is built, which lets UploadLocalLogs
      // lock mu_ again once Rec has returned.
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(call));
    }
    // Value-initialised, so everything apart from Status has its default and a test should expect
    // no payload in the answer.
    R r{};
    // An empty error code with 200 means success. The name as message lets a test tell from the
    // response alone which operation answered.
    r.Status = ResponseStatus{"", 200, std::string(name)};
    return r;
  }

  // Guards calls_ and uploads_. Take it for short spans and never around a call to Rec, Calls() or
  // Uploads(), which lock it themselves.
  std::mutex mu_;
  std::vector<Call> calls_;
  std::vector<Upload> uploads_;
};

}  // namespace tessaro::launcher::desktop::testing
