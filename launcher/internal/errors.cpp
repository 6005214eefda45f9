/*
 * Defines the launcher's error values and turns an error into the code, HTTP status and message of
 * a reply. Failures come in either as the fixed sentinels, possibly wrapped, or as a ServiceError
 * built by ErrorFromStatus from another service's answer. HandleError sends them through MapError,
 * which prefers a ServiceError's own fields and otherwise takes the first row of ErrorTable whose
 * sentinel the error matches. Errors about authorization and profile tokens have handlers of their
 * own, with fixed messages. Adding a condition takes both a sentinel and a table row, or the reply
 * falls back to the unmapped code with status 500.
 */
#include "launcher/internal/errors.h"

#include <array>

#include "common/format.h"
#include "common/httpstatus.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher {

// Each sentinel from here to ErrPhoneLauncherNotFound has one row in ErrorTable, which points at
// the object itself. The texts are visible to clients, since MapError puts err.Text() into the
// reply message.
const Error ErrServiceUnavailable = NewError("service is temporarily unavailable");
const Error ErrBadRequest = NewError("bad request");
const Error ErrInvalidProxyType = NewError("invalid proxy type");
const Error ErrInvalidProxyHost = NewError("invalid proxy host");
const Error ErrISPProxyExpired = NewError("isp proxy expired");
const Error ErrISPProxyNotAssigned = NewError("isp proxy is not assigned to this profile");
const Error ErrProxyIPEqualsLocal = NewError("proxy ip equals local");
const Error ErrDirectConnectionIPData = NewError("couldn't get direct connection ip data");
const Error ErrCustomProxyConnectionFailed = NewError("custom proxy connection failed");
const Error ErrISPProxyConnectionFailed = NewError("isp proxy connection failed");
const Error ErrProxyTrafficExhausted = NewError("proxy traffic exhausted");
const Error ErrIPInfoNotFound = NewError("ip information not found for the proxy exit ip");
const Error ErrProxyRefreshIPFailed = NewError("proxy ip is unavailable and the automatic refresh did not help");
const Error ErrProxyURLInvalidType = NewError("proxy from URL has invalid type");
const Error ErrProxyURLInvalidPort = NewError("proxy from URL has invalid port");
const Error ErrTLSHandshake = NewError("TLS Handshake error");
const Error ErrBrowserVersionNotFound = NewError("browser version not found");
const Error ErrCoreDownloadingAlreadyStarted = NewError("downloading of core already started");
const Error ErrCoreDownloadingStarted = NewError("downloading of core started");
const Error ErrCoreRepairStarted = NewError("installed core is broken, downloading it again");
const Error ErrUnsupportedOS = NewError("unsupported OS");
const Error ErrBrowserNotSupported = NewError("browser is not supported in this deployment");
const Error ErrInvalidBrowserMetadata = NewError("invalid browser metadata");
const Error ErrProfileAlreadyRunning = NewError("browser process is running");
const Error ErrProfileNotRunning = NewError("browser process is not running");
const Error ErrProfileAlreadyStopped = NewError("profile already stopped");
const Error ErrStorageTypeUnchanged = NewError("identical storage type conversion conflict");
const Error ErrObjectTypeIDNotFound = NewError("object type ID not found");
const Error ErrObjectIDNotFound = NewError("object ID not found");
const Error ErrObjectInTrashbin = NewError("object is in trashbin");
const Error ErrObjectDeleted = NewError("object is deleted");
const Error ErrObjectNameExists = NewError("object with the same name already exists");
const Error ErrObjectAlreadyLocal = NewError("object storage type already in local");
const Error ErrObjectDownloadNotAvailable = NewError("download not available for this type of object");
const Error ErrObjectAlreadyCloud = NewError("object storage type already in cloud");
const Error ErrUnknownWindowMode = NewError("unknown window mode error");
const Error ErrImportFileNotFound = NewError("import file not found");
const Error ErrExportInfoNotFound = NewError("export info not found");
const Error ErrExportFileIncorrectFormat = NewError("export file has incorrect format");
const Error ErrProfileNotFound = NewError("profile not found");
const Error ErrTokenExpired = NewError("token expired");
const Error ErrInvalidToken = NewError("invalid token");
const Error ErrUnauthorized = NewError("unauthorized");
const Error ErrProfileTokenExpired = NewError("profile token expired");
const Error ErrRestrictedPermission = NewError("restricted permission");
const Error ErrLocalProfileDataNotFound = NewError("local profile data is not on this machine");
const Error ErrEndpointNotFound = NewError("endpoint not found");
const Error ErrTooManyRequests = NewError("too many request error");
const Error ErrInternalCore = NewError("internal core error");
const Error ErrUnpackingBrowser = NewError("error unpacking browser");
const Error ErrDownloadingBrowser = NewError("error downloading browser");
const Error ErrAdapterNotRunning = NewError("browser adapter not running");
const Error ErrStartingAdapter = NewError("browser adapter failed to start");
const Error ErrValidateRunningProfile = NewError("error on determining if browser process is running");
const Error ErrStartingProfile = NewError("browser profile failed to start");
const Error ErrBrowserExitedAfterStart = NewError("browser exited right after start");
const Error ErrProfileSyncScheduler = NewError("couldn't schedule profile sync");
const Error ErrImportCookies = NewError("unable to import cookies");
const Error ErrExportCookies = NewError("unable to export cookies");
const Error ErrLoadProxyFromURL = NewError("couldn't load proxy from URL");
const Error ErrLocalStorageAccess = NewError("can't access local launcher storage");
const Error ErrProfileDataDecrypt = NewError("can't decrypt profile data");
const Error ErrUnsupportedEncryptionMethod = NewError("workspace encryption method is not supported");
const Error ErrLockProfile = NewError("can't lock profile");
const Error ErrDownloadProfileData = NewError("can't download profile data");
const Error ErrIncreaseProfileLocalVersion = NewError("can't increase profile local version");
const Error ErrMissingProxyTimezone = NewError("missing proxy timezone");
const Error ErrInternalServer = NewError("internal server error");
const Error ErrExtData = NewError("service returned unusable data");
const Error ErrEnableProfileCloudSync = NewError("can't enable profile cloud sync");
const Error ErrDisableProfileCloudSync = NewError("can't disable profile cloud sync");
const Error ErrUpdateBrowserVersion = NewError("error updating browser version");
const Error ErrSyncProfile = NewError("can't sync profile");
const Error ErrImportBookmarks = NewError("unable to import bookmarks");
const Error ErrExportBookmarks = NewError("unable to export bookmarks");
const Error ErrCookieExport = NewError("cookie export error");
const Error ErrChangeWindowMode = NewError("change window mode error");
const Error ErrExportNotCompleted = NewError("export process is not completed");
const Error ErrProfileStopFailed = NewError("profile stop failed");
const Error ErrPhoneLauncherNotFound = NewError("phone launcher executable not found");

