// Request bodies of the object storage service: registering an object and
// asking for its write URL, the two conversion steps between local and cloud
// storage, the default mark, enabling an object for profiles, bulk deletion
// and the start of a storage grace period.
//
// No record here has a Go-style formatter: FileData carries an object's key
// in encryption_data, and a record that cannot be printed cannot leak it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/enums.h"

namespace tessaro::gen::requests_object_storage {

// The name and digest of one object's bytes.
struct StorageKeyData {
  std::string Hash{};  // standard base64 of the MD5 of the bytes sent
  std::string Key{};   // the object path's last element

  static const json::Table& JsonTable();
};

// Registers a new object. Encrypted is written whenever it is set, false
// too; EncryptionData (key ":" nonce, both base64) only for an object that
// was encrypted; ObjectPath is empty text for a cloud object.
struct FileData {
  std::optional<bool> Encrypted{};
  std::optional<std::string> EncryptionData{};
  StorageKeyData KeyData{};
  std::optional<std::string> MetaInfo{};
  std::string ObjectPath{};
  std::string ObjectTypeId{};
  int64_t Size = 0;
  structs::ObjectStorageType StorageType{};

  static const json::Table& JsonTable();
};

// First step of moving a local object to the cloud.
struct PrepareLocalToCloudRequest {
  StorageKeyData KeyData{};
  int64_t Size = 0;

  static const json::Table& JsonTable();
};

// Second step of moving a cloud object to local storage: where it now lies.
struct ConfirmCloudToLocalRequest {
  std::string ObjectPath{};

  static const json::Table& JsonTable();
};

struct SetDefaultObjectRequest {
  bool IsDefault = false;

  static const json::Table& JsonTable();
};

// The profiles an object is switched on for (browser or cloud-phone ones).
struct EnableObjectForProfilesRequest {
  json::List<std::string> ProfileIds{};

  static const json::Table& JsonTable();
};

// The profiles an object is switched off for.
struct DisableObjectForProfilesRequest {
  json::List<std::string> ProfileIds{};

  static const json::Table& JsonTable();
};

// Several objects to the trash bin, or for good with Permanently.
struct Delete {
  json::List<std::string> Ids{};
  std::optional<bool> Permanently{};

  static const json::Table& JsonTable();
};

struct GracePeriod {
  Time EndsAt{};
  std::string OwnerEmail{};
  int64_t SizeAllowedBySubscription = 0;
  Time StartsAt{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_object_storage
