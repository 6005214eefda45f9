// Saved-profile start, state, stop, version, local data and removal.
#include "launcher/internal/rest/launcher_api.h"

namespace tessaro::launcher::rest {

// There is no authenticate step here. The Authorization text goes to the service as it came, and
// the result of that call is what reply turns into the answer.
void LauncherAPI::StartBrowserProfile(Exchange& ex, std::string folderID, std::string profileID,
                                      const launcherapi::StartBrowserProfileParams& params) {
  // folderID and profileID are both std::string and stand side by side, so swapping them would
  // still compile. Keep the order of the service call.
  reply(ex, launcherSvc_->StartBrowserProfile(ex.Context(), HeaderText(ex, "Authorization"),
                                              HeaderText(ex, "X-Profile-Authentication"), folderID, profileID, params));
}

void LauncherAPI::StartBrowserProfileV2(Exchange& ex, std::string folderID, std::string profileID,
                                        const launcherapi_v2::StartBrowserProfileV2Params& params) {
  // Unlike the first version, this call also carries the X-Strict-Mode text, placed between the
  // profile authentication header and folderID.
  reply(ex, launcherSvc_->StartBrowserProfileV2(ex.Context(), HeaderText(ex, "Authorization"),
                                                HeaderText(ex, "X-Profile-Authentication"),
                                                HeaderText(ex, "X-Strict-Mode"), folderID, profileID, params));
}

void LauncherAPI::GetBrowserProfileState(Exchange& ex, std::string profileID) {
  reply(ex, launcherSvc_->GetBrowserProfileState(ex.Context(), HeaderText(ex, "Authorization"), profileID));
}

// With no profile id to pass, the Authorization text is the only value taken from the request.
void LauncherAPI::GetBrowserProfileStates(Exchange& ex) {
  reply(ex, launcherSvc_->GetBrowserProfileStates(ex.Context(), HeaderText(ex, "Authorization")));
}

void LauncherAPI::StopBrowserProfile(Exchange& ex, std::string profileID) {
  reply(ex, launcherSvc_->StopBrowserProfile(ex.Context(), HeaderText(ex, "Authorization"), profileID));
}

void LauncherAPI::StopAll(Exchange& ex, const launcherapi::StopAllParams& params) {
  // X-Strict-Mode is read from the raw header here, next to the bound params, and handed on as
  // text for the service to interpret.
  reply(ex,
        launcherSvc_->StopAll(ex.Context(), HeaderText(ex, "Authorization"), HeaderText(ex, "X-Strict-Mode"), params));
}

// Neither the context nor a header is passed on, so the answer does not depend on who asks.
void LauncherAPI::GetVersion(Exchange& ex) { reply(ex, launcherSvc_->GetVersion()); }

void LauncherAPI::RemoveBrowserProfileLocalData(Exchange& ex, std::string profileID) {
  reply(ex, launcherSvc_->RemoveBrowserProfileLocalData(ex.Context(), HeaderText(ex, "Authorization"), profileID));
}

void LauncherAPI::SyncBrowserProfileData(Exchange& ex, std::string profileID) {
  reply(ex, launcherSvc_->SyncBrowserProfileData(ex.Context(), HeaderText(ex, "Authorization"), profileID));
}

// The bound X-Strict-Mode is not used.
void LauncherAPI::RemoveBrowserProfiles(Exchange& ex, const launcherapi::RemoveBrowserProfilesParams&) {
  // The body is decoded before the service sees the Authorization text. A request with both a bad
  // token and malformed JSON therefore gets the kP2 reply from this handler, not an authentication
  // error.
  auto body = wholeBody<launcherapi::RemoveBrowserProfilesRequest>(
      ex, {.readFailure = FixedReply::kR1,
           .readLog = "error reading remove-profiles request body: %v",
           .parseFailure = FixedReply::kP2,
           .parseLog = "error parsing remove-profiles request body: %v"});
  // The rules above already name the reply for a read or parse failure, so the handler just ends
  // and must not answer again.
  if (!body) return;
  // Ids is passed on as decoded, with no check here for an empty list or for duplicates.
  reply(ex, launcherSvc_->RemoveBrowserProfiles(ex.Context(), HeaderText(ex, "Authorization"), body->Ids,
                                                body->Permanently));
}

}  // namespace tessaro::launcher::rest
