// The state, version, information and window operations: the runtime
// status registry joined with the supervisor's record of each profile.
#include <algorithm>
#include <type_traits>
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
  // The launch fields are copied here only for the full list. The single query gets them in
  // addMeta, and the quick list leaves them out.
  launcherapi::ProfileStatus r;
  r.DownloadProgress = s.DownloadProgress;
  // Without a port in the state the reply keeps its own default.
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
  // These fields stay unset in a reply whose profile the supervisor does not know, since this
  // function is then not called.
  r.Name = m.Name;
  r.WorkspaceId = m.WorkspaceID;
  r.ProfileId = m.ProfileID;
  r.IsQuick = m.IsQuick;
  r.BrowserType = m.BrowserType;
  r.CoreVersion = m.MajorVersion;
  // A quick profile shows no folder in any view, and the quick list never shows one.
  if (view != View::kQuick && !m.IsQuick) r.FolderId = m.FolderID;
  // The single query mixes two sources: who uses the profile and where it was launched come from
  // the state, who launched it and when from the supervisor's record. The full list takes all four
  // from the state.
  if (view == View::kOne) {
    r.InUseBy = s.InUseBy;
    r.LastLaunchedOn = s.LastLaunchedOn;
    r.LastLaunchedBy = m.LastLaunchedBy;
    r.LastLaunchedAt = m.LastLaunchedAt;
  }
}

// A listed record with script data shows the script's current word, which
// the answer then depends on.
void showScript(status::ProfileStatus& registry, const std::string& key, launcherapi::ProfileStatus& r,
                ListBasis& basis) {
  // Returning early also keeps the key out of the basis, so a profile without script data cannot
  // make a stored answer stale through its script word.
  if (!r.ScriptData) return;
  std::string word = registry.ListScriptStatus(key);
  r.ScriptData->ScriptStatusValue = word;
  // The word is moved away here, so the copy into the record has to come first.
  basis.scripts.emplace_back(key, std::move(word));
}

// A list made afresh: every stored record the supervisor knows (for the
// quick list: of a running quick profile), joined with its record.
template <class D>
ListAnswer<D> makeList(status::ProfileStatus& registry, service::BrowserService& browser, View view, ListBasis& basis) {
  ListAnswer<D> made;
  D data;
  data.States = json::Map<launcherapi::ProfileStatus>::Empty();
  auto states = registry.GetStatusSnapshots();
  const launcherapi::ProfileCounter counter = browser.GetCounterInfo();
  // ActiveCounter is a single number in the quick list and the whole counter in the full one. The
  // choice must be made at compile time, because the branch for the other type would not fit.
  if constexpr (std::is_same_v<D, launcherapi::QuickProfileStatuses>) {
    data.ActiveCounter = counter.Quick;
  } else {
    data.ActiveCounter = counter;
  }
  for (const auto& [key, state] : states) {
    auto meta = browser.GetProfileMeta(key);
    if (!meta) {
      // The profile is left out of the list but its error is kept with the answer, so callers can
      // log it even when the answer is reused.
      made.unknown.push_back(meta.error());
      continue;
    }
    // Skipping before showScript keeps filtered profiles out of the basis. A quick profile that is
    // not running is dropped, and so is a running one that is not quick.
    if (view == View::kQuick && (!meta->IsQuick || state->Status != status::StatusBrowserRunning)) continue;
    launcherapi::ProfileStatus record = fromState(*state, view);
    showScript(registry, key, record, basis);
    addMeta(record, *meta, *state, view);
    data.States.emplace(key, std::move(record));
  }
  made.data = std::move(data);
  return made;
}

}  // namespace

// Returns the last answer while both generations and each recorded script word are unchanged, and
// otherwise builds and stores a new one.
template <class D>
std::shared_ptr<const ListAnswer<D>> ListCache<D>::Answer(status::ProfileStatus& registry,
                                                          service::BrowserService& browser, const Build& build) {
  // Read before anything they stand for: an answer is never older than its basis.
  const std::optional<uint64_t> metas = browser.ProfileMetaGeneration();
  const uint64_t statuses = registry.Generation();
  // Without a supervisor generation nothing can prove that a stored answer still holds, so the
  // list is built afresh and not kept.
  if (metas) {
    // The copied pointer keeps the answer alive while it is compared, even if another request
    // replaces the stored one.
    auto last = last_.Read([](const std::shared_ptr<const ListAnswer<D>>& a) { return a; });
    if (last && last->basis.statuses == statuses && last->basis.metas == *metas &&
        std::all_of(last->basis.scripts.begin(), last->basis.scripts.end(),
                    [&](const auto& s) { return registry.ListScriptStatus(s.first) == s.second; })) {
      return last;
    }
  }
  // The basis takes the generations read before the build. If the status generation was 7 then and
  // moves to 8 during the build, the answer is stored under 7, and the next request sees the
  // difference and rebuilds.
  ListBasis basis{statuses, metas.value_or(0), {}};
  ListAnswer<D> made = build(basis);
  // build() adds the script words to the basis by reference, so it can be moved into the answer
  // only afterwards.
  made.basis = std::move(basis);
  // Const from here on, because several requests may hold the same answer at once.
  auto answer = std::make_shared<const ListAnswer<D>>(std::move(made));
  if (metas) last_.Update([&](std::shared_ptr<const ListAnswer<D>>& a) { a = answer; });
  return answer;
}

