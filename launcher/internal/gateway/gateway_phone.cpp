// Cloud phones: start, stop, heartbeat and the name and serial of each phone.
// Unlike the call frame every status below 400 is an answer. Stop and
// heartbeat are the gateway's only retries: once, on a freshly refreshed
// token, after an authentication or server failure.
#include <algorithm>
#include <utility>

#include "common/format.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/gateway_impl.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::gateway {
namespace {

namespace requests_PHONE = gen::requests_PHONE;

// Ids per list request.
constexpr size_t kMetaBatch = 100;

json::List<std::string> idList(const std::vector<std::string>& ids) { return json::List<std::string>(ids); }

bool retryable(int status) { return status == 401 || status == 403 || status >= 500; }

// The log lines of one retried method, each with the workspace first.
struct RetryTexts {
  std::string_view retrying;       // the warning, then the status
  std::string_view refreshFailed;  // then the refresh's error
  std::string_view resendFailed;   // then the second request's error
};

const RetryTexts kStopRetry{
    .retrying = "stop profiles for wsID %s returned %d http status, retrying with a fresh token",
    .refreshFailed = "failed to refresh token before retrying stop for wsID %s: %v",
    .resendFailed = "retry of stop profiles for wsID %s failed: %v",
};

const RetryTexts kHeartbeatRetry{
    .retrying = "mobile profiles heartbeat for wsID %s returned %d http status, retrying with a fresh token",
    .refreshFailed = "failed to refresh token before retrying heartbeat for wsID %s: %v",
    .resendFailed = "retry of mobile profiles heartbeat for wsID %s failed: %v",
};

// Sends once; after 401, 403 or 500 and above forces a refresh and sends a
// second time. The first reply stays when the refresh or the second
// request fails in transport; there is never a third request. A transport
// failure of the first request is returned as it is.
template <class Send>
auto sendWithRetry(JwtToken& jwt, std::string_view workspaceID, const RetryTexts& t, Send send) -> decltype(send()) {
  auto first = send();
  if (!first || !retryable(first->StatusCode())) return first;
  log::Log().Warnf(RuntimeFormat(t.retrying), workspaceID, first->StatusCode());
  if (Error err = jwt.ForceRefresh(workspaceID)) {
    log::Log().Errorf(RuntimeFormat(t.refreshFailed), workspaceID, err);
    return first;
  }
  auto second = send();
  if (!second) {
    log::Log().Errorf(RuntimeFormat(t.resendFailed), workspaceID, second.error());
    return first;
  }
  return second;
}

// The data of a record, copied out; null when it has none.
template <class Data>
std::shared_ptr<Data> dataOf(const std::optional<Data>& data) {
  return data ? std::make_shared<Data>(*data) : nullptr;
}

}  // namespace

