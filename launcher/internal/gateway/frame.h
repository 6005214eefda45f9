// The call frame of gateway methods, as building blocks each method puts
// together with its own log lines:
//
//   CallCtx call(ctx);
//   auto reply = pam->WorkspaceGetKeyWithResponse(call, {}, {AuthHeader(jwt, ws)});
//   switch (Classify(reply)) {
//     case Outcome::kTransport:
//       log::Log().Errorf("failed to get key %s %s", ws, reply.error());
//       return Fail(RequestFailed("workspace key"));
//     case Outcome::kUnusable: ... return Fail(UnusableResponse("workspace key"));
//     case Outcome::kStatus:   ... return Fail(StatusError(*reply));
//     case Outcome::kUsable:   return Build(*DataOf(*reply));
//   }
//
// A transport failure is any error of the typed call: a failed editor (no
// token), a request that cannot be built, the network, the deadline or a
// cancelled Ctx, and a JSON body that does not decode.
#pragma once

#include <chrono>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/error.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::gateway {

// The deadline of each call, derived from the caller's Ctx.
inline constexpr std::chrono::seconds kCallTimeout{30};

// The Ctx of one call: the caller's with a deadline kCallTimeout from now,
// released when this goes out of scope, on every return path.
//
//   CallCtx call(ctx);
//   auto reply = client->OpWithResponse(call, ...);
class CallCtx {
 public:
  explicit CallCtx(const Ctx& parent) {
    auto [ctx, cancel] = WithTimeout(parent, kCallTimeout);
    ctx_ = std::move(ctx);
    cancel_ = std::move(cancel);
  }
  ~CallCtx() { cancel_(); }
  CallCtx(const CallCtx&) = delete;
  CallCtx& operator=(const CallCtx&) = delete;

  operator const Ctx&() const { return ctx_; }  // NOLINT: a CallCtx is passed where a Ctx is

 private:
  Ctx ctx_;
  CancelFunc cancel_;
};

enum class Outcome {
  kTransport,  // the typed call failed
  kUsable,     // the expected status, a JSON record without error code, with data
  kUnusable,   // the expected status without such a record
  kStatus,     // any other status
};

// The decoded reply record of a typed reply: JSONDefault, else the status
// slot at 200 or 201; null when none was decoded.
template <class Reply>
auto RecordOf(const Reply& r) {
  if constexpr (requires { r.JSONDefault; }) {
    return r.JSONDefault.get();
  } else if constexpr (requires { r.JSON200; }) {
    return r.JSON200.get();
  } else {
    return r.JSON201.get();
  }
}

// The record's data, or null: records without data of their own (the
// generic envelope) have none to give.
template <class Rec>
auto DataOf(const Rec* rec) {
  if constexpr (requires { rec->Data.has_value(); }) {
    return rec && rec->Data ? &*rec->Data : nullptr;
  } else {
    return rec;
  }
}

// The outcome of a typed call that expects okStatus.
template <class Reply>
Outcome Classify(const Result<Reply>& reply, int okStatus = 200) {
  if (!reply) return Outcome::kTransport;
  if (reply->StatusCode() != okStatus) return Outcome::kStatus;
  auto* rec = RecordOf(*reply);
  if (!rec || !rec->Status.ErrorCode.empty() || !DataOf(rec)) return Outcome::kUnusable;
  return Outcome::kUsable;
}

// The current form's errors: "<ErrServiceUnavailable>: <words> request
// failed", "<ErrExtData>: <words> response", and the error the reply's
// status and body give (ErrorFromResponseBody).
Error RequestFailed(std::string_view words);
Error UnusableResponse(std::string_view words);
template <class Reply>
Error StatusError(const Reply& reply) {
  return ErrorFromResponseBody(reply.StatusCode(), reply.Body);
}

// The texts of one current-form method: its three log lines, each with
// the subject first (the transport line then prints the error, the status
// line the status and the error), and the words of its two errors.
struct CurrentTexts {
  std::string_view transportLog;  // "failed to get key %s %s"
  std::string_view unusableLog;   // "workspace %s get key request returned an unusable response"
  std::string_view statusLog;     // "workspace %s get key request returned %d http Status: %v"
  std::string_view words;         // "workspace key"
};

// The current form whole: the data of a usable reply, or the logged
// failure (RequestFailed, UnusableResponse or StatusError).
template <class Reply>
auto CurrentFormData(const Result<Reply>& reply, const CurrentTexts& t, std::string_view subject)
    -> Result<decltype(DataOf(RecordOf(*reply)))> {
  switch (Classify(reply)) {
    case Outcome::kTransport:
      log::Log().Errorf(RuntimeFormat(t.transportLog), subject, reply.error());
      return Fail(RequestFailed(t.words));
    case Outcome::kUnusable:
      log::Log().Errorf(RuntimeFormat(t.unusableLog), subject);
      return Fail(UnusableResponse(t.words));
    case Outcome::kStatus: {
      Error err = StatusError(*reply);
      log::Log().Errorf(RuntimeFormat(t.statusLog), subject, reply->StatusCode(), err);
      return Fail(err);
    }
    case Outcome::kUsable:
      break;
  }
  return DataOf(RecordOf(*reply));
}

// The older form's fixed mapping of a status of 400 and above: 400
// ErrBadRequest, 401 ErrUnauthorized, 403 ErrRestrictedPermission, any
// other ErrInternalCore.
Error httpStatusCodeToError(int status);
// The older form's failure status: below 400 ErrHTTPClientError, else
// httpStatusCodeToError.
Error OlderStatusError(int status);

// Whether url's scheme is https, in any letter case.
bool IsHttpsURL(std::string_view url);

}  // namespace tessaro::launcher::gateway
