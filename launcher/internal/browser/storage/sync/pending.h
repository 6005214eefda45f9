// The bookkeeping of a profile folder that the sync engine keeps beside the
// markers: the record of an upload that still needs its acknowledgement,
// the dirty generation, the data hash of an upload and the backups of local
// data that cloud data replaced.
//
//   auto rec = readPendingAcknowledgement(dir);   // Result<optional<record>>
//   if (!rec && Is(rec.error(), ErrInvalidPendingUploadAcknowledgement)) ...
//   savePendingAcknowledgement(dir, false, folderID, 7, uploadDataHash(data));
//   auto g = readDirtyGeneration(dir);            // "" without QCD
//   auto backup = backupConflictingProfile(dir, 7, *g);
//
// Files: "QCU/pending.json" (0600, replaced in one rename through a
// "pending-*" temporary file in QCU) and "QCU/backups/<name>" (0700, made
// complete in a ".copy-*" folder beside it and renamed; never deleted).
// These are plain file operations: the caller orders them with the key
// mutexes of local/data_state.h. Errors of the file system are returned as
// they come ("open <path>: <reason>"), unless a function says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser_adapter/pkg/adapter/records.h"
#include "common/error.h"
#include "common/json/record.h"

namespace tessaro::launcher::sync {

// In QCU.
inline constexpr std::string_view kPendingFile = "pending.json";
inline constexpr std::string_view kBackupsDir = "backups";

// The pending record, a compact JSON object keyed in this order:
// "restore_cloud" (only when true), "folder_id", "version", "data_hash".
// Reading ignores unknown keys and gives missing keys their zero values.
struct pendingAcknowledgement {
  // The cloud version must replace the local data: a restore was begun.
  bool RestoreCloud = false;
  // The profile's cloud folder at the time of the upload.
  std::string FolderID;
  // The uploaded version that must be acknowledged; valid only above 0.
  int64_t Version = 0;
  // uploadDataHash of the uploaded data; may be empty.
  std::string DataHash;

  friend bool operator==(const pendingAcknowledgement&, const pendingAcknowledgement&) = default;
  static const json::Table& JsonTable();
};

// The record of dir: none (and no error) when the file does not exist; any
// other read failure as it is; content that is not JSON "%w: %w" with
// ErrInvalidPendingUploadAcknowledgement and the parse error (both
// matchable); a version of 0 or less the bare sentinel.
Result<std::optional<pendingAcknowledgement>> readPendingAcknowledgement(const std::string& dir);

// Replaces the record of dir in one step (QCU made 0700 when missing, the
// file 0600). On failure no temporary file stays and the old record is as
// it was.
Error savePendingAcknowledgement(const std::string& dir, bool restoreCloud, std::string_view folderID, int64_t version,
                                 std::string_view dataHash);

// Removes the record; its absence is no failure.
Error removePendingAcknowledgement(const std::string& dir);

// The bytes of QCD; "" when QCD does not exist. Two generations are equal
// when their bytes are.
Result<std::string> readDirtyGeneration(const std::string& dir);

// Whether QCD exists (an unreadable QCD exists too); only a failure to tell
// is an error.
Result<bool> hasDirtyMarker(const std::string& dir);

// "QCU/needs-version", relative to the profile folder (for WriteMarker).
inline constexpr std::string_view kNeedsVersionPath = "QCU/needs-version";

// Whether "QCU/needs-version" exists: a new data version must be obtained
// before the next upload. Only a failure to tell is an error.
Result<bool> hasNeedsVersionFlag(const std::string& dir);
// Removes the flag; its absence is no failure.
Error removeNeedsVersionFlag(const std::string& dir);

// The data hash of an upload: SHA-256, in 64 lower-case hex digits, of
// `"key":<md5 hex of the bytes>;` for each key in byte order, the key
// quoted as %q quotes it. {abc: "abc"} gives 2e8e0a85cf47e1e1....
std::string uploadDataHash(const adapter::DataItems& data);
// The same from each key's md5Hex, the keys in byte order (work the
// digests out on as many threads as suits).
std::string uploadDataHashOf(const std::vector<std::pair<std::string_view, std::string>>& digests);
// The MD5 of bytes in 32 lower-case hex digits.
std::string md5Hex(std::string_view bytes);

// The name of the backup of version and generation: SHA-256 hex of
// "<version>:<hex of the generation's bytes>" (7 and "abc": 7ec89afe37f8...).
std::string backupName(int64_t version, std::string_view generation);
// dir/QCU/backups/<backupName>.
std::string backupPath(const std::string& dir, int64_t version, std::string_view generation);

// Copies the whole of dir except "QCU" into the backup of version and
// generation and returns its path. An existing backup of the two is the
// same local state saved before: it is returned untouched. The copy is
// flushed to disk before it takes its name, so a backup that exists is
// complete; on failure nothing but the backups folder stays.
Result<std::string> backupConflictingProfile(const std::string& dir, int64_t version, std::string_view generation);

// Removes every entry of dir, with its contents, except QCU, QCV, QCD, QCF
// and QCCD; the first failure is returned.
Error removeBrowserData(const std::string& dir);

}  // namespace tessaro::launcher::sync
