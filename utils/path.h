// Lexical handling of slash-separated paths.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::utils {

// The shortest lexical form of path: "." and ".." resolved, repeated "/"
// and a trailing "/" removed; "" gives ".". ".." above the root of an
// absolute path is dropped.
std::string CleanPath(std::string_view path);

// Joins elements with "/" and cleans the result; empty elements are skipped
// and all empty gives "".
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace tessaro::utils
