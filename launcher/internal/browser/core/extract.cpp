// Unpacking a core archive. Every entry is written relative to a descriptor
// of the destination, and every folder on the way is opened without
// following a link, so no entry can be written through a link, whatever
// the entries before it made. Symbolic links are checked twice: by their
// text when made, and once all entries are in place by resolving them on
// disk step by step, since a later entry can change where an earlier link
// leads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <filesystem>
#include <set>
#include <vector>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/browser/core/downloader.h"
#include "launcher/internal/fs/archive.h"
#include "launcher/internal/fs/dirs.h"

namespace tessaro::launcher::core {

const Error ErrIllegalArchivePath = NewError("illegal file path");
const Error ErrCoreArchiveTooLarge = NewError("archive exceeds the extraction limits");
const Error ErrUnsafeArchiveEntry = NewError("unsafe archive entry");

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr size_t kCopyBuffer = 128 * 1024;
// As the system's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

using Components = std::vector<std::string>;

std::string Joined(const Components& c, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += '/';
    out += c[i];
  }
  return out;
}
std::string Joined(const Components& c) { return Joined(c, c.size()); }

// Appends the components of path to out, cleaned lexically; false when a
// ".." climbs above out's start.
bool AppendClean(Components& out, std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.empty()) return false;
      out.pop_back();
      continue;
    }
    out.emplace_back(part);
  }
  return true;
}

// A symbolic link's target as components below dest (the link's folder
// given), or nothing when the text leads out of dest.
std::optional<Components> LinkTarget(const std::string& dest, const Components& folder, std::string_view target) {
  Components at;
  if (target.starts_with('/')) {
    if (target != dest && !target.starts_with(dest + "/")) return std::nullopt;
    target.remove_prefix(dest.size());
  } else {
    at = folder;
  }
  if (!AppendClean(at, target)) return std::nullopt;
  return at;
}

// The bits an extracted file keeps: its permission bits without group or
// other write and without set-id or sticky bits.
mode_t FileMode(uint32_t entryMode) { return static_cast<mode_t>(entryMode & 0777 & ~0022); }

// Writes the entries of one archive below one destination.
class Tree {
 public:
  Tree(common::Fd root, std::string dest, const ExtractLimits& limits)
      : root_(std::move(root)), dest_(std::move(dest)), limits_(limits) {}

  Error Entry(const fs::TarHeader& h, fs::TarReader& tar) {
    if (++entries_ > limits_.maxEntries) {
      return Errorf("%w: more than %d entries", ErrCoreArchiveTooLarge, limits_.maxEntries);
    }
    Components c;
    if (!AppendClean(c, h.name)) return Errorf("%s: %w", h.name, ErrIllegalArchivePath);
    if (h.typeflag == '5') {
      if (c.empty()) return {};
      auto dir = Folder(c, c.size());
      return dir ? Error() : dir.error();
    }
    if (c.empty()) return Errorf("%s: %w", h.name, ErrIllegalArchivePath);
    switch (h.typeflag) {
      case '0':
      case '7':
        return File(h, c, tar);
      case '2':
        return Symlink(h, c);
      case '1':
        return HardLink(h, c);
      default:
        return Errorf("%s: %w: entries of type %q are refused", h.name, ErrUnsafeArchiveEntry, h.typeflag);
    }
  }

  // Resolves every link made on disk; a link that leads out of the folder,
  // or loops, is removed and fails the extraction.
  Error CheckLinks() {
    Error first;
    for (const Components& link : links_) {
      if (StaysInside(link)) continue;
      Components folder(link.begin(), link.end() - 1);
      if (auto dir = Folder(folder, folder.size())) ::unlinkat(*dir, link.back().c_str(), 0);
      if (!first) first = Errorf("%s: %w: the link leads out of the folder", Joined(link), ErrUnsafeArchiveEntry);
    }
    return first;
  }

