// The browser profile service's own client of the profile manager, for the
// launch path: a profile's start payload, a quick profile's payload, the
// launched and stopped reports, storage conversion, keeping quick profiles
// as local ones and writing back a refreshed proxy.
//
//   auto pm = NewGatewayClient(CreatePmClient(gwURL)->ClientInterface, jwt, NewNameGenerator());
//   auto meta = pm->DownloadProfileMetadata(ctx, {.WorkspaceID = ws, .ProfileID = id});
//   if (meta) StartWith(meta->Data.Core, meta->Body);   // Body: the payload as received
//
// Every call runs under a 30 s child of the caller's Ctx (ChangeProfileStorage
// under a fresh one, so no header of a local caller goes with it). The
// workspace's token goes in "Authorization" after the client's own editors,
// then the caller's propagated headers that are allowed and not already set;
// without a token nothing is sent. Failures, in order:
//   - no reply (transport, no token, deadline): "<ErrServiceUnavailable>:
//     <request> failed", the cause only logged;
//   - a status of 400 or above: ErrorFromResponseBody of the reply, so the
//     manager's own codes reach the caller (statuses up to 399 are success);
//   - a body that does not decode, an error code inside a success reply,
//     missing data: errors over ErrExtData.
// UpdateProfileProxy is the exception: it never reads the body and answers
// plain errors (see there). Nothing is retried.
//
// The client holds its three references and nothing else; one object
// serves every thread. Proxy passwords are never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/ctx.h"
#include "common/error.h"
#include "common/format.h"
#include "common/json/record.h"
#include "common/time.h"
#include "launcher/internal/browser/service/start_params.h"

namespace tessaro::gen::launcherapi {
struct QuickProfile;
}  // namespace tessaro::gen::launcherapi
namespace tessaro::gen::pmapi {
class ClientInterface;
}  // namespace tessaro::gen::pmapi
namespace tessaro::gen::requests_PM {
struct QuickToLocalArray;
}  // namespace tessaro::gen::requests_PM
namespace tessaro::gen::structs {
struct Proxy;
}  // namespace tessaro::gen::structs
namespace tessaro::launcher {
class NameGenerator;
}  // namespace tessaro::launcher
namespace tessaro::launcher::gateway {
class JwtToken;
}  // namespace tessaro::launcher::gateway

namespace tessaro::launcher::service {

// The deadline of each call.
inline constexpr std::chrono::seconds kLaunchCallTimeout{30};

// ---- Reply records ----------------------------------------------------------
// Read by the general rules (Policy::Plain): keys in any letter case,
// unknown keys ignored, a missing key leaves its member empty, bytes as
// base64 text.

struct Status {
  std::string ErrorCode{};  // "error_code"
  int32_t HTTPCode = 0;     // "http_code"
  std::string Message{};    // "message"

  static const json::Table& JsonTable();
};

// A profile's proxy as the launch path reads it (not the data model's
// record of the same name). Printed, its credentials show as "[redacted]".
struct Proxy {
  std::string Type{};
  std::string Host{};
  std::string Password{};
  std::string Username{};
  int64_t Port = 0;
  bool SaveTraffic = false;
  std::optional<std::string> IspIPID{};  // "isp_ip_id"; present and not empty: a static ISP proxy

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const Proxy& p);

struct Browser {
  std::string BrowserType{};  // "verdin" or "tarsier"
  std::string OsType{};
  int64_t MajorVersion = 0;               // "core_version"
  std::optional<int64_t> MinorVersion{};  // "core_minor_version"

  static const json::Table& JsonTable();
};

struct Core {
  std::optional<service::Browser> Browser{};
  std::optional<service::Proxy> Proxy{};
  bool AbortStartIfProxyLeaks = false;
  bool TimezoneFillBasedOnExternalIP = false;
  bool GeolocationFillBasedOnExternalIP = false;
  bool AutoUpdateCore = false;

  static const json::Table& JsonTable();
};

struct ProfileData {
  std::string Name{};
  std::optional<service::Core> Core{};
  bool IsLocal = false;
  std::string FolderID{};

  static const json::Table& JsonTable();
};

// The reply of the baked-profile request and of the launched and stopped
// reports.
struct ProfileResponse {
  std::optional<service::Status> Status{};
  std::optional<ProfileData> Data{};

