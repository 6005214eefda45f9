// The service's reach into the core registry, the workspace's restrictions
// and gates, the supervisor's view of running profiles and the window of a
// running profile. Most operations forward one call and answer what the
// callee answered; the catalogue, the latest core, its download and the
// counter carry their own rules.
#include <algorithm>
#include <utility>

#include "common/format.h"
#include "launcher/internal/browser/core/browser_core.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_BCS/core.h"

namespace tessaro::launcher::service {
namespace {

// The operating-system word of the latest-core question.
constexpr std::string_view kLatestCoreOS = "linux_amd64";

}  // namespace

// Maps each browser type to the major versions the gateway offers. A failed request is logged and
// answered with an empty map, so a caller cannot tell it from a workspace with no cores.
CoreCatalogue browserServiceImpl::AvailableCores(const Ctx& ctx, const std::string& workspaceID) {
  auto list = gateway->GetCoresList(ctx, workspaceID);
  if (!list) {
    log::Log().Errorf("error downloading available cores: %v", list.error());
    return {};
  }
  CoreCatalogue out;
  // The request can succeed and still carry no list, so the inner pointer is checked before it is
  // followed.
  if (!*list) return out;
  for (const auto& entry : (*list)->CoreVersions) {
    std::vector<int64_t> majors;
    // Majors are kept as they arrive, neither sorted nor freed of duplicates. Versions 134, 132
    // and 134 give three entries.
    for (const auto& v : entry.Versions) majors.push_back(v.MajorVersion);
    out[entry.BrowserType] = std::move(majors);  // a repeated type keeps its last entry
  }
  return out;
}

// Accepts exactly one entry from the gateway and returns its version. No entry or several is an
// error, as is a failed request.
Result<int64_t> browserServiceImpl::GetLatestCore(const Ctx& ctx, const std::string& workspaceID,
                                                  const std::string& browserType) {
  auto latest = gateway->GetLatestCores(ctx, workspaceID, browserType, std::string(kLatestCoreOS));
  if (!latest) {
    log::Log().Errorf("error fetching latest cores: %v", latest.error());
    return Fail(latest.error());
  }
  // Covers an answer without a map as well as an empty map. Both must be ruled out before begin()
  // is followed below.
  if (!*latest || (*latest)->empty()) {
    return Fail(NewError("error resolving latest core, no cores were returned by backend"));
  }
  // With two entries, begin() would quietly pick one of them, so the ambiguity is reported
  // instead.
  if ((*latest)->size() > 1) return Fail(NewError("error resolving latest core, more than 1 cores returned"));
  return (*latest)->begin()->second;
}

std::vector<std::string> browserServiceImpl::LoadedCores(const std::string& browserType) {
  return browserCore->GetLocalCores(browserType);
}

// Passes on the core's path or the registry's error. A download that has just begun can also come
// back as an error, ErrCoreDownloadingStarted, so a failure here does not always mean that
// something broke.
Result<std::string> browserServiceImpl::DownloadCore(const Ctx& ctx, const std::string& workspaceID,
                                                     const std::string& browserType, int majorVersion,
                                                     std::optional<int> minorVersion) {
  return browserCore->GetCoreInRoutine(ctx, workspaceID, browserType, majorVersion, minorVersion);
}

// Picks the highest major from the catalogue and does not use GetLatestCore. Since AvailableCores
// hides request errors, a failed request ends here as "no core version is available".
Result<void> browserServiceImpl::DownloadLatestCore(const Ctx& ctx, const std::string& workspaceID,
                                                    const std::string& browserType) {
  const auto catalogue = AvailableCores(ctx, workspaceID);
  auto offered = catalogue.find(browserType);
  // The check for an empty list protects the next step: max_element of an empty range gives its
  // end, which must not be dereferenced.
  if (offered == catalogue.end() || offered->second.empty()) {
    return Fail(Errorf("no %s core version is available to download", browserType));
  }
  // The catalogue promises no order, so the maximum is searched for: 132, 134, 133 gives 134.
  const int64_t highest = *std::max_element(offered->second.begin(), offered->second.end());
  // No minor version is passed, which leaves that choice to the core registry.
  auto path = browserCore->GetCoreInRoutine(ctx, workspaceID, browserType, static_cast<int>(highest), std::nullopt);
  if (!path) return Fail(path.error());
  return {};
}

Result<void> browserServiceImpl::DeleteCore(const std::string& browserType, int majorVersion) {
  return browserCore->Delete(browserType, majorVersion);
}

void browserServiceImpl::SetUseTestAdapter() { browserCore->SetUseTestAdapter(); }

Result<gen::structs::WorkspaceRestrictions> browserServiceImpl::GetWorkspaceRestrictions(
    const Ctx& ctx, const std::string& workspaceID) {
  return gateway->GetWorkspaceRestriction(ctx, workspaceID);
}

Result<std::map<std::string, bool>> browserServiceImpl::IsFeatureEnabled(const Ctx& ctx, const std::string& workspaceID,
                                                                         const std::vector<std::string>& names) {
  return gateway->IsFeatureEnabled(ctx, workspaceID, names);
}

Result<process::ProfileMeta> browserServiceImpl::GetProfileMeta(const std::string& profileID) {
  return browserProcess->GetProfileMeta(profileID);
}

std::optional<uint64_t> browserServiceImpl::ProfileMetaGeneration() { return browserProcess->ProfileMetaGeneration(); }

// Sorts the running profiles into quick, local and cloud. The ids come from the status records and
// the metadata from the browser process, so an id may have no metadata.
gen::launcherapi::ProfileCounter browserServiceImpl::GetCounterInfo() {
  gen::launcherapi::ProfileCounter counter;
  for (const auto& id : profileStatus->GetRunningProfiles()) {
    auto meta = browserProcess->GetProfileMeta(id);
    if (!meta) {
      log::Log().Errorf("GetCounterInfo error %s", meta.error().Text());
      // A profile without metadata is logged and left out, so the three counts can add up to less
      // than the number of running profiles.
      continue;
    }
    // Quick is tested first and wins: a quick profile that is also local adds to Quick only. One
    // such profile, one local and one cloud profile give 1, 1 and 1.
    if (meta->IsQuick) {
      ++counter.Quick;
    } else if (meta->IsLocal) {
      ++counter.Local;
    } else {
      ++counter.Cloud;
    }
  }
  return counter;
}

Result<void> browserServiceImpl::ActivateWindowMode(const Ctx&, const std::string& profileID,
                                                    const gen::structs::WindowMode& mode) {
  // Checked here so that a profile that is not running gets ErrProfileNotRunning and the window
  // call is not made.
  if (!browserProcess->IsProfileRunning(profileID)) return Fail(ErrProfileNotRunning);
  return browserProcess->ActivateWindowMode(profileID, mode);
}

}  // namespace tessaro::launcher::service
