/*
 * Builds the reply envelope for errors and reads the status out of envelopes received.
 * ErrorResponse maps an error to a status with optional data, while ParseErrorEnvelope goes the
 * other way through a private record whose status, unlike that of ResponseWithData, may be absent.
 * The JSON tables are local statics, built once on first use even when threads race for them.
 */
#include "launcher/internal/response.h"

namespace tessaro::launcher {
namespace {

// What an error answer of a cloud service is read as: only its status.
struct errorEnvelope {
  std::optional<ResponseStatus> Status;

  static const json::Table& JsonTable() {
    using R = errorEnvelope;
    static const json::Table t = json::Table::Of<R>(
        "errorEnvelope", {{"status", &R::Status, json::Optional, {.name = "Status"}}}, {.policy = json::Policy::Plain});
    return t;
  }
};

}  // namespace

const json::Table& ResponseWithData::JsonTable() {
  using R = ResponseWithData;
  static const json::Table t = json::Table::Of<R>("ResponseWithData",
                                                  {
                                                      {"status", &R::Status, json::Required, {.name = "Status"}},
                                                      {"data", &R::Data, json::Optional, {.name = "Data"}},
                                                  },
                                                  {.policy = json::Policy::Plain});
  return t;
}

const json::Table& ProfileStopFailedData::JsonTable() {
  using R = ProfileStopFailedData;
  static const json::Table t = json::Table::Of<R>(
      "ProfileStopFailedData", {{"profile_ids", &R::ProfileIDs, json::Required, {.name = "ProfileIDs"}}},
      {.policy = json::Policy::Plain});
  return t;
}

ResponseWithData ErrorResponse(const Error& err) {
  ErrorReplyWithData m = HandleErrorWithData(err);
  ResponseStatus status{m.Reply.Code, m.Reply.HTTPStatus, m.Reply.Message};
  if (m.Data) {
    // The status is copied into the call, so if the data cannot be written as JSON it is still
    // whole for the reply without data below.
    if (auto r = NewResponseWithData(status, *m.Data)) return std::move(*r);
  }
  return ResponseWithData{std::move(status), {}};
}

std::pair<std::string, std::string> ParseErrorEnvelope(std::string_view body) {
  errorEnvelope env;
  // Unmarshal's result is true on failure. Unreadable JSON and a missing status both give two
  // empty strings.
  if (json::Unmarshal(body, env) || !env.Status) return {};
  return {env.Status->ErrorCode, env.Status->Message};
}

}  // namespace tessaro::launcher
