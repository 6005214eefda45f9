// The updater program's executable, built into the desktop program as
// bytes (cmake/embed_program.cmake) and handed to the service manager:
//
//   service::ManagerOptions options{.updaterProgram = UpdaterProgram()};
#pragma once

#include <span>

namespace tessaro::desktop {

// The whole executable; static storage, lives as long as the process.
std::span<const unsigned char> UpdaterProgram();

}  // namespace tessaro::desktop
