// The upload side, SyncToCloud. The upload run comes in its own change;
// until then it refuses, touching nothing.
#include "launcher/internal/browser/storage/sync/engine.h"

namespace tessaro::launcher::sync {

Error profileCloudStorage::SyncToCloud(const Ctx&, std::string_view, std::string_view, std::string_view,
                                       std::string_view) {
  static const Error notYet = NewError("profile data upload is not built yet");
  return notYet;
}

}  // namespace tessaro::launcher::sync
