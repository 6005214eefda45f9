// The export and import operations: checks, the start of the background
// task and the state record of the registry.
//
// A transfer is recorded as "running" by the registry's check-and-start,
// which the service calls before its task begins; so a 409 means nothing
// was started, two requests at once start one transfer, and a task that
// ends at once is never overwritten by a late "running". The registry read
// before Start is only the quick refusal.
#include <utility>

#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/browser/storage/profileexport/service.h"
#include "launcher/internal/browser/storage/profileimport/service.h"
#include "launcher/internal/context/context.h"
#include "launcher/internal/usecase/launcher_service_impl.h"

namespace tessaro::launcher::usecase {
namespace {

// The check-and-start refused: only the flag beside it is read.
const Error errTransferRunning = NewError("transfer already running");

ResponseStatus conflict(std::string_view message) { return ResponseStatus{"", 409, std::string(message)}; }

// The import gate, which writes no log line.
Step importExportGate(service::BrowserService& gates, const Ctx& ctx, std::string_view workspaceID) {
  return FeatureGateCheck(gates, ctx, workspaceID, {std::string(kGateImportExport)}, nullptr);
}

// The preamble of the status queries: the caller check, then the gate.
Step queryPreamble(auth::Auth& auth, service::BrowserService& gates, const Ctx& ctx, std::string_view authorization) {
  auth::Identity who;
  if (auto r = CallerCheck(auth, ctx, authorization, who)) return r;
  return importExportGate(gates, ctx, who.WorkspaceID);
}

// The reply message of a started transfer's record.
std::string startedMessage(const std::string& status, const std::string& message, std::string_view running,
                           std::string_view done) {
  if (status == status::TransferRunning || status.empty()) return std::string(running);
  if (status == status::TransferDone && message.empty()) return std::string(done);
  return message;
}

}  // namespace

launcherapi::ProfileExportStatusResponse LauncherServiceImpl::InitiateProfileExport(
    const Ctx& ctx, std::string_view authorization, std::string_view profileAuthorization, std::string_view profileID) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return {std::nullopt, r->Status};
  if (auto r = importExportGate(*f_.browserService, ctx, who.WorkspaceID)) return {std::nullopt, r->Status};
  std::string profileToken;
  if (auto r = ProfileTokenStep(profileAuthorization, HandleProfileTokenExtractionError, profileToken)) {
    return {std::nullopt, r->Status};
  }
  if (auto r = ProfileRightCheck(*f_.pmClient, ctx, profileID, who.WorkspaceID, profileToken, kRightProfileExport)) {
    return {std::nullopt, r->Status};
  }
  gateway::TokenClaim claims;
  if (auto r = ClaimsStep(*f_.jwtToken, authorization, HandleAuthErrors, claims)) return {std::nullopt, r->Status};
  if (auto r = RoleCheck(claims)) return {std::nullopt, r->Status};

  const std::string profile(profileID);
  const ResponseStatus inProgress = conflict("Export already in progress");
  if (f_.exportStatus->GetStatusByProfileID(profile).Status == status::TransferRunning) {
    return {std::nullopt, inProgress};
  }
  bool refused = false;
  auto started = f_.exportSvc->Start(ctx, who.UserID, who.WorkspaceID, profile, f_.ctx->ExportDir(),
                                     [&](const std::string& exportID, const std::string& forProfile) -> Error {
                                       if (f_.exportStatus->StartUnlessRunning(exportID, forProfile)) return {};
                                       refused = true;
                                       return errTransferRunning;
                                     });
  if (refused) return {std::nullopt, inProgress};
  if (!started) return {std::nullopt, ToStatus(HandleError(started.error()))};

  launcherapi::ProfileExportStatus record = f_.exportStatus->GetStatus(started->exportID);
  std::string message = startedMessage(record.Status, record.Message, "Export in progress", "Export done");
  record.ExportPath = started->archivePath;
  return {std::move(record), Success(message)};
}

launcherapi::ProfileExportStatusResponse LauncherServiceImpl::GetProfileExportStatusByID(const Ctx& ctx,
                                                                                         std::string_view authorization,
                                                                                         std::string_view exportID) {
  if (auto r = queryPreamble(*f_.auth, *f_.browserService, ctx, authorization)) return {std::nullopt, r->Status};
  return {f_.exportStatus->GetStatus(std::string(exportID)), Success()};
}

launcherapi::ProfileExportStatusesResponse LauncherServiceImpl::GetProfileExportStatuses(
    const Ctx& ctx, std::string_view authorization) {
  if (auto r = queryPreamble(*f_.auth, *f_.browserService, ctx, authorization)) return {std::nullopt, r->Status};
  launcherapi::ProfileExportStatuses data;
  data.Statuses = json::List<launcherapi::ProfileExportStatus>(f_.exportStatus->GetStatuses());
  return {std::move(data), Success()};
}

launcherapi::ProfileImportStatusResponse LauncherServiceImpl::InitiateProfileImport(
    const Ctx& ctx, std::string_view userID, std::string_view workspaceID, std::string_view importPath, bool isLocal) {
  return InitiateProfileImportWithFile(ctx, userID, workspaceID, importPath, isLocal, false);
}

launcherapi::ProfileImportStatusResponse LauncherServiceImpl::InitiateProfileImportWithFile(
    const Ctx& ctx, std::string_view userID, std::string_view workspaceID, std::string_view importPath, bool isLocal,
    bool removeAfter) {
  if (auto r = importExportGate(*f_.browserService, ctx, workspaceID)) return {std::nullopt, r->Status};

  const std::string path(importPath);
  bool refused = false;
  auto started = f_.importSvc->Start(ctx, std::string(userID), std::string(workspaceID), path, isLocal, removeAfter,
                                     [&](const std::string& importID, const std::string& exportID) -> Error {
                                       if (f_.importStatus->StartUnlessRunning(importID, exportID, path)) return {};
                                       refused = true;
                                       return errTransferRunning;
                                     });
  if (refused) return {std::nullopt, conflict("Import already in progress")};
  if (!started) return {std::nullopt, ToStatus(HandleError(started.error()))};

  launcherapi::ProfileImportStatus record = f_.importStatus->GetStatus(started->importID);
  std::string message = startedMessage(record.Status, record.Message, "Import in progress", "Import done");
  return {std::move(record), Success(message)};
}

launcherapi::ProfileImportStatusResponse LauncherServiceImpl::GetProfileImportStatusByID(const Ctx& ctx,
                                                                                         std::string_view authorization,
                                                                                         std::string_view importID) {
  if (auto r = queryPreamble(*f_.auth, *f_.browserService, ctx, authorization)) return {std::nullopt, r->Status};
  return {f_.importStatus->GetStatus(std::string(importID)), Success()};
}

launcherapi::ProfileImportStatusesResponse LauncherServiceImpl::GetProfileImportStatuses(
    const Ctx& ctx, std::string_view authorization) {
  if (auto r = queryPreamble(*f_.auth, *f_.browserService, ctx, authorization)) return {std::nullopt, r->Status};
  launcherapi::ProfileImportStatuses data;
  data.Statuses = json::List<launcherapi::ProfileImportStatus>(f_.importStatus->GetStatuses());
  return {std::move(data), Success()};
}

}  // namespace tessaro::launcher::usecase