// These six have no row in ErrorTable. Unless the error also carries a sentinel that has one, it
// is answered as unmapped with status 500. ErrProxyConnectionIPData is normally turned into a
// mapped error by ProxyConnectionError.
const Error ErrProxyConnectionIPData = NewError("couldn't get proxy connection ip data");
const Error ErrReadProxySettingsForRefresh = NewError("couldn't read proxy settings for ip refresh");
const Error ErrGenerateRefreshedProxyURL = NewError("couldn't generate refreshed proxy connection url");
const Error ErrGetProxyTraffic = NewError("couldn't get proxy traffic");
const Error ErrImportArchiveIncomplete = NewError("import archive is incomplete: browser data is missing");
const Error ErrProfileDataLocalOnly = NewError("profile data is stored locally only");

// Row order is part of the behaviour, because MapError stops at the first match and one error can
// carry several sentinels. ErrServiceUnavailable and ErrBadRequest stand first, so they win over
// the more specific rows below them. Several sentinels share a code, so a code does not lead back
// to one sentinel.
std::span<const ErrorRow> ErrorTable() {
  // The size has to equal the number of rows. Too many rows do not compile, but too few leave rows
  // at the end with a null Sentinel, which MapError would dereference. Being static, the table is
  // built once, at the first call.
  static const std::array<ErrorRow, 80> table = {{
      {&ErrServiceUnavailable, 503, "EXT_CONN_ERROR"},
      {&ErrBadRequest, 400, "BAD_REQUEST_BODY"},
      {&ErrInvalidProxyType, 400, "PROXY_INVALID_TYPE"},
      {&ErrInvalidProxyHost, 400, "PROXY_INVALID_HOST"},
      {&ErrISPProxyExpired, 410, "ISP_PROXY_EXPIRED"},
      {&ErrISPProxyNotAssigned, 409, "ISP_PROXY_NOT_ASSIGNED"},
      {&ErrProxyIPEqualsLocal, 400, "PROXY_IP_EQUALS_LOCAL"},
      {&ErrDirectConnectionIPData, 503, "GET_DIRECT_CONNECTION_IP_ERROR"},
      {&ErrCustomProxyConnectionFailed, 400, "CUSTOM_PROXY_CONNECTION_FAILED"},
      {&ErrISPProxyConnectionFailed, 400, "ISP_PROXY_CONNECTION_FAILED"},
      {&ErrProxyTrafficExhausted, 403, "PROXY_TRAFFIC_EXHAUSTED"},
      {&ErrIPInfoNotFound, 404, "IP_INFO_NOT_FOUND"},
      {&ErrProxyRefreshIPFailed, 502, "PROXY_REFRESH_IP_FAILED"},
      {&ErrProxyURLInvalidType, 400, "PROXY_URL_INVALID_TYPE"},
      {&ErrProxyURLInvalidPort, 400, "PROXY_URL_INVALID_PORT"},
      {&ErrTLSHandshake, 400, "PROXY_TLS_HANDSHAKE_FAILED"},
      {&ErrBrowserVersionNotFound, 400, "BROWSER_VERSION_NOT_FOUND"},
      {&ErrCoreDownloadingAlreadyStarted, 400, "CORE_DOWNLOADING_ALREADY_STARTED"},
      {&ErrCoreDownloadingStarted, 500, "CORE_DOWNLOADING_STARTED"},
      {&ErrCoreRepairStarted, 500, "CORE_REPAIR_STARTED"},
      {&ErrUnsupportedOS, 400, "UNSUPPORTED_OS_ERROR"},
      {&ErrBrowserNotSupported, 400, "BROWSER_NOT_SUPPORTED"},
      {&ErrInvalidBrowserMetadata, 400, "INVALID_BROWSER_METADATA"},
      {&ErrProfileAlreadyRunning, 409, "PROFILE_ALREADY_RUNNING"},
      {&ErrProfileNotRunning, 409, "PROFILE_IS_NOT_RUNNING"},
      {&ErrProfileAlreadyStopped, 409, "PROFILE_ALREADY_STOPPED"},
      {&ErrStorageTypeUnchanged, 409, "OBJECT_STORAGE_TYPE_UNCHANGED"},
      {&ErrObjectTypeIDNotFound, 400, "BAD_REQUEST_BODY"},
      {&ErrObjectIDNotFound, 400, "BAD_REQUEST_BODY"},
      {&ErrObjectInTrashbin, 400, "BAD_REQUEST_BODY"},
      {&ErrObjectDeleted, 400, "BAD_REQUEST_BODY"},
      {&ErrObjectNameExists, 400, "BAD_REQUEST_BODY"},
      {&ErrObjectAlreadyLocal, 400, "BAD_REQUEST_BODY"},
      {&ErrObjectDownloadNotAvailable, 400, "BAD_REQUEST_BODY"},
      {&ErrObjectAlreadyCloud, 400, "BAD_REQUEST_BODY"},
      {&ErrUnknownWindowMode, 400, "UNKNOWN_WINDOW_MODE"},
      {&ErrImportFileNotFound, 400, "BAD_REQUEST_BODY"},
      {&ErrExportInfoNotFound, 400, "BAD_REQUEST_BODY"},
      {&ErrExportFileIncorrectFormat, 400, "BAD_REQUEST_BODY"},
      {&ErrProfileNotFound, 400, "BAD_REQUEST_BODY"},
      {&ErrTokenExpired, 401, "EXPIRED_JWT_TOKEN"},
      {&ErrInvalidToken, 401, "INVALID_JWT_TOKEN"},
      {&ErrUnauthorized, 401, "UNAUTHORIZED_REQUEST"},
      {&ErrProfileTokenExpired, 401, "PROFILE_TOKEN_EXPIRED"},
      {&ErrRestrictedPermission, 403, "PERMISSIONS_NOT_OK"},
      {&ErrLocalProfileDataNotFound, 404, "LOCAL_PROFILE_DATA_NOT_FOUND"},
      {&ErrEndpointNotFound, 404, "ENDPOINT_NOT_FOUND"},
      {&ErrTooManyRequests, 429, "TOO_MANY_REQUESTS"},
      {&ErrInternalCore, 500, "INTERNAL_SERVER_ERROR"},
      {&ErrUnpackingBrowser, 500, "UNPACKING_BROWSER_ERROR"},
      {&ErrDownloadingBrowser, 500, "DOWNLOADING_BROWSER_ERROR"},
      {&ErrAdapterNotRunning, 500, "ADAPTER_NOT_RUNNING_ERROR"},
      {&ErrStartingAdapter, 500, "STARTING_ADAPTER_ERROR"},
      {&ErrValidateRunningProfile, 500, "VALIDATE_RUNNING_PROFILE_ERROR"},
      {&ErrStartingProfile, 500, "STARTING_PROFILE_ERROR"},
      {&ErrBrowserExitedAfterStart, 500, "BROWSER_EXITED_AFTER_START"},
      {&ErrProfileSyncScheduler, 500, "PROFILE_SYNC_SCHEDULER_FAILED"},
      {&ErrImportCookies, 500, "IMPORT_COOKIES_ERROR"},
      {&ErrExportCookies, 500, "EXPORT_COOKIES_ERROR"},
      {&ErrLoadProxyFromURL, 502, "LOAD_PROXY_FROM_URL_ERROR"},
      {&ErrLocalStorageAccess, 500, "LOCAL_STORAGE_ACCESS_FAILED"},
      {&ErrProfileDataDecrypt, 500, "PROFILE_DATA_DECRYPT_FAILED"},
      {&ErrUnsupportedEncryptionMethod, 400, "UNSUPPORTED_ENCRYPTION_METHOD"},
      {&ErrLockProfile, 503, "LOCK_PROFILE_ERROR"},
      {&ErrDownloadProfileData, 502, "DOWNLOAD_PROFILE_DATA_ERROR"},
      {&ErrIncreaseProfileLocalVersion, 500, "INCREASE_PROFILE_LOCAL_VERSION_ERROR"},
      {&ErrMissingProxyTimezone, 502, "MISSING_PROXY_TIMEZONE"},
      {&ErrInternalServer, 500, "INTERNAL_SERVER_ERROR"},
      {&ErrExtData, 502, "EXT_DATA_ERROR"},
      {&ErrEnableProfileCloudSync, 500, "ENABLE_PROFILE_CLOUD_SYNC_ERROR"},
      {&ErrDisableProfileCloudSync, 500, "DISABLE_PROFILE_CLOUD_SYNC_ERROR"},
      {&ErrUpdateBrowserVersion, 500, "UPDATE_BROWSER_VERSION_VALUE_ERROR"},
      {&ErrSyncProfile, 500, "SYNC_PROFILE_ERROR"},
      {&ErrImportBookmarks, 500, "IMPORT_BOOKMARKS_ERROR"},
      {&ErrExportBookmarks, 500, "EXPORT_BOOKMARKS_ERROR"},
      {&ErrCookieExport, 500, "EXPORT_COOKIES_ERROR"},
      {&ErrChangeWindowMode, 500, "CHANGE_WINDOW_MODE_ERROR"},
      {&ErrExportNotCompleted, 500, "INTERNAL_SERVER_ERROR"},
      {&ErrProfileStopFailed, 500, "PROFILE_STOP_FAILED"},
      {&ErrPhoneLauncherNotFound, 500, "PHONE_LAUNCHER_NOT_FOUND"},
  }};
  // The span refers to the static array, so it stays valid after the return.
  return table;
}

