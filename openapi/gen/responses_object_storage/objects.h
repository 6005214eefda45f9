// Reply records of the object storage service that the launcher reads: the
// signed URL of one object, an object's encryption data, the object types
// and the objects enabled for a profile. Envelopes are "data" (optional)
// then "status"; the usage list's status is optional too.
//
// EncryptionData carries an object's key: it has no Go-style formatter, so
// it cannot be printed into a log or an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_object_storage {

// Upload reply: Key is the new object's id and Url the PUT target. Download
// and conversion replies: Key is the object's storage key (a relative path
// ending in its file name) and Url the GET source.
struct StorageUrlItem {
  std::optional<bool> Encrypted{};
  std::string Key{};
  std::string Url{};

  static const json::Table& JsonTable();
};
using StorageUrlResponse = structs::Envelope<StorageUrlItem>;

// How one object is stored. EncryptionDataValue is the "encryption_data"
// text: standard base64 of the AES key, ":" and the GCM nonce together.
struct EncryptionData {
  int64_t CurrentVersion = 0;
  bool Encrypted = false;
  std::optional<std::string> EncryptionDataValue{};
  std::string ObjectId{};
  std::string ObjectTypeId{};

  static const json::Table& JsonTable();
};
using EncryptionDataResponse = structs::Envelope<EncryptionData>;

// One kind of object ("Extensions", ...). Its id is read as any UUID form
// and written canonical and lower case.
struct ObjectType {
  json::Uuid Id{};
  std::string Name{};

  static const json::Table& JsonTable();
};

struct ObjectTypesArray {
  json::List<ObjectType> Types{};

  static const json::Table& JsonTable();
};
using ObjectTypesResponse = structs::Envelope<ObjectTypesArray>;

// One object and whether a profile uses it. MetaInfo is whatever JSON the
// service keeps; null there is a missing key.
struct ProfileObjectUsage {
  std::string Id{};
  bool IsEnabled = false;
  json::Any MetaInfo{};
  std::string Name{};
  std::string ProfileId{};
  std::string Type{};

  static const json::Table& JsonTable();
};

// No key is required: {} reads as both members absent. Data, when present,
// is written even without a list (as null); Status only when present.
struct ProfileObjectUsagesResponse {
  std::optional<json::List<ProfileObjectUsage>> Data{};
  std::optional<structs::ResponseStatus> Status{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::responses_object_storage

// The envelopes' tables are made once, in objects.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::StorageUrlItem>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::EncryptionData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_object_storage::ObjectTypesArray>;
