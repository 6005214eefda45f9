// Extension sync at profile start: the service's side (payload, usages,
// warnings) around extensions::SyncExtension, and the report of skips.
#include <utility>

#include "common/datadir.h"
#include "common/error.h"
#include "common/json/record.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/browser/storage/cloud/object_storage.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_object_storage/objects.h"

namespace tessaro::launcher::service {

browserServiceImpl::ExtensionSyncOutcome browserServiceImpl::syncExtensions(const Ctx& ctx,
                                                                            const std::string& workspaceID,
                                                                            const std::string& profileID,
                                                                            const std::string& browserType,
                                                                            const std::string& payload) {
  gen::responses_PM::ReadyProfileResponse record;
  if (Error err = json::Unmarshal(payload, record)) {
    log::Log().Errorf("failed to unmarshal baked metadata: %v", err);
    return {.Payload = std::nullopt, .Skipped = {}, .Err = Errorf("failed to unmarshal backed profile: %w", err)};
  }
  extensionWarnings->Clear(profileID);
  const bool changed = ensurePlatformVersionCmdParam(record);

  // The payload as given, or re-encoded when the platform-version rule
  // changed it; an encoding failure keeps the given one and joins its error.
  auto unchangedOr = [&](Error err) -> ExtensionSyncOutcome {
    if (!changed) return {.Payload = payload, .Skipped = {}, .Err = err};
    auto encoded = json::Marshal(record);
    if (!encoded)
      return {.Payload = payload, .Skipped = {}, .Err = err ? Join({err, encoded.error()}) : encoded.error()};
    return {.Payload = std::move(*encoded), .Skipped = {}, .Err = err};
  };

  auto usages = gateway->GetProfileObjectUsages(ctx, workspaceID, profileID);
  if (!usages) {
    log::Log().Errorf("failed to retrieve profile object usages: %v", usages.error());
    return unchangedOr(usages.error());
  }
  if (usages->empty()) return unchangedOr({});

  auto synced = extensions::SyncExtension(ctx, *objectStorage, common::GetDataDir(), workspaceID, profileID,
                                          browserType, record, *usages);
  if (!synced) return unchangedOr(Errorf("failed to sync extensions: %w", synced.error()));
  if (!synced->Skipped.empty()) {
    std::vector<status::ExtensionSkip> skips;
    skips.reserve(synced->Skipped.size());
    for (const auto& s : synced->Skipped) {
      skips.push_back({.ID = s.ID, .Name = s.Name, .ErrorCode = s.Reason, .Message = s.Message});
    }
    extensionWarnings->OnSkipped(profileID, std::move(skips));
  }
  return {.Payload = std::move(synced->Payload), .Skipped = std::move(synced->Skipped), .Err = {}};
}

void browserServiceImpl::reportSkippedExtensions(const Ctx& ctx,
                                                 const std::vector<extensions::SkippedExtension>& skipped,
                                                 const BrowserStartParams& params) {
  std::vector<Error> lasting;
  for (const auto& s : skipped) {
    log::Log().Warnf("profile %s starts without extension %s (%s), reason %s: %v", params.ProfileID, s.Name, s.ID,
                     s.Reason, s.Err);
    if (!s.IsTransient) lasting.push_back(Errorf("%s (%s): %s", s.Name, s.ID, s.Reason));
  }
  if (lasting.empty()) return;
  sendErrorLog(ctx, "profile started without some extensions:", Join(lasting), params.UserID, params.WorkspaceID,
               params.ProfileID);
}

}  // namespace tessaro::launcher::service
