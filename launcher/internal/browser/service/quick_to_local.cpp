// Quick profiles kept as local profiles of the workspace: the profile
// manager stores them, then the supervisor's records and the folder
// markers say local, not quick, in the workspace's own folder.
#include <utility>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/requests_PM/profile_start.h"

namespace tessaro::launcher::service {

Result<void> browserServiceImpl::SaveQuickToLocal(const Ctx& ctx, const std::string& workspaceID,
                                                  const gen::launcherapi::QuickToLocalArray& profiles) {
  // Every record is read before anything is sent.
  std::vector<process::ProfileMeta> records;
  gen::requests_PM::QuickToLocalArray request;
  request.Data = json::List<gen::requests_PM::QuickToLocal>::Empty();
  for (const auto& item : profiles.Data) {
    auto meta = browserProcess->GetProfileMeta(item.ProfileId);
    if (!meta) {
      log::Log().Errorf("GetProfileMeta on SaveQuickToLocal error %s", meta.error().Text());
      return Fail(Errorf("%w: quick profile %s", ErrProfileNotRunning, item.ProfileId));
    }
    request.Data.push_back({.Name = meta->Name,
                            .OriginalFingerprint = json::Bytes(meta->FpDB),
                            .OriginalProfileMeta = json::Bytes(meta->MetaDB),
                            .ProfileId = meta->ProfileID,
                            .Proxy = meta->Proxy});
    records.push_back(std::move(*meta));
  }

  if (Error err = gatewayClient->StoreQuickToLocal(ctx, workspaceID, request)) return Fail(err);

  for (auto& meta : records) {
    meta.IsLocal = true;
    meta.IsQuick = false;
    meta.FolderID = workspaceID;
    if (auto updated = browserProcess->UpdateProfileMeta(meta.ProfileID, meta); !updated) {
      log::Log().Warnf("UpdateProfileMeta on SaveQuickToLocal error %v", updated.error());
    }
    if (Error err = pds->SetFolder(meta.UserID, workspaceID, meta.ProfileID, workspaceID)) {
      log::Log().Errorf("SetFolder on SaveQuickToLocal error %s", err.Text());
      return Fail(Errorf("set folder after saving quick profile %s: %w", meta.ProfileID, err));
    }
  }
  return {};
}

}  // namespace tessaro::launcher::service
