// Workspace events posted to the logs service: who did what to which
// entity, from which address.
//
//   Error err = SendWorkspaceEventLog(ctx, userID, "", workspaceID, profileID,
//                                     "start failed: " + err.Text(), "qvx",
//                                     logsURL + "/events/create", apiKey, "profiles", "");
//
// The API key is a secret: it travels in the "Api-Key" header only and is
// never logged or put into an error.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/ctx.h"
#include "common/error.h"
#include "common/json/record.h"
#include "common/time.h"

namespace tessaro::utils {

// The body of an event. Written with the keys in field order, "email" only
// when not empty; read with the keys in any order, unknown keys skipped.
struct WorkspaceLogMessage {
  std::string Operator;         // "operator"
  std::string WorkspaceID;      // "workspace_id"
  std::string OperationEntity;  // "operation_entity"
  std::string EventType;        // "event_type"
  std::string Action;           // "action"
  std::string Date;             // "date", UTC RFC 3339 without fraction
  std::string IPAddress;        // "ip_address"
  std::string Email;            // "email", left out when empty

  friend bool operator==(const WorkspaceLogMessage&, const WorkspaceLogMessage&) = default;
  static const json::Table& JsonTable();
};

// The limit on one event post (the Ctx's deadline applies too).
inline constexpr std::chrono::seconds kWorkspaceEventTimeout{3};

// Fails, sending nothing, when no API key is given and LOGS_SERVICE_API_KEY
// is unset or empty (a given empty key fails too).
extern const Error ErrNoLogsServiceAPIKey;  // "no LOGS_SERVICE_API_KEY environment variable"

// Posts one event. The endpoint is url when given, else LOGS_SERVICE_URL
// with ":8080" and LOGS_SERVICE_ENDPOINT as a path element; the key is
// apiKey when given, else LOGS_SERVICE_API_KEY. The answer's status and
// body are not looked at.
Error SendWorkspaceEventLog(const Ctx& ctx, std::string_view op, std::string_view ipAddress,
                            std::string_view workspaceID, std::string_view operationEntity, std::string_view action,
                            std::string_view tenant, const std::optional<std::string>& url,
                            const std::optional<std::string>& apiKey, std::string_view eventType,
                            std::string_view email);

}  // namespace tessaro::utils