Result<std::shared_ptr<structs::StartMobileProfilesData>> gatewayImpl::StartMobileProfiles(
    const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& ids) {
  CallCtx call(ctx);
  auto reply = mobileClient->StartMobileProfilesWithResponse(
      call, {.Center = 0, .DisplayTimer = true, .HideLibrary = true, .HideSideBar = false, .Ids = idList(ids)},
      {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("failed to start mobile profile on mobile profile service side for wsID %s: %v", workspaceID,
                      reply.error());
    return Fail(Errorf("%w: start mobile profiles request failed", ErrServiceUnavailable));
  }
  const int status = reply->StatusCode();
  if (status >= 400) {
    Error err = StatusError(*reply);
    log::Log().Errorf("start profiles for wsID %s returned %d http status: %v", workspaceID, status, err);
    return Fail(err);
  }
  const auto* rec = reply->JSONDefault.get();
  if (!rec) return Fail(Errorf("%w: empty response for start mobile profiles on wsID %s", ErrExtData, workspaceID));
  const auto& st = rec->Status;
  if (!st.ErrorCode.empty()) {
    log::Log().Errorf("start profiles for wsID %s returned %d %s: %s", workspaceID, status, st.ErrorCode, st.Message);
    // A code under a success status is no success: an http_code that is no
    // HTTP error (the whole 64-bit value is compared) answers 502.
    return Fail(ErrorFromStatus(st.HttpCode, st.ErrorCode, st.Message));
  }
  return dataOf(rec->Data);
}

Result<std::shared_ptr<structs::StopMobileProfilesData>> gatewayImpl::StopMobileProfiles(
    const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& ids) {
  const requests_PHONE::StopMobileProfilesRequest body{.Ids = idList(ids)};
  auto reply = sendWithRetry(*jwt, workspaceID, kStopRetry, [&] {
    CallCtx call(ctx);
    return mobileClient->StopMobileProfilesWithResponse(call, body, {AuthHeader(jwt, std::string(workspaceID))});
  });
  if (!reply) {
    return Fail(Errorf("failed to stop mobile profile on mobile profile service side for wsID %s: %w", workspaceID,
                       reply.error()));
  }
  const int status = reply->StatusCode();
  if (status >= 400) {
    log::Log().Errorf("stop profiles for wsID %s returned %d http status", workspaceID, status);
    return Fail(StatusError(*reply));
  }
  const auto* rec = reply->JSONDefault.get();
  if (!rec) return Fail(Errorf("got empty response for stop mobile profiles on wsID %s", workspaceID));
  if (!rec->Status.ErrorCode.empty()) {
    log::Log().Errorf("stop profiles for wsID %s returned %s: %s", workspaceID, rec->Status.ErrorCode,
                      rec->Status.Message);
    return Fail(ErrorFromStatus(500, rec->Status.ErrorCode, rec->Status.Message));
  }
  return dataOf(rec->Data);
}

Error gatewayImpl::HeartbeatMobileProfiles(const Ctx& ctx, std::string_view workspaceID,
                                           const std::vector<std::string>& ids) {
  const requests_PHONE::HeartbeatMobileProfilesRequest body{.Ids = idList(ids)};
  auto reply = sendWithRetry(*jwt, workspaceID, kHeartbeatRetry, [&] {
    CallCtx call(ctx);
    return mobileClient->HeartbeatMobileProfilesWithResponse(call, body, {AuthHeader(jwt, std::string(workspaceID))});
  });
  if (!reply) return Errorf("failed to send mobile profiles heartbeat for wsID %s: %w", workspaceID, reply.error());
  const int status = reply->StatusCode();
  if (status >= 400) {
    return Errorf("mobile profiles heartbeat for wsID %s returned %d http status: %w", workspaceID, status,
                  StatusError(*reply));
  }
  // No JSON below 400 is a success too.
  const auto* rec = reply->JSONDefault.get();
  if (rec && !rec->Status.ErrorCode.empty()) {
    return Errorf("mobile profiles heartbeat for wsID %s failed: %w", workspaceID,
                  ErrorFromStatus(500, rec->Status.ErrorCode, rec->Status.Message));
  }
  return {};
}

Result<std::map<std::string, MobileProfileMeta>> gatewayImpl::GetMobileProfilesMeta(
    const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& ids) {
  std::map<std::string, MobileProfileMeta> metas;
  for (size_t from = 0; from < ids.size(); from += kMetaBatch) {
    const size_t to = std::min(ids.size(), from + kMetaBatch);
    std::vector<std::string> batch(ids.begin() + static_cast<ptrdiff_t>(from),
                                   ids.begin() + static_cast<ptrdiff_t>(to));
    CallCtx call(ctx);
    auto reply = mobileClient->GetMobileProfilesWithResponse(
        call, {.PageSize = static_cast<int64_t>(batch.size()), .Ids = idList(batch)},
        {AuthHeader(jwt, std::string(workspaceID))});
    if (!reply) return Fail(Errorf("failed to get mobile profiles meta for wsID %s: %w", workspaceID, reply.error()));
    const int status = reply->StatusCode();
    if (status >= 400) {
      log::Log().Errorf("get mobile profiles meta for wsID %s returned %d http status", workspaceID, status);
      return Fail(StatusError(*reply));
    }
    const auto* rec = reply->JSONDefault.get();
    if (!rec) return Fail(Errorf("got empty response for get mobile profiles meta on wsID %s", workspaceID));
    if (!rec->Status.ErrorCode.empty()) {
      log::Log().Errorf("get mobile profiles meta for wsID %s returned %s: %s", workspaceID, rec->Status.ErrorCode,
                        rec->Status.Message);
      return Fail(ErrorFromStatus(500, rec->Status.ErrorCode, rec->Status.Message));
    }
    if (!rec->Data || !rec->Data->Items) continue;
    for (const auto& item : *rec->Data->Items) {
      if (!item.Id) continue;
      metas[*item.Id] = MobileProfileMeta{.Name = item.SerialName.value_or(""), .Serial = item.SerialNo.value_or("")};
    }
  }
  return metas;
}

}  // namespace tessaro::launcher::gateway
