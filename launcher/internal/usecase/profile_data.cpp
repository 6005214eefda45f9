// The operations on a profile's data: bookmarks, cookies, storage
// conversion, saving quick profiles as local ones, removal of local data,
// a manual sync and the removal of profiles. Every refusal comes before any
// data change.
#include <utility>

#include "common/format.h"
#include "common/json/record.h"
#include "launcher/internal/browser/cleanup/cleaner.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/profileexport/service.h"
#include "launcher/internal/browser/storage/sync/jobs.h"
#include "launcher/internal/cookies/cookies.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/pm.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/usecase/launcher_service_impl.h"

namespace tessaro::launcher::usecase {
namespace {

// The two words a bookmark import or copy accepts. The accepted text is passed on to the browser
// service as it came.
constexpr std::string_view kOperationOverride = "override";
constexpr std::string_view kOperationAppend = "append";

launcherapi::Response reply(ResponseStatus status) { return launcherapi::Response{std::move(status)}; }

ResponseStatus internalError(std::string_view message) {
  return ResponseStatus{"INTERNAL_SERVER_ERROR", 500, std::string(message)};
}

ResponseStatus tableStatus(const Error& err) { return ToStatus(HandleError(err)); }

// The comparison is exact, so "Append" or an empty text is refused.
bool validOperation(std::string_view operation) {
  return operation == kOperationOverride || operation == kOperationAppend;
}

// Identifiers that become folder paths: canonical UUID text only, so no
// request reaches outside the profiles folder.
Step pathIDCheck(std::string_view profileID) {
  // CheckPathIDs returns an error, so a false value means the id is fine. As in the other steps
  // here, nullopt tells the caller to go on, and a value holds the reply to refuse with.
  if (!local::CheckPathIDs({profileID})) return std::nullopt;
  log::Log().Errorf("profile id %q is no canonical uuid", profileID);
  return Refuse(HandleError, AsBadRequest(NewError("profile id must be a canonical lower-case UUID")));
}

// Refuses both when the restrictions can't be read, with 500, and when they switch bookmarks off,
// with 403. An unknown state therefore doesn't count as permission.
Step bookmarkRestriction(service::BrowserService& browser, const Ctx& ctx, const std::string& workspaceID) {
  auto restrictions = browser.GetWorkspaceRestrictions(ctx, workspaceID);
  if (!restrictions) {
    log::Log().Errorf("error getting restrictions for workspace %s: %v", workspaceID, restrictions.error());
    return Refuse("INTERNAL_SERVER_ERROR", 500, "Error getting restrictions data for workspace", restrictions.error());
  }
  if (!restrictions->BookmarksEnabled()) {
    log::Log().Errorf("bookmarks feature for workspace %s is not enabled", workspaceID);
    return Refuse(kCodeRestrictedByPlan, 403, "Bookmarks feature is disabled for workspace or restricted by plan");
  }
  return std::nullopt;
}

// The removal mapping: the profile manager's own refusals through the
// error table, anything else as a failed removal.
ResponseStatus mapPMRemoveError(const Error& err) {
  // The list holds addresses, so the loop compares against the shared errors without copying them.
  for (const Error* sentinel :
       {&ErrRestrictedPermission, &ErrUnauthorized, &ErrBadRequest, &ErrTooManyRequests, &ErrInternalServer}) {
    // The table gets the error as it came, not the sentinel it matched, so any wrapping around it
    // is kept.
    if (Is(err, *sentinel)) return tableStatus(err);
  }
  // An error that matches none of the five, such as a plain NewError, ends here with a fixed text.
  // Its detail goes to the log in RemoveBrowserProfiles, not to the caller.
  return ResponseStatus{"INTERNAL_COMM_ERROR", 500, "failed to remove profiles"};
}

// The gate, the profile token and the right, in that order, for the two
// cookie operations.
Step cookiePreamble(const Fields& f, const Ctx& ctx, std::string_view profileAuthorization,
                    std::string_view workspaceID, std::string_view profileID, std::string_view right) {
  // The gate comes first, so a workspace without the feature is turned away before the profile
  // token is looked at.
  if (auto r = FeatureGateCheck(*f.browserService, ctx, workspaceID, {std::string(kGateCookieExportImport)},
                                LogGateFailure)) {
    return r;
  }
  // Filled by ProfileTokenStep and needed by the right check after it, so these two steps can't
  // change places.
  std::string profileToken;
  if (auto r = ProfileTokenStep(profileAuthorization, HandleAuthErrors, profileToken)) return r;
  // The caller chooses the right: ImportCookies asks for kRightProfileDataChange and ExportCookies
  // for kRightProfileExport. The result of this last check is the result of the whole preamble.
  return ProfileRightCheck(*f.pmClient, ctx, profileID, workspaceID, profileToken, right);
}

// The request's cookies, then the pre-made ones of the profile, as one
// JSON array; or the reply to refuse with.
Result<std::string> withPremadeCookies(const Fields& f, const Ctx& ctx, std::string_view authorization,
                                       std::string_view cookiesText, std::string_view profileID,
                                       ResponseStatus& refusal) {
  // A missing cookie service is turned into ErrServiceUnavailable, so it takes the same path as a
  // failed listing and is answered with 500.
  auto listed = f.cookies ? f.cookies->ListCookies(ctx, authorization, profileID)
                          : Result<gen::structs::Cookies>(Fail(ErrServiceUnavailable));
  if (!listed) {
    log::Log().Errorf("failed listing Vellum cookies: %v", listed.error());
    // Having no cookies for the profile is told apart with 404, while any other listing failure
    // becomes a general 500.
    refusal = Is(listed.error(), cookies::ErrCookiesNotFound)
                  ? ResponseStatus{"COOKIES_NOT_AVAILABLE", 404,
                                   "No pre-made cookies are available for the selected website at the moment"}
                  : internalError("Error retrieving cookies");
    return Fail(listed.error());
  }
  auto merged =
      cookies::AggregateCookies(cookies::ParseCustomCookies(cookiesText), cookies::ParseVellumCookies(listed->Cookies));
  // A nil list is replaced by an empty one before marshaling, so that the promised array comes out
  // even when neither source gave a cookie.
  if (merged.IsNil()) merged = cookies::CookieList::Empty();
  auto text = json::Marshal(merged);
  if (!text) {
    log::Log().Errorf("error marshaling cookies: %v", text.error());
    // Both failure paths set refusal before they return Fail. The caller replies with refusal and
    // doesn't look at the returned error, so a new failure path has to set it too.
    refusal = internalError("Error processing cookies");
    return Fail(text.error());
  }
  return text;
}

}  // namespace

// Takes the user and workspace from the caller's authorization, unlike import and copy, which get
// them as arguments. A refusal leaves the data part empty and fills just the status.
launcherapi::ProfileBookmarksExport LauncherServiceImpl::ProfileBookmarksExport(const Ctx& ctx,
                                                                                std::string_view authorization,
                                                                                std::string_view profileID) {
  auth::Identity who;
  // Fills who, which the restriction check and the export below both read, so it has to come
  // first.
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {std::nullopt, r->Status};
  if (auto r = bookmarkRestriction(*f_.browserService, ctx, who.WorkspaceID)) return {std::nullopt, r->Status};
  auto path = f_.browserService->ExportBookmarks(ctx, std::string(profileID), who.UserID, who.WorkspaceID);
  if (!path) {
    log::Log().Errorf("error exporting bookmarks: %v", path.error());
    return {std::nullopt, tableStatus(path.error())};
  }
  return {launcherapi::BookmarksExportPath{std::move(*path)}, Success("Bookmarks successfully exported")};
}

launcherapi::Response LauncherServiceImpl::ProfileBookmarksImport(const Ctx& ctx, std::string_view userID,
                                                                  std::string_view workspaceID,
                                                                  std::string_view profileID,
                                                                  std::string_view operation,
                                                                  const std::vector<std::string>& paths) {
  // Checked before the browser service is called, so an unknown word such as "merge" is answered
  // with 400 and no bookmark is touched.
  if (!validOperation(operation)) {
    log::Log().Errorf("error importing bookmarks: invalid operation %s", operation);
    return reply(ResponseStatus{"BAD_REQUEST_VALUES", 400, "Invalid operation"});
  }
  // The profile comes first here, while CopyBookmarks takes user, workspace and then profile. The
  // ids are plain strings, so the compiler won't notice a swap.
  auto done = f_.browserService->ImportBookmarks(ctx, std::string(profileID), std::string(userID),
                                                 std::string(workspaceID), paths, std::string(operation));
  if (!done) {
    log::Log().Errorf("error importing bookmarks: %v", done.error());
    return reply(tableStatus(done.error()));
  }
  return reply(Success("Bookmarks successfully imported"));
}

launcherapi::Response LauncherServiceImpl::ProfileBookmarksCopy(const Ctx& ctx, std::string_view userID,
                                                                std::string_view workspaceID,
                                                                std::string_view profileID,
                                                                std::string_view sourceProfileID,
                                                                std::string_view operation) {
  if (!validOperation(operation)) {
    log::Log().Errorf("error copying bookmarks: invalid operation %s", operation);
    return reply(ResponseStatus{"BAD_REQUEST_VALUES", 400, "Invalid operation"});
  }
  // The profile to change comes before the one to copy from. Swapping them would compile and copy
  // in the wrong direction.
  auto done =
      f_.browserService->CopyBookmarks(ctx, std::string(userID), std::string(workspaceID), std::string(profileID),
                                       std::string(sourceProfileID), std::string(operation));
  if (!done) {
    log::Log().Errorf("error copying bookmarks: %v", done.error());
    return reply(tableStatus(done.error()));
  }
  return reply(Success("Bookmarks successfully copied"));
}

launcherapi::Response LauncherServiceImpl::ConvertProfileStorage(const Ctx& ctx, std::string_view userID,
                                                                 std::string_view profileID, bool convertToLocal,
                                                                 std::string_view workspaceID,
                                                                 std::string_view callerWorkspaceID) {
  // Only the caller's own workspace is converted.
  if (workspaceID != callerWorkspaceID) {
    // This test needs no outside call, so it stands before the gate query. The reply borrows its
    // message from ErrRestrictedPermission but sets its own code and status.
    log::Log().Errorf("convert profile refused: workspace %s is not the caller's", workspaceID);
    return reply(ResponseStatus{"PERMISSIONS_NOT_OK", 403, ErrRestrictedPermission.Text()});
  }
  if (auto r =
          FeatureGateCheck(*f_.browserService, ctx, workspaceID, {std::string(kGateConvertStorage)}, LogGateFailure)) {
    return reply(r->Status);
  }
  // The flag is turned into the action name the service expects: true gives ConvertActionToLocal,
  // false ConvertActionToCloud. The success message below depends on the same flag and has to stay
  // in step with it.
  service::ConvertAction action{
      std::string(convertToLocal ? service::ConvertActionToLocal : service::ConvertActionToCloud)};
  auto done = f_.browserService->ConvertProfile(ctx, std::string(userID), std::string(workspaceID),
                                                std::string(profileID), action);
  if (!done) {
    log::Log().Errorf("convert profile error: %v", done.error());
    return reply(tableStatus(done.error()));
  }
  return reply(Success(convertToLocal ? "profile successfully converted from cloud to local"
                                      : "profile successfully converted from local to cloud"));
}

launcherapi::Response LauncherServiceImpl::SaveQuickToLocal(const Ctx& ctx, std::string_view workspaceID,
                                                            const launcherapi::QuickToLocalArray& profiles) {
  // Names two gates, quick and local, because the operation takes a profile of the one kind and
  // stores it as the other.
  if (auto r = FeatureGateCheck(*f_.browserService, ctx, workspaceID,
                                {std::string(kGateQuick), std::string(kGateLocal)}, LogGateFailure)) {
    return reply(r->Status);
  }
  // The list goes to the service as it came; an empty one is not refused here.
  if (auto done = f_.browserService->SaveQuickToLocal(ctx, std::string(workspaceID), profiles); !done) {
    return reply(tableStatus(done.error()));
  }
  return reply(Success("Quick profile successfully saved as local"));
}

// Runs the shared preamble, settles whether pre-made cookies are wanted, merges them in if so, and
// hands the final text to the browser service. The import comes last, so a failed listing or merge
// leaves the profile as it was.
launcherapi::Response LauncherServiceImpl::ImportCookies(const Ctx& ctx, std::string_view authorization,
                                                         std::string_view profileAuthorization,
                                                         std::string_view strictMode, std::string_view userID,
                                                         std::string_view workspaceID, std::string_view cookies,
                                                         std::optional<bool> importAdvancedCookies,
                                                         std::string_view profileID) {
  if (auto r = cookiePreamble(f_, ctx, profileAuthorization, workspaceID, profileID, kRightProfileDataChange)) {
    return reply(r->Status);
  }
  // In strict mode the default below must not be used, so a request without the flag is refused.
  // An explicit false passes.
  if (IsStrict(strictMode) && !importAdvancedCookies) {
    return reply(ResponseStatus{"BAD_REQUEST_BODY", 400, "In strict mode import_advanced_cookies is required"});
  }
  // An explicit flag wins. Without one the cookies decide: an empty text gives true, so the
  // pre-made ones are used, and a non-empty text gives false, so it is imported as sent. An
  // explicit false with an empty text passes the empty text on.
  const bool advanced = importAdvancedCookies.value_or(cookies.empty());
  std::string text(cookies);
  if (advanced) {
    ResponseStatus refusal;
    // Uses the caller's authorization for the listing, not the profile authorization that the
    // preamble checked.
    auto merged = withPremadeCookies(f_, ctx, authorization, cookies, profileID, refusal);
    if (!merged) return reply(std::move(refusal));
    text = std::move(*merged);
  }
  // Filled by position: text, flag, profile id. The text is moved out, so it must not be read
  // after this line.
  gen::launcherapi::CookieImport record{std::move(text), advanced, std::string(profileID)};
  if (auto done = f_.browserService->ImportCookies(ctx, std::string(workspaceID), std::string(userID), record); !done) {
    log::Log().Errorf("importing error. err: %v", done.error());
    return reply(tableStatus(done.error()));
  }
  return reply(Success("Cookies successfully imported"));
}

launcherapi::CookieExportResponse LauncherServiceImpl::ExportCookies(const Ctx& ctx,
                                                                     std::string_view profileAuthorization,
                                                                     std::string_view userID,
                                                                     std::string_view workspaceID,
                                                                     std::string_view profileID) {
  if (auto r = cookiePreamble(f_, ctx, profileAuthorization, workspaceID, profileID, kRightProfileExport)) {
    return {std::nullopt, r->Status};
  }
  // Takes user, profile and workspace, whereas ImportCookies takes workspace and then user. Since
  // these are strings, a wrong order would still compile.
  auto exported =
      f_.browserService->ExportCookies(ctx, std::string(userID), std::string(profileID), std::string(workspaceID));
  if (!exported) {
    log::Log().Errorf("cookie export error: %v", exported.error());
    return {std::nullopt, tableStatus(exported.error())};
  }
  return {std::move(*exported), Success("Cookies downloaded successfully.")};
}

launcherapi::Response LauncherServiceImpl::RemoveBrowserProfileLocalData(const Ctx& ctx, std::string_view authorization,
                                                                         std::string_view profileID) {
  // Stands before the authentication because it needs nothing but the text of the id: a malformed
  // id is refused without asking any service.
  if (auto r = pathIDCheck(profileID)) return reply(r->Status);
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return reply(r->Status);
  if (auto r = FeatureGateCheck(*f_.browserService, ctx, who.WorkspaceID, {std::string(kGateLocal)}, LogGateFailure)) {
    return reply(r->Status);
  }
  // Without a lock the removal is refused, as the checks and the deletion could then no longer be
  // held together against a starting profile.
  if (!f_.dataLocker) {
    log::Log().Errorf("remove local data of %s: no profile data lock", profileID);
    return reply(internalError("can't remove local data"));
  }

  // The checks and the removal hold the profile's data lock, so a start
  // that begins meanwhile waits and finds the folder gone.
  const std::string id(profileID);
  // Carries an orderly "no" out of the locked section, while the returned Result carries real
  // failures. The lambda returns success after setting it, so it has to be looked at before
  // locked. Otherwise a running profile would be reported as removed.
  std::optional<ResponseStatus> refusal;
  auto locked = f_.dataLocker->WithProfileDataLock(id, [&]() -> Result<void> {
    // The status source may be absent; this test is then skipped and the next one still applies.
    if (f_.profileStatus && f_.profileStatus->IsRunning(id)) {
      refusal = internalError("profile is started");
      return {};
    }
    // A dirty profile has changes that have not reached the cloud, and deleting its folder would
    // lose them.
    if (f_.profileDataState->IsProfileDirty(who.UserID, who.WorkspaceID, id)) {
      refusal = internalError("profile is not uploaded to cloud");
      return {};
    }
    if (Error err = f_.localStorage->Remove(who.UserID, who.WorkspaceID, id)) return Fail(err);
    return {};
  });
  if (refusal) return reply(std::move(*refusal));
  if (!locked) {
    // The locker can report a running profile by itself. The text matches the one set inside the
    // lock, so the caller gets the same answer whichever check noticed it.
    if (Is(locked.error(), ErrProfileAlreadyRunning)) return reply(internalError("profile is started"));
    log::Log().Errorf("remove local data of %s: %v", profileID, locked.error());
    return reply(internalError("can't remove local data"));
  }
  return reply(Success());
}

// Runs the sync within the request, so the reply is sent after the sync has ended and reports its
// outcome.
launcherapi::Response LauncherServiceImpl::SyncBrowserProfileData(const Ctx& ctx, std::string_view authorization,
                                                                  std::string_view profileID) {
  if (auto r = pathIDCheck(profileID)) return reply(r->Status);
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return reply(r->Status);
  if (auto r = FeatureGateCheck(*f_.browserService, ctx, who.WorkspaceID, {std::string(kGateLocal)}, LogGateFailure)) {
    return reply(r->Status);
  }
  // An id that names no folder on this machine has nothing to sync.
  if (auto dir = f_.localStorage->Get(who.UserID, who.WorkspaceID, profileID);
      !dir && Is(dir.error(), local::ErrProfileNotExists)) {
    // Wraps the sentinel with %w, so the error table can still recognise it while the text also
    // names the profile. Other errors from Get don't end the request here; it goes on to the sync.
    return reply(tableStatus(Errorf("%w: profile %s", ErrLocalProfileDataNotFound, profileID)));
  }
  log::Log().Debugf("manual profileID=%s sync start", profileID);
  // The result is used as a plain yes or no, so the log line and the reply can name no cause.
  if (!f_.syncStorageJob->SyncProfile(ctx, who.UserID, who.WorkspaceID, profileID)) {
    log::Log().Errorf("failed to sync profileID=%s manually", profileID);
    return reply(ResponseStatus{"INTERNAL_COMM_ERROR", 500, "profile failed to sync"});
  }
  log::Log().Debugf("synced profile %s", profileID);
  return reply(Success());
}

launcherapi::Response LauncherServiceImpl::RemoveBrowserProfiles(const Ctx& ctx, std::string_view authorization,
                                                                 const std::vector<std::string>& profileIDs,
                                                                 std::optional<bool> permanently) {
  // An unset flag means a removal that is not permanent, so local data is deleted just when the
  // caller asks for it outright.
  const bool forGood = permanently.value_or(false);
  // A permanent removal hands every id to the cleaner, which makes a
  // folder path of it.
  if (forGood) {
    // The whole list is checked before anything is removed: one bad id among three refuses the
    // request and leaves the other two untouched as well. An empty list passes through and is
    // refused further down.
    for (const auto& id : profileIDs) {
      if (auto r = pathIDCheck(id)) return reply(r->Status);
    }
  }
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return reply(r->Status);
  // Comes after the caller check, so a caller who isn't authenticated gets that refusal even with
  // an empty list.
  if (profileIDs.empty()) {
    return reply(ResponseStatus{"BAD_REQUEST_VALUES", 400, "ids must contain at least one profile id"});
  }
  // The profile manager goes first. If it refuses, the method returns and local data stays. In the
  // reverse order a refusal would leave profiles that still exist without their local data.
  if (Error err = f_.pmClient->RemoveProfiles(ctx, profileIDs, forGood, who.WorkspaceID)) {
    log::Log().Errorf("RemoveBrowserProfiles: PM remove failed ws=%s ids=%v permanently=%v: %v", who.WorkspaceID,
                      profileIDs, forGood, err);
    return reply(mapPMRemoveError(err));
  }
  if (forGood) {
    for (const auto& id : profileIDs) {
      // A missing cleaner becomes an ordinary error, so it is logged for the id just like a failed
      // deletion.
      Error err =
          f_.cleanup ? f_.cleanup->DeleteOrDefer(who.UserID, who.WorkspaceID, id) : NewError("no local data cleaner");
      // A failure is logged and the loop goes on to the next id. The profile manager has already
      // removed the profiles by now, so the reply stays a success.
      if (err) log::Log().Errorf("RemoveBrowserProfiles: local data delete for %s failed: %v", id, err);
    }
  }
  return reply(Success());
}

}  // namespace tessaro::launcher::usecase
