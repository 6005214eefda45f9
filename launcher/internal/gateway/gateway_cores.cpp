// Browser core service operations: a core's download links, the versions
// offered, and the newest major version per browser. The older form: no
// error envelope is read, the cause of a failure is only logged.
#include <utility>

#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/gateway_impl.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::gateway {
namespace {

namespace responses_BCS = gen::responses_BCS;

// The only operating system the launcher asks links for.
constexpr std::string_view kLinkOSType = "linux_amd64";

// The log lines of the list and latest calls (the transport line is the
// caller's own).
struct CoreTexts {
  std::string_view codeLog;   // code, message
  std::string_view emptyLog;  // nothing
};

// The data of a list or latest reply; an empty list or map is data.
template <class Reply>
auto CoreData(const Reply& reply, const CoreTexts& t) -> Result<decltype(DataOf(RecordOf(reply)))> {
  // The status is judged before the envelope is read, so a 404 whose body carries an error code
  // still comes back as OlderStatusError(404), and that code is not logged.
  const int status = reply.StatusCode();
  if (status != 200) {
    log::Log().Errorf("get available cores http status code: %d", status);
    return Fail(OlderStatusError(status));
  }
  auto* rec = RecordOf(reply);
  // A 200 can still carry a failure in its envelope. This test comes before the one for missing
  // data, so that such a reply is logged with its code and message instead of as empty.
  if (rec && !rec->Status.ErrorCode.empty()) {
    // The format is only known at run time: codeLog must take two strings, the code first and then
    // the message.
    log::Log().Errorf(RuntimeFormat(t.codeLog), rec->Status.ErrorCode, rec->Status.Message);
    return Fail(ErrHTTPClientError);
  }
  if (!rec || !rec->Data) {
    log::Log().Error(t.emptyLog);
    return Fail(ErrHTTPClientError);
  }
  // The result wraps what DataOf gives, so callers dereference twice: once for the Result, once
  // for the data, which is known to be non-null here.
  return DataOf(rec);
}

}  // namespace

// Does its own checks instead of using CoreData, and differs in one result: a status other than
// 200 gives ErrHTTPClientError here, not OlderStatusError, so the caller gets the same error for a
// 404, an error code or missing data.
Result<std::shared_ptr<responses_BCS::GetCoreDownloadLinkData>> gatewayImpl::GetCoreDownloadLink(
    const Ctx& ctx, std::string_view workspaceID, std::string_view browserType, int64_t majorVersion,
    std::optional<int64_t> minorVersion) {
  CallCtx call(ctx);
  // Designated initialisers must follow the order in which the parameter struct declares its
  // members, so a new field has to go in at its declared place.
  auto reply = bcsClient->GetCoreDownloadLinkWithResponse(call,
                                                          {.BrowserType = std::string(browserType),
                                                           .CoreMinorVersion = minorVersion,
                                                           .CoreVersion = majorVersion,
                                                           .OsType = std::string(kLinkOSType)},
                                                          {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("error getting core download link %s, %d, err: %v", browserType, majorVersion, reply.error());
    return Fail(ErrHTTPClientError);
  }
  if (reply->StatusCode() != 200) {
    log::Log().Errorf("get core download link http status code %d", reply->StatusCode());
    return Fail(ErrHTTPClientError);
  }
  const auto* rec = reply->JSONDefault.get();
  if (rec && !rec->Status.ErrorCode.empty()) {
    log::Log().Errorf("get core download link error code %s %s", rec->Status.ErrorCode, rec->Status.Message);
    return Fail(ErrHTTPClientError);
  }
  if (!rec || !rec->Data) {
    log::Log().Error("get core download link data is empty");
    return Fail(ErrHTTPClientError);
  }
  // The data is copied into an object of its own, because the reply is local and ends with this
  // call.
  return std::make_shared<responses_BCS::GetCoreDownloadLinkData>(*rec->Data);
}

Result<std::shared_ptr<responses_BCS::BrowserCoresListResponseData>> gatewayImpl::GetCoresList(
    const Ctx& ctx, std::string_view workspaceID) {
  CallCtx call(ctx);
  auto reply = bcsClient->GetAvailableCoresWithResponse(call, {}, {}, {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    log::Log().Errorf("error getting available cores for all browsers type: %v", reply.error());
    return Fail(ErrHTTPClientError);
  }
  auto data = CoreData(
      *reply, {.codeLog = "get available cores error code %s %s", .emptyLog = "get available cores data is empty"});
  // CoreData has already logged the cause, so the error is passed on without a second log line.
  if (!data) return Fail(data.error());
  return std::make_shared<responses_BCS::BrowserCoresListResponseData>(**data);
}

// On success the optional is always filled: a reply with an empty map gives an empty map, not
// nullopt. A filter left as nullopt is handed to the client as it is.
Result<std::optional<std::map<std::string, int64_t>>> gatewayImpl::GetLatestCores(
    const Ctx& ctx, std::string_view workspaceID, std::optional<std::string> browserType,
    std::optional<std::string> osType) {
  CallCtx call(ctx);
  auto reply = bcsClient->GetLatestCoreWithResponse(call, {.OsType = osType, .BrowserType = browserType},
                                                    {AuthHeader(jwt, std::string(workspaceID))});
  if (!reply) {
    // An unset filter is printed as an empty string, so the log does not tell it from one that was
    // set to empty.
    log::Log().Errorf("error getting latest core for browserType: %s, osType: %s, error: %v", browserType.value_or(""),
                      osType.value_or(""), reply.error());
    return Fail(ErrHTTPClientError);
  }
  auto data =
      CoreData(*reply, {.codeLog = "get latest cores error code %s %s", .emptyLog = "get latest cores data is empty"});
  if (!data) return Fail(data.error());
  // Builds a new map from the reply's entries, so the result does not depend on the reply's own
  // container.
  return std::map<std::string, int64_t>((*data)->begin(), (*data)->end());
}

}  // namespace tessaro::launcher::gateway
