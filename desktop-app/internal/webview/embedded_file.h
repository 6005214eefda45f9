// One file compiled into the program by the build's embedding step
// (cmake/embed.cmake). The tables it generates hold these for the life of
// the program.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessaro::desktop::webview {

struct EmbeddedFile {
  std::string_view path;  // relative to the embedded folder, "/"-separated
  const unsigned char* data;
  std::size_t size;
};

}  // namespace tessaro::desktop::webview
