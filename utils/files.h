// Files and folders: files put in place whole, unique private files and
// folders made with their parents.
//
// Files put in place whole: the content goes to a temporary file in the
// target's own folder (created exclusively, never through a link, with 128
// random bits in its name), which is flushed to disk, given its final mode
// and renamed over the target. A reader sees the old file or the new one,
// never a part; an interrupted write leaves the old file as it was; a
// program that runs from the target keeps running from the old file (no
// ETXTBSY, since the target is never opened for writing).
//
//   auto f = AtomicFile::Create(dir + "/tool");
//   if (!f) ...;
//   if (auto w = f->Write(chunk); !w) ...;   // as often as needed
//   if (Error err = f->Chmod(0755)) ...;
//   if (Error err = f->Commit()) ...;       // dropped without Commit: removed
//
// One AtomicFile belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/fd.h"

namespace tessaro::utils {

class AtomicFile {
 public:
  // The temporary file beside target, mode 0600 until Commit.
  static Result<AtomicFile> Create(std::string target);

  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&& o) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~AtomicFile();

  // Appends all of data.
  Result<void> Write(std::string_view data);
  // The mode the file will have in place (0600 until then).
  Error Chmod(mode_t mode);
  // Flushes the file to disk, renames it over the target and flushes the
  // folder. An error removes the temporary file; the target stays as it was.
  Error Commit();
  // Removes the temporary file now.
  void Discard();

  int Fd() const { return fd_.Get(); }
  const std::string& Target() const { return target_; }
  const std::string& TempPath() const { return temp_; }
  uint64_t Written() const { return written_; }

 private:
  AtomicFile(common::Fd fd, std::string target, std::string temp)
      : fd_(std::move(fd)), target_(std::move(target)), temp_(std::move(temp)) {}

  common::Fd fd_;
  std::string target_;
  std::string temp_;  // empty once committed or discarded
  uint64_t written_ = 0;
};

// The whole of data as path, with the mode, through an AtomicFile.
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// A new empty file dir/<prefix><32 hex digits><suffix>, created exclusively
// without following a link, mode 0600. The caller removes it.
Result<std::pair<common::Fd, std::string>> CreateUniqueFile(const std::string& dir, std::string_view prefix,
                                                            std::string_view suffix);

// Makes path and its missing parents with mode (less the creation mask);
// an existing folder is no error, anything else in the way is.
Error MakeDirs(const std::string& path, mode_t mode);

}  // namespace tessaro::utils
