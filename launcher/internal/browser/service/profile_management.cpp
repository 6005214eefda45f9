/*
 * Talks to the profile manager's API for the launcher: it fetches the metadata of stored and quick
 * profiles, and sends back launches, stops, storage changes and new proxies. A call runs under a
 * CallCtx that limits its time and carries the workspace's token. Except for the proxy update,
 * replies pass through ReplyBody, which turns a missing reply or a status from 400 up into an
 * error before anything is decoded. The record tables in the first half describe the JSON that is
 * then read, and the two downloads add their own checks for a browser and a proxy type. A stored
 * profile's body is handed on as received, a quick profile's is encoded again with its name in it.
 */
#include "launcher/internal/browser/service/profile_management.h"

#include <utility>

#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/name_generator.h"
#include "openapi/gen/launcherapi/records.h"
#include "openapi/gen/pmapi/client.h"
#include "openapi/gen/structs/redact.h"

namespace tessaro::launcher::service {

// ---- Reply records ----------------------------------------------------------

namespace {
// Shared by the reply tables below so that they follow one policy; a table built without it could
// treat its keys differently from the rest.
constexpr json::TableOpts kPlain{.policy = json::Policy::Plain};
}  // namespace

// The table is a function-local static, as in the other records here: it is built once on first
// use, C++ guards that step against concurrent callers, and the returned reference stays valid
// until the program ends.
const json::Table& Status::JsonTable() {
  using R = Status;
  static const json::Table t =
      json::Table::Of<R>("Status",
                         {
                             {"error_code", &R::ErrorCode, json::Required, {.name = "ErrorCode"}},
                             {"http_code", &R::HTTPCode, json::Required, {.name = "HTTPCode"}},
                             {"message", &R::Message, json::Required, {.name = "Message"}},
                         },
                         kPlain);
  return t;
}

// Just isp_ip_id is marked optional. A required key may still hold an empty string, which is why
// both downloads test the type again after decoding.
const json::Table& Proxy::JsonTable() {
  using R = Proxy;
  static const json::Table t =
      json::Table::Of<R>("Proxy",
                         {
                             {"type", &R::Type, json::Required, {.name = "Type"}},
                             {"host", &R::Host, json::Required, {.name = "Host"}},
                             {"password", &R::Password, json::Required, {.name = "Password"}},
                             {"username", &R::Username, json::Required, {.name = "Username"}},
                             {"port", &R::Port, json::Required, {.name = "Port"}},
                             {"save_traffic", &R::SaveTraffic, json::Required, {.name = "SaveTraffic"}},
                             {"isp_ip_id", &R::IspIPID, json::Optional, {.name = "IspIPID"}},
                         },
                         kPlain);
  return t;
}

// Formats a proxy for messages. The user name and password go through Secret while the host and
// port do not, so a new member that holds a credential needs the same wrapping here.
void GoFormat(FmtState& st, const FmtSpec& sp, const Proxy& p) {
  using namespace gen::structs::detail;
  FormatMembers(st, sp,
                {{"Type", p.Type},
                 {"Host", p.Host},
                 {"Password", Secret(p.Password)},
                 {"Username", Secret(p.Username)},
                 {"Port", Shown(p.Port)},
                 {"SaveTraffic", Shown(p.SaveTraffic)},
                 {"IspIPID", Shown(p.IspIPID)}});
}

// The key for MajorVersion is "core_version", without "major" in it, while the minor version has a
// key of its own that may be absent.
const json::Table& Browser::JsonTable() {
  using R = Browser;
  static const json::Table t =
      json::Table::Of<R>("Browser",
                         {
                             {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType"}},
                             {"os_type", &R::OsType, json::Required, {.name = "OsType"}},
                             {"core_version", &R::MajorVersion, json::Required, {.name = "MajorVersion"}},
                             {"core_minor_version", &R::MinorVersion, json::Optional, {.name = "MinorVersion"}},
                         },
                         kPlain);
  return t;
}

// Browser and proxy are marked optional for different reasons in use: a missing proxy is a normal
// profile, whereas a missing browser is turned down by both downloads.
const json::Table& Core::JsonTable() {
  using R = Core;
  static const json::Table t =
      json::Table::Of<R>("Core",
                         {
                             {"browser", &R::Browser, json::Optional, {.name = "Browser"}},
                             {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
                             {"abort_start_if_proxy_leaks",
                              &R::AbortStartIfProxyLeaks,
                              json::Required,
                              {.name = "AbortStartIfProxyLeaks"}},
                             {"timezone_fill_based_on_external_ip",
                              &R::TimezoneFillBasedOnExternalIP,
                              json::Required,
                              {.name = "TimezoneFillBasedOnExternalIP"}},
                             {"geolocation_fill_based_on_external_ip",
                              &R::GeolocationFillBasedOnExternalIP,
                              json::Required,
                              {.name = "GeolocationFillBasedOnExternalIP"}},
                             {"auto_update_core", &R::AutoUpdateCore, json::Required, {.name = "AutoUpdateCore"}},
                         },
                         kPlain);
  return t;
}

// Since core is optional, a reply without it can decode, and the download then has to refuse it
// itself.
const json::Table& ProfileData::JsonTable() {
  using R = ProfileData;
  static const json::Table t = json::Table::Of<R>("ProfileData",
                                                  {
                                                      {"name", &R::Name, json::Required, {.name = "Name"}},
                                                      {"core", &R::Core, json::Optional, {.name = "Core"}},
                                                      {"is_local", &R::IsLocal, json::Required, {.name = "IsLocal"}},
                                                      {"folder_id", &R::FolderID, json::Required, {.name = "FolderID"}},
                                                  },
                                                  kPlain);
  return t;
}

// With both parts optional, one record serves replies that carry just a status, just data, or
// both. Successful decoding therefore says nothing about which part is there, and readers must
// test before they dereference. The launched and stopped reports are decoded with it as well.
const json::Table& ProfileResponse::JsonTable() {
  using R = ProfileResponse;
  static const json::Table t = json::Table::Of<R>("ProfileResponse",
                                                  {
                                                      {"status", &R::Status, json::Optional, {.name = "Status"}},
                                                      {"data", &R::Data, json::Optional, {.name = "Data"}},
                                                  },
                                                  kPlain);
  return t;
}

// Unlike ProfileData it has no local flag and no folder, but carries the original fingerprint and
// profile meta.
const json::Table& QuickProfileData::JsonTable() {
  using R = QuickProfileData;
  static const json::Table t = json::Table::Of<R>(
      "QuickProfileData",
      {
          {"name", &R::Name, json::Required, {.name = "Name"}},
          {"core", &R::Core, json::Optional, {.name = "Core"}},
          {"original_fingerprint", &R::OriginalFingerprint, json::Required, {.name = "OriginalFingerprint"}},
          {"original_profile_meta", &R::OriginalProfileMeta, json::Required, {.name = "OriginalProfileMeta"}},
      },
      kPlain);
  return t;
}

const json::Table& QuickProfileResponse::JsonTable() {
  using R = QuickProfileResponse;
  static const json::Table t = json::Table::Of<R>("QuickProfileResponse",
                                                  {
                                                      {"status", &R::Status, json::Optional, {.name = "Status"}},
                                                      {"data", &R::Data, json::Optional, {.name = "Data"}},
                                                  },
                                                  kPlain);
  return t;
}

// ---- The client ---------------------------------------------------------------

namespace {

namespace http = common::http;
namespace pmapi = gen::pmapi;
namespace requests_PM = gen::requests_PM;
namespace responses_PM = gen::responses_PM;
namespace structs = gen::structs;

// The call's child Ctx, cancelled when the call is done.
class CallCtx {
 public:
  // The child ends when the parent does or after kLaunchCallTimeout, whichever comes first.
  explicit CallCtx(const Ctx& parent) {
    auto [ctx, cancel] = WithTimeout(parent, kLaunchCallTimeout);
    ctx_ = std::move(ctx);
    cancel_ = std::move(cancel);
  }
  // Cancelling here covers every way out of a method, early error returns included, so no return
  // path has to remember it.
  ~CallCtx() { cancel_(); }
  // A copy would hold the same cancel function, and the first of the two to be destroyed would end
  // the call for the other.
  CallCtx(const CallCtx&) = delete;
  CallCtx& operator=(const CallCtx&) = delete;

  const Ctx& Get() const { return ctx_; }

 private:
  Ctx ctx_;
  CancelFunc cancel_;
};

// No reply: the service counts as unavailable whatever the cause, which is
// only logged.
Error pmUnavailable(std::string_view request, const Error& cause) {
  log::Log().Errorf("%s failed: %v", request, cause);
  // The cause is left out of the returned error, so a caller can match ErrServiceUnavailable but
  // cannot tell a timeout from a refused connection.
  return Errorf("%w: %s failed", ErrServiceUnavailable, request);
}

// An error status: the manager's own error, as its reply says it.
Error pmError(int status, std::string_view body, std::string_view request) {
  // The error is built from both status and body and returned without a further wrapper, so
  // callers can match the manager's own code.
  Error err = ErrorFromResponseBody(status, body);
  log::Log().Errorf("%s returned %d http status code: %v", request, status, err);
  return err;
}

// The body of a success reply (any status up to 399).
Result<std::string> ReplyBody(Result<http::Response> reply, std::string_view request) {
  // Has to come first: without a reply there is no status or body to look at.
  if (!reply) return Fail(pmUnavailable(request, reply.error()));
  // The border is exact: 399 still counts as success and its body goes on to be decoded, 400
  // becomes an error.
  if (reply->status >= 400) return Fail(pmError(reply->status, reply->body, request));
  // The reply was taken by value, so its body can be moved out without a copy.
  return std::move(reply->body);
}

// The storage conversion and the quick-to-local store: the reply must be a
// status envelope (its codec's required keys), whose code is not looked at.
Error CheckEnvelope(std::string_view body, std::string_view what) {
  // Decoded for the check alone and then dropped.
  structs::QVXResponse rec;
  if (Error err = json::Unmarshal(body, rec)) {
    log::Log().Errorf("can't unmarshal %s response: %v", what, err);
    // The decoding error stays in the log; the caller gets ErrExtData and the name of the request.
    return Errorf("%w: %s request returned invalid response", ErrExtData, what);
  }
  return {};
}

// The launched and stopped reports: a body that decodes is success.
Error CheckReport(std::string_view body, std::string_view profileID) {
  ProfileResponse rec;
  if (Error err = json::Unmarshal(body, rec)) {
    log::Log().Errorf("failed to unmarshal response for profileID %s: %v", profileID, err);
    // Here the decoding error is wrapped next to ErrExtData, so unlike in CheckEnvelope the caller
    // sees the cause too.
    return Errorf("%w: failed to unmarshal response: %w", ErrExtData, err);
  }
  return {};
}

// What the manager needs of a local quick profile: everything but the
// allowed screen resolutions.
requests_PM::QuickProfile ManagerQuickProfile(const gen::launcherapi::QuickProfile& q) {
  // Copied field by field, so a field added to the launcher's record does not reach the manager
  // until it gets a line here. The profile's name is not passed on either;
  // DownloadQuickProfileMetadata writes it into the reply afterwards.
  requests_PM::QuickProfile out;
  out.BrowserType = q.BrowserType;
  out.CoreVersion = q.CoreVersion;
  out.CoreMinorVersion = q.CoreMinorVersion;
  out.OsType = q.OsType;
  out.Parameters = q.Parameters;
  out.Proxy = q.Proxy;
  return out;
}

// The three members are set in the constructor and not assigned again, so calls on one object
// share nothing beyond what the client, the token and the name generator hold themselves.
class ProfileManagementClientImpl final : public ProfileManagement {
 public:
  ProfileManagementClientImpl(std::shared_ptr<const pmapi::ClientInterface> pmClient,
                              std::shared_ptr<gateway::JwtToken> jwt, std::shared_ptr<NameGenerator> nameGen)
      : pmClient_(std::move(pmClient)), jwt_(std::move(jwt)), nameGen_(std::move(nameGen)) {}

  Error ChangeProfileStorage(std::string_view workspaceID, std::string_view profileID, bool convertToLocal) override;
  Result<ProfileMetadata> DownloadProfileMetadata(const Ctx& ctx, const BrowserStartParams& params) override;
  Result<QuickProfileMetadata> DownloadQuickProfileMetadata(const Ctx& ctx, std::string_view workspaceID,
                                                            const gen::launcherapi::QuickProfile& quick) override;
  Error StoreQuickToLocal(const Ctx& ctx, std::string_view workspaceID,
                          const requests_PM::QuickToLocalArray& profiles) override;
  Error UpdateLastLaunchInfo(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                             Time launchedAt) override;
  Error UpdateOnStopProfileMetadata(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID) override;
  Error UpdateProfileProxy(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                           const structs::Proxy& proxy) override;

 private:
  // The call's one editor: the workspace's token, then the caller's
  // propagated headers; it runs after the client's own editors.
  openapi::Editors AuthHeader(std::string_view workspaceID) const {
    return {gateway::AuthHeader(jwt_, std::string(workspaceID))};
  }

  // The name of a quick profile, and whether it was generated here.
  Result<std::pair<std::string, bool>> QuickName(const gen::launcherapi::QuickProfile& quick) const;

  std::shared_ptr<const pmapi::ClientInterface> pmClient_;
  std::shared_ptr<gateway::JwtToken> jwt_;
  // Asked for a name when a quick profile comes without one. Such a name stays reserved until
  // RemoveRandomName is called for it.
  std::shared_ptr<NameGenerator> nameGen_;
};

// There is no Ctx parameter, so a caller cannot cut this request short; the timeout in CallCtx is
// its one limit.
Error ProfileManagementClientImpl::ChangeProfileStorage(std::string_view workspaceID, std::string_view profileID,
                                                        bool convertToLocal) {
  constexpr std::string_view kRequest = "storage type update request";
  CallCtx call(Background());  // no local caller's headers
  requests_PM::StorageProfileFlag flag{.ConvertToLocal = convertToLocal, .ProfileId = std::string(profileID)};
  auto body = ReplyBody(pmClient_->ProfileStorageUpdate(call.Get(), flag, AuthHeader(workspaceID)), kRequest);
  if (!body) return body.error();

  // The success line below is written after this check, so a 200 reply that is not an envelope is
  // not logged as a finished move.
  if (Error err = CheckEnvelope(*body, "storage type update")) return err;
  log::Log().Infof("%s profile storage location updated successfully to %s", profileID,
                   convertToLocal ? "local" : "cloud");
  return {};
}

// Returns the decoded record together with the body it was read from. The checks run from general
// to specific: reply, decoding, the manager's error code, a browser, the proxy type. The first
// that fails decides the error.
Result<ProfileMetadata> ProfileManagementClientImpl::DownloadProfileMetadata(const Ctx& ctx,
                                                                             const BrowserStartParams& params) {
  const std::string& id = params.ProfileID;
  const std::string request = "profile " + id + " request";
  CallCtx call(ctx);
  auto body = ReplyBody(pmClient_->Baked(call.Get(), pmapi::BakedParams{.MetaId = id}, AuthHeader(params.WorkspaceID)),
                        request);
  if (!body) return Fail(body.error());

  ProfileResponse rec;
  if (Error err = json::Unmarshal(*body, rec)) {
    log::Log().Errorf("can't unmarshal profile %s metadata: %v", id, err);
    return Fail(Errorf("%w: profile %s request returned invalid response", ErrExtData, id));
  }
  // A reply with a success status can still carry an error. For error code "X" and message "gone"
  // on profile p1 the text becomes "profile p1 request returned X: gone". This must precede the
  // data check, which would report the same reply as merely invalid.
  if (rec.Status && !rec.Status->ErrorCode.empty()) {
    const std::string text =
        Sprintf("profile %s request returned %s: %s", id, rec.Status->ErrorCode, rec.Status->Message);
    log::Log().Errorf("%s", text);
    return Fail(Errorf("%w: %s", ErrExtData, text));
  }
  // The order of the tests matters, as each one guards the dereference in the next. Everything
  // below relies on a core with a browser being there.
  if (!rec.Data || !rec.Data->Core || !rec.Data->Core->Browser) {
    const std::string text = Sprintf("profile %s request returned invalid response", id);
    log::Log().Errorf("%s", text);
    return Fail(Errorf("%w: %s", ErrExtData, text));
  }
  const Core& core = *rec.Data->Core;
  // A profile without a proxy passes; a proxy with an empty type does not. The message names the
  // host and port and leaves the user name and password out.
  if (core.Proxy && core.Proxy->Type.empty()) {
    log::Log().Errorf("profile %s request returned a proxy without a type, host %q port %d", id, core.Proxy->Host,
                      core.Proxy->Port);
    return Fail(Errorf("%w: profile %s proxy has no type", ErrInvalidProxyType, id));
  }
  // core refers into rec, so it has to be read before the data is moved out in the return
  // statement.
  log::Log().Infof("got metadata profileID=%s browserID=%s core_major_version=%d core_minor_version=%v", id,
                   core.Browser->BrowserType, core.Browser->MajorVersion, core.Browser->MinorVersion);
  // Both values are taken before the move. The initializers run in order with Data first, so
  // reading the folder from rec afterwards would find a moved-from string.
  const bool isLocal = rec.Data->IsLocal;
  std::string folderID = rec.Data->FolderID;
  return ProfileMetadata{
      .Data = std::move(*rec.Data), .IsLocal = isLocal, .FolderID = std::move(folderID), .Body = std::move(*body)};
}

// The flag in the pair tells the caller who owns the name: true means it was reserved here and
// must be released if the start data cannot be delivered.
Result<std::pair<std::string, bool>> ProfileManagementClientImpl::QuickName(
    const gen::launcherapi::QuickProfile& quick) const {
  // An absent name and an empty one are treated alike, and both lead to a generated name. A given
  // name is used as it is, without asking the generator.
  if (quick.Name && !quick.Name->empty()) return std::pair{*quick.Name, false};
  auto name = nameGen_->GenerateRandomName();
  if (!name) {
    log::Log().Errorf("failed to GenerateRandomName: %v", name.error());
    // Passed on without a wrapper, so the generator's own error remains matchable.
    return Fail(name.error());
  }
  return std::pair{std::move(*name), true};
}

// Decodes the same body twice. The first record holds what the launcher reads itself, the second
// is the full start payload, which gets the name and is encoded again. The returned body is thus
// not the manager's bytes, and keys the payload record does not know are lost from it.
Result<QuickProfileMetadata> ProfileManagementClientImpl::DownloadQuickProfileMetadata(
    const Ctx& ctx, std::string_view workspaceID, const gen::launcherapi::QuickProfile& quick) {
  constexpr std::string_view kRequest = "quick profile request";
  constexpr std::string_view kInvalid = "quick profile request returned invalid response";
  CallCtx call(ctx);
  auto body =
      ReplyBody(pmClient_->ProfileQuick(call.Get(), ManagerQuickProfile(quick), AuthHeader(workspaceID)), kRequest);
  if (!body) return Fail(body.error());

  QuickProfileResponse rec;
  if (Error err = json::Unmarshal(*body, rec)) {
    log::Log().Errorf("can't unmarshal to QuickProfileResponse, %v", err);
    return Fail(Errorf("%w: quick profile request returned invalid response", ErrExtData));
  }
  // The same guard as for stored profiles: the references to core and browser below depend on it.
  if (!rec.Data || !rec.Data->Core || !rec.Data->Core->Browser) {
    log::Log().Errorf("%s", kInvalid);
    return Fail(Errorf("%w: %s", ErrExtData, kInvalid));
  }
  const Core& core = *rec.Data->Core;
  // Tested before a name is reserved, so this failure has nothing to undo.
  if (core.Proxy && core.Proxy->Type.empty()) {
    log::Log().Errorf("quick profile request returned a proxy without a type, host %q port %d", core.Proxy->Host,
                      core.Proxy->Port);
    return Fail(Errorf("%w: quick profile proxy has no type", ErrInvalidProxyType));
  }

  responses_PM::ReadyProfileResponse ready;
  // An error from this second decoding is returned as it is, without ErrExtData around it, unlike
  // one from the first.
  if (Error err = json::Unmarshal(*body, ready)) {
    log::Log().Errorf("can't unmarshal to Ready Profile response, err: %v", err);
    return Fail(err);
  }
  // The general reader found "data" where the codec, whose keys are exact,
  // may not have: there is then no payload to name.
  if (!ready.Data) {
    log::Log().Errorf("%s", kInvalid);
    return Fail(Errorf("%w: %s", ErrExtData, kInvalid));
  }

  // Done after the reply has passed its checks, so that a bad reply does not use up a name. From
  // here on the encoding is the one step that can still fail.
  auto name = QuickName(quick);
  if (!name) return Fail(name.error());
  // Both copies get the name, so the record and the body handed back agree on it.
  ready.Data->Name = name->first;
  rec.Data->Name = name->first;
  auto rewritten = json::Marshal(ready);
  if (!rewritten) {
    log::Log().Errorf("can't marshal replaced body, err: %v", rewritten.error());
    // The caller never learns a name it was not given; free it here.
    if (name->second) nameGen_->RemoveRandomName(name->first);
    return Fail(rewritten.error());
  }
  // Logged before the return, since core points into the data that is moved out there.
  log::Log().Infof("got metadata browser_type:%s, core_major_version:%d core_minor_version:%v",
                   core.Browser->BrowserType, core.Browser->MajorVersion, core.Browser->MinorVersion);
  return QuickProfileMetadata{.Data = std::move(*rec.Data), .Body = std::move(*rewritten)};
}

// Sends the whole array in one request and gives one result for it; there is no outcome for a
// single profile.
Error ProfileManagementClientImpl::StoreQuickToLocal(const Ctx& ctx, std::string_view workspaceID,
                                                     const requests_PM::QuickToLocalArray& profiles) {
  constexpr std::string_view kRequest = "store quick to local request";
  CallCtx call(ctx);
  auto body = ReplyBody(pmClient_->StoreQuickToLocal(call.Get(), profiles, AuthHeader(workspaceID)), kRequest);
  if (!body) return body.error();

  if (Error err = CheckEnvelope(*body, "store quick to local")) return err;
  log::Log().Infof("quick profile stored successfully to local");
  return {};
}

// The request text is built first because it names the profile in both the log lines and the error
// that ReplyBody may produce.
Error ProfileManagementClientImpl::UpdateLastLaunchInfo(const Ctx& ctx, std::string_view workspaceID,
                                                        std::string_view profileID, Time launchedAt) {
  const std::string request = Sprintf("profile %s update launched at request", profileID);
  CallCtx call(ctx);
  // The time comes from the caller and is not taken here, so a slow request does not shift the
  // recorded launch.
  requests_PM::ProfileLaunched launched{.LastLaunchedAt = launchedAt};
  auto body = ReplyBody(pmClient_->ProfileLaunched(call.Get(), profileID, launched, AuthHeader(workspaceID)), request);
  if (!body) return body.error();
  return CheckReport(*body, profileID);
}

// The counterpart of UpdateLastLaunchInfo for the end of a run. It sends no record, just the
// profile id, and judges the reply in the same way.
Error ProfileManagementClientImpl::UpdateOnStopProfileMetadata(const Ctx& ctx, std::string_view workspaceID,
                                                               std::string_view profileID) {
  const std::string request = Sprintf("profile %s update in use by request", profileID);
  CallCtx call(ctx);
  auto body = ReplyBody(pmClient_->ProfileStopped(call.Get(), profileID, AuthHeader(workspaceID)), request);
  if (!body) return body.error();
  return CheckReport(*body, profileID);
}

// Goes without ReplyBody, so its errors are of another kind: a missing reply keeps its cause and
// is not turned into ErrServiceUnavailable, and an error status yields a plain message without the
// manager's own code.
Error ProfileManagementClientImpl::UpdateProfileProxy(const Ctx& ctx, std::string_view workspaceID,
                                                      std::string_view profileID, const structs::Proxy& proxy) {
  CallCtx call(ctx);
  requests_PM::PartialUpdateProfile update;
  // Just the id and the proxy are filled in; the other fields of the partial update keep their
  // defaults.
  update.ProfileId = std::string(profileID);
  update.Proxy = proxy;
  auto reply = pmClient_->PartialProfileUpdate(call.Get(), update, AuthHeader(workspaceID));
  if (!reply) {
    log::Log().Errorf("failed to call PartialProfileUpdate API for profileID %s: %v", profileID, reply.error());
    // The cause is wrapped, so a caller can still recognise, for instance, a cancelled context.
    return Errorf("failed to call PartialProfileUpdate API: %w", reply.error());
  }
  // The body is not read on success, so any reply below 400 is enough, even an empty one.
  if (reply->status < 400) return {};
  log::Log().Errorf("profile %s proxy update returned %d http status", profileID, reply->status);
  // Carries the number alone: for a 404 the text ends in "returned 404 http status", and what the
  // body said appears neither here nor in the log line.
  return Errorf("profile proxy update returned %d http status", reply->status);
}

}  // namespace

// The one way to get the implementation, which is private to this file. The client must not be
// null, since the methods use it without a test; the name generator is first needed when a quick
// profile arrives without a name.
std::shared_ptr<ProfileManagement> NewGatewayClient(std::shared_ptr<const pmapi::ClientInterface> pmClient,
                                                    std::shared_ptr<gateway::JwtToken> jwt,
                                                    std::shared_ptr<NameGenerator> nameGen) {
  return std::make_shared<ProfileManagementClientImpl>(std::move(pmClient), std::move(jwt), std::move(nameGen));
}

}  // namespace tessaro::launcher::service
