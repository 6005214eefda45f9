// Seams for tests of the shell: what the desktop would do to the window,
// without a real drag and drop.
#pragma once

#include <string>
#include <vector>

#include "desktop-app/internal/webview/webview.h"

namespace tessaro::desktop::webview {

// Hands a drop of these URIs at `at` to the shell, as a drop onto the web
// view does.
Result<void> SimulateFileDrop(Shell& shell, Point at, std::vector<std::string> uris);

}  // namespace tessaro::desktop::webview
