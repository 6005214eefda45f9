// Undoing URL escapes in query components and path segments.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaro::common {

// "%" and two hexadecimal digits give that byte, "+" a space; a malformed
// escape fails with `invalid URL escape "%zz"`.
Result<std::string> QueryUnescape(std::string_view s);
// As QueryUnescape, but "+" stays.
Result<std::string> PathUnescape(std::string_view s);

}  // namespace tessaro::common