std::shared_ptr<StateLists> NewStateLists() { return std::make_shared<StateLists>(); }

launcherapi::ProfileStatusResponse LauncherServiceImpl::GetBrowserProfileState(const Ctx& ctx,
                                                                               std::string_view authorization,
                                                                               std::string_view profileID) {
  auth::Identity who;
  // A value means the check failed and holds the reply to give; otherwise who has been filled in.
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {std::nullopt, r->Status};

  std::string id(profileID);
  status::ProfileDynamicState state = f_.profileStatus->GetStatus(id);
  launcherapi::ProfileStatus record = fromState(state, View::kOne);
  auto meta = f_.browserService->GetProfileMeta(id);
  // A profile without a supervisor record is no failure: the error is logged and the reply
  // succeeds with the state fields alone.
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

  auto answer = stateLists_->all.Answer(*f_.profileStatus, *f_.browserService, [this](ListBasis& basis) {
    return makeList<launcherapi::ProfileStatuses>(*f_.profileStatus, *f_.browserService, View::kAll, basis);
  });
  // Runs for reused answers too, so a missing record is logged on each request and not just when
  // the list is built.
  for (const Error& err : answer->unknown) log::Log().Errorf("GetProfileMeta on GetBrowserProfileStates error %s", err);
  // The shared answer is const, so the reply gets its own copy of the data.
  return {answer->data, Success()};
}

launcherapi::QuickProfileStatusesResponse LauncherServiceImpl::GetQuickBrowserProfileStates(
    const Ctx& ctx, std::string_view authorization) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {std::nullopt, r->Status};
  // The gate belongs to a workspace, so it can be checked only once the caller is known.
  if (auto r = FeatureGateCheck(*f_.browserService, ctx, who.WorkspaceID, {std::string(kGateQuick)}, LogGateFailure)) {
    return {std::nullopt, r->Status};
  }

  auto answer = stateLists_->quick.Answer(*f_.profileStatus, *f_.browserService, [this](ListBasis& basis) {
    return makeList<launcherapi::QuickProfileStatuses>(*f_.profileStatus, *f_.browserService, View::kQuick, basis);
  });
  for (const Error& err : answer->unknown) {
    log::Log().Errorf("GetProfileMeta on GetQuickBrowserProfileStates error %s", err);
  }
  return {answer->data, Success()};
}

launcherapi::VersionResponse LauncherServiceImpl::GetVersion() {
  return {launcherapi::VersionResponseData{f_.ctx->BackendEnv(), f_.ctx->Version()}, Success()};
}

launcherapi::Response LauncherServiceImpl::ChangeProfileWindowMode(const Ctx& ctx, const structs::WindowMode& mode,
                                                                   std::string_view profileID) {
  if (auto done = f_.browserService->ActivateWindowMode(ctx, std::string(profileID), mode); !done) {
    const Error& err = done.error();
    log::Log().Errorf("change window mode error for profileID %s: %v", profileID, err);
    // The log gets the error itself, the reply only the status that HandleError and ToStatus
    // derive from it.
    return {ToStatus(HandleError(err))};
  }
  return {Success("Window mode changed successfully")};
}

launcherapi::ProfileInfoResponse LauncherServiceImpl::BrowserProfileInfo(const Ctx& ctx, std::string_view authorization,
                                                                         std::string_view profileID) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {std::nullopt, r->Status};
  // One answer with an empty message serves for a bad id and for a failed path lookup alike, so
  // the caller cannot tell them apart.
  const ResponseStatus badRequest{"BAD_REQUEST_VALUES", 400, ""};
  // The id names a folder: only the canonical form goes on.
  if (who.UserID.empty() || who.WorkspaceID.empty() || !utils::IsCanonicalUUID(profileID)) {
    return {std::nullopt, badRequest};
  }
  log::Log().Debugf("Get info profileID=%s workspaceID=%s", profileID, who.WorkspaceID);
  auto path = f_.localStorage->Get(who.UserID, who.WorkspaceID, profileID);
  if (!path) return {std::nullopt, badRequest};
  // Only the path is looked up here; process id and port are explicitly left absent.
  return {launcherapi::ProfileInfo{.Path = std::move(*path), .Pid = std::nullopt, .Port = std::nullopt}, Success()};
}

}  // namespace tessaro::launcher::usecase
