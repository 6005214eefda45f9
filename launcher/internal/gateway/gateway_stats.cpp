// Usage statistics events: one request each, sent once, never queued. The
// reply body is not read for the outcome; the status decides. Callers log
// a failed event and go on: it never fails the work it reports.
#include <chrono>
#include <utility>

#include "common/format.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/gateway_impl.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/profile_meta.h"

namespace tessaro::launcher::gateway {
namespace {

// Query events and the extension import succeed only at 200; the other
// body events at any status below 400.
enum class Success { kOnly200, kBelow400 };

// The outcome of an event's request; logTransport writes the method's
// transport line for the call's error.
template <class Reply, class LogTransport>
Error EventResult(const Result<Reply>& reply, Success success, LogTransport logTransport, std::string_view statusLog) {
  // Without a reply there is no status to judge. logTransport writes the line because the values
  // it names differ from event to event, and the caller gets the plain ErrHTTPClientError, so the
  // cause is found only in the log.
  if (!reply) {
    logTransport(reply.error());
    return ErrHTTPClientError;
  }
  const int status = reply->StatusCode();
  // The comparisons bind tighter than the conditional, so this picks one of two whole tests. A 204
  // passes under kBelow400 and fails under kOnly200; a 404 fails under both. The empty Error
  // returned here means success.
  if (success == Success::kOnly200 ? status == 200 : status < 400) return {};
  // statusLog is known only at run time, hence RuntimeFormat. The status is its one argument, so
  // each text handed in must have exactly one integer placeholder.
  log::Log().Errorf(RuntimeFormat(statusLog), status);
  return OlderStatusError(status);
}

// err_msg (absent on success) and is_success of a reported operation.
std::pair<std::optional<std::string>, bool> Reported(const Error& err) {
  // An Error tests true when it holds a failure, so an empty one gives no message and true. The
  // two values are made together so that a body can't claim success and carry a message as well.
  if (!err) return {std::nullopt, true};
  return {err.Text(), false};
}

// "<os> - <browser>" events' transport line.
auto OsBrowserLine(std::string_view format, std::string_view osType, std::string_view browserType) {
  // The capture copies two string views and the format view, not the text behind them. The result
  // must therefore be used while the caller's strings still live, as it is when built in the
  // argument list of EventResult, which calls it before returning.
  return [=](const Error& err) { log::Log().Errorf(RuntimeFormat(format), osType, browserType, err); };
}

// A bookmark export or copy event: the same body, sent by send.
template <class Params, class Send>
Error BookmarksEvent(const BookmarksStatEvent& event, const Send& send, std::string_view transportLog,
                     std::string_view statusLog) {
  // event.Error is the outcome of the bookmark work and goes into the body. The Error returned
  // from here speaks only of sending the event, so a failed export that was reported well returns
  // success.
  auto [errMsg, isSuccess] = Reported(event.Error);
  // Params must have these three fields in this order, as designated initialisers demand. errMsg
  // is moved out here and must not be read afterwards.
  auto reply = send(Params{.BrowserType = event.BrowserType, .ErrMsg = std::move(errMsg), .IsSuccess = isSuccess});
  // The lambda may capture by reference because EventResult runs it, if at all, before returning.
  return EventResult(
      reply, Success::kBelow400,
      [&](const Error& err) { log::Log().Errorf(RuntimeFormat(transportLog), event.BrowserType, err); }, statusLog);
}

}  // namespace

// Sends the profile and its browser as one request and lets EventResult judge the reply. The view
// arguments are copied into owned strings for the body and the header.
Error gatewayImpl::StartProfile(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                                const structs::BrowserOSType& osType, const structs::BrowserType& browserType,
                                bool isLocal) {
  CallCtx call(ctx);
  auto reply = statClient->StartProfileWithResponse(
      call, {.ProfileId = std::string(profileID), .OsType = osType, .BrowserType = browserType, .IsLocal = isLocal},
      {AuthHeader(jwt, std::string(workspaceID))});
  // Under kOnly200 even another 2xx status is logged and returned as an error.
  return EventResult(reply, Success::kOnly200,
                     OsBrowserLine("error start profile event sending %s - %s: %v", osType, browserType),
                     "start profile event sending http status code: %d");
}

// Takes the workspace, the profile and the start time from meta, so meta must still describe the
// run that ended. The clock is read before the request is made, which keeps the sending time out
// of the lifetime: a browser started 2.0009 s ago is reported with 2000.
Error gatewayImpl::StopProfile(const Ctx& ctx, const process::ProfileMeta& meta) {
  // Whole milliseconds since the browser was started, the rest dropped.
  const int64_t lifetime =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now().Sub(meta.StartedAt)).count();
  CallCtx call(ctx);
  auto reply = statClient->StopProfileWithResponse(call,
                                                   {.ProfileId = meta.ProfileID,
                                                    .OsType = meta.OSType,
                                                    .BrowserType = meta.BrowserType,
                                                    .IsLocal = meta.IsLocal,
                                                    .Lifetime = lifetime},
                                                   {AuthHeader(jwt, meta.WorkspaceID)});
  return EventResult(reply, Success::kOnly200,
                     OsBrowserLine("error stop profile event sending %s - %s: %v", meta.OSType, meta.BrowserType),
                     "stop profile event sending http status code: %d");
}

