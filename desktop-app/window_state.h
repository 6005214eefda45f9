// The window's remembered geometry, "window_state.json" in the desktop
// folder.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/logger.h"

namespace tessaro::desktop {

inline constexpr std::string_view kWindowStateFile = "window_state.json";
inline constexpr int kMinWindowWidth = 1080;
inline constexpr int kMinWindowHeight = 600;

struct WindowState {
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t X = 0;
  int64_t Y = 0;
  static const json::Table& JsonTable();
};

// Writes state as two-space JSON, 0644, replacing the file atomically;
// a height below 600, a width below 1080 or a negative x or y writes
// nothing. Failures are logged. True when the file was written.
bool saveWindowState(const std::string& desktopDir, const WindowState& state, common::Logger& log);

// The saved geometry; none when the file is missing, unreadable or broken.
std::optional<WindowState> loadWindowState(const std::string& desktopDir);

}  // namespace tessaro::desktop
