// A profile's bookmarks and the window mode of a running profile.
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/rest/launcher_api.h"

namespace tessaro::launcher::rest {

// A failed lookup answers 500 and a plan without bookmarks 403, so a client can tell a fault from
// a refusal. After false the answer is already written, and the caller must return without
// replying again.
bool LauncherAPI::bookmarksAllowed(Exchange& ex, const std::string& workspaceID) const {
  auto restrictions = browserService_->GetWorkspaceRestrictions(ex.Context(), workspaceID);
  if (!restrictions) {
    log::Log().Errorf("error getting restrictions for workspace %s: %v", workspaceID, restrictions.error());
    reply(ex, FixedReply::kX1);
    return false;
  }
  if (!restrictions->BookmarksEnabled()) {
    log::Log().Errorf("bookmarks feature for workspace %s is not enabled", workspaceID);
    reply(ex, FixedReply::kX2);
    return false;
  }
  return true;
}

// The use case checks the plan itself.
void LauncherAPI::ProfileBookmarksExport(Exchange& ex, std::string profileID) {
  reply(ex, launcherSvc_->ProfileBookmarksExport(ex.Context(), HeaderText(ex, "Authorization"), profileID));
}

void LauncherAPI::ProfileBookmarksImport(Exchange& ex, std::string profileID) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  // The plan is checked before the body is read, so a workspace without bookmarks gets the 403
  // even when its body is malformed.
  if (!bookmarksAllowed(ex, who->WorkspaceID)) return;
  // With no missing reply set, a request without a body goes on to the parser as empty text. Read
  // and parse failures both answer kP2, because streamBody uses parseFailure for the two.
  auto body = streamBody<launcherapi::ProfileBookmarksImportRequest>(
      ex, {.parseFailure = FixedReply::kP2, .parseLog = "error reading json in bookmarks import request: %v"});
  if (!body) return;
  reply(ex, launcherSvc_->ProfileBookmarksImport(ex.Context(), who->UserID, who->WorkspaceID, profileID,
                                                 body->Operation, body->Paths));
}

void LauncherAPI::ProfileBookmarksCopy(Exchange& ex, std::string profileID, std::string sourceProfileID) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  // One check covers both profiles: it is made on the caller's workspace, not on the workspace of
  // either profile ID.
  if (!bookmarksAllowed(ex, who->WorkspaceID)) return;
  auto body = streamBody<launcherapi::BookmarksCopyRequest>(
      ex, {.parseFailure = FixedReply::kP2, .parseLog = "error reading json in bookmarks copy request: %v"});
  if (!body) return;
  reply(ex, launcherSvc_->ProfileBookmarksCopy(ex.Context(), who->UserID, who->WorkspaceID, profileID, sourceProfileID,
                                               body->Operation));
}

void LauncherAPI::ChangeProfileWindowMode(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  // Unlike the bookmark handlers, this one sets a missing reply: a request with Content-Length 0
  // is answered BAD_REQUEST_BODY before anything is read, while a malformed body gets
  // BAD_REQUEST_VALUES.
  auto body = streamBody<launcherapi::ChangeProfileWindowModeRequest>(
      ex, {.missing = FixedReply::kM1,
           .parseFailure = FixedReply::kP2,
           .parseLog = "error reading json in validate change windoew mode request: %v"});
  if (!body) return;
  reply(ex, launcherSvc_->ChangeProfileWindowMode(ex.Context(), body->Mode, body->ProfileId));
}

}  // namespace tessaro::launcher::rest
