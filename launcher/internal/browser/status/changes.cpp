/*
 * Turns the registry's pending changes into one change set and encodes such sets as JSON. It works
 * on a copy of the pending map, so it can remove entries from the registry while it loops.
 */
#include "launcher/internal/browser/status/changes.h"

#include "common/json/value.h"

namespace tessaro::launcher::status {

bool IsProfileKey(std::string_view key) { return static_cast<bool>(json::Uuid::Parse(key)); }

Result<std::string> MarshalChanges(const Changes& changes) { return json::Marshal(changes); }

std::optional<Changes> ProfileChangeSet(ProfileStatus& status, const QuickProfileLookup& isQuick,
                                        ExtensionWarnings* warnings) {
  auto pending = status.GetChanges();
  std::vector<ProfileExtensionsWarning> held;
  if (warnings) held = warnings->GetStatuses();
  if (pending.empty() && held.empty()) return std::nullopt;

  Changes out;
  if (warnings) out.Extensions = json::List<ProfileExtensionsWarning>(std::move(held));
  for (const auto& [key, change] : pending) {
    if (!IsProfileKey(key)) {
      // Until its download has finished, a core's change stays pending, as this set has no entry
      // for it.
      if (status.GetStatus(key).Status == StatusDownloadCoreFinished) status.RemoveChange(key);
      continue;
    }
    auto quick = isQuick ? isQuick(key) : Result<bool>(Fail(NewError("no supervisor")));
    if (quick) {
      auto now = status.GetStatus(key);
      // The code comes from the pending change because OnProfileWarning stores it there and not in
      // the status.
      out.Profiles.push_back(ProfileChange{key, *quick, now.Status, now.Message, change.ErrorCode});
    }
    status.RemoveChange(key);
  }
  if (out.Profiles.empty() && out.Extensions.empty()) return std::nullopt;
  return out;
}

}  // namespace tessaro::launcher::status