namespace {

// The sentinel a status stands for inside a ServiceError.
Error SentinelOfServiceStatus(int status) {
  // Differs from ErrorFromStatus, which reads a bare status: here 500 stands for ErrInternalServer
  // and not ErrServiceUnavailable, and 404 or 502 stands for nothing. An empty result means that
  // the ServiceError has no cause.
  switch (status) {
    case 400:
      return ErrBadRequest;
    case 401:
      return ErrUnauthorized;
    case 403:
      return ErrRestrictedPermission;
    case 429:
      return ErrTooManyRequests;
    case 500:
      return ErrInternalServer;
    case 503:
      return ErrServiceUnavailable;
    default:
      return {};
  }
}

// Puts ", " between items only: {"a", "b"} gives "a, b", one item stands alone, and an empty list
// gives an empty string.
std::string JoinIDs(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += ids[i];
  }
  return out;
}

// The flag tells a real match from the fallback reply, so that HandleError can log the latter
// without comparing codes.
struct Mapped {
  ErrorReply reply;
  bool mapped;
};

// Shared by HandleError and ErrorCode, so both report the same code for an error. Callers deal
// with an empty err before they call it.
Mapped MapError(const Error& err) {
  // Must come before the table: a ServiceError with status 401 also has ErrUnauthorized as its
  // cause, so the table would replace the service's own code and message with
  // UNAUTHORIZED_REQUEST. The message here is the bare Message, without the code that Text() puts
  // in front.
  if (auto se = As<ServiceError>(err)) return {{se->Code, se->HTTPStatus, se->Message}, true};
  for (const ErrorRow& row : ErrorTable()) {
    // The message is the text of the whole error, not of the sentinel, so context added by
    // wrapping reaches the client.
    if (Is(err, *row.Sentinel)) return {{std::string(row.Code), row.HTTPStatus, err.Text()}, true};
  }
  // No row matched. The text still goes into the reply, and false makes HandleError log the error.
  return {{std::string(kUnmappedCondition), 500, err.Text()}, false};
}

}  // namespace

