// Extraction of a profile export archive (ZIP, WinZip AES entries) into a
// fresh folder.
//
//   auto dir = makeExtractionDir(tempDir);
//   if (Error err = extractZipWithPassword(ctx, archive, *dir, password, limits)) ...
//
// Entries are taken in the order of the central directory. Every name must
// be relative and stay inside the folder (fs::sanitizeExtractPath), and is
// read as UTF-8 whatever the process's locale; folders are made 0700
// and files 0600; a link entry becomes a plain file holding its target's
// text; anything else (devices, fifos) is refused. Each encrypted entry's
// authentication code is checked as it is read to its end, so a wrong
// password, a damaged or a forged entry fails. Content moves through fixed
// buffers. The password never reaches a log or an error.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/fs/unzip.h"

namespace tessaro::launcher::profileimport {

struct ExtractLimits {
  uint64_t maxEntries = fs::UnzipOptions{}.maxEntries;
  uint64_t maxBytes = fs::UnzipOptions{}.maxBytes;  // bytes written, all entries together
  // Relative paths not written, with everything below them.
  std::set<std::string, std::less<>> skip{};
};

// A new folder "profile-extracted-*" in parent (mkdtemp, mode 0700).
Result<std::string> makeExtractionDir(const std::string& parent);

// Extracts archivePath into dst, which exists and is empty. The first
// failure (a violation, a wrong password, a damaged entry, a cap passed,
// the end of ctx) ends it; what was written is left to the caller, who
// removes dst.
Error extractZipWithPassword(const Ctx& ctx, const std::string& archivePath, const std::string& dst,
                             const std::string& password, const ExtractLimits& limits = {});

}  // namespace tessaro::launcher::profileimport
