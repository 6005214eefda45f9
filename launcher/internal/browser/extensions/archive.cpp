/*
 * Opens, unpacks and quarantines extension ZIP archives through libzip. An extraction writes the
 * entries one by one into a work folder, all drawing on one byte budget, and swaps that folder in
 * only after the manifest is found there. Once the work folder is made, each failing road tries to
 * remove it before the error is returned. Faults of the archive are wrapped at the point where
 * they are noticed, because further up they could no longer be told from faults of the disk.
 */
#include "launcher/internal/browser/extensions/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/browser/extensions/extensions.h"
#include "launcher/internal/fs/dirs.h"
#include "launcher/internal/fs/unzip.h"
#include "launcher/internal/log/log.h"
#include "utils/path.h"

namespace tessaro::launcher::extensions {

using common::PathError;

namespace {

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;
// extractFile holds this handle as a local, so an entry is closed before extractExtension lets go
// of the archive it belongs to.
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

// A failed zip_open leaves only a number and no archive to ask, so a temporary error object turns
// it into text. The text is copied into the Error before zip_error_fini, which may free it.
Error zipCodeError(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  Error out = Errorf("zip: %s", zip_error_strerror(&err));
  zip_error_fini(&err);
  return out;
}

// For errors that an open archive or entry still owns, hence no zip_error_fini here.
Error zipError(zip_error_t* err) { return Errorf("zip: %s", zip_error_strerror(err)); }

Result<ZipPtr> openZip(const std::string& archive) {
  int code = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    // For these two codes the cause is in errno, which says more than libzip's text; it must be
    // read before another call changes it.
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) return Fail(PathError("open", archive, errno));
    return Fail(zipCodeError(code));
  }
  return ZipPtr(z);
}

// Whether an entry is a folder, from its name or its external attributes.
bool isFolderEntry(zip_t* z, zip_uint64_t i, std::string_view name) {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  // An entry whose attributes cannot be read is treated as a file.
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0) return false;
  // The Unix mode sits in the upper 16 bits: 0x41ED0000 gives 0x41ED, octal 040755, a folder.
  if (opsys == ZIP_OPSYS_UNIX) return S_ISDIR(static_cast<mode_t>(attr >> 16));
  return opsys == ZIP_OPSYS_DOS && (attr & 0x10);
}

// An entry's reader that remembers its last read error, so a failed copy is
// told apart as a fault of the archive or of the disk.
struct archiveReader {
  // Borrowed: the ZipFilePtr in extractFile owns it and must outlive the reader.
  zip_file_t* file;
  Error err{};
  // Bytes read, or -1 with err set.
  zip_int64_t Read(char* buf, size_t n) {
    zip_int64_t got = zip_fread(file, buf, n);
    if (got < 0) err = zipError(zip_file_get_error(file));
    return got;
  }
};

// The bytes written so far by one extraction, against its cap.
struct Budget {
  // Counts down from maxBytes and is passed by reference through the whole archive, so many small
  // entries reach the cap just as one large entry does.
  uint64_t left;
};

Error copyEntry(archiveReader& in, int out, const std::string& target, Budget& budget) {
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t got = in.Read(buf, sizeof buf);
    if (got < 0) return in.err;
    if (got == 0) return {};
    const auto n = static_cast<uint64_t>(got);
    // Tested before the subtraction, so the unsigned rest cannot wrap, and before the write: with
    // 100 bytes left, a chunk of 150 is refused and none of it reaches the disk. What counts is
    // the bytes really unpacked, not a size the archive declares.
    if (n > budget.left) return Errorf("%w: %w", ErrExtensionArchiveUnusable, fs::ErrArchiveTooLarge);
    budget.left -= n;
    size_t done = 0;
    // write may take only part of the chunk, so it goes on from where the last call stopped; an
    // interrupted call is repeated.
    while (done < n) {
      ssize_t w = ::write(out, buf + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return PathError("write", target, errno);
      }
      done += static_cast<size_t>(w);
    }
  }
}

// Extracts entry i into dst.
Error extractFile(zip_t* z, zip_uint64_t i, const std::string& dst, Budget& budget) {
  const char* raw = zip_get_name(z, i, ZIP_FL_ENC_GUESS);
  if (!raw)
    return Errorf("%w: failed to open zip file entry: %w", ErrExtensionArchiveUnusable, zipError(zip_get_error(z)));
  const std::string name(raw);
  // The path is checked before anything is created for the entry, including its parent folders.
  auto target = fs::sanitizeExtractPath(dst, name);
  if (!target) return Errorf("%s: illegal file path", name);

  if (isFolderEntry(z, i, name)) {
    if (Error err = fs::MkdirAll(*target, fs::kPrivateDirMode)) return Errorf("failed to create directory: %w", err);
    return {};
  }
  // An archive may list a file without listing its folder, or list the folder later.
  if (Error err = fs::MkdirAll(utils::DirPath(*target), fs::kPrivateDirMode)) {
    return Errorf("failed to create file directory: %w", err);
  }
  // O_TRUNC lets a later entry of the same name replace the earlier content. O_NOFOLLOW makes the
  // open fail when the last path element is a link.
  common::Fd out(::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, fs::kPrivateFileMode));
  if (!out) return Errorf("failed to open file for writing: %w", PathError("open", *target, errno));
  // The mode given to open is reduced by the umask and ignored for a file that exists, so it is
  // set again here.
  if (::fchmod(out.Get(), fs::kPrivateFileMode) != 0) {
    return Errorf("failed to open file for writing: %w", PathError("chmod", *target, errno));
  }
  ZipFilePtr entry(zip_fopen_index(z, i, 0));
  if (!entry) {
    return Errorf("%w: failed to open zip file entry: %w", ErrExtensionArchiveUnusable, zipError(zip_get_error(z)));
  }
  archiveReader reader{entry.get()};
  if (Error err = copyEntry(reader, out.Get(), *target, budget)) {
    // The reader's own error is asked first, since copyEntry returns it without the archive
    // marker. An error already marked, from the budget, passes unchanged; what remains is a failed
    // write.
    if (reader.err) return Errorf("%w: failed to read zip file entry: %w", ErrExtensionArchiveUnusable, reader.err);
    if (Is(err, ErrExtensionArchiveUnusable)) return err;
    return Errorf("failed to copy file contents: %w", err);
  }
  // Release gives up ownership, so the descriptor is not closed twice. The result is checked
  // because a delayed write error may show up only at close.
  if (::close(out.Release()) != 0)
    return Errorf("failed to copy file contents: %w", PathError("close", *target, errno));
  return {};
}

