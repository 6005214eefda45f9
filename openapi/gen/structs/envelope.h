// The reply envelope shared by every cloud and local reply, its status
// record, and the small shared lists of identifiers and locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"

namespace tessaro::gen::structs {

// The status of a reply: "error_code" is empty on success.
struct ResponseStatus {
  std::string ErrorCode;
  int64_t HttpCode = 0;
  std::string Message;

  static const json::Table& JsonTable();
};

// A reply: optional "data" (the operation's payload), required "status".
template <class D>
struct Envelope {
  std::optional<D> Data;
  ResponseStatus Status;

  static const json::Table& JsonTable() {
    using R = Envelope;
    static const json::Table t = json::Table::Of<R>("Envelope",
                                                    {
                                                        {"data", &R::Data, json::Optional, {.name = "Data"}},
                                                        {"status", &R::Status, json::Required, {.name = "Status"}},
                                                    },
                                                    {.mergeRepeated = true});
    return t;
  }
};

// The generic envelope: "data" travels as base64 and is never looked into.
struct QVXResponse {
  json::Bytes Data;  // written only when it holds a byte
  ResponseStatus Status;

  static const json::Table& JsonTable();
};

struct ArrayOfIDs {
  json::List<std::string> Ids;
  std::optional<int64_t> TotalCount;

  static const json::Table& JsonTable();
};
using ArrayOfIDsResponse = Envelope<ArrayOfIDs>;

struct ListOfStringIDs {
  json::List<std::string> Ids;

  static const json::Table& JsonTable();
};

// The lock held on one profile's data.
struct LockDetail {
  std::string LockReason;
  std::string LockedBy;
  std::string LockedOn;
  std::string ProfileId;

  static const json::Table& JsonTable();
};

struct ArrayOfLocks {
  json::List<std::string> Ids;
  json::List<LockDetail> LocksDetail;
  std::optional<int64_t> TotalCount;

  static const json::Table& JsonTable();
};
using ArrayOfLocksResponse = Envelope<ArrayOfLocks>;

struct CreateSingleObject {
  std::string Id;

  static const json::Table& JsonTable();
};
using CreateSingleObjectResponse = Envelope<CreateSingleObject>;

}  // namespace tessaro::gen::structs
