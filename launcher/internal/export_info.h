// The description of an exported profile: "export_info.json" of an export
// archive, written by profile export and read by profile import.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"

namespace tessaro::launcher {

// Read and written by the general reader and writer: keys in field order,
// no required key, unknown keys skipped, missing keys left at zero.
struct ExportInfo {
  std::string BrowserType;             // "browser_type"
  int64_t CoreVersion = 0;             // "core_version"
  Time ExportAt;                       // "export_at", RFC 3339 with fraction and offset
  std::string OsType;                  // "os_type"
  std::optional<bool> HasBrowserData;  // "has_browser_data", left out when absent

  friend bool operator==(const ExportInfo&, const ExportInfo&) = default;
  static const json::Table& JsonTable();
};

}  // namespace tessaro::launcher
