/*
 * Fetches the latest and the minimum version from the distribution server and weighs them against
 * the running version. checkAppVersionPolicy does the work on the calling thread and reports
 * failures as wrapped errors. The manual check wraps it in page events and stores a successful
 * verdict in the manager for a later update. One process-wide flag decides both the base address
 * and the folder name.
 */
#include "desktop-app/internal/service/update_check.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "common/format.h"
#include "common/sync/task_group.h"
#include "desktop-app/internal/log/log.h"
#include "desktop-app/internal/service/build_values.h"
#include "desktop-app/internal/service/cloud_download.h"
#include "desktop-app/internal/service/manager.h"
#include "utils/cdn.h"

namespace tessaro::desktop::service {

namespace {

std::atomic<bool> useDistTemplate{true};

// Returns a view into s, so the text behind s must outlive the result. For " v1.4\n" the first
// kept index is 1 and the last is 4, so 4 characters remain: "v1.4". A blank text gives an empty
// view.
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Falls back to the program's shared log when the manager has no logger of its own.
common::Logger& Log(const Manager& m) { return m.Logger() ? *m.Logger() : log::Log(); }

}  // namespace

bool UseDistTemplate() { return useDistTemplate.load(); }
void SetUseDistTemplate(bool on) { useDistTemplate.store(on); }

std::string getDistsURL(const Manager& m) {
  if (!UseDistTemplate()) return DistURL();
  return utils::ReplaceCDNTemplateURL(DistURL(), m.IPCountryCode(), Tenant);
}

std::string distDesktopDir() { return UseDistTemplate() ? "desktop" : "desktop-" + std::string(Tenant); }

Result<std::string> getCloudVersionPath(const Manager& m, std::string_view key) {
  std::string_view file;
  if (key == kAppLatestVersion) {
    file = "version";
  } else if (key == kAppMinVersion) {
    file = "min_version";
  } else {
    return std::unexpected(Errorf("unknown version key %q", std::string(key)));
  }
  return joinURLPath(getDistsURL(m), {distDesktopDir(), "latest", file});
}

Result<SemVersion> getCloudFileVersion(const Manager& m, const Ctx& ctx, std::string_view key) {
  auto url = getCloudVersionPath(m, key);
  if (!url) return std::unexpected(url.error());
  auto file = downloadCloudData(m, ctx, *url, key);
  if (!file) return std::unexpected(file.error());
  auto content = file->ReadAll();  // the file goes with `file` on every way out
  if (!content) return std::unexpected(content.error());
  // ParseVersion rejects surrounding white space, so a trailing line break in the file would fail
  // without the trim.
  return ParseVersion(TrimSpace(*content));
}

VersionCheckResult VersionVerdict(const SemVersion& running, const SemVersion& latest, const SemVersion& min) {
  VersionCheckResult r{.LatestVersion = latest};
  // Any difference counts, so a server that goes back from 1.3.0 to 1.2.0 also offers an update. A
  // program already at the latest version is never forced, even when the minimum lies above it, as
  // there would be nothing newer to move to.
  if (running.Compare(latest) != 0) {
    r.NeedUpdate = true;
    r.ForceUpdate = running.Compare(min) < 0;
  }
  return r;
}

Result<VersionCheckResult> checkAppVersionPolicy(const Manager& m, const Ctx& ctx) {
  auto latest = getCloudFileVersion(m, ctx, kAppLatestVersion);
  if (!latest) return std::unexpected(Errorf("get app cloud file latest version error: %w", latest.error()));
  auto min = getCloudFileVersion(m, ctx, kAppMinVersion);
  if (!min) return std::unexpected(Errorf("get app cloud file minimum version error: %w", min.error()));
  const std::string& runningText = m.AppRunningVersion();
  Log(m).Infof("[needToUpdateApp] running version: %s, latest version: %s, min version: %s", runningText,
               latest->String(), min->String());
  // Parsed after the log line, so a running version that is not valid still shows up in the log as
  // it was written.
  auto running = ParseVersion(runningText);
  if (!running) {
    return std::unexpected(Errorf("app running version %s is not correct: %w", runningText, running.error()));
  }
  return VersionVerdict(*running, *latest, *min);
}

void RunManualUpdateCheck(Manager& m) {
  m.Emit("check-update", {nlohmann::json{{"status", "checking"}}.dump()});
  auto verdict = checkAppVersionPolicy(m, m.Context());
  if (!verdict) {
    const std::string text = verdict.error().Text();
    Log(m).Errorf("%s", text);
    m.Emit("check-update", {nlohmann::json{{"status", "error"}, {"message", text}}.dump()});
    // Leaving here keeps the verdict of an earlier successful check.
    return;
  }
  // Stored before the success event, so a page that answers the event with an update finds this
  // verdict. A new object replaces the old one, and whoever still holds the old one keeps it
  // unchanged.
  m.SetCheckUpdateResult(std::make_shared<const VersionCheckResult>(*verdict));
  m.Emit("check-update", {nlohmann::json{{"status", "success"},
                                         {"update_available", verdict->NeedUpdate},
                                         {"latest_version", verdict->LatestVersion.String()}}
                              .dump()});
}

void CheckForUpdate(Manager& m) {
  // The task borrows the manager by reference, which holds because the task group is joined before
  // the manager goes.
  Error err = m.BackgroundTasks().Go("check-update", [&m](const Ctx&) { RunManualUpdateCheck(m); });
  if (err) Log(m).Errorf("cannot start the update check: %v", err);
}

}  // namespace tessaro::desktop::service