  static const json::Table& JsonTable();
};

struct QuickProfileData {
  std::string Name{};
  std::optional<service::Core> Core{};
  json::Bytes OriginalFingerprint{};
  json::Bytes OriginalProfileMeta{};

  static const json::Table& JsonTable();
};

struct QuickProfileResponse {
  std::optional<service::Status> Status{};
  std::optional<QuickProfileData> Data{};

  static const json::Table& JsonTable();
};

// ---- Results ------------------------------------------------------------------

// A profile's metadata; Data.Core and its Browser are always present.
struct ProfileMetadata {
  ProfileData Data{};
  bool IsLocal = false;
  std::string FolderID{};
  // The reply body exactly as received: the profile's start payload (a
  // ReadyProfileResponse).
  std::string Body{};
};

// A quick profile's metadata; Data.Core and its Browser are always present
// and Data.Name is the profile's name.
struct QuickProfileMetadata {
  QuickProfileData Data{};
  // The start payload encoded again by its codec, with the name in its data.
  std::string Body{};
};

// ---- The client ---------------------------------------------------------------

// The operations in slot order. The workspace id only picks the token.
class ProfileManagement {
 public:
  virtual ~ProfileManagement() = default;

  // POST /profile/convert {"convert_to_local","profile_id"}; the reply must
  // be a status envelope, whose code is not looked at.
  virtual Error ChangeProfileStorage(std::string_view workspaceID, std::string_view profileID, bool convertToLocal) = 0;

  // GET /profile/baked?meta_id=<profile id>; of params only WorkspaceID and
  // ProfileID are read. Refused over ErrExtData: an error code in the reply
  // whatever its status ("profile <id> request returned <code>: <message>"),
  // no data, core or browser. A proxy without a type is ErrInvalidProxyType;
  // no proxy is fine.
  virtual Result<ProfileMetadata> DownloadProfileMetadata(const Ctx& ctx, const BrowserStartParams& params) = 0;

  // POST /profile/quick with the local record's browser type, core
  // versions, OS type, parameters and proxy. The reply's status is not looked
  // at; no data, core or browser is refused over ErrExtData, a proxy
  // without a type is ErrInvalidProxyType. The payload is then read by its
  // own codec (its errors as they are). The name is the local record's when
  // not empty, else a generated one, kept taken (the stop handler frees it).
  virtual Result<QuickProfileMetadata> DownloadQuickProfileMetadata(const Ctx& ctx, std::string_view workspaceID,
                                                                    const gen::launcherapi::QuickProfile& quick) = 0;

  // POST /profile/quick/store with the array as given; the reply must be a
  // status envelope, whose code is not looked at.
  virtual Error StoreQuickToLocal(const Ctx& ctx, std::string_view workspaceID,
                                  const gen::requests_PM::QuickToLocalArray& profiles) = 0;

  // POST /profile/launched/<id> {"last_launched_at": launchedAt in RFC 3339}.
  // Any reply that decodes is success (an empty body does not).
  virtual Error UpdateLastLaunchInfo(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                                     Time launchedAt) = 0;

  // POST /profile/stopped/<id> without a body; success as above.
  virtual Error UpdateOnStopProfileMetadata(const Ctx& ctx, std::string_view workspaceID,
                                            std::string_view profileID) = 0;

  // POST /profile/partial_update {"profile_id", "proxy": a copy of proxy}.
  // Below 400 is success and the body is never read. A failed call is
  // "failed to call PartialProfileUpdate API: <cause>" (the cause kept), a
  // status of 400 or above "profile proxy update returned <status> http
  // status"; neither wraps a sentinel.
  virtual Error UpdateProfileProxy(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                                   const gen::structs::Proxy& proxy) = 0;
};

// The client over the raw profile manager client (the one the gateway's
// profile manager facade uses), the token store and the quick-profile
// name generator.
std::shared_ptr<ProfileManagement> NewGatewayClient(std::shared_ptr<const gen::pmapi::ClientInterface> pmClient,
                                                    std::shared_ptr<gateway::JwtToken> jwt,
                                                    std::shared_ptr<NameGenerator> nameGen);

}  // namespace tessaro::launcher::service
