/*
 * Packs the regular files below a folder into a new deflated, AES-256 encrypted zip with
 * owner-only access. zipWithPassword lists the files, creates the empty archive and hands both to
 * writeArchive, which queues the entries. The long work happens when the archive is closed, and
 * there the Ctx can interrupt it. If writing fails, the archive is removed again.
 */
#include "launcher/internal/browser/storage/profileexport/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/fs/dirs.h"

namespace tessaro::launcher::profileexport {

namespace {

// 1980-01-01 as an MS-DOS date (day 1, month 1, year 0); time 00:00:00.
constexpr zip_uint16_t kDosDate = (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

// Lets an early return drop the queued entries without writing anything.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

struct FileEntry {
  std::string rel;
  std::string path;
};

// The regular files below dir, depth first, names in byte order.
Error collectFiles(const std::string& dir, const std::string& relDir, std::vector<FileEntry>& out) {
  auto names = fs::ReadDirNames(dir);
  if (!names) return Errorf("error accessing path %s: %w", dir, names.error());
  for (const std::string& name : *names) {
    const std::string path = dir + "/" + name;
    // "Cookies" inside "Default" becomes "Default/Cookies"; at the top level the name stands
    // alone, without a leading slash.
    const std::string rel = relDir.empty() ? name : relDir + "/" + name;
    struct stat st {};
    // lstat reports a link as a link, so links match neither branch below and nothing outside the
    // folder is pulled in.
    if (::lstat(path.c_str(), &st) != 0) {
      return Errorf("error accessing path %s: %w", path, common::PathError("lstat", path, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      if (Error err = collectFiles(path, rel, out)) return err;
    } else if (S_ISREG(st.st_mode)) {
      out.push_back({rel, path});
    }
  }
  return {};
}

Error zipError(zip_t* z) { return NewError(zip_strerror(z)); }

// The empty archive file, owner-only, so that the archive libzip renames
// over it keeps that mode.
Error createArchiveFile(const std::string& path) {
  // O_EXCL makes an already existing path an error, so no other file is overwritten.
  common::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fs::kPrivateFileMode));
  if (!fd) return common::PathError("open", path, errno);
  // The umask may have removed bits from the mode given to open; this sets it exactly.
  if (::fchmod(fd.Get(), fs::kPrivateFileMode) != 0) return common::PathError("chmod", path, errno);
  return {};
}

Error addEncryptedFileToZip(zip_t* z, const FileEntry& f, const std::string& password) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_file_create(f.path.c_str(), 0, 0, &zerr);
  if (!src) {
    Error err = Errorf("failed to open file: %w", NewError(zip_error_strerror(&zerr)));
    zip_error_fini(&zerr);
    return err;
  }
  zip_error_fini(&zerr);
  zip_int64_t idx = zip_file_add(z, f.rel.c_str(), src, ZIP_FL_ENC_GUESS);
  if (idx < 0) {
    // zip_file_add takes over the source only when it succeeds, so it is freed here on failure.
    zip_source_free(src);
    return Errorf("failed to create encrypted zip entry: %w", zipError(z));
  }
  const auto i = static_cast<zip_uint64_t>(idx);
  // The fixed date replaces the source file's modification time in the entry.
  if (zip_set_file_compression(z, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_encryption(z, i, ZIP_EM_AES_256, password.c_str()) != 0 ||
      zip_file_set_dostime(z, i, kDosTime, kDosDate, 0) != 0) {
    return Errorf("failed to create encrypted zip entry: %w", zipError(z));
  }
  return {};
}

// A nonzero result makes zip_close give up.
int cancelled(zip_t*, void* state) { return static_cast<const Ctx*>(state)->Done() ? 1 : 0; }

Error writeArchive(const Ctx& ctx, const std::string& archivePath, const std::vector<FileEntry>& files,
                   const std::string& password) {
  int code = 0;
  // ZIP_TRUNCATE makes libzip disregard the content of the existing empty file.
  std::unique_ptr<zip_t, ZipDiscard> z(zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!z) {
    zip_error_t zerr;
    zip_error_init_with_code(&zerr, code);
    Error err = Errorf("failed to create zip file: %w", NewError(zip_error_strerror(&zerr)));
    zip_error_fini(&zerr);
    return err;
  }
  for (const FileEntry& f : files) {
    if (Error err = addEncryptedFileToZip(z.get(), f, password)) return err;
  }
  if (ctx.Done()) return ctx.Err();
  // The files are read and compressed here; the Ctx may stop it.
  zip_register_cancel_callback_with_state(z.get(), cancelled, nullptr, const_cast<Ctx*>(&ctx));
  if (zip_close(z.get()) != 0) {
    // A close stopped by the callback is reported as the Ctx's error, not as a zip failure. The
    // archive handle is still owned after a failed close, so the deleter discards it.
    if (ctx.Done()) return ctx.Err();
    return Errorf("failed to write file to zip: %w", zipError(z.get()));
  }
  (void)z.release();  // closed
  return {};
}

}  // namespace

Error zipWithPassword(const Ctx& ctx, const std::string& srcDir, const std::string& archivePath,
                      const std::string& password) {
  std::vector<FileEntry> files;
  if (Error err = collectFiles(srcDir, "", files)) return err;
  // libzip writes no file at all for an archive without entries.
  if (files.empty()) return Errorf("failed to create zip file: no file in %s", srcDir);
  // Returns without the unlink below, since a file already at this path does not belong to this
  // call.
  if (Error err = createArchiveFile(archivePath)) return Errorf("failed to create zip file: %w", err);
  Error err = writeArchive(ctx, archivePath, files, password);
  if (err) (void)::unlink(archivePath.c_str());
  return err;
}

}  // namespace tessaro::launcher::profileexport
