/*
 * Puts a source file, packed or plain, at a destination path with executable mode. storeToLocal
 * picks the kind from the file's first bytes, or from its extension when those cannot be read, and
 * hands over to one unpacker or to a plain copy. Single files go through WriteExecutable, which
 * commits the finished file in one step. A zip is planned and checked in full, unpacked into a
 * private folder beside the destination and then moved into place. ArchiveLimits bounds the bytes
 * unpacked by each archive path, counted as they are written and not only as declared.
 */
#include "desktop-app/internal/service/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "desktop-app/internal/log/log.h"
#include "launcher/internal/fs/archive.h"
#include "utils/files.h"
#include "utils/path.h"
#include "utils/random.h"

namespace tessaro::desktop::service {

const Error ErrDestinationNotCreated = NewError("the archive did not yield one item for the destination");

namespace {

namespace archive = launcher::fs;

// Used for the folders made on the way and for each file written; modes recorded in an archive are
// not consulted.
constexpr mode_t kExecutable = 0755;

// The error_code form does not throw on file system errors, and a path that is already gone counts
// as success.
Error RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return common::PathError("remove", path, ec.value());
  return {};
}

// lstat looks at a link itself, so a dangling symbolic link counts as present.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A symbolic link to a folder is not a folder here, so MoveInPlace can replace the link and leave
// its target alone.
bool IsDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves an unpacked item to where it belongs. A file replaces a file in one
// rename; anything else first clears what is there.
Error MoveInPlace(const std::string& from, const std::string& to, const std::string& shownFrom) {
  // rename cannot put a file over a folder, a folder over a file or a folder over one that is not
  // empty, so these cases clear the target first. Between two files nothing is cleared, and the
  // old one stays until the rename replaces it.
  if (Exists(to) && (IsDir(to) || IsDir(from))) {
    if (Error err = RemoveAll(to)) return Errorf("failed to clear existing dest %s: %w", to, err);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // The message names shownFrom, the item's path in the destination folder, instead of the
    // random staging path.
    Error cause = Errorf("rename %s %s: %s", shownFrom, to, common::ErrnoText(errno));
    return Errorf("failed to rename %s to %s: %w", shownFrom, to, cause);
  }
  return {};
}

// The archive's cap on unpacked bytes was passed.
Error TooLarge(const std::string& archive, const ArchiveLimits& limits) {
  return Errorf("%s: %w: more than %d bytes unpacked", archive, launcher::fs::ErrArchiveTooLarge, limits.maxBytes);
}

// Writes src as one executable file at path: the write, the mode and the
// rename each fail with their own text.
struct FileTexts {
  // Each text is a format with one %w, which receives the cause.
  const char* create;
  const char* copy;
  const char* chmod;
};

Error WriteExecutable(const archive::ReadFn& src, const std::string& path, uint64_t cap, const FileTexts& texts,
                      const std::function<Error()>& tooLarge, uint64_t* written = nullptr) {
  // Commit comes last, after the size check and the mode, so content that fails either is not put
  // at path.
  auto out = utils::AtomicFile::Create(path);
  if (!out) return Errorf(RuntimeFormat(texts.create), out.error());
  // One byte beyond the cap is requested to tell "exactly full" from "too long". With a cap of
  // 100, a source of 100 bytes copies 100 and passes, and a longer one copies 101 and is refused.
  // The cap must stay below UINT64_MAX, or the addition wraps to 0.
  auto copied = archive::CopyAtMost(src, *out, cap + 1);
  if (!copied) return Errorf(RuntimeFormat(texts.copy), copied.error());
  if (*copied > cap) return tooLarge();
  if (written) *written = *copied;
  if (Error err = out->Chmod(kExecutable)) return Errorf(RuntimeFormat(texts.chmod), err);
  if (Error err = out->Commit()) return Errorf("failed to replace %s: %w", path, err);
  return {};
}

// One planned zip entry.
struct ZipItem {
  // Position in the archive, by which UnpackZip opens the entry again.
  uint64_t index;
  std::string rel;  // below the target folder, cleaned
  bool dir;
};

// Every entry checked before anything is written: names, count and the
// declared sizes.
Result<std::vector<ZipItem>> PlanZip(archive::ZipReader& zip, const std::string& folder, const std::string& path,
                                     const ArchiveLimits& limits) {
  const uint64_t n = zip.Entries();
  // The count is checked before the loop, so an oversized archive costs no work per entry.
  if (n > limits.maxEntries) {
    return Fail(Errorf("%s: %w: %d entries, at most %d", path, launcher::fs::ErrArchiveTooLarge, n, limits.maxEntries));
  }
  std::vector<ZipItem> items;
  uint64_t declared = 0;
  const std::string base = utils::CleanPath(folder);
  for (uint64_t i = 0; i < n; ++i) {
    auto info = zip.Entry(i);
    if (!info) return Fail(Errorf("failed to open zip: %w", info.error()));
    auto target = launcher::fs::sanitizeExtractPath(folder, info->name);
    if (!target) return Fail(target.error());
    // Strips the folder and its slash from the target. With folder "/opt/app", "/opt/app/bin/x"
    // loses 9 characters and becomes "bin/x"; the root folder is itself the slash, so only 1 goes,
    // and "." adds no prefix at all.
    std::string rel = base == "." ? *target : target->substr(base == "/" ? 1 : base.size() + 1);
    // These are only the sizes the archive claims; UnpackZip counts the real bytes against the
    // same limit.
    declared += info->size;
    if (declared > limits.maxBytes) return Fail(TooLarge(path, limits));
    items.push_back(ZipItem{i, std::move(rel), info->dir});
  }
  return items;
}

// A private folder beside the destination that the entries are unpacked into.
Result<std::string> MakeStaging(const std::string& folder, const std::string& dst) {
  auto hex = utils::SecureRandomHex(16);
  if (!hex) return Fail(hex.error());
  // For the root folder the prefix is empty, which avoids a double slash. Destination "/opt/tool"
  // gives "/opt/.tool.unpack-" and the random hex. Being in the destination's own folder lets the
  // final move be a rename.
  std::string path = (folder == "/" ? "" : folder) + "/." + utils::BasePath(dst) + ".unpack-" + *hex;
  // mkdir fails if the name already exists, so the folder is new, and mode 0700 keeps other users
  // out while it fills.
  if (::mkdir(path.c_str(), 0700) != 0) return Fail(common::PathError("mkdir", path, errno));
  return path;
}

// Unpacks the planned entries below staging.
Error UnpackZip(archive::ZipReader& zip, const std::vector<ZipItem>& items, const std::string& staging,
                const std::string& path, const ArchiveLimits& limits) {
  // One budget for the whole archive. With a limit of 100, files of 60 and 40 bytes take it to 40
  // and then 0, after which an empty file still passes and a single further byte is refused.
  uint64_t left = limits.maxBytes;
  for (const ZipItem& item : items) {
    const std::string target = staging + "/" + item.rel;
    if (item.dir) {
      if (Error err = utils::MakeDirs(target, kExecutable)) return Errorf("failed to create dir: %w", err);
      continue;
    }
    // An archive may list a file without an entry for its folder, or before that entry.
    if (Error err = utils::MakeDirs(utils::DirPath(target), kExecutable))
      return Errorf("failed to create parent dir: %w", err);
    auto entry = zip.OpenEntry(item.index);
    if (!entry) return Errorf("failed to open zip entry: %w", entry.error());
    uint64_t used = 0;
    Error err = WriteExecutable(
        *entry, target, left, {"failed to create output file: %w", "failed to extract file: %w", "failed to chmod: %w"},
        [&] { return TooLarge(path, limits); }, &used);
    if (err) return err;
    // Cannot wrap below zero, since WriteExecutable succeeds only when used is at most left.
    left -= used;
  }
  return {};
}

// The first path element of each item, in archive order, once each.
std::vector<std::string> TopLevelNames(const std::vector<ZipItem>& items) {
  std::vector<std::string> names;
  for (const ZipItem& item : items) {
    // "bin/x" gives "bin"; a name without a slash is taken whole.
    std::string top = item.rel.substr(0, item.rel.find('/'));
    if (!top.empty() && std::find(names.begin(), names.end(), top) == names.end()) names.push_back(top);
  }
  return names;
}

}  // namespace

