// The local API's records that the registries store and push. They stand in
// for the generated local API records until those exist; their keys and
// presence are the local API's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"

namespace tessaro::launcher::status::api {

struct DownloadProgress {
  double browser_core_percent = 0;
  double browser_profile_data_percent = 0;
  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
  static const json::Table& JsonTable();
};

struct ScriptStatus {
  std::optional<std::string> path;
  std::optional<std::string> script_status;
  friend bool operator==(const ScriptStatus&, const ScriptStatus&) = default;
  static const json::Table& JsonTable();
};

struct ProfileExportStatus {
  std::string export_id;
  std::string export_path;
  std::string message;
  std::string profile_id;
  std::string status;
  int64_t timestamp = 0;
  friend bool operator==(const ProfileExportStatus&, const ProfileExportStatus&) = default;
  static const json::Table& JsonTable();
};

struct ProfileImportStatus {
  std::string export_id;
  std::optional<std::string> extracted_path;
  std::string import_id;
  std::string import_path;
  std::string message;
  std::optional<std::string> new_profile_id;
  std::string status;
  int64_t timestamp = 0;
  friend bool operator==(const ProfileImportStatus&, const ProfileImportStatus&) = default;
  static const json::Table& JsonTable();
};

}  // namespace tessaro::launcher::status::api
