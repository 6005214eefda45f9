#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::structs {

const json::Table& ResponseStatus::JsonTable() {
  using R = ResponseStatus;
  static const json::Table t =
      json::Table::Of<R>("ResponseStatus",
                         {
                             {"error_code", &R::ErrorCode, json::Required, {.name = "ErrorCode"}},
                             {"http_code", &R::HttpCode, json::Required, {.name = "HttpCode"}},
                             {"message", &R::Message, json::Required, {.name = "Message"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& QVXResponse::JsonTable() {
  using R = QVXResponse;
  static const json::Table t = json::Table::Of<R>("QVXResponse",
                                                  {
                                                      {"data", &R::Data, json::Optional, {.name = "Data"}},
                                                      {"status", &R::Status, json::Required, {.name = "Status"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& ArrayOfIDs::JsonTable() {
  using R = ArrayOfIDs;
  static const json::Table t =
      json::Table::Of<R>("ArrayOfIDs",
                         {
                             {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                             {"total_count", &R::TotalCount, json::Optional, {.name = "TotalCount"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& ListOfStringIDs::JsonTable() {
  using R = ListOfStringIDs;
  static const json::Table t = json::Table::Of<R>("ListOfStringIDs",
                                                  {
                                                      {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& LockDetail::JsonTable() {
  using R = LockDetail;
  static const json::Table t =
      json::Table::Of<R>("LockDetail",
                         {
                             {"lock_reason", &R::LockReason, json::Required, {.name = "LockReason"}},
                             {"locked_by", &R::LockedBy, json::Required, {.name = "LockedBy"}},
                             {"locked_on", &R::LockedOn, json::Required, {.name = "LockedOn"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& ArrayOfLocks::JsonTable() {
  using R = ArrayOfLocks;
  static const json::Table t =
      json::Table::Of<R>("ArrayOfLocks",
                         {
                             {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                             {"locks_detail", &R::LocksDetail, json::Required, {.name = "LocksDetail"}},
                             {"total_count", &R::TotalCount, json::Optional, {.name = "TotalCount"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& CreateSingleObject::JsonTable() {
  using R = CreateSingleObject;
  static const json::Table t = json::Table::Of<R>("CreateSingleObject",
                                                  {
                                                      {"id", &R::Id, json::Required, {.name = "Id"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

}  // namespace tessaro::gen::structs
