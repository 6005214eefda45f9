// Whole-file reads and atomic replacement of small state files (markers,
// pending records, the cleaner's files, cached objects).
//
//   Error err = WriteFileAtomic(dir + "/QCV", "42", {.tempDir = dir + "/QCU"});
//   Result<std::string> text = ReadFile(dir + "/QCV");
//
// A reader of the target sees either its old content or the new one, never
// a part of it; a crash at any moment leaves at most a temporary file in
// the temporary folder, never a torn target. Safe from many threads; two
// writers of one target race only for which content wins.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/error.h"
#include "launcher/internal/fs/dirs.h"

namespace tessaro::launcher::fs {

struct AtomicWriteOptions {
  // Mode of the new file, less the umask. The target takes the new file's
  // mode, so a rewrite also mends an older, wider mode.
  mode_t mode = kPrivateFileMode;
  // Folder of the temporary file; the target's folder when empty. It must
  // exist and lie on the target's file system (rename cannot cross).
  std::string tempDir{};
  // Name of the temporary file: its last "*" becomes 32 random hex digits
  // (128 bits), which are appended when there is no "*". Empty: ".<target
  // name>.*.tmp".
  std::string tempPattern{};
};

// Writes data into a new temporary file (exclusive creation that follows no
// link), flushes it to disk, renames it over path and flushes path's folder.
// A link at path is replaced, never followed. On failure the temporary file
// is gone and the target is as it was (unless the folder flush after the
// rename failed: then the new content is in place but may not survive a
// power cut, and the error says so).
Error WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& options = {});

// Writes all of data to fd, retrying short writes and EINTR; path names the
// file in the error.
Error WriteAll(int fd, std::string_view data, const std::string& path);

// The whole content of the file at path (links followed).
Result<std::string> ReadFile(const std::string& path);

// The path with every link and "." or ".." resolved; the path must exist.
Result<std::string> RealPath(const std::string& path);

// What ReadRegularFile does with a link as the path's last element.
enum class LastLink { Follow, Refuse };

extern const Error ErrNotRegularFile;  // "not a regular file"

// ReadFile of a path given by a caller: only a regular file is read, and
// opening a FIFO or a device never blocks (it fails as no regular file).
Result<std::string> ReadRegularFile(const std::string& path, LastLink links = LastLink::Follow);

}  // namespace tessaro::launcher::fs