// The body has the same four fields as the one of StartProfile and no outcome field, so unlike
// CookieExport it can't tell the service whether the import worked.
Error gatewayImpl::CookieImport(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                                const structs::BrowserOSType& osType, const structs::BrowserType& browserType,
                                bool isLocal) {
  CallCtx call(ctx);
  auto reply = statClient->CookieImportWithResponse(
      call, {.ProfileId = std::string(profileID), .OsType = osType, .BrowserType = browserType, .IsLocal = isLocal},
      {AuthHeader(jwt, std::string(workspaceID))});
  return EventResult(reply, Success::kOnly200,
                     OsBrowserLine("error cookie import event sending %s - %s: %v", osType, browserType),
                     "start cookie import sending http status code: %d");
}

// Two errors meet here: stat.Error is the result of the export and becomes the message and success
// flag of the body, while the returned Error tells whether the event itself got through.
Error gatewayImpl::CookieExport(const Ctx& ctx, const CookieExportStat& stat) {
  auto [errMsg, isSuccess] = Reported(stat.Error);
  CallCtx call(ctx);
  auto reply = statClient->CookieExportWithResponse(call,
                                                    {.BrowserType = stat.BrowserType,
                                                     .ErrMsg = std::move(errMsg),
                                                     .IsLocal = stat.IsLocal,
                                                     .IsSuccess = isSuccess,
                                                     .OsType = stat.OsType,
                                                     .ProfileId = stat.ProfileID},
                                                    {AuthHeader(jwt, stat.WorkspaceID)});
  // The views built from stat last through this statement, which is as long as the log line needs
  // them.
  return EventResult(reply, Success::kBelow400,
                     OsBrowserLine("error cookie export event sending %s - %s: %v", stat.OsType, stat.BrowserType),
                     "start cookie export event getting http status code: %d");
}

// The flag has the opposite sense to the IsSuccess of the cookie and bookmark events: true means
// that the export failed. No error text is sent with it.
Error gatewayImpl::ProfileExportEvent(const Ctx& ctx, bool isError, std::string_view workspaceID) {
  CallCtx call(ctx);
  auto reply = statClient->ProfileExportEventWithResponse(call, {.IsError = isError},
                                                          {AuthHeader(jwt, std::string(workspaceID))});
  return EventResult(
      reply, Success::kBelow400,
      [&](const Error& err) {
        // The event has no system or browser to name, so the workspace identifies it in the log.
        log::Log().Errorf("error profile export event sending for workspace %s: %v", workspaceID, err);
      },
      "profile export event sending http status code: %d");
}

// As with ProfileExportEvent, true in isError means failure; the body adds whether the profile is
// local. The two flags are neighbouring bools, so swapped arguments would compile without
// complaint.
Error gatewayImpl::ProfileImportEvent(const Ctx& ctx, bool isError, bool isLocal, std::string_view workspaceID) {
  CallCtx call(ctx);
  auto reply = statClient->ProfileImportEventWithResponse(call, {.IsError = isError, .IsLocal = isLocal},
                                                          {AuthHeader(jwt, std::string(workspaceID))});
  return EventResult(
      reply, Success::kBelow400,
      [&](const Error& err) {
        log::Log().Errorf("error profile import event sending for workspace %s: %v", workspaceID, err);
      },
      "profile import event sending http status code: %d");
}

