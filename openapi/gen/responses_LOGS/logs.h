// Reply records of the logs service: presigned upload URLs and a page of
// the workspace event log.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_LOGS {

// One presigned URL that accepts a log file's upload (PUT).
struct StorageUrlItem {
  std::string Key;
  std::string Url;

  static const json::Table& JsonTable();
};

// Required list: [] is a valid answer, null a missing key.
struct StorageUrlItemData {
  json::List<StorageUrlItem> Urls;

  static const json::Table& JsonTable();
};
using StorageUrlResponse = structs::Envelope<StorageUrlItemData>;

// One event of the workspace event log.
struct WorkspaceLogItem {
  std::string Action;
  Time Date;
  structs::EventType EventType;
  std::string Id;
  std::string IpAddress;
  std::optional<std::string> OperationEntity;
  std::string Operator;
  std::string WorkspaceId;

  static const json::Table& JsonTable();
};

struct WorkspaceLogData {
  json::List<WorkspaceLogItem> Events;

  static const json::Table& JsonTable();
};

// Unlike the envelopes, "data" is required here.
struct GetWorkspaceLogResponse {
  WorkspaceLogData Data;
  structs::ResponseStatus Status;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::responses_LOGS

// The envelope's table is made once, in logs.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_LOGS::StorageUrlItemData>;
