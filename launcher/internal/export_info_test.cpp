/*
 * Checks the JSON form of ExportInfo in both directions: the exact text written, and the values
 * left behind by input with missing and unknown keys.
 */
#include "launcher/internal/export_info.h"

#include <gtest/gtest.h>

namespace tessaro::launcher {
namespace {

TEST(ExportInfo, WritesFieldOrderAndLeavesOutAbsentFlag) {
  // The time has a fraction and an offset so that the expected text shows both kept, not turned
  // into UTC.
  ExportInfo info{.BrowserType = "verdin",
                  .CoreVersion = 132,
                  .ExportAt = *ParseRFC3339("2026-03-01T10:20:30.5+02:00"),
                  .OsType = "windows",
                  .HasBrowserData = std::nullopt};
  EXPECT_EQ(
      *json::Marshal(info),
      R"({"browser_type":"verdin","core_version":132,"export_at":"2026-03-01T10:20:30.5+02:00","os_type":"windows"})");
  // An optional holding false is still present, so its key is written; nullopt leaves it out.
  info.HasBrowserData = false;
  EXPECT_EQ(
      *json::Marshal(info),
      R"({"browser_type":"verdin","core_version":132,"export_at":"2026-03-01T10:20:30.5+02:00","os_type":"windows",)"
      R"("has_browser_data":false})");
}

TEST(ExportInfo, ReadsPartialAndUnknownKeys) {
  ExportInfo info;
  // Unmarshal returns an error, which tests false on success.
  ASSERT_FALSE(json::Unmarshal(R"({"os_type":"linux","extra":1,"core_version":7})", info));
  EXPECT_EQ(
      info,
      (ExportInfo{
          .BrowserType = "", .CoreVersion = 7, .ExportAt = {}, .OsType = "linux", .HasBrowserData = std::nullopt}));
  EXPECT_FALSE(info.HasBrowserData);
}

}  // namespace
}  // namespace tessaro::launcher
