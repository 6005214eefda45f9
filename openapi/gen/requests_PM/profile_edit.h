// Request bodies of the profile manager's editing calls: full and partial
// update, storage conversion, clone, move, automatic core updates, machine
// id and migration flag. None declares a default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/format.h"
#include "common/json/record.h"
#include "openapi/gen/structs/profile_meta.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::gen::requests_PM {

// The whole of one profile: name and parameters always written.
struct UpdateProfile {
  std::optional<bool> AutoUpdateCore{};
  std::optional<int64_t> CoreMinorVersion{};
  std::optional<int64_t> CoreVersion{};
  std::string Name;
  std::optional<std::string> Notes{};
  structs::ProfileMetaUpdateParams Parameters;  // written even when empty
  std::string ProfileId;
  std::optional<json::List<std::string>> Tags{};

  static const json::Table& JsonTable();
};

// What changes of one profile: only the id is required.
struct PartialUpdateProfile {
  std::optional<bool> AutoUpdateCore{};
  std::optional<int64_t> CoreMinorVersion{};
  std::optional<int64_t> CoreVersion{};
  std::optional<std::string> CustomDns{};
  std::optional<json::List<std::string>> CustomStartUrls{};
  std::optional<std::string> Name{};
  std::optional<std::string> Notes{};
  std::optional<structs::PartialProfileMetaUpdateParams> Parameters{};
  std::string ProfileId;
  std::optional<structs::Proxy> Proxy{};
  std::optional<json::List<std::string>> Tags{};

  static const json::Table& JsonTable();
};

// true: the profile becomes local; false: it goes to the cloud.
struct StorageProfileFlag {
  bool ConvertToLocal = false;
  std::string ProfileId;

  static const json::Table& JsonTable();
};

struct CloneProfile {
  std::string ProfileId;
  std::optional<int64_t> Times{};  // how many clones; 0 is sent as 0

  static const json::Table& JsonTable();
};

// One profile to move, with its password when it has one. The Go-style
// formatter never prints the password.
struct MoveProfileItem {
  std::optional<std::string> Password{};
  std::string ProfileId;

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const MoveProfileItem& item);

// Profiles into a folder, by plain id, as items, or both.
struct MoveProfile {
  std::string DestFolderId;
  std::optional<json::List<std::string>> Ids{};
  std::optional<json::List<MoveProfileItem>> Profiles{};

  static const json::Table& JsonTable();
};

struct AutoUpdateCoreProfiles {
  bool AutoUpdateCore = false;
  json::List<std::string> Ids;  // null when never set

  static const json::Table& JsonTable();
};

struct UpdateMachineID {
  std::string MachineId;
  json::List<std::string> ProfileIds;  // null when never set

  static const json::Table& JsonTable();
};

struct UpdateMigrationFlag {
  bool Done = false;
  std::optional<json::List<std::string>> FolderIds{};
  std::optional<json::List<std::string>> ProfileIds{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PM