// The outcome arrives as text instead of an Error, and an empty errorText stands for success. With
// "bad archive" the body carries that message and IsSuccess false; with no text it carries no
// message and IsSuccess true.
Error gatewayImpl::ExtensionImportEvent(const Ctx& ctx, std::string_view workspaceID, std::string_view browserType,
                                        std::string_view name, std::string_view errorText,
                                        const structs::ObjectStorageType& storageType) {
  // Stays unset on success, so that the field is absent and not an empty message.
  std::optional<std::string> errMsg;
  if (!errorText.empty()) errMsg = std::string(errorText);
  CallCtx call(ctx);
  auto reply = statClient->ExtensionImportWithResponse(call,
                                                       {.BrowserType = std::string(browserType),
                                                        .ErrMsg = std::move(errMsg),
                                                        .IsSuccess = errorText.empty(),
                                                        .Name = std::string(name),
                                                        .StorageType = storageType},
                                                       {AuthHeader(jwt, std::string(workspaceID))});
  return EventResult(
      reply, Success::kOnly200,
      [&](const Error& err) {
        // The cause goes in as a separate argument after the finished text, unlike the Errorf
        // lines of the other events, which format it in place.
        log::Log().Error(
            Sprintf("failed to send extension import event: ws %s, browser type %s", workspaceID, browserType), err);
      },
      "failed to send extension import event: %d");
}

// Builds its own body instead of going through BookmarksEvent, because an import also reports its
// Operation and a StorageType, which the shared three-field body doesn't have.
Error gatewayImpl::ImportBookmarksEvent(const Ctx& ctx, const BookmarksStatEventWithOp& event) {
  auto [errMsg, isSuccess] = Reported(event.Error);
  CallCtx call(ctx);
  auto reply = statClient->BookmarksImportWithResponse(call,
                                                       {.BrowserType = event.BrowserType,
                                                        .ErrMsg = std::move(errMsg),
                                                        .IsSuccess = isSuccess,
                                                        .Operation = event.Operation,
                                                        .StorageType = ""},
                                                       {AuthHeader(jwt, event.WorkspaceID)});
  // Any status below 400 counts as sent, as for the export and copy events.
  return EventResult(
      reply, Success::kBelow400,
      [&](const Error& err) {
        log::Log().Errorf("error bookmarks import event sending %s: %v", event.BrowserType, err);
      },
      "send bookmarks import event getting http status code: %d");
}

// BookmarksEvent fills the body and judges the reply; the lambda adds what it can't know, namely
// the endpoint, the call context and the header for the event's workspace.
Error gatewayImpl::ExportBookmarksEvent(const Ctx& ctx, const BookmarksStatEvent& event) {
  return BookmarksEvent<statisticsapi::BookmarksExportParams>(
      event,
      [&](const auto& body) {
        // The context is made inside the lambda, so it covers just the one request that
        // BookmarksEvent makes through it.
        CallCtx call(ctx);
        return statClient->BookmarksExportWithResponse(call, body, {AuthHeader(jwt, event.WorkspaceID)});
      },
      "error bookmarks export event sending %s: %v", "send bookmarks export event getting http status code: %d");
}

// Differs from ExportBookmarksEvent only in body type, endpoint and log texts. The type named as
// Params has to be the one this endpoint accepts, since the generic lambda passes it on unchanged.
Error gatewayImpl::CopyBookmarksEvent(const Ctx& ctx, const BookmarksStatEvent& event) {
  return BookmarksEvent<statisticsapi::BookmarksCopyParams>(
      event,
      [&](const auto& body) {
        CallCtx call(ctx);
        return statClient->BookmarksCopyWithResponse(call, body, {AuthHeader(jwt, event.WorkspaceID)});
      },
      "error bookmarks copy event sending %s: %v", "send bookmarks copy event getting http status code: %d");
}

}  // namespace tessaro::launcher::gateway
