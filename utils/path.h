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

// Go's filepath.Dir: everything before the last "/", cleaned; "." without one.
std::string DirPath(std::string_view path);
// Go's filepath.Base: the last element after trailing "/" are dropped; "."
// for "" and "/" for a path of slashes only.
std::string BasePath(std::string_view path);
// Go's filepath.Ext: the last element's text from its last ".", or "".
std::string ExtPath(std::string_view path);

}  // namespace tessaro::utils
