// Names the calling thread, as tools such as top and gdb show it.
#pragma once

#include <string_view>

namespace tessaro::common {

// Linux keeps the first 15 bytes.
void SetThreadName(std::string_view name);

}  // namespace tessaro::common
