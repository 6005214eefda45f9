/*
 * Binds the logs service's replies to their JSON keys: each table pairs a key with a member and
 * says whether the key must be present. Control goes from a reply's table down to its items, as
 * each nested record brings its own table. Upload URLs travel in the shared envelope, instantiated
 * at the end, while the event log reply has a table of its own. Tables are built on first use, so
 * callers need no set-up order.
 */
#include "openapi/gen/responses_LOGS/logs.h"

namespace tessaro::gen::responses_LOGS {

const json::Table& StorageUrlItem::JsonTable() {
  using R = StorageUrlItem;
  // A local static is initialised once, even when threads race to the first call, and the returned
  // reference stays valid afterwards.
  static const json::Table t =
      json::Table::Of<R>("StorageUrlItem", {
                                               {"key", &R::Key, json::Required, {.name = "Key"}},
                                               {"url", &R::Url, json::Required, {.name = "Url"}},
                                           });
  return t;
}

// Required here rejects both an absent and a null list, while [] passes as zero URLs.
const json::Table& StorageUrlItemData::JsonTable() {
  using R = StorageUrlItemData;
  static const json::Table t =
      json::Table::Of<R>("StorageUrlItemData", {
                                                   {"urls", &R::Urls, json::Required, {.name = "Urls"}},
                                               });
  return t;
}

// Of the eight keys operation_entity alone may be absent, and it is then left out on writing too.
// Required asks for presence, not content: an empty ip_address is accepted.
const json::Table& WorkspaceLogItem::JsonTable() {
  using R = WorkspaceLogItem;
  static const json::Table t = json::Table::Of<R>(
      "WorkspaceLogItem", {
                              {"action", &R::Action, json::Required, {.name = "Action"}},
                              {"date", &R::Date, json::Required, {.name = "Date"}},
                              {"event_type", &R::EventType, json::Required, {.name = "EventType"}},
                              {"id", &R::Id, json::Required, {.name = "Id"}},
                              {"ip_address", &R::IpAddress, json::Required, {.name = "IpAddress"}},
                              {"operation_entity", &R::OperationEntity, json::Optional, {.name = "OperationEntity"}},
                              {"operator", &R::Operator, json::Required, {.name = "Operator"}},
                              {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                          });
  return t;
}

const json::Table& WorkspaceLogData::JsonTable() {
  using R = WorkspaceLogData;
  static const json::Table t =
      json::Table::Of<R>("WorkspaceLogData", {
                                                 {"events", &R::Events, json::Required, {.name = "Events"}},
                                             });
  return t;
}

// With data required, a reply holding just a status fails with "key 'data' is required", where the
// envelope would accept it.
const json::Table& GetWorkspaceLogResponse::JsonTable() {
  using R = GetWorkspaceLogResponse;
  static const json::Table t =
      json::Table::Of<R>("GetWorkspaceLogResponse", {
                                                        {"data", &R::Data, json::Required, {.name = "Data"}},
                                                        {"status", &R::Status, json::Required, {.name = "Status"}},
                                                    });
  return t;
}

}  // namespace tessaro::gen::responses_LOGS

// Pairs with the extern template line in the header, which stops other sources from instantiating
// this envelope; removing one without the other risks link errors or repeated work.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_LOGS::StorageUrlItemData>;
