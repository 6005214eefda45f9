// Copying a folder tree: profile data moved, exported and imported.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "common/error.h"

namespace tessaro::launcher {

// Relative paths to leave out ("QCU", "Default/Cache"): a folder is left
// out with everything below it. Only exact relative paths match.
using PathSet = std::set<std::string, std::less<>>;

// Copies the tree at src into dst (made with its parents when missing).
// Links, devices, pipes and sockets are skipped; no link is followed, in
// the source or in dst. Folders are made 0700 and files 0600 (0700 when
// the source's owner may run it). A dst inside src is not copied into
// itself. Stops at the first failure.
Error CopyFilesAndDirectories(const std::string& src, const std::string& dst, const PathSet& exclude = {});

// Copies one regular file to dst (created or truncated, mode as above).
Error copyFile(const std::string& src, const std::string& dst);

}  // namespace tessaro::launcher
