// A profile's metadata as exported (the profile manager's profile data and
// the archive's profile configuration entry), and the profile manager's
// records of one export and one import.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "common/format.h"
#include "common/json/record.h"
#include "openapi/gen/structs/profile_meta.h"

namespace tessaro::gen::structs {

// The exported metadata: "auto_update_core", then the update, core,
// internal and workspace parts' keys. A ProfileMeta text reads as one, its
// "id" and "is_auto_update" skipped.
struct ProfileMetaExport {
  std::optional<bool> AutoUpdateCore;
  structs::ProfileMetaPAM ProfileMetaPAM;            // inlined
  structs::ProfileMetaInternal ProfileMetaInternal;  // inlined
  structs::ProfileMetaCore ProfileMetaCore;          // inlined
  structs::ProfileMetaUpdate ProfileMetaUpdate;      // inlined

  static const json::Table& JsonTable();
};

// The text of the archive's profile configuration entry: the record's text
// laid out two spaces per level, one key or element per line.
Result<std::string> MarshalProfileConfig(const ProfileMetaExport& m);

// The profile manager's record of one export. "encryption_key" is the
// archive's password: the Go-style formatter never prints it.
struct ExportRecord {
  std::string EncryptionKey;
  std::string ExportId;
  bool HasError = false;
  std::string ProfileId;

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const ExportRecord& r);

// The profile manager's record of one import; "new_profile_id" is empty
// when the import failed before a profile was made.
struct ImportRecord {
  std::string ExportId;
  bool HasError = false;
  std::string ImportId;
  std::string NewProfileId;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::structs