// Removes a work folder on a failed road; a failure is only logged, and the
// next extraction clears what is left.
void dropWork(const std::string& work) {
  if (Error err = fs::RemoveAll(work)) log::Log().Warnf("failed to remove %s: %v", work, err);
}

// Moves a complete work folder into place.
Error replaceFolder(const std::string& work, const std::string& folder) {
  // rename cannot replace a folder that has content, so the old one has to go first.
  if (Error err = fs::RemoveAll(folder)) {
    dropWork(work);
    return Errorf("failed to remove stale extraction directory: %w", err);
  }
  if (::rename(work.c_str(), folder.c_str()) != 0) {
    // The error is built before dropWork, whose own calls may overwrite errno.
    Error err = PathError("rename", work, errno);
    dropWork(work);
    return Errorf("failed to move extracted extension into place: %w", err);
  }
  return {};
}

}  // namespace

bool pathExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link whose target is gone counts as missing.
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  log::Log().Errorf("failed to stat %s: %v", path, PathError("stat", path, errno));
  return false;
}

bool isExtractedExtension(const std::string& folder) {
  struct stat st;
  // A missing folder, or a file in its place, answers false without a log line.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (pathExists(utils::JoinPath(folder, kManifestName))) return true;
  log::Log().Warnf("extension directory %s has no %s, re-extracting", folder, kManifestName);
  return false;
}

Error verifyArchive(const std::string& archive) {
  // Opening does not unpack any entry, so damage inside an entry's data shows up only in
  // extractExtension.
  auto z = openZip(archive);
  if (!z) return Errorf("%w: failed to open zip file: %w", ErrExtensionArchiveUnusable, z.error());
  return {};
}

void quarantineArchive(const std::string& archive) {
  const std::string target = archive + std::string(kCorruptSuffix);
  // ENOENT is the usual case of no older copy. Any other failure stops here and leaves the archive
  // under its own name.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
    log::Log().Errorf("failed to remove %s: %v", target, PathError("remove", target, errno));
    return;
  }
  if (::rename(archive.c_str(), target.c_str()) != 0) {
    log::Log().Errorf("failed to quarantine %s: %v", archive, PathError("rename", archive, errno));
    return;
  }
  log::Log().Warnf("quarantined unusable extension archive %s as %s", archive, target);
}

Error extractExtension(const std::string& archive, const std::string& folder, const ExtractLimits& limits) {
  // Opened before the disk is touched, so an unreadable archive leaves an earlier work folder and
  // the extracted folder alone.
  auto z = openZip(archive);
  if (!z) return Errorf("%w: failed to open zip file: %w", ErrExtensionArchiveUnusable, z.error());
  const std::string work = folder + std::string(kPartialSuffix);
  // Files left by an interrupted extraction would otherwise end up in the new result.
  if (Error err = fs::RemoveAll(work)) return Errorf("failed to clear partial extraction directory: %w", err);
  if (Error err = fs::MkdirAll(work, fs::kPrivateDirMode))
    return Errorf("failed to create extraction directory: %w", err);

  const zip_int64_t count = zip_get_num_entries(z->get(), 0);
  // The cap itself is allowed: by default 100,000 entries pass and 100,001 are refused before the
  // first is written.
  if (count < 0 || static_cast<uint64_t>(count) > limits.maxEntries) {
    dropWork(work);
    return Errorf("%w: %w", ErrExtensionArchiveUnusable, fs::ErrArchiveTooLarge);
  }
  Budget budget{limits.maxBytes};
  for (zip_int64_t i = 0; i < count; ++i) {
    if (Error err = extractFile(z->get(), static_cast<zip_uint64_t>(i), work, budget)) {
      dropWork(work);
      return err;
    }
  }
  struct stat st;
  const std::string manifest = utils::JoinPath(work, kManifestName);
  // lstat and the type test demand a regular file, so a folder named "manifest.json" does not do,
  // nor does a manifest one folder further down.
  if (::lstat(manifest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return replaceFolder(work, folder);
  dropWork(work);
  return Errorf("%w: archive %s has no %s", ErrExtensionArchiveUnusable, archive, kManifestName);
}

}  // namespace tessaro::launcher::extensions
