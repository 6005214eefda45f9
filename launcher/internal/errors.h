// The launcher's error model: sentinel errors, the ordered error table
// (first matching row wins), ServiceError and the two error types of the
// launcher, the builders of errors from cloud answers and the mappers that
// turn an error into an error code, an HTTP status and a message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json/record.h"

namespace tessaro::launcher {

// Sentinels: compare them with Is, never by text.
extern const Error ErrServiceUnavailable;           // "service is temporarily unavailable"
extern const Error ErrBadRequest;                   // "bad request"
extern const Error ErrInvalidProxyType;             // "invalid proxy type"
extern const Error ErrInvalidProxyHost;             // "invalid proxy host"
extern const Error ErrISPProxyExpired;              // "isp proxy expired"
extern const Error ErrISPProxyNotAssigned;          // "isp proxy is not assigned to this profile"
extern const Error ErrProxyIPEqualsLocal;           // "proxy ip equals local"
extern const Error ErrDirectConnectionIPData;       // "couldn't get direct connection ip data"
extern const Error ErrCustomProxyConnectionFailed;  // "custom proxy connection failed"
extern const Error ErrISPProxyConnectionFailed;     // "isp proxy connection failed"
extern const Error ErrProxyTrafficExhausted;        // "proxy traffic exhausted"
extern const Error ErrIPInfoNotFound;               // "ip information not found for the proxy exit ip"
extern const Error ErrProxyRefreshIPFailed;         // "proxy ip is unavailable and the automatic refresh did not help"
extern const Error ErrProxyURLInvalidType;          // "proxy from URL has invalid type"
extern const Error ErrProxyURLInvalidPort;          // "proxy from URL has invalid port"
extern const Error ErrTLSHandshake;                 // "TLS Handshake error"
extern const Error ErrBrowserVersionNotFound;       // "browser version not found"
extern const Error ErrCoreDownloadingAlreadyStarted;  // "downloading of core already started"
extern const Error ErrCoreDownloadingStarted;         // "downloading of core started"
extern const Error ErrCoreRepairStarted;              // "installed core is broken, downloading it again"
extern const Error ErrUnsupportedOS;                  // "unsupported OS"
extern const Error ErrBrowserNotSupported;            // "browser is not supported in this deployment"
extern const Error ErrInvalidBrowserMetadata;         // "invalid browser metadata"
extern const Error ErrProfileAlreadyRunning;          // "browser process is running"
extern const Error ErrProfileNotRunning;              // "browser process is not running"
extern const Error ErrProfileAlreadyStopped;          // "profile already stopped"
extern const Error ErrStorageTypeUnchanged;           // "identical storage type conversion conflict"
extern const Error ErrObjectTypeIDNotFound;           // "object type ID not found"
extern const Error ErrObjectIDNotFound;               // "object ID not found"
extern const Error ErrObjectInTrashbin;               // "object is in trashbin"
extern const Error ErrObjectDeleted;                  // "object is deleted"
extern const Error ErrObjectNameExists;               // "object with the same name already exists"
extern const Error ErrObjectAlreadyLocal;             // "object storage type already in local"
extern const Error ErrObjectDownloadNotAvailable;     // "download not available for this type of object"
extern const Error ErrObjectAlreadyCloud;             // "object storage type already in cloud"
extern const Error ErrUnknownWindowMode;              // "unknown window mode error"
extern const Error ErrImportFileNotFound;             // "import file not found"
extern const Error ErrExportInfoNotFound;             // "export info not found"
extern const Error ErrExportFileIncorrectFormat;      // "export file has incorrect format"
extern const Error ErrProfileNotFound;                // "profile not found"
extern const Error ErrTokenExpired;                   // "token expired"
extern const Error ErrInvalidToken;                   // "invalid token"
extern const Error ErrUnauthorized;                   // "unauthorized"
extern const Error ErrProfileTokenExpired;            // "profile token expired"
extern const Error ErrRestrictedPermission;           // "restricted permission"
extern const Error ErrLocalProfileDataNotFound;       // "local profile data is not on this machine"
extern const Error ErrEndpointNotFound;               // "endpoint not found"
extern const Error ErrTooManyRequests;                // "too many request error"
extern const Error ErrInternalCore;                   // "internal core error"
extern const Error ErrUnpackingBrowser;               // "error unpacking browser"
extern const Error ErrDownloadingBrowser;             // "error downloading browser"
extern const Error ErrAdapterNotRunning;              // "browser adapter not running"
extern const Error ErrStartingAdapter;                // "browser adapter failed to start"
extern const Error ErrValidateRunningProfile;         // "error on determining if browser process is running"
extern const Error ErrStartingProfile;                // "browser profile failed to start"
extern const Error ErrBrowserExitedAfterStart;        // "browser exited right after start"
extern const Error ErrProfileSyncScheduler;           // "couldn't schedule profile sync"
extern const Error ErrImportCookies;                  // "unable to import cookies"
extern const Error ErrExportCookies;                  // "unable to export cookies"
extern const Error ErrLoadProxyFromURL;               // "couldn't load proxy from URL"
extern const Error ErrLocalStorageAccess;             // "can't access local launcher storage"
extern const Error ErrProfileDataDecrypt;             // "can't decrypt profile data"
extern const Error ErrUnsupportedEncryptionMethod;    // "workspace encryption method is not supported"
extern const Error ErrLockProfile;                    // "can't lock profile"
extern const Error ErrDownloadProfileData;            // "can't download profile data"
extern const Error ErrIncreaseProfileLocalVersion;    // "can't increase profile local version"
extern const Error ErrMissingProxyTimezone;           // "missing proxy timezone"
extern const Error ErrInternalServer;                 // "internal server error"
extern const Error ErrExtData;                        // "service returned unusable data"
extern const Error ErrEnableProfileCloudSync;         // "can't enable profile cloud sync"
extern const Error ErrDisableProfileCloudSync;        // "can't disable profile cloud sync"
extern const Error ErrUpdateBrowserVersion;           // "error updating browser version"
extern const Error ErrSyncProfile;                    // "can't sync profile"
extern const Error ErrImportBookmarks;                // "unable to import bookmarks"
extern const Error ErrExportBookmarks;                // "unable to export bookmarks"
extern const Error ErrCookieExport;                   // "cookie export error"
extern const Error ErrChangeWindowMode;               // "change window mode error"
extern const Error ErrExportNotCompleted;             // "export process is not completed"
extern const Error ErrProfileStopFailed;              // "profile stop failed"
extern const Error ErrPhoneLauncherNotFound;          // "phone launcher executable not found"

// Sentinels that are no rows of the table (alone they map to UNMAPPED_CONDITION).
extern const Error ErrProxyConnectionIPData;        // "couldn't get proxy connection ip data"
extern const Error ErrReadProxySettingsForRefresh;  // "couldn't read proxy settings for ip refresh"
extern const Error ErrGenerateRefreshedProxyURL;    // "couldn't generate refreshed proxy connection url"
extern const Error ErrGetProxyTraffic;              // "couldn't get proxy traffic"
extern const Error ErrImportArchiveIncomplete;      // "import archive is incomplete: browser data is missing"
extern const Error ErrProfileDataLocalOnly;         // "profile data is stored locally only"

// One row of the error table.
struct ErrorRow {
  const Error* Sentinel;
  int HTTPStatus;
  std::string_view Code;
};

// The ordered error table, read-only; the first row the error matches wins.
std::span<const ErrorRow> ErrorTable();

inline constexpr std::string_view kUnmappedCondition = "UNMAPPED_CONDITION";

// A failure that already carries its HTTP status, code and message (as a
// rule an error answer of a cloud service); the mappers pass it through
// unchanged, ahead of every table row. Its text is "<Code>: <Message>". It
// unwraps to the sentinel of its status: 400 ErrBadRequest, 401
// ErrUnauthorized, 403 ErrRestrictedPermission, 429 ErrTooManyRequests, 500
// ErrInternalServer, 503 ErrServiceUnavailable, any other to nothing.
class ServiceError final : public ErrorBase {
 public:
  ServiceError(int httpStatus, std::string code, std::string message);
  std::string Text() const override;
  std::span<const Error> Causes() const noexcept override;
  std::string TypeName() const override { return "*internal.ServiceError"; }