// The cause is fixed here from the status, so a ServiceError can be matched against a general
// sentinel such as ErrTooManyRequests while it keeps its own code.
ServiceError::ServiceError(int httpStatus, std::string code, std::string message)
    : HTTPStatus(httpStatus),
      Code(std::move(code)),
      Message(std::move(message)),
      cause_(SentinelOfServiceStatus(httpStatus)) {}

std::string ServiceError::Text() const { return Code + ": " + Message; }

// The span points at the member cause_, so it must not outlive this object. An unset cause gives
// an empty span rather than a span holding one empty error.
std::span<const Error> ServiceError::Causes() const noexcept {
  if (!cause_) return {};
  return {&cause_, 1};
}

Error NewServiceError(int httpStatus, std::string code, std::string message) {
  return MakeError<ServiceError>(httpStatus, std::move(code), std::move(message));
}

// Starts with the sentinel's text, so for the ids "a" and "b" it reads "profile stop failed: a,
// b".
std::string ProfileStopError::Text() const {
  return Sprintf("%s: %s", ErrProfileStopFailed.Text(), JoinIDs(ProfileIDs));
}

Error NewProfileStopError(std::vector<std::string> profileIDs) {
  return MakeError<ProfileStopError>(std::move(profileIDs));
}

// For browser "x" with "a" and "b" supported it reads "browser x is not supported in this
// deployment, supported: a, b".
std::string UnsupportedBrowserError::Text() const {
  return Sprintf("browser %s is not supported in this deployment, supported: %s", Browser, JoinIDs(Supported));
}

