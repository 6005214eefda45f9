// The state, version, information and window operations: the runtime
// status registry joined with the supervisor's record of each profile.
#include <utility>

#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/context/context.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/usecase/launcher_service_impl.h"
#include "utils/uuid.h"

namespace tessaro::launcher::usecase {
namespace {

// Which query a record is built for; each fills other fields.
enum class View { kOne, kAll, kQuick };

// The fields taken from the runtime state.
launcherapi::ProfileStatus fromState(const status::ProfileDynamicState& s, View view) {
  launcherapi::ProfileStatus r;
  r.DownloadProgress = s.DownloadProgress;
  if (s.Port) r.Port = *s.Port;
  r.ScriptData = s.ScriptData;
  r.Message = s.Message;
  r.Status = s.Status;
  r.Timestamp = s.Timestamp;
  if (view == View::kAll) {
    r.InUseBy = s.InUseBy;
    r.LastLaunchedOn = s.LastLaunchedOn;
    r.LastLaunchedBy = s.LastLaunchedBy;
    r.LastLaunchedAt = s.LastLaunchedAt;
  }
  return r;
}

// The fields taken from the supervisor's record (and, for the single query,
// the state fields that only count when the record exists).
void addMeta(launcherapi::ProfileStatus& r, const process::ProfileMeta& m, const status::ProfileDynamicState& s,
             View view) {
  r.Name = m.Name;
  r.WorkspaceId = m.WorkspaceID;
  r.ProfileId = m.ProfileID;
  r.IsQuick = m.IsQuick;
  r.BrowserType = m.BrowserType;
  r.CoreVersion = m.MajorVersion;
  if (view != View::kQuick && !m.IsQuick) r.FolderId = m.FolderID;
  if (view == View::kOne) {
    r.InUseBy = s.InUseBy;
    r.LastLaunchedOn = s.LastLaunchedOn;
    r.LastLaunchedBy = m.LastLaunchedBy;
    r.LastLaunchedAt = m.LastLaunchedAt;
  }
}

}  // namespace

launcherapi::ProfileStatusResponse LauncherServiceImpl::GetBrowserProfileState(const Ctx& ctx,
                                                                               std::string_view authorization,
                                                                               std::string_view profileID) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {std::nullopt, r->Status};

  std::string id(profileID);
  status::ProfileDynamicState state = f_.profileStatus->GetStatus(id);
  launcherapi::ProfileStatus record = fromState(state, View::kOne);
  auto meta = f_.browserService->GetProfileMeta(id);
  if (!meta) {
    log::Log().Errorf("GetProfileMeta on GetBrowserProfileState error %s", meta.error());
  } else {
    addMeta(record, *meta, state, View::kOne);
  }
  return {std::move(record), Success()};
}

launcherapi::ProfileStatusesResponse LauncherServiceImpl::GetBrowserProfileStates(const Ctx& ctx,
                                                                                  std::string_view authorization) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {std::nullopt, r->Status};

  launcherapi::ProfileStatuses data;
  data.States = json::Map<launcherapi::ProfileStatus>::Empty();
  auto states = f_.profileStatus->GetStatuses();
  data.ActiveCounter = f_.browserService->GetCounterInfo();
  for (const auto& [key, state] : states) {
    auto meta = f_.browserService->GetProfileMeta(key);
    if (!meta) {
      log::Log().Errorf("GetProfileMeta on GetBrowserProfileStates error %s", meta.error());
      continue;
    }
    launcherapi::ProfileStatus record = fromState(state, View::kAll);
    addMeta(record, *meta, state, View::kAll);
    data.States.emplace(key, std::move(record));
  }
  return {std::move(data), Success()};
}

launcherapi::QuickProfileStatusesResponse LauncherServiceImpl::GetQuickBrowserProfileStates(
    const Ctx& ctx, std::string_view authorization) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {std::nullopt, r->Status};
  if (auto r = FeatureGateCheck(*f_.browserService, ctx, who.WorkspaceID, {std::string(kGateQuick)}, LogGateFailure)) {
    return {std::nullopt, r->Status};
  }

  launcherapi::QuickProfileStatuses data;
  data.States = json::Map<launcherapi::ProfileStatus>::Empty();
  auto states = f_.profileStatus->GetStatuses();
  data.ActiveCounter = f_.browserService->GetCounterInfo().Quick;
  for (const auto& [key, state] : states) {
    auto meta = f_.browserService->GetProfileMeta(key);
    if (!meta) {
      log::Log().Errorf("GetProfileMeta on GetQuickBrowserProfileStates error %s", meta.error());
      continue;
    }
    if (!meta->IsQuick || state.Status != status::StatusBrowserRunning) continue;
    launcherapi::ProfileStatus record = fromState(state, View::kQuick);
    addMeta(record, *meta, state, View::kQuick);
    data.States.emplace(key, std::move(record));
  }
  return {std::move(data), Success()};
}

launcherapi::VersionResponse LauncherServiceImpl::GetVersion() {
  return {launcherapi::VersionResponseData{f_.ctx->BackendEnv(), f_.ctx->Version()}, Success()};
}

launcherapi::Response LauncherServiceImpl::ChangeProfileWindowMode(const Ctx& ctx, const structs::WindowMode& mode,
                                                                   std::string_view profileID) {
  if (auto done = f_.browserService->ActivateWindowMode(ctx, std::string(profileID), mode); !done) {
    const Error& err = done.error();
    log::Log().Errorf("change window mode error for profileID %s: %v", profileID, err);
    return {ToStatus(HandleError(err))};
  }
  return {Success("Window mode changed successfully")};
}

launcherapi::ProfileInfoResponse LauncherServiceImpl::BrowserProfileInfo(const Ctx& ctx, std::string_view authorization,
                                                                         std::string_view profileID) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {std::nullopt, r->Status};
  const ResponseStatus badRequest{"BAD_REQUEST_VALUES", 400, ""};
  // The id names a folder: only the canonical form goes on.
  if (who.UserID.empty() || who.WorkspaceID.empty() || !utils::IsCanonicalUUID(profileID)) {
    return {std::nullopt, badRequest};
  }
  log::Log().Debugf("Get info profileID=%s workspaceID=%s", profileID, who.WorkspaceID);
  auto path = f_.localStorage->Get(who.UserID, who.WorkspaceID, profileID);
  if (!path) return {std::nullopt, badRequest};
  return {launcherapi::ProfileInfo{.Path = std::move(*path), .Pid = std::nullopt, .Port = std::nullopt}, Success()};
}

}  // namespace tessaro::launcher::usecase
