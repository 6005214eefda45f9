// Request bodies of the logs service: the files of one day's log upload and
// the criteria of a workspace event search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/enums.h"

namespace tessaro::gen::requests_LOGS {

// One log file: padded base64 of its MD5, and its name.
struct StorageKeyData {
  std::string Hash;
  std::string Key;

  static const json::Table& JsonTable();
};

// The files of one day of one machine; "data" is null when never set.
struct StorageKey {
  json::List<StorageKeyData> Data;
  std::string Day;
  std::string MachineId;

  static const json::Table& JsonTable();
};

// Only the keys set are written; nothing set is {}. The declared defaults
// of limit (10) and offset (0) are never filled in.
struct LogsSearchCriteria {
  std::optional<Time> DateFrom{};
  std::optional<Time> DateTo{};
  std::optional<structs::EventType> EventType{};
  std::optional<int64_t> Limit{};
  std::optional<int64_t> Offset{};
  std::optional<json::Uuid> OperatorId{};
  std::optional<json::Uuid> ProfileId{};
  std::optional<std::string> ScriptName{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_LOGS