Error NewUnsupportedBrowserError(std::string browser, std::vector<std::string> supported) {
  return MakeError<UnsupportedBrowserError>(std::move(browser), std::move(supported));
}

// Turns another service's answer into an error. A code in the answer takes precedence and gives a
// ServiceError that keeps code and message; without one, the status alone picks a sentinel and the
// message is dropped, except for statuses that match nothing. There is no success case: a 200 also
// yields an error, so call this only for an answer already known to have failed.
Error ErrorFromStatus(int64_t status, std::string_view code, std::string_view message) {
  if (!code.empty()) {
    // Only 400 to 599 is passed on as the reply status. A code that arrives with 200 or 0 is still
    // a failure and becomes 502. The range test comes before the cast, so a 64-bit value that does
    // not fit an int is never narrowed.
    const int answered = status >= 400 && status <= 599 ? static_cast<int>(status) : 502;
    return NewServiceError(answered, std::string(code), std::string(message));
  }
  switch (status) {
    case 400:
      return ErrBadRequest;
    case 401:
      return ErrUnauthorized;
    case 403:
      return ErrRestrictedPermission;
    case 404:
      return ErrEndpointNotFound;
    case 429:
      return ErrTooManyRequests;
    default:
      break;
  }
  // There is no upper bound, so 500, 503 and even 700 all count as the service being unavailable.
  if (status >= 500) return ErrServiceUnavailable;
  // What is left is below 500 and has no sentinel, for example 409, 302 or 0. It is logged with
  // its original status, because the error returned below carries 500 instead.
  log::Log().Errorf("unmapped %d answer without an error code, message: %q", status, message);
  // Keeps StatusText to the range of HTTP statuses and the cast within int. An empty message with
  // 409 becomes the standard text for 409; with 0 or a negative status it stays empty.
  const bool known = status >= 100 && status <= 599;
  std::string msg =
      message.empty() && known ? std::string(common::StatusText(static_cast<int>(status))) : std::string(message);
  return NewServiceError(500, std::string(kUnmappedCondition), std::move(msg));
}

