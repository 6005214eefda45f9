// Browser cores, cookie import and export, and a profile's local information.
#include "launcher/internal/rest/launcher_api.h"

namespace tessaro::launcher::rest {
namespace {

// The import body is capped in decimal bytes.
constexpr size_t kCookieImportLimit = 2'000'000;

// Both cookie operations need a caller with a user and a workspace.
std::optional<launcherapi::Response> missingIdentity(const auth::Identity& who) {
  // The workspace is tested first, so an identity that lacks both IDs is reported as lacking the
  // workspace. An empty result means that both are present.
  if (who.WorkspaceID.empty()) {
    return launcherapi::Response{ResponseStatus{"BAD_REQUEST_VALUES", 400, "workspace ID not found"}};
  }
  if (who.UserID.empty()) return launcherapi::Response{ResponseStatus{"BAD_REQUEST_VALUES", 400, "user ID not found"}};
  return std::nullopt;
}

}  // namespace

void LauncherAPI::LoadBrowserCore(Exchange& ex, const launcherapi::LoadBrowserCoreParams& params) {
  // No check is made here: the header texts go on as they came, an absent one as empty text, and
  // the use case's record is the whole answer.
  reply(ex, launcherSvc_->LoadBrowserCore(ex.Context(), HeaderText(ex, "Authorization"),
                                          HeaderText(ex, "X-Strict-Mode"), params));
}

void LauncherAPI::LoadedBrowserCores(Exchange& ex) {
  reply(ex, launcherSvc_->LoadedBrowserCores(ex.Context(), HeaderText(ex, "Authorization")));
}

void LauncherAPI::DeleteBrowserCore(Exchange& ex, const launcherapi::DeleteBrowserCoreParams& params) {
  reply(ex, launcherSvc_->DeleteBrowserCore(ex.Context(), HeaderText(ex, "Authorization"),
                                            HeaderText(ex, "X-Strict-Mode"), params));
}

// The parameters stay unnamed because the import takes its input from the headers, the checked
// identity and the body, the profile ID included.
void LauncherAPI::ImportCookies(Exchange& ex, const launcherapi::ImportCookiesParams&) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  // Refused before the body is read, so an identity without IDs costs no upload; the record's own
  // 400 becomes the HTTP status.
  if (auto refused = missingIdentity(*who)) return reply(ex, *refused);
  // The whole body must be one JSON document, so text after the closing brace is a parse failure
  // (kP2, BAD_REQUEST_VALUES). The limit replaces the 32 MiB default: 2,000,000 bytes still pass,
  // and one more is a read failure (kR1, BAD_REQUEST_BODY).
  auto body = wholeBody<launcherapi::CookieImport>(
      ex, {.readFailure = FixedReply::kR1,
           .readLog = "error reading request body. err: %v",
           .parseFailure = FixedReply::kP2,
           .parseLog = "error reading json in validate cookie import request. err: %v",
           .limit = kCookieImportLimit});
  if (!body) return;
  reply(ex, launcherSvc_->ImportCookies(ex.Context(), HeaderText(ex, "Authorization"),
                                        HeaderText(ex, "X-Profile-Authentication"), HeaderText(ex, "X-Strict-Mode"),
                                        who->UserID, who->WorkspaceID, body->Cookies, body->ImportAdvancedCookies,
                                        body->ProfileId));
}

// The profile token goes on, the bearer does not.
void LauncherAPI::ExportCookies(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  if (auto refused = missingIdentity(*who)) return reply(ex, *refused);
  // Looser than the import: only the first JSON value is decoded and what follows it is ignored.
  // The default size limit applies, and a body over it answers kP2 too.
  auto body = streamBody<launcherapi::CookieExportRequest>(
      ex, {.parseFailure = FixedReply::kP2, .parseLog = "error reading json in validate cookie export request: %v"});
  if (!body) return;
  reply(ex, launcherSvc_->ExportCookies(ex.Context(), HeaderText(ex, "X-Profile-Authentication"), who->UserID,
                                        who->WorkspaceID, body->ProfileId));
}

void LauncherAPI::BrowserProfileInfo(Exchange& ex, const launcherapi::BrowserProfileInfoParams& params) {
  // The profile ID comes from the request parameters, so no body is read.
  reply(ex, launcherSvc_->BrowserProfileInfo(ex.Context(), HeaderText(ex, "Authorization"), params.ProfileId));
}

}  // namespace tessaro::launcher::rest
