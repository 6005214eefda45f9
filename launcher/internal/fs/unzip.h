// Extraction of a ZIP archive held in memory into a folder.
//
//   if (Error err = fs::Unzip(profileDir, bytes)) ...;
//
// Every entry must stay inside the folder, and the whole archive is
// extracted or nothing is: entries are unpacked into a private staging
// folder inside the destination and moved into place only when all of them
// were unpacked and none would land on a link or clash with a folder. A
// replaced file is moved aside into the staging folder, and a move that
// fails undoes every move before it.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaro::launcher::fs {

// An entry name that leaves the folder, is absolute or names the folder
// itself: "<name>: illegal file path".
extern const Error ErrIllegalFilePath;  // "illegal file path"
// The archive has too many entries or unpacks to too many bytes.
extern const Error ErrArchiveTooLarge;  // "archive exceeds the extraction limits"
// An entry would be written through a link or over a folder of another kind.
extern const Error ErrExtractConflict;  // "extraction conflicts with the destination"

struct UnzipOptions {
  uint64_t maxEntries = 200'000;
  uint64_t maxBytes = 16ull << 30;  // all entries unpacked
  // Relative paths not extracted, with everything below them (marker
  // files that must not come into a profile from an archive).
  std::set<std::string, std::less<>> skip{};
};

// Extracts every entry of the archive into dst (made when missing). Folders
// get 0700; files 0600, or 0700 when the entry's owner may run them; no
// set-id bits. Link entries are written as plain files holding the link
// text. Each folder entry writes "creating directory..." to standard output.
// On any failure nothing of the archive is left behind and dst holds what it
// held before.
Error Unzip(const std::string& dst, std::string_view archive, const UnzipOptions& options = {});

// The target path of an entry: dst joined with name and cleaned, which must
// lie below the cleaned dst (a relative dst may begin with ".."). An
// absolute name is placed below dst; one that climbs out with ".." or
// resolves to dst itself is refused.
Result<std::string> sanitizeExtractPath(std::string_view dst, std::string_view name);

}  // namespace tessaro::launcher::fs
