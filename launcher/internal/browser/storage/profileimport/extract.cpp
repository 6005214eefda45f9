#include "launcher/internal/browser/storage/profileimport/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/fs/dirs.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/fs/utf8_names.h"
#include "utils/path.h"

namespace tessaro::launcher::profileimport {

namespace {

constexpr size_t kReadBlock = 1 << 20;  // the archive file is read in blocks of this size

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

Error archiveError(archive* a) {
  const char* text = archive_error_string(a);
  return NewError(text && *text ? text : "archive read error");
}

bool skipped(std::string_view rel, const std::set<std::string, std::less<>>& skip) {
  for (const std::string& s : skip) {
    if (rel == s || (rel.size() > s.size() && rel.starts_with(s) && rel[s.size()] == '/')) return true;
  }
  return false;
}

// What the extraction has used of its limits so far.
struct Budget {
  const ExtractLimits& limits;
  uint64_t entries = 0;
  uint64_t bytes = 0;

  Error Take(uint64_t n) {
    bytes += n;
    if (bytes > limits.maxBytes) return Errorf("%w: more than %d bytes", fs::ErrArchiveTooLarge, limits.maxBytes);
    return {};
  }
};

Result<common::Fd> createFile(const std::string& target) {
  const std::string parent = utils::DirPath(target);
  if (Error err = fs::MkdirAll(parent, fs::kPrivateDirMode)) {
    return Fail(Errorf("failed to create parent directories for %s: %w", target, err));
  }
  common::Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, fs::kPrivateFileMode));
  if (!fd) return Fail(Errorf("failed to create file %s: %w", target, common::PathError("open", target, errno)));
  return fd;
}

// Streams the current entry's content into target, block by block as the
// reader decodes it (no copy in between).
Error copyContent(const Ctx& ctx, archive* a, const std::string& target, Budget& budget) {
  auto fd = createFile(target);
  if (!fd) return fd.error();
  int64_t end = 0;
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    // A warning here is a failed check (the authentication code, the size).
    if (rc != ARCHIVE_OK) return Errorf("failed to copy file contents to %s: %w", target, archiveError(a));
    if (offset < end) return Errorf("failed to copy file contents to %s: %w", target, NewError("blocks out of order"));
    if (Error err = budget.Take(static_cast<uint64_t>(offset - end) + size)) return err;
    if (offset > end && ::lseek(fd->Get(), offset, SEEK_SET) < 0) {
      return Errorf("failed to copy file contents to %s: %w", target, common::PathError("seek", target, errno));
    }
    if (Error err = fs::WriteAll(fd->Get(), std::string_view(static_cast<const char*>(block), size), target)) {
      return Errorf("failed to copy file contents to %s: %w", target, err);
    }
    end = offset + static_cast<int64_t>(size);
  }
  return {};
}

// One entry (copyFiles): its target checked, then made.
Error copyFiles(const Ctx& ctx, archive* a, archive_entry* e, const std::string& dst, const ExtractLimits& limits,
                Budget& budget) {
  const char* raw = archive_entry_pathname(e);
  if (!raw) raw = archive_entry_pathname_utf8(e);
  if (!raw) return NewError("zip entry without a readable name");
  const std::string name = raw;
  // The extraction helper places an absolute name below its folder; an
  // import refuses it.
  if (name.starts_with('/')) return Errorf("%s: %w", name, fs::ErrIllegalFilePath);
  auto target = fs::sanitizeExtractPath(dst, name);
  if (!target) return target.error();
  // The target is cleaned, so its path below dst is cut from dst cleaned
  // too (dst, as TMPDIR gives it, may hold "//" or end in "/").
  const std::string base = utils::CleanPath(dst);
  const std::string prefix = base == "/" ? base : base + "/";
  if (target->size() <= prefix.size() || target->compare(0, prefix.size(), prefix) != 0) {
    return Errorf("%s: %w", name, fs::ErrIllegalFilePath);
  }
  const std::string rel = target->substr(prefix.size());
  if (skipped(rel, limits.skip)) return {};

  switch (archive_entry_filetype(e)) {
    case AE_IFDIR:
      if (Error err = fs::MkdirAll(*target, fs::kPrivateDirMode)) {
        return Errorf("failed to create directory %s: %w", *target, err);
      }
      return {};
    case AE_IFLNK: {
      // The link's text as a plain file; nothing is ever linked.
      const char* text = archive_entry_symlink(e);
      const std::string_view body = text ? text : "";
      if (Error err = budget.Take(body.size())) return err;
      auto fd = createFile(*target);
      if (!fd) return fd.error();
      if (Error err = fs::WriteAll(fd->Get(), body, *target)) {
        return Errorf("failed to copy file contents to %s: %w", *target, err);
      }
      return {};
    }
    case AE_IFREG:
      return copyContent(ctx, a, *target, budget);
    default:
      return Errorf("failed to open file %s: %w", name, NewError("not a regular file, folder or link"));
  }
}

// The archive a caller named: only a regular file is read, and opening a
// fifo or a device never blocks.
Result<common::Fd> openRegular(const std::string& path) {
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Fail(common::PathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(common::PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("%s: %w", path, fs::ErrNotRegularFile));
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Fail(common::PathError("fcntl", path, errno));
  }
  return fd;
}

}  // namespace

Result<std::string> makeExtractionDir(const std::string& parent) {
  std::string tmpl = parent + "/profile-extracted-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return Fail(common::PathError("mkdtemp", parent, errno));
  return tmpl;
}

Error extractZipWithPassword(const Ctx& ctx, const std::string& archivePath, const std::string& dst,
                             const std::string& password, const ExtractLimits& limits) {
  const fs::Utf8Names utf8;  // names are UTF-8 in our archives, whatever the locale
  auto file = openRegular(archivePath);
  if (!file) return Errorf("failed to open zip file: %w", file.error());
  ArchivePtr a(archive_read_new());  // after file: freed before it is closed
  if (!a) return NewError("failed to open zip file: out of memory");
  if (archive_read_support_format_zip_seekable(a.get()) != ARCHIVE_OK ||
      archive_read_add_passphrase(a.get(), password.c_str()) != ARCHIVE_OK ||
      archive_read_open_fd(a.get(), file->Get(), kReadBlock) != ARCHIVE_OK) {
    return Errorf("failed to open zip file: %w", archiveError(a.get()));
  }
  Budget budget{limits};
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    archive_entry* e = nullptr;
    const int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      return Errorf("failed to open file %s: %w", e && archive_entry_pathname(e) ? archive_entry_pathname(e) : "",
                    archiveError(a.get()));
    }
    if (++budget.entries > limits.maxEntries) {
      return Errorf("%w: more than %d entries", fs::ErrArchiveTooLarge, limits.maxEntries);
    }
    if (Error err = copyFiles(ctx, a.get(), e, dst, limits, budget)) return err;
  }
  return {};
}

}  // namespace tessaro::launcher::profileimport
