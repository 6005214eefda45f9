// Quick-profile starts of versions 1 to 4, their states, saving them as
// local profiles, and the proxy check.
#include "launcher/internal/rest/launcher_api.h"

namespace tessaro::launcher::rest {
namespace {

// The four quick-profile starts share these rules, so an edit changes the failure replies of all
// of them. A body that cannot be read gives kR1, and one that is read but does not decode gives
// kP1.
constexpr BodyRules kQuickBody{.readFailure = FixedReply::kR1,
                               .readLog = "error reading request body: %v",
                               .parseFailure = FixedReply::kP1,
                               .parseLog = "error reading json in quick profile request: %v"};

}  // namespace

// The token is checked before the body is read, so a caller with a bad token gets the
// authentication error even when the JSON is malformed too. The user and workspace ids come from
// the authenticated identity, not from the body, while the raw header is still passed along for
// the service.
void LauncherAPI::StartQuickBrowserProfile(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto profile = wholeBody<launcherapi::QuickProfile>(ex, kQuickBody);
  if (!profile) return;
  // The decoded profile is moved into the call, so it must not be read after this line.
  reply(ex, launcherSvc_->StartQuickBrowserProfile(ex.Context(), HeaderText(ex, "Authorization"), who->UserID,
                                                   who->WorkspaceID, std::move(*profile)));
}

// The body has the same type as in the first version, launcherapi::QuickProfile. Just the service
// method differs, so a change to that type reaches both.
void LauncherAPI::StartQuickBrowserProfileV2(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto profile = wholeBody<launcherapi::QuickProfile>(ex, kQuickBody);
  if (!profile) return;
  reply(ex, launcherSvc_->StartQuickBrowserProfileV2(ex.Context(), HeaderText(ex, "Authorization"), who->UserID,
                                                     who->WorkspaceID, std::move(*profile)));
}

void LauncherAPI::StartQuickBrowserProfileV3(Exchange& ex,
                                             const launcherapi_v3::StartQuickBrowserProfileV3Params& params) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  // From here the body is decoded as the version's own QuickProfile type, so a field added to the
  // launcherapi one does not appear here by itself.
  auto profile = wholeBody<launcherapi_v3::QuickProfile>(ex, kQuickBody);
  if (!profile) return;
  // This is the one quick start that forwards X-Strict-Mode and bound params. The params go last,
  // after the moved profile.
  reply(ex, launcherSvc_->StartQuickBrowserProfileV3(ex.Context(), HeaderText(ex, "Authorization"),
                                                     HeaderText(ex, "X-Strict-Mode"), who->UserID, who->WorkspaceID,
                                                     std::move(*profile), params));
}

void LauncherAPI::StartQuickBrowserProfileV4(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto profile = wholeBody<launcherapi_v4::QuickProfile>(ex, kQuickBody);
  if (!profile) return;
  reply(ex, launcherSvc_->StartQuickBrowserProfileV4(ex.Context(), HeaderText(ex, "Authorization"), who->UserID,
                                                     who->WorkspaceID, std::move(*profile)));
}

// Unlike the starts, this does not authenticate first. The service gets the raw Authorization
// text.
void LauncherAPI::GetQuickBrowserProfileStates(Exchange& ex) {
  reply(ex, launcherSvc_->GetQuickBrowserProfileStates(ex.Context(), HeaderText(ex, "Authorization")));
}

void LauncherAPI::SaveQuickToLocal(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  // The body is read with streamBody, not wholeBody, and a parse failure gives kP2 where the
  // starts give kP1. No reply for a missing body is named, so that rule keeps its default.
  auto profiles = streamBody<launcherapi::QuickToLocalArray>(
      ex, {.parseFailure = FixedReply::kP2, .parseLog = "failed to parse QuickToLocalArray request body: %s"});
  if (!profiles) return;
  // A decoded body can leave Data nil. It is turned into an empty list, so the service is handed
  // an empty list and not a nil one.
  if (profiles->Data.IsNil()) profiles->Data.MakeEmpty();
  // Just the workspace id of the caller is passed on, neither the user id nor the token.
  reply(ex, launcherSvc_->SaveQuickToLocal(ex.Context(), who->WorkspaceID, *profiles));
}

// The proxy is decoded by its own strict codec: a missing "host" is a
// decode failure.
void LauncherAPI::ValidateProxy(Exchange& ex, const launcherapi::ValidateProxyParams&) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto proxy = wholeBody<gen::structs::Proxy>(ex, {.readFailure = FixedReply::kR1,
                                                   .readLog = "error reading request body: %v",
                                                   .parseFailure = FixedReply::kP1,
                                                   .parseLog = "error reading json in validate proxy request: %v"});
  if (!proxy) return;
  // The proxy is passed field by field in alphabetical order of the field names, with Password
  // before Port and Username last. Keep that order when adding a field, as neighbours of the same
  // type could be swapped unnoticed.
  reply(ex, launcherSvc_->ValidateProxy(ex.Context(), HeaderText(ex, "X-Strict-Mode"), who->WorkspaceID, proxy->Host,
                                        proxy->IspIpId, proxy->Password, proxy->Port, proxy->SaveTraffic, proxy->Type,
                                        proxy->Username));
}

}  // namespace tessaro::launcher::rest
