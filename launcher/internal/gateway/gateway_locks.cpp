// Cloud profile locks: taking and releasing the profile data service's lock
// on a profile, each recorded in the lock file.
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <utility>

#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/gateway_impl.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::gateway {
namespace {

// The release's editor: the query "session_only=true" (re-encoded), then
// the bearer and the propagated headers.
openapi::RequestEditorFn SessionOnlyAuthHeader(std::shared_ptr<JwtToken> jwt, std::string workspaceID) {
  // The bearer editor is built once, here, and captured by value with its own copy of the
  // workspace ID, since the returned editor runs later, when the request is being prepared.
  return [auth = AuthHeader(std::move(jwt), std::move(workspaceID))](const Ctx& ctx, openapi::Request& req) -> Error {
    auto url = boost::urls::parse_uri_reference(req.url);
    if (!url) return Errorf("parse %q: %s", req.url, url.error().message());
    // The parse result is only a view into req.url. An owning copy is needed before the query is
    // changed and req.url is overwritten.
    boost::urls::url u(*url);
    // Replaces the parameter if it is there and appends it if not, keeping the others: "/p?a=1"
    // becomes "/p?a=1&session_only=true", and "/p?session_only=false" does not end up with two
    // values.
    u.params().set("session_only", "true");
    req.url = std::string(u.buffer());
    return auth(ctx, req);
  };
}

}  // namespace

// Takes the cloud lock first and records it only once the reply has passed every check, so a
// failed call leaves no new entry in the lock file.
Error gatewayImpl::LockProfile(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                               std::string_view profileID, std::optional<std::string> reason, int64_t version) {
  // Held through the request, so that the start-up cleanup never releases
  // a lock this call is taking.
  LockFile& file = lockFile();
  // The guard lives until the function returns, so it also covers MarkLocked and the file write
  // below. If it can't be had, no request is sent, and the caller gets the same error as for a
  // failed request; only the log tells them apart.
  auto guard = file.HoldProfile(ctx, profileID);
  if (!guard) {
    log::Log().Errorf("lock profile request failed %s: %v", profileID, guard.error());
    return RequestFailed("lock profile");
  }
  CallCtx call(ctx);
  auto reply = bpdsClient->LockProfileWithResponse(call,
                                                   {.FolderId = std::string(folderID),
                                                    .ProfileId = std::string(profileID),
                                                    .Reason = std::move(reason),
                                                    .Version = version},
                                                   {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("lock profile request failed %s: %v", profileID, reply.error());
    return RequestFailed("lock profile");
  }
  const int status = reply->StatusCode();
  // Only 400 and above fail here, so a 201 goes on to the envelope checks, while the release below
  // accepts nothing but 200.
  if (status >= 400) {
    Error err = StatusError(*reply);
    log::Log().Errorf("lock profile %s response status %d: %v", profileID, status, err);
    return err;
  }
  const auto* rec = reply->JSONDefault.get();
  if (!rec) {
    log::Log().Errorf("lock profile %s response status %d without a body", profileID, status);
    return ErrLockProfile;
  }
  // The HTTP status was below 400 here, so the refusal is given 409 (Conflict) in its place: a 200
  // carrying an error code reaches the caller as a 409 with that code and message.
  if (!rec->Status.ErrorCode.empty()) {
    log::Log().Errorf("profile %s lock request error %s: %s", profileID, rec->Status.ErrorCode, rec->Status.Message);
    return ErrorFromStatus(409, rec->Status.ErrorCode, rec->Status.Message);
  }
  // Marked before the file is written, so the mark is made even when createLockFile fails.
  file.MarkLocked(profileID);
  // The cloud's lock decides; the file only records it.
  if (Error err = file.createLockFile(workspaceID, folderID, profileID)) log::Log().Error(err);
  return {};
}

// Releases in the cloud first and drops the file's entry last. Each early return leaves that entry
// in place, so a lock that may still be held stays on record.
Error gatewayImpl::RemoveProfileLock(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                     std::string_view profileID) {
  log::Log().Infof("RemoveProfileLock using bpds service, profileID:%s, workspaceID: %s, folderID: %s", profileID,
                   workspaceID, folderID);
  CallCtx call(ctx);
  auto reply = bpdsClient->RemoveProfileLockWithResponse(
      call, {.FolderId = std::string(folderID), .ProfileIdValue = std::string(profileID)},
      {SessionOnlyAuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("remove lock profile request failed %s %s", profileID, reply.error());
    return ErrHTTPClientError;
  }
  // Logged ahead of the checks, so that the body of a rejected reply is in the log too.
  log::Log().Infof("remove lock profile response from bpds service: %s", reply->Body);
  const int status = reply->StatusCode();
  const auto* rec = reply->JSONDefault.get();
  // Exactly 200 is required: even a 204 counts as a failed release and keeps the entry.
  if (status != 200) {
    log::Log().Errorf("lock profile %s response status %d", profileID, status);
    return ErrGetNewVersionRequest;
  }
  // A 200 without an envelope is no release: the cloud may still hold the lock.
  if (!rec) {
    log::Log().Errorf("lock profile %s response status %d without a body", profileID, status);
    return ErrGetNewVersionRequest;
  }
  if (!rec->Status.ErrorCode.empty()) {
    log::Log().Errorf("profile %s lock request error %s: %s", profileID, rec->Status.ErrorCode, rec->Status.Message);
    return ErrErrorCode;
  }
  // The cloud has confirmed the release by now, so a failure to update the file is logged and the
  // call still succeeds.
  if (Error err = lockFile().RemoveProfileFromLockFile(workspaceID, folderID, profileID)) log::Log().Error(err);
  return {};
}

}  // namespace tessaro::launcher::gateway
