// Putting a downloaded file in place as one executable file: a zip archive
// holding one item, a gzip-compressed tar whose first entry is the program,
// a gzip-compressed program, or the program itself.
//
//   if (Error err = storeToLocal(downloaded, desktopDir + "/desktop.bin")) ...;
//
// The kind is told by content (detectArchiveType), else by the source's
// extension. Every file put in place ends 0755 and replaces its target by a
// rename from a temporary file in the target's folder, so a running program
// keeps running and a failed step leaves the old file whole. The source is
// never changed. Archives are checked entry by entry: no entry lands outside
// the destination's folder, links become plain files holding the link text,
// and the entry count and unpacked size are capped; a violation leaves
// nothing of the archive behind.
//
// Calls may run on any thread; two calls for one destination race (the last
// rename wins).
#pragma once

#include <string>

#include "common/error.h"
#include "launcher/internal/fs/unzip.h"

namespace tessaro::desktop::service {

// Caps of an unpacked archive (those of the launcher's unzip).
using ArchiveLimits = launcher::fs::UnzipOptions;

// Puts src in place as dst. Fails, among the step errors, when dst does not
// hold the unpacked item afterwards; a zip with several top-level items (or
// none holding a file) fails before anything beside dst is touched.
Error storeToLocal(const std::string& src, const std::string& dst, const ArchiveLimits& limits = {});

// "zip", "tar.gz", "gz" or "unknown", by the first bytes of one read of at
// most 512; an empty file fails with "EOF".
Result<std::string> detectArchiveType(const std::string& path);

// Whether the first read of at most 512 decompressed bytes holds "ustar".
bool isTarInside(const std::string& path);

// The steps of storeToLocal, by kind.
Error extractZip(const std::string& archive, const std::string& dst, const ArchiveLimits& limits = {});
Error extractSingleTarGz(const std::string& archive, const std::string& dst, const ArchiveLimits& limits = {});
Error extractGz(const std::string& src, const std::string& dst, const ArchiveLimits& limits = {});
Error copyFile(const std::string& src, const std::string& dst);

// Errors of storeToLocal beyond the step texts.
extern const Error ErrDestinationNotCreated;  // "the archive did not yield one item for the destination"

}  // namespace tessaro::desktop::service
