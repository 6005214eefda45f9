/*
 * Keeps the window's size and position in a JSON file between runs. Saving checks the geometry,
 * encodes it through the field table and replaces the file; loading reads the whole file and
 * decodes it through the same table. Both build the path with one helper, so they agree on the
 * file.
 */
#include "desktop-app/window_state.h"

#include <fstream>
#include <sstream>

#include "utils/files.h"

namespace tessaro::desktop {

const json::Table& WindowState::JsonTable() {
  using R = WindowState;
  // Built on the first call and shared afterwards. These keys are the file format, so renaming one
  // makes files already saved fail to load.
  static const json::Table t = json::Table::Of<R>("WindowState",
                                                  {
                                                      {"width", &R::Width, json::Required, {.name = "Width"}},
                                                      {"height", &R::Height, json::Required, {.name = "Height"}},
                                                      {"x", &R::X, json::Required, {.name = "X"}},
                                                      {"y", &R::Y, json::Required, {.name = "Y"}},
                                                  },
                                                  {.policy = json::Policy::Plain});
  return t;
}

namespace {
std::string StatePath(const std::string& desktopDir) { return desktopDir + "/" + std::string(kWindowStateFile); }
}  // namespace

bool saveWindowState(const std::string& desktopDir, const WindowState& state, common::Logger& log) {
  // The minimums themselves pass: 1080 by 600 at 0,0 is written, 1079 by 600 is not. This refusal
  // returns false without logging, unlike the failures below.
  if (state.Height < kMinWindowHeight || state.Width < kMinWindowWidth || state.X < 0 || state.Y < 0) return false;
  const std::string path = StatePath(desktopDir);
  auto text = json::MarshalIndent(state, "", "  ");
  if (!text) {
    log.Errorf("unable to update data to %s: %v", path, text.error());
    return false;
  }
  if (Error err = utils::WriteFileAtomic(path, *text, 0644)) {
    log.Errorf("unable to update data to %s: %v", path, err);
    return false;
  }
  return true;
}

std::optional<WindowState> loadWindowState(const std::string& desktopDir) {
  std::ifstream in(StatePath(desktopDir), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  WindowState state;
  // A decoding error drops the whole state, so a caller doesn't get a partly filled one.
  if (Error err = json::UnmarshalJSON(buf.str(), state)) return std::nullopt;
  return state;
}

}  // namespace tessaro::desktop
