// The version policy of the desktop program: two version files on the
// distribution server against the running version, and the manual check
// that reports in the page event "check-update".
//
//   auto verdict = checkAppVersionPolicy(*m, ctx);   // the automatic checker
//   CheckForUpdate(*m);                              // the page's button: returns at once
//
// Every function may be called from any thread; CheckForUpdate's task runs
// in the manager's task group and is joined when the manager goes.
#pragma once

#include <string>
#include <string_view>

#include "common/ctx.h"
#include "common/error.h"
#include "desktop-app/internal/service/semver.h"

namespace tessaro::desktop::service {

class Manager;

struct VersionCheckResult {
  SemVersion LatestVersion;
  bool NeedUpdate = false;   // the running version differs from LatestVersion
  bool ForceUpdate = false;  // NeedUpdate, and the running version is below the minimum
};

inline constexpr std::string_view kAppLatestVersion = "AppLatestVersion";
inline constexpr std::string_view kAppMinVersion = "AppMinVersion";

// Set at start; cleared (once) when APP_DEV replaces the distribution address.
bool UseDistTemplate();
void SetUseDistTemplate(bool on);

// The base address: the distribution template with its label and tenant
// filled while the template is in use, else the address unchanged.
std::string getDistsURL(const Manager& m);
// "desktop" while the template is in use, else "desktop-qvx".
std::string distDesktopDir();
// The address of a key's version file: base / desktop folder / "latest" /
// "version" or "min_version". Unknown keys and invalid bases fail.
Result<std::string> getCloudVersionPath(const Manager& m, std::string_view key);
// The version the key's file names (surrounding white space ignored).
Result<SemVersion> getCloudFileVersion(const Manager& m, const Ctx& ctx, std::string_view key);
// Both files and the verdict against the running version.
Result<VersionCheckResult> checkAppVersionPolicy(const Manager& m, const Ctx& ctx);
// The verdict alone: any difference is an update, forced only below min.
VersionCheckResult VersionVerdict(const SemVersion& running, const SemVersion& latest, const SemVersion& min);

// Starts one manual check in the manager's task group: "check-update"
// {"status":"checking"}, then the error or the verdict; a success replaces
// the stored verdict, a failure keeps it.
void CheckForUpdate(Manager& m);
// The check itself, on the calling thread.
void RunManualUpdateCheck(Manager& m);

}  // namespace tessaro::desktop::service
