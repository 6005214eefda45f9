// Reply records of the object storage service that only the client's
// interface carries: object metadata and lists of it, storage statistics,
// the profiles that use objects and the default object of a type. Every id,
// time and version here is plain text, unchecked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_object_storage {

// The metadata of one object. The last change is "update_at" on the wire.
// StorageType is held as sent, whatever its text.
struct StorageObject {
  std::string CreatedAt{};
  std::string CreatedBy{};
  std::string CurrentVersion{};
  std::string Id{};
  bool IsDefault = false;
  bool IsInTrashbin = false;
  std::optional<std::string> MetaInfo{};
  std::string ObjectName{};
  int64_t ObjectSize = 0;
  std::string ObjectTypeId{};
  structs::ObjectStorageType StorageType{};
  std::string UpdateAt{};
  std::string UpdateBy{};

  static const json::Table& JsonTable();
};

struct StorageObjectArray {
  json::List<StorageObject> Objects{};

  static const json::Table& JsonTable();
};
using StorageObjectsResponse = structs::Envelope<StorageObjectArray>;
using StorageObjectResponse = structs::Envelope<StorageObject>;

// The storage use of one object type; counts are 32-bit, sizes 64-bit.
struct ObjectTypeStatistics {
  std::optional<bool> AccessToBuiltin{};
  std::optional<bool> AccessToUser{};
  int32_t Count = 0;
  int32_t CountLimit = 0;
  std::string Id{};
  int64_t Size = 0;
  int64_t SizeLimit = 0;

  static const json::Table& JsonTable();
};

// The storage use of a workspace against its limits.
struct Statistics {
  int32_t GlobalCount = 0;
  int32_t GlobalCountLimit = 0;
  int64_t GlobalSize = 0;
  int64_t GlobalSizeLimit = 0;
  json::List<ObjectTypeStatistics> ObjectTypes{};

  static const json::Table& JsonTable();
};
// Not the client's reply record of the operation Statistics, which holds it.
using StatisticsResponse = structs::Envelope<Statistics>;

// One profile that uses one object.
struct ProfileByObject {
  std::string Id{};
  std::string ObjectId{};

  static const json::Table& JsonTable();
};

// No key is required, as ProfileObjectUsagesResponse.
struct ProfilesByObjectResponse {
  std::optional<json::List<ProfileByObject>> Data{};
  std::optional<structs::ResponseStatus> Status{};

  static const json::Table& JsonTable();
};

struct DefaultObjectItem {
  std::string ObjectId{};
  std::string ObjectName{};

  static const json::Table& JsonTable();
};
using DefaultObjectResponse = structs::Envelope<DefaultObjectItem>;

}  // namespace tessaro::gen::responses_object_storage

// The envelopes' tables are made once, in metadata.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::StorageObjectArray>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::StorageObject>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::Statistics>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::DefaultObjectItem>;
