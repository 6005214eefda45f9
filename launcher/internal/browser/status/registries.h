// The registries of state that no running browser holds: profile exports,
// profile imports and the extensions skipped while a profile was prepared.
// In memory only; every operation is atomic per key and never fails. The
// transitions of one export or import registry are serialised by one lock,
// so StartUnlessRunning and a task's OnDone or OnFailed never interleave.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json/record.h"
#include "launcher/internal/browser/status/api_records.h"

namespace tessaro::launcher::status {

// Words of export and import records; a record never written has "".
inline constexpr const char* TransferRunning = "running";
inline constexpr const char* TransferFailed = "failed";
inline constexpr const char* TransferDone = "done";

class ExportProfileStatus {
 public:
  virtual ~ExportProfileStatus() = default;
  // The stored record, or an empty one (timestamp 0) when unknown.
  virtual api::ProfileExportStatus GetStatus(const std::string& exportID) = 0;
  // The record of the last transition of any export of the profile.
  virtual api::ProfileExportStatus GetStatusByProfileID(const std::string& profileID) = 0;
  // One record per export id, in no order.
  virtual std::vector<api::ProfileExportStatus> GetStatuses() = 0;
  virtual api::ProfileExportStatus OnDone(const std::string& exportID, const std::string& profileID,
                                          const std::string& exportPath) = 0;
  virtual api::ProfileExportStatus OnFailed(const std::string& exportID, const std::string& profileID,
                                            const std::string& message) = 0;
  virtual api::ProfileExportStatus OnStart(const std::string& exportID, const std::string& profileID) = 0;
  // The one check-and-start of an export: nothing when the profile's last
  // record is "running", else the "running" record now stored for exportID.
  virtual std::optional<api::ProfileExportStatus> StartUnlessRunning(const std::string& exportID,
                                                                     const std::string& profileID) = 0;
};

class ImportProfileStatus {
 public:
  virtual ~ImportProfileStatus() = default;
  virtual api::ProfileImportStatus GetStatus(const std::string& importID) = 0;
  // The record of the last transition of any import of that export.
  virtual api::ProfileImportStatus GetStatusByExportID(const std::string& exportID) = 0;
  virtual std::vector<api::ProfileImportStatus> GetStatuses() = 0;
  virtual api::ProfileImportStatus OnDone(const std::string& importID, const std::string& exportID,
                                          const std::string& newProfileID, const std::string& importPath,
                                          const std::string& extractedPath, const std::string& message) = 0;
  virtual api::ProfileImportStatus OnFailed(const std::string& importID, const std::string& exportID,
                                            const std::string& importPath, const std::string& message) = 0;
  virtual api::ProfileImportStatus OnStart(const std::string& importID, const std::string& exportID,
                                           const std::string& importPath) = 0;
  // The one check-and-start of an import, keyed by the export it reads:
  // nothing when that export's last import record is "running", else the
  // "running" record now stored for importID.
  virtual std::optional<api::ProfileImportStatus> StartUnlessRunning(const std::string& importID,
                                                                     const std::string& exportID,
                                                                     const std::string& importPath) = 0;
};

struct ExtensionSkip {
  std::string ID;
  std::string Name;
  std::string ErrorCode;  // the launcher error code that explains the skip
  std::string Message;
  friend bool operator==(const ExtensionSkip&, const ExtensionSkip&) = default;
  static const json::Table& JsonTable();
};

struct ProfileExtensionsWarning {
  std::string ProfileID;
  int64_t Timestamp = 0;  // Unix milliseconds
  json::List<ExtensionSkip> Skipped;
  friend bool operator==(const ProfileExtensionsWarning&, const ProfileExtensionsWarning&) = default;
  static const json::Table& JsonTable();
};

class ExtensionWarnings {
 public:
  virtual ~ExtensionWarnings() = default;
  virtual void Clear(const std::string& profileID) = 0;
  virtual std::optional<ProfileExtensionsWarning> GetStatus(const std::string& profileID) = 0;
  virtual std::vector<ProfileExtensionsWarning> GetStatuses() = 0;
  // Replaces the profile's earlier warning.
  virtual ProfileExtensionsWarning OnSkipped(const std::string& profileID, std::vector<ExtensionSkip> skipped) = 0;
};

std::shared_ptr<ExportProfileStatus> NewExportProfileStatus(std::shared_ptr<Clock> clock = SystemClock());
std::shared_ptr<ImportProfileStatus> NewImportProfileStatus(std::shared_ptr<Clock> clock = SystemClock());
std::shared_ptr<ExtensionWarnings> NewExtensionWarnings(std::shared_ptr<Clock> clock = SystemClock());

}  // namespace tessaro::launcher::status
