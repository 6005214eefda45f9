// The checks that the operations of LauncherService run before their work.
// Each step is a small function that either lets the operation go on
// (nothing) or gives the reply to answer with at once; where a step's
// failure can be answered in more than one way, the mapping is a parameter.
// Every operation calls the steps it needs in its own order.
//
//   auth::Identity who;
//   if (auto r = CallerCheck(*auth, ctx, authorization, who)) return Reply(*r);
//   if (auto r = ProfileRightCheck(*pm, ctx, profileID, who.WorkspaceID, token, kRightProfileStart))
//     return Reply(*r);
//
// Steps keep no state and may be called from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/auth/auth.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::launcher::gateway {
class PM;
}  // namespace tessaro::launcher::gateway
namespace tessaro::launcher::service {
class BrowserService;
}  // namespace tessaro::launcher::service

namespace tessaro::launcher::usecase {

using gen::structs::ResponseStatus;

// Feature gates.
inline constexpr std::string_view kGateQuick = "browsers:quick";
inline constexpr std::string_view kGateHeadless = "browsers:headless";
inline constexpr std::string_view kGateExtensions = "browsers:extensions";
inline constexpr std::string_view kGateConvertStorage = "browsers:convert_storage";
inline constexpr std::string_view kGateLocal = "browsers:local";
inline constexpr std::string_view kGateCookieExportImport = "browsers:cookie_export_import";
inline constexpr std::string_view kGateImportExport = "browsers:import_export";

// Profile rights the profile manager checks.
inline constexpr std::string_view kRightProfileStart = "profile_start";
inline constexpr std::string_view kRightProfileExport = "profile_export";
inline constexpr std::string_view kRightProfileDataChange = "profile_data_change";

// The event type of the failure events of profile starts.
inline constexpr std::string_view kEventTypeProfiles = "profiles";

inline constexpr std::string_view kCodeRestrictedByPlan = "RESTRICTED_BY_PLAN";
inline constexpr std::string_view kMsgFeatureNotAvailable = "Feature not available on your plan";
inline constexpr std::string_view kMsgHeadlessRequired =
    "Headless mode is required in this deployment and is not available on your plan";

// A step's early reply: the status to answer with, and the error behind it
// (empty for a refusal that has none, such as a gate that is off).
struct Refusal {
  ResponseStatus Status;
  Error Err;
};
using Step = std::optional<Refusal>;

// An error mapping: HandleError, HandleAuthErrors or
// HandleProfileTokenExtractionError.
using Mapping = ErrorReply (*)(const Error&);

ResponseStatus ToStatus(const ErrorReply& reply);
Refusal Refuse(Mapping mapping, const Error& err);
Refusal Refuse(std::string_view code, int httpStatus, std::string_view message, Error err = {});
// 200 with an empty code.
ResponseStatus Success(std::string_view message = "");

// The caller check: the caller's ids, or the caller mapping of the error.
Step CallerCheck(auth::Auth& auth, const Ctx& ctx, std::string_view authorization, auth::Identity& caller);

// The claims of the token in an authorization text (a leading "bearer ",
// then a leading "Bearer " removed, each at most once). Its failure matches ErrInvalidToken and
// the cause: "invalid token: error getting metadata from token: <cause>".
Result<gateway::TokenClaim> GetClaimFromRequest(gateway::JwtToken& jwt, std::string_view authorization);
// The claims step, answering its failure through mapping.
Step ClaimsStep(gateway::JwtToken& jwt, std::string_view authorization, Mapping mapping, gateway::TokenClaim& claims);

// The feature-gate check: one query for every key. A failed query is logged
// by logFailure and answered through the error table; a key that is off or
// missing from the answer gives 403 RESTRICTED_BY_PLAN with refusal.
using GateFailureLog = void (*)(std::string_view workspaceID, std::span<const std::string> keys, const Error& err);
Step FeatureGateCheck(service::BrowserService& gates, const Ctx& ctx, std::string_view workspaceID,
                      std::vector<std::string> keys, GateFailureLog logFailure,
                      std::string_view refusal = kMsgFeatureNotAvailable);
// Logs "feature gate %s workspace %s: %v" (the keys joined by "+").
void LogGateFailure(std::string_view workspaceID, std::span<const std::string> keys, const Error& err);

// The profile-token step: the bare token of an X-Profile-Authentication
// text ("" for an empty text), or mapping of its failure.
Step ProfileTokenStep(std::string_view header, Mapping mapping, std::string& token);

// The profile-right check, answered through the error table.
Step ProfileRightCheck(gateway::PM& pm, const Ctx& ctx, std::string_view profileID, std::string_view workspaceID,
                       std::string_view profileToken, std::string_view right);

// The role check: only the role "owner", byte for byte, passes.
Step RoleCheck(const gateway::TokenClaim& claims);

// The strict-mode rule: exactly "true".
bool IsStrict(std::string_view strictMode);

// The headless rule's result.
struct Headless {
  bool Value = false;   // the effective flag
  bool Forced = false;  // the deployment made it true
};
// requested absent means false. Forcing logs "headless mode forced for %s".
Headless EffectiveHeadless(bool forceHeadless, std::optional<bool> requested, std::string_view subject);
// The gate check that an effective headless start needs; nothing when the
// flag is false.
Step HeadlessGateCheck(service::BrowserService& gates, const Ctx& ctx, std::string_view workspaceID,
                       const Headless& headless, GateFailureLog logFailure);

// The browser allow-list check: a refused type is logged at warn level and
// answers 400 BROWSER_NOT_SUPPORTED.
Step UnsupportedBrowserStatus(std::span<const std::string> allowedBrowsers, std::string_view browserType);

// The failure event: one workspace event to logsURL + "/events/create",
// sent only when both logsURL and apiKey are set; a failed send is logged
// and changes nothing. The key is never logged.
struct FailureEvent {
  std::string_view ActionPrefix;
  std::string_view EventType;
  std::string_view UserID;
  std::string_view WorkspaceID;
  std::string_view ProfileID;
};
void SendErrorLog(const Ctx& ctx, std::string_view logsURL, std::string_view apiKey, const FailureEvent& event,
                  const Error& err);

}  // namespace tessaro::launcher::usecase