 private:
  // The folder of the first n components, made where missing, never
  // through a link. The descriptor stays valid until the next call.
  Result<int> Folder(const Components& c, size_t n) {
    if (n == 0) return root_.Get();
    std::string key = Joined(c, n);
    if (cached_ && key == cachedKey_) return cached_.Get();
    int at = root_.Get();
    common::Fd held;
    for (size_t i = 0; i < n; ++i) {
      if (::mkdirat(at, c[i].c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return Fail(common::PathError("mkdir", Path(c, i + 1), errno));
      }
      int next = ::openat(at, c[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
          return Fail(Errorf("%s: %w: not a folder", Joined(c, i + 1), ErrUnsafeArchiveEntry));
        }
        return Fail(common::PathError("open", Path(c, i + 1), errno));
      }
      held = common::Fd(next);
      at = next;
    }
    cached_ = std::move(held);
    cachedKey_ = std::move(key);
    return cached_.Get();
  }

  // Removes what stands at the entry's place unless it is a folder.
  Error Clear(int dir, const Components& c) {
    struct stat st {};
    if (::fstatat(dir, c.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISDIR(st.st_mode)) return Errorf("%s: %w: a folder stands there", Joined(c), ErrUnsafeArchiveEntry);
    if (::unlinkat(dir, c.back().c_str(), 0) != 0) return common::PathError("remove", Path(c, c.size()), errno);
    files_.erase(Joined(c));
    return {};
  }

  Error File(const fs::TarHeader& h, const Components& c, fs::TarReader& tar) {
    auto dir = Folder(c, c.size() - 1);
    if (!dir) return dir.error();
    // O_NONBLOCK: a fifo standing there fails the open instead of blocking.
    common::Fd out(
        ::openat(*dir, c.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!out) {
      if (errno == ELOOP) return Errorf("%s: %w: a link stands there", h.name, ErrUnsafeArchiveEntry);
      return common::PathError("open", Path(c, c.size()), errno);
    }
    struct stat st {};
    if (::fstat(out.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Errorf("%s: %w: not a regular file", h.name, ErrUnsafeArchiveEntry);
    }
    std::vector<char> buf(kCopyBuffer);
    for (;;) {
      auto n = tar.Read(buf);
      if (!n) return n.error();
      if (*n == 0) break;
      bytes_ += *n;
      if (bytes_ > limits_.maxBytes) {
        return Errorf("%w: more than %d bytes", ErrCoreArchiveTooLarge, limits_.maxBytes);
      }
      for (size_t off = 0; off < *n;) {
        ssize_t w = ::write(out.Get(), buf.data() + off, *n - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return common::PathError("write", Path(c, c.size()), errno);
        off += static_cast<size_t>(w);
      }
    }
    if (::fchmod(out.Get(), FileMode(h.mode)) != 0) return common::PathError("chmod", Path(c, c.size()), errno);
    if (::close(out.Release()) != 0) return common::PathError("close", Path(c, c.size()), errno);
    files_.insert(Joined(c));
    return {};
  }

  Error Symlink(const fs::TarHeader& h, const Components& c) {
    Components folder(c.begin(), c.end() - 1);
    if (h.linkname.empty() || !LinkTarget(dest_, folder, h.linkname)) {
      return Errorf("%s: %w: link to %q leads out of the folder", h.name, ErrUnsafeArchiveEntry, h.linkname);
    }
    auto dir = Folder(c, c.size() - 1);
    if (!dir) return dir.error();
    if (Error err = Clear(*dir, c)) return err;
    if (::symlinkat(h.linkname.c_str(), *dir, c.back().c_str()) != 0) {
      return common::PathError("symlink", Path(c, c.size()), errno);
    }
    links_.push_back(c);
    return {};
  }

  Error HardLink(const fs::TarHeader& h, const Components& c) {
    Components target;
    if (!AppendClean(target, h.linkname) || target.empty()) {
      return Errorf("%s: %w", h.linkname, ErrIllegalArchivePath);
    }
    if (!files_.contains(Joined(target))) {
      return Errorf("%s: %w: hard link to %q, which is no file written before", h.name, ErrUnsafeArchiveEntry,
                    h.linkname);
    }
    // The target's folder is opened first: the next call replaces it.
    auto from = Folder(target, target.size() - 1);
    if (!from) return from.error();
    common::Fd source(::dup(*from));
    if (!source) return common::PathError("dup", Path(target, target.size() - 1), errno);
    auto dir = Folder(c, c.size() - 1);
    if (!dir) return dir.error();
    if (Joined(target) == Joined(c)) return {};
    if (Error err = Clear(*dir, c)) return err;
    if (::linkat(source.Get(), target.back().c_str(), *dir, c.back().c_str(), 0) != 0) {
      return common::PathError("link", Path(c, c.size()), errno);
    }
    files_.insert(Joined(c));
    return {};
  }

  // Walks the link as the system resolves it, on what is on disk now; a
  // missing step is taken lexically from there on.
  bool StaysInside(const Components& link) const {
    Components at(link.begin(), link.end() - 1);
    std::deque<std::string> rest{link.back()};
    int hops = 0;
    while (!rest.empty()) {
      std::string part = std::move(rest.front());
      rest.pop_front();
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (at.empty()) return false;
        at.pop_back();
        continue;
      }
      at.push_back(std::move(part));
      const std::string rel = Joined(at);
      struct stat st {};
      if (::fstatat(root_.Get(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) continue;
      if (++hops > kMaxLinkHops) return false;
      std::string text(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(root_.Get(), rel.c_str(), text.data(), text.size());
      if (n < 0) return false;
      text.resize(static_cast<size_t>(n));
      at.pop_back();
      if (text.starts_with('/')) {
        if (text != dest_ && !text.starts_with(dest_ + "/")) return false;
        text.erase(0, dest_.size());
        at.clear();
      }
      std::deque<std::string> parts;
      size_t start = 0;
      while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
      }
      rest.insert(rest.begin(), parts.begin(), parts.end());
    }
    return true;
  }

  std::string Path(const Components& c, size_t n) const { return dest_ + "/" + Joined(c, n); }

  common::Fd root_;
  const std::string dest_;
  const ExtractLimits limits_;
  uint64_t entries_ = 0;
  uint64_t bytes_ = 0;
  std::set<std::string> files_;  // regular files written, by relative path
  std::vector<Components> links_;
  common::Fd cached_;
  std::string cachedKey_;
};

// Makes dest's missing folders; the highest one made ("" for none).
Result<std::string> MakeMissing(const std::string& dest) {
  std::vector<std::string> missing;
  std::string at = dest;
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Fail(Errorf("mkdir error: %s is not a folder", at));
      break;
    }
    if (errno != ENOENT) return Fail(Errorf("mkdir error: %w", common::PathError("stat", at, errno)));
    missing.push_back(at);
    std::string parent = std::filesystem::path(at).parent_path().string();
    if (parent == at) break;
    at = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kFolderMode) != 0 && errno != EEXIST) {
      Error err = Errorf("mkdir error: %w", common::PathError("mkdir", *it, errno));
      if (it != missing.rbegin()) (void)fs::RemoveAll(missing.back());
      return Fail(err);
    }
  }
  return missing.empty() ? std::string() : missing.back();
}

Error ExtractInto(const std::string& archivePath, const std::string& dest, const ExtractLimits& limits) {
  common::Fd in(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return common::PathError("open", archivePath, errno);
  auto gz = fs::GzipReader::Open(fs::FdReader(in.Get()));
  if (!gz) return gz.error();
  auto tar = fs::TarReader::Open([&](std::span<char> b) { return (*gz)->Read(b); });
  if (!tar) return tar.error();
  common::Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return common::PathError("open", dest, errno);
  Tree tree(std::move(root), dest, limits);
  for (;;) {
    auto h = (*tar)->Next();
    if (!h) return h.error();
    if (!*h) break;
    if (Error err = tree.Entry(**h, **tar)) return err;
  }
  return tree.CheckLinks();
}

}  // namespace

Error Extract(const std::string& archivePath, const std::string& destination, const ExtractLimits& limits) {
  std::string dest = destination;
  if (dest.size() > 1 && dest.ends_with('/')) dest.pop_back();
  std::error_code ec;
  dest = std::filesystem::absolute(dest, ec).lexically_normal().string();
  if (ec) return Errorf("mkdir error: %s", ec.message());
  while (dest.size() > 1 && dest.ends_with('/')) dest.pop_back();
  const std::string archive = std::filesystem::absolute(archivePath, ec).string();
  auto made = MakeMissing(dest);
  if (!made) return made.error();
  Error err = ExtractInto(archive, dest, limits);
  if (err && !made->empty()) (void)fs::RemoveAll(*made);
  return err;
}

Error unpack(const std::string& archivePath, const std::string& destination, const ExtractLimits& limits) {
  if (Error err = fs::RemoveAll(destination)) return err;
  if (Error err = fs::MkdirAll(destination, kFolderMode)) return err;
  Error err = Extract(archivePath, destination, limits);
  if (err) (void)fs::RemoveAll(destination);
  return err;
}

}  // namespace tessaro::launcher::core
