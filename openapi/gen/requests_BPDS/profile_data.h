// Request bodies of the profile data service: a profile with its data
// version, a profile alone, the files that presigned URLs are asked for, and
// a list of profiles to unlock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"

namespace tessaro::gen::requests_BPDS {

// One profile's data version; "reason" (third) only when set, and set only
// when a lock is taken.
struct ProfileVersion {
  std::string FolderId;
  std::string ProfileId;
  std::optional<std::string> Reason{};
  int64_t Version = 0;

  static const json::Table& JsonTable();
};

// A profile and its folder. The profile member bears "Value" because a
// member cannot have its record's name.
struct ProfileId {
  std::string FolderId;
  std::string ProfileIdValue;

  static const json::Table& JsonTable();
};

// One file: its padded base64 MD5 for write URLs, else empty, and its name.
struct StorageKeyData {
  std::string Hash;
  std::string Key;

  static const json::Table& JsonTable();
};

// Which files of which profile the URLs are for; "data" is null when never
// set.
struct StorageKey {
  json::List<StorageKeyData> Data;
  ProfileVersion Profile;

  static const json::Table& JsonTable();
};

// Profiles to unlock: "ids" only when set, and null when set to a list
// without value.
struct UnlockProfiles {
  std::optional<json::List<std::string>> Ids{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_BPDS
