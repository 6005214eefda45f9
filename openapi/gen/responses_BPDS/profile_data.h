// Reply records of the profile data service: presigned URLs, the lock
// outcome, the cloud's file hashes and the next data version. Envelopes
// carry optional "data" and required "status".
#pragma once

#include <cstdint>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_BPDS {

// One presigned URL: GET for read and migration URLs, PUT for write URLs.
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

// Taking, checking or releasing a lock: an empty error code is success.
struct LockResponse {
  structs::ResponseStatus Status;

  static const json::Table& JsonTable();
};

// One file the cloud holds.
struct HashItem {
  std::string Hash;
  std::string Key;

  static const json::Table& JsonTable();
};

// The cloud's files and data version; [] is a valid list of files.
struct HashResponseData {
  json::List<HashItem> Hashes;
  int64_t Version = 0;

  static const json::Table& JsonTable();
};
using HashResponse = structs::Envelope<HashResponseData>;

struct GetProfileVersionData {
  int64_t Version = 0;

  static const json::Table& JsonTable();
};
using GetProfileVersionResponse = structs::Envelope<GetProfileVersionData>;

}  // namespace tessaro::gen::responses_BPDS

// The envelopes' tables are made once, in profile_data.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_BPDS::StorageUrlItemData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_BPDS::HashResponseData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_BPDS::GetProfileVersionData>;
