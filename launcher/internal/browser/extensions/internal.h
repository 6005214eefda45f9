// Steps of the extensions package shared by its files and its tests.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "launcher/internal/browser/extensions/extensions.h"

namespace tessaro::launcher::extensions {

// <data folder>/"ObjectStorage", cleaned.
std::string objectCacheDir(std::string_view dataDir);
// <data folder>/"ObjectStorage"/"Extensions"/<object id>/<name>, cleaned.
std::string extensionArchivePath(std::string_view dataDir, std::string_view objectID, std::string_view name);
// path without the extension of its last element ("a/b.zip" → "a/b").
std::string trimExt(std::string_view path);
// The cleaned path lies below the cleaned folder.
bool isInside(std::string_view folder, std::string_view path);

// Reason, message pattern ("%q" is the name) and transience of a failed
// download, from the cause's error code.
struct SkipClass {
  std::string_view reason;
  std::string_view pattern;
  bool transient;
};
SkipClass classifySkip(const Error& cause);
SkippedExtension newSkip(std::string_view objectID, std::string_view name, const Error& cause);
SkippedExtension newSkipWithReason(std::string_view objectID, std::string_view name, std::string_view reason,
                                   bool transient, const Error& cause);

// Nil for an id of 1 to 128 letters, digits and "._@{}-" that is not "."
// or ".."; else ErrInvalidExtensionID.
Error checkExtensionID(std::string_view id);

}  // namespace tessaro::launcher::extensions
