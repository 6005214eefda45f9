/*
 * Describes to the JSON layer how the log upload and log search requests map to their keys. The
 * upload records consist of required keys and the search criteria of optional ones, so an upload
 * must be complete while a search may name any subset. The tables are built once, on first use,
 * and handed out by reference.
 */
#include "openapi/gen/requests_LOGS/logs.h"

namespace tessaro::gen::requests_LOGS {

const json::Table& StorageKeyData::JsonTable() {
  using R = StorageKeyData;
  static const json::Table t =
      json::Table::Of<R>("StorageKeyData", {
                                               {"hash", &R::Hash, json::Required, {.name = "Hash"}},
                                               {"key", &R::Key, json::Required, {.name = "Key"}},
                                           });
  return t;
}

const json::Table& StorageKey::JsonTable() {
  using R = StorageKey;
  // Unlike the profile data record of the same name, this one is keyed by day and machine. Both
  // are plain strings, so swapping their member pointers would still compile.
  static const json::Table t =
      json::Table::Of<R>("StorageKey", {
                                           {"data", &R::Data, json::Required, {.name = "Data"}},
                                           {"day", &R::Day, json::Required, {.name = "Day"}},
                                           {"machine_id", &R::MachineId, json::Required, {.name = "MachineId"}},
                                       });
  return t;
}

const json::Table& LogsSearchCriteria::JsonTable() {
  using R = LogsSearchCriteria;
  // The .def texts do not reach the output: an unset limit leaves its key out and does not become
  // 10. A limit set to 0 is written as 0.
  static const json::Table t = json::Table::Of<R>(
      "LogsSearchCriteria", {
                                {"date_from", &R::DateFrom, json::Optional, {.name = "DateFrom"}},
                                {"date_to", &R::DateTo, json::Optional, {.name = "DateTo"}},
                                {"event_type", &R::EventType, json::Optional, {.name = "EventType"}},
                                {"limit", &R::Limit, json::Optional, {.name = "Limit", .def = "10"}},
                                {"offset", &R::Offset, json::Optional, {.name = "Offset", .def = "0"}},
                                {"operator_id", &R::OperatorId, json::Optional, {.name = "OperatorId"}},
                                {"profile_id", &R::ProfileId, json::Optional, {.name = "ProfileId"}},
                                {"script_name", &R::ScriptName, json::Optional, {.name = "ScriptName"}},
                            });
  return t;
}

}  // namespace tessaro::gen::requests_LOGS
