// The writer of a profile export archive: every regular file below a
// folder as one entry, deflated at level 6 and encrypted with WinZip AES-256
// (AE-2) under one password.
//
//   if (Error err = zipWithPassword(ctx, stagingDir, stagingDir + ".zip", password)) ...
//
// Entry names are the paths relative to the folder, "/" between the parts,
// in a depth-first walk that takes every folder's names in byte order.
// Folders, links and other non-regular files get no entry. Each entry's
// time is 00:00 on 1980-01-01 (the oldest date the format can hold).
// Files are read as the archive is written, through fixed-size buffers.
#pragma once

#include <string>

#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::launcher::profileexport {

// The deflate level of every entry.
inline constexpr int kDeflateLevel = 6;

// srcDir must hold at least one file. Creates archivePath (it must not exist; mode 0600, less the umask) and
// writes the archive. The finished archive takes its name by a rename, so
// a crash leaves no torn archive. A failure or the end of ctx leaves
// nothing at archivePath. The password never reaches a log or an error.
Error zipWithPassword(const Ctx& ctx, const std::string& srcDir, const std::string& archivePath,
                      const std::string& password);

}  // namespace tessaro::launcher::profileexport
