// Cloud-phone launch, shutdown, and the quit call of the phone launcher.
#include "launcher/internal/rest/launcher_api.h"
#include "utils/jwt.h"

namespace tessaro::launcher::rest {

// The launched phone program gets a phone-app token of the caller's claims,
// never the caller's own token.
void LauncherAPI::LaunchMobileProfile(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto token = utils::ExtractBearerToken(HeaderText(ex, "Authorization"));
  if (!token) return handleAuthErrors(ex, token.error());
  auto phoneToken = auth_->IssuePhoneAppTokenFromToken(*token);
  if (!phoneToken) return handleAuthErrors(ex, phoneToken.error());
  auto phones =
      streamBody<launcherapi::CloudPhones>(ex, {.missing = FixedReply::kM1,
                                                .parseFailure = FixedReply::kP1,
                                                .parseLog = "error reading json in LaunchMobileProfile request: %v"});
  if (!phones) return;
  reply(ex, launcherSvc_->StartMobileProfiles(ex.Context(), *phoneToken, who->WorkspaceID, *phones));
}

// The phone launchers are ended before the phones are stopped.
void LauncherAPI::ShutdownMobileProfile(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto body = streamBody<launcherapi::CloudPhoneIDs>(
      ex, {.missing = FixedReply::kM1,
           .parseFailure = FixedReply::kP2,
           .parseLog = "error reading json in ShutdownMobileProfile request: %v"});
  if (!body) return;
  reply(ex, launcherSvc_->StopMobileProfiles(ex.Context(), who->WorkspaceID, body->Ids, false));
}

// Called by a phone launcher that is quitting by itself: the phone is only
// stopped in the cloud.
void LauncherAPI::QuitMobileProfile(Exchange& ex) {
  auto who = auth_->AuthenticatePhoneAppToken(HeaderText(ex, "Authorization"));
  if (!who) return handleAuthErrors(ex, who.error());
  auto body =
      streamBody<launcherapi::QuitPhoneID>(ex, {.missing = FixedReply::kM1,
                                                .parseFailure = FixedReply::kP2,
                                                .parseLog = "error reading json in QuitMobileProfile request: %v"});
  if (!body) return;
  reply(ex, launcherSvc_->StopMobileProfiles(ex.Context(), who->WorkspaceID, {body->Id}, true));
}

}  // namespace tessaro::launcher::rest
