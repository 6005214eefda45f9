// The file steps of extension sync: whether a path exists, whether a Verdin
// extension is extracted already, whether a Tarsier archive opens, the
// extraction of an archive into its folder and the quarantine of a damaged
// archive.
//
// The caller holds the object's lock (lockExtension) for every call, so
// these steps never race on one object's files. An extraction works in
// "<folder>.partial" and moves it into place only when it holds
// "manifest.json" at its top: the folder is always the complete result of
// one extraction or what it was before. Everything written gets folders
// 0700 and files 0600, whatever an entry's mode says; link entries are
// written as plain files holding the link text.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace tessaro::launcher::extensions {

inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kPartialSuffix = ".partial";
inline constexpr std::string_view kCorruptSuffix = ".corrupt";

// Caps of one extraction; an archive beyond them is unusable.
struct ExtractLimits {
  uint64_t maxEntries = 100'000;
  uint64_t maxBytes = 2ull << 30;  // all entries unpacked
};

// True when the path exists; a failure other than "does not exist" is
// logged and counts as missing.
bool pathExists(const std::string& path);
// True when folder is a folder holding "manifest.json"; a folder without it
// logs one warning.
bool isExtractedExtension(const std::string& folder);
// Opens the archive's central directory; failure wraps
// ErrExtensionArchiveUnusable.
Error verifyArchive(const std::string& archive);
// Moves the archive to "<archive>.corrupt", replacing an older copy. Never
// fails: its problems are logged.
void quarantineArchive(const std::string& archive);
// Extracts archive into folder (see above). Faults of the archive wrap
// ErrExtensionArchiveUnusable; faults of the disk and an entry that would
// leave the folder ("<name>: illegal file path") do not.
Error extractExtension(const std::string& archive, const std::string& folder, const ExtractLimits& limits = {});

}  // namespace tessaro::launcher::extensions
