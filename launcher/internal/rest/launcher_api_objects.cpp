// Workspace objects, the storage conversion of a profile, and extensions
// made from a store address.
#include "launcher/internal/rest/launcher_api.h"

namespace tessaro::launcher::rest {

// Turns HTTP requests about workspace objects, profile storage and store extensions into calls on
// the use-case service and writes back what it answers. Handlers with a body authenticate first,
// then parse, then call the service, so a caller without a valid token gets an authorization error
// even for a malformed body. The workspace handed on comes from the token, not the body. The
// download and open handlers do not authenticate here; they pass the raw Authorization text on to
// the service.
void LauncherAPI::ObjStoreUpload(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto body = streamBody<launcherapi::FileData>(
      ex, {.parseFailure = FixedReply::kP2, .parseLog = "failed to parse ObjStoreUpload request body: %s"});
  // On a parse failure streamBody has already written the fixed reply, so answering again here
  // would send a second one.
  if (!body) return;
  reply(ex, launcherSvc_->ObjStoreUpload(ex.Context(), who->WorkspaceID, *body));
}

void LauncherAPI::ObjCreateAndUpload(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto body = streamBody<launcherapi::CreateAndUploadObjRequest>(
      ex, {.parseFailure = FixedReply::kP2, .parseLog = "failed to parse CreateAndUpload request body: %s"});
  if (!body) return;
  // Encrypt and ObjectMeta are optional and go on as they came, so the service can tell an absent
  // Encrypt from false.
  reply(ex, launcherSvc_->ObjCreateAndUpload(ex.Context(), who->WorkspaceID, body->Encrypt, body->ObjectBody,
                                             body->ObjectExtension, body->ObjectMeta, body->ObjectName,
                                             body->ObjectTypeId));
}

void LauncherAPI::ObjStoreDownload(Exchange& ex, json::Uuid id, const launcherapi::ObjStoreDownloadParams& params) {
  reply(ex, launcherSvc_->ObjStoreDownload(ex.Context(), HeaderText(ex, "Authorization"), id, params.Builtin));
}

void LauncherAPI::OpenObjectByID(Exchange& ex, json::Uuid id, const launcherapi::OpenObjectByIDParams& params) {
  // Builtin goes before the id here, while ObjStoreDownload takes the id first.
  reply(ex, launcherSvc_->OpenObjectByID(ex.Context(), HeaderText(ex, "Authorization"), params.Builtin, id));
}

void LauncherAPI::ObjLocalToCloud(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto body = streamBody<launcherapi::ConvertObjectLocalToCloudRequest>(
      ex, {.parseFailure = FixedReply::kP2, .parseLog = "failed to parse ObjLocalToCloud request body: %s"});
  if (!body) return;
  reply(ex, launcherSvc_->ObjLocalToCloud(ex.Context(), who->WorkspaceID, body->ObjectId, body->ObjectPath));
}

void LauncherAPI::ObjCloudToLocal(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto body = streamBody<launcherapi::ConvertObjectCloudToLocalRequest>(
      ex, {.parseFailure = FixedReply::kP2, .parseLog = "failed to parse ObjCloudToLocal request body: %s"});
  if (!body) return;
  reply(ex, launcherSvc_->ObjCloudToLocal(ex.Context(), who->WorkspaceID, body->ObjectId));
}

// The body names the workspace; the use case refuses one that is not the
// caller's own.
void LauncherAPI::ConvertProfileStorage(Exchange& ex, std::string profileID) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto claim = getClaimFromRequest(ex);
  if (!claim) return handleAuthErrors(ex, claim.error());
  // The role is in the claim, not in the result of authenticate. It is checked before the body is
  // read, so a launcher token gets this 403 with a malformed body too.
  if (claim->WorkspaceRole == "launcher") {
    return reply(ex, launcherapi::Response{
                         ResponseStatus{"ROLE_NOT_ALLOWED", 403, "The launcher role cannot convert profile storage"}});
  }
  auto body = streamBody<launcherapi::ProfileConvertRequest>(
      ex, {.parseFailure = FixedReply::kP2, .parseLog = "failed to parse ProfileConvert request body: %s"});
  if (!body) return;
  // The requested workspace goes before the caller's own: a body naming ws-9 under a ws-1 token
  // ends the call with ws-9, ws-1.
  reply(ex, launcherSvc_->ConvertProfileStorage(ex.Context(), who->UserID, profileID, body->ConvertToLocal,
                                                body->WorkspaceId, who->WorkspaceID));
}

// An absent browser type stays empty here.
void LauncherAPI::CreateExtensionFromURL(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto body = streamBody<launcherapi::ExtensionFromURLRequest>(
      ex, {.parseFailure = FixedReply::kP2, .parseLog = "failed to parse ExtensionFromURL request body: %s"});
  if (!body) return;
  reply(ex, launcherSvc_->CreateExtensionFromURL(ex.Context(), who->WorkspaceID, body->BrowserType, body->StorageType,
                                                 body->Url));
}

}  // namespace tessaro::launcher::rest
