// Folder helpers shared by the copy and extraction helpers.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/error.h"

namespace tessaro::launcher::fs {

// Owner-only modes of browser data.
inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates path and its missing parents with mode. Existing components may
// be links to folders (the caller chose the path).
Error MkdirAll(const std::string& path, mode_t mode);

// Creates one folder; an existing one must be a folder itself, not a link.
Error MkdirNoFollow(const std::string& path, mode_t mode);

// The names in a folder (without "." and ".."), in byte order. A link in
// place of the folder is not followed.
Result<std::vector<std::string>> ReadDirNames(const std::string& path);

// Removes path and everything below it without following links; a missing
// path is no error.
Error RemoveAll(const std::string& path);

}  // namespace tessaro::launcher::fs