  const int HTTPStatus;
  const std::string Code;
  const std::string Message;

 private:
  Error cause_;
};
Error NewServiceError(int httpStatus, std::string code, std::string message);

// The stop of these profiles failed: "profile stop failed: <ids joined with ", ">".
// It unwraps to ErrProfileStopFailed.
class ProfileStopError final : public ErrorBase {
 public:
  explicit ProfileStopError(std::vector<std::string> profileIDs) : ProfileIDs(std::move(profileIDs)) {}
  std::string Text() const override;
  std::span<const Error> Causes() const noexcept override { return {&ErrProfileStopFailed, 1}; }
  std::string TypeName() const override { return "*internal.ProfileStopError"; }

  const std::vector<std::string> ProfileIDs;
};
Error NewProfileStopError(std::vector<std::string> profileIDs);

// "browser <Browser> is not supported in this deployment, supported: <list>";
// unwraps to ErrBrowserNotSupported.
class UnsupportedBrowserError final : public ErrorBase {
 public:
  UnsupportedBrowserError(std::string browser, std::vector<std::string> supported)
      : Browser(std::move(browser)), Supported(std::move(supported)) {}
  std::string Text() const override;
  std::span<const Error> Causes() const noexcept override { return {&ErrBrowserNotSupported, 1}; }
  std::string TypeName() const override { return "*internal.UnsupportedBrowserError"; }