// Goes by content and not by name. Anything that is neither zip nor gzip is "unknown", which is a
// success; only a file that cannot be opened or read, or is empty, gives an error.
Result<std::string> detectArchiveType(const std::string& path) {
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(common::PathError("open", path, errno));
  // Zero-filled, so a file shorter than a signature compares against zeros and does not match.
  unsigned char buf[512] = {};
  ssize_t n;
  do {
    n = ::read(fd.Get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(common::PathError("read", path, errno));
  if (n == 0) return Fail(NewError("EOF"));
  if (buf[0] == 0x50 && buf[1] == 0x4B && buf[2] == 0x03 && buf[3] == 0x04) return std::string("zip");
  // Both kinds begin with the same gzip bytes, so the stream has to be partly decompressed to tell
  // them apart. isTarInside answers false on failure too, so a damaged stream is reported as "gz"
  // and its error surfaces in extractGz.
  if (buf[0] == 0x1F && buf[1] == 0x8B) return std::string(isTarInside(path) ? "tar.gz" : "gz");
  return std::string("unknown");
}

// Decompresses just the first 512 bytes, the size of one tar header block, and looks for the
// format's mark in it.
bool isTarInside(const std::string& path) {
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  auto gz = archive::GzipReader::Open(archive::FdReader(fd.Get()));
  if (!gz) return false;
  char buf[512] = {};
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the block is full.
  while (got < sizeof buf) {
    auto n = (*gz)->Read(std::span<char>(buf + got, sizeof buf - got));
    if (!n || *n == 0) return false;  // an error, or the stream ended within the first 512 bytes
    got += *n;
  }
  return std::string_view(buf, sizeof buf).find("ustar") != std::string_view::npos;
}

// Planning and the single-item check come before staging, so a refused archive leaves the existing
// destination as it was.
Error extractZip(const std::string& path, const std::string& dst, const ArchiveLimits& limits) {
  const std::string folder = utils::DirPath(dst);
  if (Error err = utils::MakeDirs(folder, kExecutable)) return Errorf("failed to create dest dir: %w", err);
  auto zip = archive::ZipReader::Open(path);
  if (!zip) return Errorf("failed to open zip: %w", zip.error());
  auto items = PlanZip(**zip, folder, path, limits);
  if (!items) return items.error();
  // Only one top-level item holding a file can become the destination.
  // Anything else fails here, before the folder is touched: moving several
  // items in would replace whatever of the same name lies beside it.
  const std::vector<std::string> tops = TopLevelNames(*items);
  // An archive of folders alone has one top-level item perhaps, but nothing to run, so it is
  // refused as well.
  const bool anyFile = std::any_of(items->begin(), items->end(), [](const ZipItem& i) { return !i.dir; });
  if (tops.size() != 1 || !anyFile) {
    return Errorf("%w: %s holds %d top-level items", ErrDestinationNotCreated, path, tops.size());
  }
  auto staging = MakeStaging(folder, dst);
  if (!staging) return Errorf("failed to create dir: %w", staging.error());

  // The error is kept instead of returned at once, so the staging folder is removed on failure as
  // well as on success.
  Error err = UnpackZip(**zip, *items, *staging, path, limits);
  // The item takes the destination's name whatever it was called inside the archive, and it may be
  // a folder with its contents.
  if (!err) err = MoveInPlace(*staging + "/" + tops[0], dst, utils::JoinPath(folder, tops[0]));
  // A failed cleanup is reported only when nothing went wrong earlier, so it cannot hide the first
  // error.
  if (Error rm = RemoveAll(*staging); rm && !err) err = rm;
  return err;
}

// Only the first entry is taken and later ones are not read. Data flows from the descriptor
// through the gzip reader to the tar reader, and the lambdas hold references, so all three must
// live until the copy ends.
Error extractSingleTarGz(const std::string& path, const std::string& dst, const ArchiveLimits& limits) {
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Errorf("failed to open tar.gz: %w", common::PathError("open", path, errno));
  auto gz = archive::GzipReader::Open(archive::FdReader(fd.Get()));
  if (!gz) return Errorf("failed to create gzip reader: %w", gz.error());
  auto tar = archive::TarReader::Open([&](std::span<char> b) { return (*gz)->Read(b); });
  if (!tar) return Errorf("failed to read tar header: %w", tar.error());
  auto hdr = (*tar)->Next();
  if (!hdr) return Errorf("failed to read tar header: %w", hdr.error());
  if (!*hdr) return Errorf("failed to read tar header: %w", NewError("EOF"));
  if ((*hdr)->typeflag != '0') return Errorf("expected regular file, got type %c", (*hdr)->typeflag);
  // A negative size is raised to 0 before the cast, which would otherwise turn it into a huge
  // number. This check refuses early; the copy below enforces the limit on the actual bytes.
  if (static_cast<uint64_t>(std::max<int64_t>((*hdr)->size, 0)) > limits.maxBytes) return TooLarge(path, limits);
  return WriteExecutable([&](std::span<char> b) { return (*tar)->Read(b); }, dst, limits.maxBytes,
                         {"failed to create dest file: %w", "failed to extract file: %w", "failed to chmod: %w"},
                         [&] { return TooLarge(path, limits); });
}

Error extractGz(const std::string& src, const std::string& dst, const ArchiveLimits& limits) {
  common::Fd fd(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Errorf("failed to open gz file: %w", common::PathError("open", src, errno));
  auto gz = archive::GzipReader::Open(archive::FdReader(fd.Get()));
  if (!gz) return Errorf("failed to create gzip reader: %w", gz.error());
  // No declared size is checked beforehand, so the limit takes effect during the copy.
  return WriteExecutable(
      [&](std::span<char> b) { return (*gz)->Read(b); }, dst, limits.maxBytes,
      {"failed to create destination file: %w", "failed to decompress gzip content: %w", "failed to chmod dest: %w"},
      [&] { return TooLarge(src, limits); });
}

Error copyFile(const std::string& src, const std::string& dst) {
  common::Fd fd(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Errorf("failed to open source file: %w", common::PathError("open", src, errno));
  // UINT64_MAX - 1 is the largest cap whose cap + 1 does not wrap, which in practice means no
  // limit, so the callback that returns an empty error is not expected to run.
  return WriteExecutable(archive::FdReader(fd.Get()), dst, UINT64_MAX - 1,
                         {"failed to create dest file: %w", "failed to copy file: %w", "failed to set permissions: %w"},
                         [] { return Error(); });
}

Error storeToLocal(const std::string& src, const std::string& dst, const ArchiveLimits& limits) {
  log::Log().Infof("store binary from: %s to: %s", src, dst);
  std::string kind;
  if (auto detected = detectArchiveType(src)) {
    kind = *detected;
  } else {
    // Not fatal: an empty file named "a.zip" still goes to extractZip, which reports its own
    // error.
    log::Log().Warnf("cannot detect archive type: %v", detected.error());
    // The text after the last "." of its last element.
    const std::string ext = utils::ExtPath(src);
    // Drops the dot. Only the last extension counts, so "x.tar.gz" gives "gz" here, and "tar.gz"
    // can come only from detection.
    kind = ext.empty() ? "" : ext.substr(1);
  }
  Error err;
  if (kind == "zip") {
    err = extractZip(src, dst, limits);
  } else if (kind == "tar.gz") {
    err = extractSingleTarGz(src, dst, limits);
  } else if (kind == "gz") {
    err = extractGz(src, dst, limits);
  } else {
    // Takes "unknown" and each extension not named above, so a plain binary is copied as it is.
    err = copyFile(src, dst);
  }
  if (err) return err;
  // Success is reported only once something is present at the destination, whichever branch ran.
  if (!Exists(dst)) return Errorf("%w: %s does not exist", ErrDestinationNotCreated, dst);
  return {};
}

}  // namespace tessaro::desktop::service
