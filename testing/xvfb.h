// A headless X display for tests of the window: one Xvfb per test process,
// started on first use on a free display number and ended with the process.
//
//   auto display = testing::HeadlessDisplay();   // ":3"
//   ASSERT_TRUE(display) << display.error().Text();
//
// It also points the environment away from the desktop session (no D-Bus
// session bus, no accessibility bus, no Wayland, no GPU), so GTK and WebKit
// need nothing but the X server. Call it from the thread that runs the
// window (the main thread): the server is ended when that thread ends.
#pragma once

#include <string>

#include "common/error.h"

namespace tessaro::testing {

Result<std::string> HeadlessDisplay();

}  // namespace tessaro::testing
