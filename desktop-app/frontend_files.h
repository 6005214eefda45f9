// The front end's files, compiled into the program from frontend/dist by the
// build (cmake/embed.cmake); paths relative to that folder ("en/index.html").
#pragma once

#include <span>

#include "desktop-app/internal/webview/embedded_file.h"

namespace tessaro::desktop {

std::span<const webview::EmbeddedFile> FrontendFiles();

}  // namespace tessaro::desktop