// An envelope that gives no code leaves the decision to the status alone, so a 404 without one
// becomes ErrEndpointNotFound.
Error ErrorFromResponseBody(int status, std::string_view body) {
  auto [code, message] = ParseErrorEnvelope(body);
  return ErrorFromStatus(status, code, message);
}

// Gives a failed IP lookup through a proxy a sentinel that has a table row, chosen by the kind of
// proxy. Errors without ErrProxyConnectionIPData come back unchanged.
Error ProxyConnectionError(bool isp, const Error& err) {
  if (!Is(err, ErrProxyConnectionIPData)) return err;
  const Error& sentinel = isp ? ErrISPProxyConnectionFailed : ErrCustomProxyConnectionFailed;
  // Both are kept as causes, so callers can still test for the original error. With isp set, the
  // text starts "isp proxy connection failed: " followed by the original text. If err also carries
  // a sentinel from an earlier table row, such as ErrServiceUnavailable, that row decides the
  // reply.
  return NewWrapped(sentinel.Text() + ": " + err.Text(), {sentinel, err}, true);
}

// Keeps the text and adds ErrBadRequest as a second cause. Since that row is near the top of
// ErrorTable, ErrProfileNotRunning wrapped this way answers 400 BAD_REQUEST_BODY instead of 409.
// ErrServiceUnavailable, one row higher, would still answer 503, and a ServiceError inside keeps
// its own status.
Error AsBadRequest(const Error& err) { return NewWrapped(err.Text(), {err, ErrBadRequest}, true); }

// An empty err is success: status 200 with empty code and message. Only errors that fall through
// the table are logged here; mapped ones are left to the caller.
ErrorReply HandleError(const Error& err) {
  if (!err) return {"", 200, ""};
  Mapped m = MapError(err);
  if (!m.mapped) log::Log().Errorf("unmapped error: %v", err);
  return m.reply;
}

// The same reply as HandleError, plus the ids of the profiles that did not stop when err holds a
// ProfileStopError. For other errors Data stays unset.
ErrorReplyWithData HandleErrorWithData(const Error& err) {
  ErrorReplyWithData out{HandleError(err), std::nullopt};
  if (auto stop = As<ProfileStopError>(err))
    out.Data = ProfileStopFailedData{json::List<std::string>(stop->ProfileIDs)};
  return out;
}

// Gives only the code HandleError would put in its reply and, unlike it, writes no log line for an
// unmapped error. An empty err gives an empty string.
std::string ErrorCode(const Error& err) {
  if (!err) return "";
  return MapError(err).reply.Code;
}

// Answers failures of authorization with fixed texts, so the error's own text does not reach the
// client; only a ServiceError passes on its own message. Whatever matches no branch becomes 401,
// where HandleError would answer 500. An empty err has no branch of its own, so call this only
// after a failure.
ErrorReply HandleAuthErrors(const Error& err) {
  // Comes first because a ServiceError with status 503 or 429 also matches the sentinels below,
  // which would replace its code and message.
  if (auto se = As<ServiceError>(err)) return {se->Code, se->HTTPStatus, se->Message};
  if (Is(err, ErrServiceUnavailable))
    return {"EXT_CONN_ERROR", 503, "Authorization service is temporarily unavailable"};
  if (Is(err, ErrTooManyRequests)) return {"TOO_MANY_REQUESTS", 429, "Authorization error"};
  if (Is(err, ErrTokenExpired)) return {"EXPIRED_JWT_TOKEN", 401, "Authorization error"};
  if (Is(err, ErrInvalidToken)) return {"INVALID_JWT_TOKEN", 401, "Authorization error"};
  return {"UNAUTHORIZED_REQUEST", 401, "Authorization error"};
}

// Both outcomes are 401 and differ in the code: one for an expired token, the other for every
// other failure, asking for the profile password. A ServiceError gets no special treatment here,
// so its own code and status are not passed on.
ErrorReply HandleProfileTokenExtractionError(const Error& err) {
  if (Is(err, ErrProfileTokenExpired)) return {"PROFILE_TOKEN_EXPIRED", 401, "Profile token is expired"};
  return {"PROFILE_PASSWORD_REQUIRED", 401, "Profile token is invalid"};
}

}  // namespace tessaro::launcher
