// Workspace-wide facts of the account service: the key pair (fetched per
// call, never logged), the plan restrictions, and feature flags (cached 30 s
// per workspace and set of names, one request in flight per key).
#include <algorithm>
#include <utility>

#include "common/format.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/gateway_impl.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::gateway {
namespace {

// CurrentFormData fills in the placeholders, so their number and order must keep fitting the
// values it passes.
const CurrentTexts kKeyTexts{
    .transportLog = "failed to get key %s %s",
    .unusableLog = "workspace %s get key request returned an unusable response",
    .statusLog = "workspace %s get key request returned %d http Status: %v",
    .words = "workspace key",
};

// The workspace, ":", and the names sorted by bytes joined with ","
// (duplicates kept).
std::string featureKey(std::string_view workspaceID, std::vector<std::string> features) {
  // features is a copy, so sorting leaves the caller's list alone. For workspace w1, {b, a} and
  // {a, b} both give "w1:a,b" and so share one cache entry and one flight.
  std::sort(features.begin(), features.end());
  std::string key(workspaceID);
  key += ':';
  for (size_t i = 0; i < features.size(); ++i) {
    if (i > 0) key += ',';
    key += features[i];
  }
  return key;
}

// The service's own error when the body carries a code; any other failed
// status counts as the service being unavailable.
Error featureCheckStatusError(int status, std::string_view body) {
  // A 403 whose body has a code is mapped by ErrorFromStatus; a 403 without one becomes
  // ErrServiceUnavailable with the status in its text.
  auto [code, message] = ParseErrorEnvelope(body);
  if (!code.empty()) return ErrorFromStatus(status, code, message);
  return Errorf("%w: feature check returned %d", ErrServiceUnavailable, status);
}

}  // namespace

Result<std::shared_ptr<WorkspaceKey>> gatewayImpl::GetWorkspaceKey(const Ctx& ctx, std::string_view workspaceID) {
  CallCtx call(ctx);
  auto reply = pamClient->WorkspaceGetKeyWithResponse(call, {}, {AuthHeader(jwt, std::string(workspaceID))});
  // CurrentFormData turns a failed or unusable reply into an error, so the data may be
  // dereferenced once this check has passed.
  auto data = CurrentFormData(reply, kKeyTexts, workspaceID);
  if (!data) return Fail(data.error());
  // The three fields are copied into an object of its own, which doesn't depend on the reply.
  return std::make_shared<WorkspaceKey>(
      WorkspaceKey{.KeyType = (*data)->KeyType, .Prv = (*data)->Prv, .Pub = (*data)->Pub});
}

// The checks run from the outside in: transport, status, record, error code, data. Callers can
// tell a transport failure and a service code apart; the other failures share
// ErrWorkspaceRestrictionRequest, and only the log separates them.
Result<structs::WorkspaceRestrictions> gatewayImpl::GetWorkspaceRestriction(const Ctx& ctx,
                                                                            std::string_view workspaceID) {
  CallCtx call(ctx);
  auto reply = pamClient->GetWorkspaceRestrictionsWithResponse(call, {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("failed to get restiction %s: %s", workspaceID, reply.error().Text());
    return Fail(ErrHTTPClientError);
  }
  if (reply->StatusCode() != 200) {
    log::Log().Errorf("workspace %s get restriction request returned %d http Status", workspaceID, reply->StatusCode());
    return Fail(ErrWorkspaceRestrictionRequest);
  }
  // The record belongs to reply, so this pointer is good only while reply lives; the result is
  // copied out at the end.
  const auto* rec = reply->JSONDefault.get();
  if (!rec) {
    log::Log().Error("workspace restriction json response is empty");
    return Fail(ErrWorkspaceRestrictionRequest);
  }
  // A 200 reply can still carry an error code, so the code is tested before the data is looked at.
  if (!rec->Status.ErrorCode.empty()) {
    log::Log().Errorf("workspace %s get restriction request returned %s: %s", workspaceID, rec->Status.ErrorCode,
                      rec->Status.Message);
    return Fail(ErrErrorCode);
  }
  if (!rec->Data) {
    log::Log().Errorf("workspace %s get restriction data is empty", workspaceID);
    return Fail(ErrWorkspaceRestrictionRequest);
  }
  return *rec->Data;
}

Result<std::map<std::string, bool>> gatewayImpl::IsFeatureEnabled(const Ctx& ctx, std::string_view workspaceID,
                                                                  const std::vector<std::string>& features) {
  const std::string key = featureKey(workspaceID, features);
  // The caller gets a copy of the map and can change it without touching the cached one.
  if (auto cached = featureCache.GetDroppingExpired(key)) return **cached;
  // The flight asks with the starter's workspace, names and Ctx values; a
  // caller who gives up stops waiting, the others still get the answer.
  auto answer = featureSF.Do(
      ctx, key, [this, key, ws = std::string(workspaceID), features](const Ctx& fctx) -> Result<FeatureMap> {
        // Looks again because an earlier flight for this key may have filled the cache between the
        // caller's miss and the start of this one. The lambda holds copies of the key, workspace
        // and names, as it can outlast the caller that started it.
        if (auto cached = featureCache.Get(key)) return *cached;
        // Uses the flight's context, not the caller's, so that one caller giving up doesn't end
        // the request for the rest.
        CallCtx call(fctx);
        gen::requests_PAM::IsFeatureEnabledRequest body{.Features = json::List<std::string>(features)};
        auto reply = pamClient->IsFeatureEnabledWithResponse(call, body, {AuthHeader(jwt, ws)});
        // Each failing outcome returns from the flight, so only a usable reply gets past the
        // switch and DataOf can be dereferenced below.
        switch (Classify(reply)) {
          case Outcome::kTransport:
            log::Log().Errorf("failed to check features for workspace %s: %s", ws, reply.error().Text());
            return Fail(RequestFailed("feature check"));
          case Outcome::kUnusable:
            log::Log().Errorf("workspace %s features check returned an unusable response", ws);
            return Fail(Errorf("%w: feature check response", ErrServiceUnavailable));
          case Outcome::kStatus: {
            Error err = featureCheckStatusError(reply->StatusCode(), reply->Body);
            log::Log().Errorf("workspace %s features check returned %d http Status: %v", ws, reply->StatusCode(), err);
            return Fail(err);
          }
          case Outcome::kUsable:
            break;
        }
        const auto& got = DataOf(RecordOf(*reply))->Features;
        // A missing name is an error, not a silent false: if a and b were asked for and only a
        // came back, the whole check fails naming b, and nothing is cached.
        for (const auto& name : features) {
          if (!got.contains(name)) {
            log::Log().Errorf("workspace %s features check reply has no %q", ws, name);
            return Fail(Errorf("%w: feature check reply has no %q", ErrServiceUnavailable, name));
          }
        }
        FeatureMap map = std::make_shared<const std::map<std::string, bool>>(got.begin(), got.end());
        // Reached only after every check, so failures aren't cached and the next call asks the
        // service again.
        featureCache.Set(key, map);
        return map;
      });
  if (!answer) return Fail(answer.error());
  // Callers that waited on one flight share its map, so each takes its own copy.
  return **answer;
}

}  // namespace tessaro::launcher::gateway
