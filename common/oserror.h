// Errors of system calls in the system's usual form: "open /a/b: permission denied".
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaro::common {

// The text of an errno value, starting in lower case ("no such file or directory").
std::string ErrnoText(int errnum);

// "<op> <path>: <errno text>".
Error PathError(std::string_view op, std::string_view path, int errnum);

}  // namespace tessaro::common
