/*
 * Turns one workspace event into a JSON body and posts it with an API key and a tenant header.
 * SendWorkspaceEventLog settles the body, the endpoint and the key in that order and returns at
 * the first failure, so nothing is sent unless all three are there. Values the caller leaves out
 * come from the environment, read anew on each call, while the HTTP client is shared between
 * calls.
 */
#include "utils/workspace_log.h"

#include <boost/url.hpp>
#include <cstdlib>
#include <memory>

#include "common/clock.h"
#include "common/format.h"
#include "common/http/client.h"
#include "utils/path.h"

namespace tessaro::utils {

const Error ErrNoLogsServiceAPIKey = NewError("no LOGS_SERVICE_API_KEY environment variable");

const json::Table& WorkspaceLogMessage::JsonTable() {
  using R = WorkspaceLogMessage;
  static const json::Table t =
      json::Table::Of<R>("WorkspaceLogMessage",
                         {
                             {"operator", &R::Operator, json::Required, {.name = "Operator"}},
                             {"workspace_id", &R::WorkspaceID, json::Required, {.name = "WorkspaceID"}},
                             {"operation_entity", &R::OperationEntity, json::Required, {.name = "OperationEntity"}},
                             {"event_type", &R::EventType, json::Required, {.name = "EventType"}},
                             {"action", &R::Action, json::Required, {.name = "Action"}},
                             {"date", &R::Date, json::Required, {.name = "Date"}},
                             {"ip_address", &R::IPAddress, json::Required, {.name = "IPAddress"}},
                             {"email", &R::Email, json::Optional, {.name = "Email"}},
                         },
                         {.policy = json::Policy::Plain});
  return t;
}

namespace {

// An unset variable gives the empty text, because building a std::string from a null pointer is
// undefined. Callers therefore cannot tell unset from empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// base with elem appended to its path, as a URL's path join does: the
// result is cleaned and keeps a trailing "/" of elem.
Result<std::string> joinURL(std::string_view base, std::string_view elem) {
  auto u = boost::urls::parse_uri(base);
  if (!u) return Fail(Errorf("parse %q: %s", base, u.error().message()));
  // parse_uri gives a read-only view into base; this copy owns its text, so its path can be
  // replaced.
  boost::urls::url out(*u);
  std::string path = JoinPath(std::string("/").append(out.encoded_path()), elem);
  if (!elem.empty() && elem.back() == '/' && path.back() != '/') path += '/';
  // A "%" without two hex digits would make the setter throw.
  auto escaped = boost::urls::make_pct_string_view(path);
  if (!escaped) return Fail(Errorf("join %q to %q: %s", elem, base, escaped.error().message()));
  out.set_encoded_path(*escaped);
  return std::string(out.buffer());
}

// The client is made on the first call, and later calls get that same result, so its timeout is
// fixed from then on.
Result<std::shared_ptr<common::http::HttpRequestDoer>> eventClient() {
  static const auto client = common::http::NewHttpClient({.timeout = kWorkspaceEventTimeout});
  return client;
}

}  // namespace

Error SendWorkspaceEventLog(const Ctx& ctx, std::string_view op, std::string_view ipAddress,
                            std::string_view workspaceID, std::string_view operationEntity, std::string_view action,
                            std::string_view tenant, const std::optional<std::string>& url,
                            const std::optional<std::string>& apiKey, std::string_view eventType,
                            std::string_view email) {
  // Going through whole Unix seconds drops the fraction from Date, so 10:15:30.75 is written as
  // 10:15:30.
  WorkspaceLogMessage msg{
      .Operator = std::string(op),
      .WorkspaceID = std::string(workspaceID),
      .OperationEntity = std::string(operationEntity),
      .EventType = std::string(eventType),
      .Action = std::string(action),
      .Date = Time::FromUnix(SystemClock()->Now().Unix()).UTC().FormatRFC3339(),
      .IPAddress = std::string(ipAddress),
      .Email = std::string(email),
  };
  auto body = json::Marshal(msg);
  if (!body) return body.error();

  std::string endpoint;
  if (url) {
    endpoint = *url;
  } else {
    auto joined = joinURL(Sprintf("%s:%s", env("LOGS_SERVICE_URL"), "8080"), env("LOGS_SERVICE_ENDPOINT"));
    if (!joined) return joined.error();
    endpoint = std::move(*joined);
  }

  // Presence decides, not content: a given empty apiKey does not fall back to the environment and
  // ends in the error below.
  const std::string key = apiKey ? *apiKey : env("LOGS_SERVICE_API_KEY");
  if (key.empty()) return ErrNoLogsServiceAPIKey;

  common::http::Request req{
      .method = "POST",
      .url = endpoint,
      .headers = {{"Api-Key", key}, {"Content-Type", "application/json"}, {"Tenantid", std::string(tenant)}},
      .body = std::move(*body),
  };
  auto client = eventClient();
  if (!client) return client.error();
  auto resp = (*client)->Do(ctx, req);
  if (!resp) return resp.error();
  return {};
}

}  // namespace tessaro::utils