  const std::string Browser;
  const std::vector<std::string> Supported;
};
Error NewUnsupportedBrowserError(std::string browser, std::vector<std::string> supported);

// The error of a cloud service's error answer: a ServiceError when code is
// not empty, with the status when it lies in 400 to 599 and 502 for any
// other (no error answer may carry a status that is no HTTP error);
// otherwise the sentinel of the status (400, 401, 403, 404, 429, 500 and
// above) or, for any other status, a ServiceError 500 UNMAPPED_CONDITION
// with the message (or the status's reason phrase), after logging the
// answer at error level. status is wide enough for any JSON http_code.
Error ErrorFromStatus(int64_t status, std::string_view code, std::string_view message);

// The "error_code" and "message" of the body's "status" record; two empty
// texts when the body is no JSON object, has no status or a status without
// one of its three keys.
std::pair<std::string, std::string> ParseErrorEnvelope(std::string_view body);

// ErrorFromStatus of the status and the texts ParseErrorEnvelope reads.
Error ErrorFromResponseBody(int status, std::string_view body);

// An error that matches ErrProxyConnectionIPData becomes one that also
// matches ErrISPProxyConnectionFailed (isp) or ErrCustomProxyConnectionFailed,
// with that sentinel's text as prefix; any other error is returned unchanged.
Error ProxyConnectionError(bool isp, const Error& err);

// A caller's mistake: err with its text unchanged that also matches
// ErrBadRequest, so the error table answers it with 400.
Error AsBadRequest(const Error& err);

// What a failure answers with.
struct ErrorReply {
  std::string Code;
  int HTTPStatus = 0;
  std::string Message;
  friend bool operator==(const ErrorReply&, const ErrorReply&) = default;
};

// The data record of a failed stop.
struct ProfileStopFailedData {
  json::List<std::string> ProfileIDs;  // "profile_ids"
  friend bool operator==(const ProfileStopFailedData&, const ProfileStopFailedData&) = default;
  static const json::Table& JsonTable();
};

struct ErrorReplyWithData {
  ErrorReply Reply;
  std::optional<ProfileStopFailedData> Data;
};

// The mapping: a ServiceError anywhere in the chain answers with its own
// fields; else the first matching table row with the error's whole text as
// message; else UNMAPPED_CONDITION, 500 and the text (logged at error level
// as "unmapped error: %v"). An empty error answers 200 with empty texts.
ErrorReply HandleError(const Error& err);
// HandleError, and the stop data when the error holds a ProfileStopError.
ErrorReplyWithData HandleErrorWithData(const Error& err);
// The code the mapping gives, without logging.
std::string ErrorCode(const Error& err);
// The reply for a local caller whose authentication failed.
ErrorReply HandleAuthErrors(const Error& err);
// The reply for a request whose profile token cannot be read.
ErrorReply HandleProfileTokenExtractionError(const Error& err);

}  // namespace tessaro::launcher
