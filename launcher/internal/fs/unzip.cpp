#include "launcher/internal/fs/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/fs/dirs.h"
#include "utils/path.h"
#include "utils/random.h"

namespace tessaro::launcher::fs {

const Error ErrIllegalFilePath = NewError("illegal file path");
const Error ErrArchiveTooLarge = NewError("archive exceeds the extraction limits");
const Error ErrExtractConflict = NewError("extraction conflicts with the destination");

namespace {

const Error errCreateFolders = NewError("can't create folders");
const Error errOpenFile = NewError("can't open file");

// An error whose text is text alone and that keeps cause reachable.
Error withCause(const Error& text, const Error& cause) { return NewWrapped(text.Text(), {text, cause}, true); }

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using common::Fd;

Error zipError(zip_error_t* err) {
  Error out = Errorf("zip: %s", zip_error_strerror(err));
  zip_error_fini(err);
  return out;
}

struct Entry {
  zip_uint64_t index;
  std::string name;
  std::string rel;  // below dst
  bool dir;
  mode_t mode;
};

// What the external attributes say of an entry.
struct EntryKind {
  bool dir = false;
  mode_t mode = kPrivateFileMode;
};

EntryKind kindOf(zip_t* z, zip_uint64_t i, std::string_view name) {
  EntryKind k;
  k.dir = !name.empty() && name.back() == '/';
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) == 0) {
    if (opsys == ZIP_OPSYS_UNIX) {
      mode_t m = static_cast<mode_t>(attr >> 16);
      if (S_ISDIR(m)) k.dir = true;
      // Links become plain files; only the owner's execute bit survives.
      if (S_ISREG(m) && (m & S_IXUSR)) k.mode |= S_IXUSR;
    } else if (opsys == ZIP_OPSYS_DOS && (attr & 0x10)) {
      k.dir = true;
    }
  }
  if (k.dir) k.mode = kPrivateDirMode;
  return k;
}

// Makes the folders of rel below root, one by one, never through a link.
Error mkdirsBelow(const std::string& root, std::string_view rel) {
  std::string path = root;
  size_t i = 0;
  while (i < rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    path += '/';
    path.append(rel.substr(i, j - i));
    if (Error err = MkdirNoFollow(path, kPrivateDirMode)) return err;
    i = j + 1;
  }
  return {};
}

std::string parentOf(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

class Extraction {
 public:
  Extraction(zip_t* z, const std::string& staging, const UnzipOptions& opts) : z_(z), staging_(staging), opts_(opts) {}

  Error Entry(const Entry& e) {
    const std::string target = staging_ + "/" + e.rel;
    if (e.dir) {
      static constexpr std::string_view kLine = "creating directory...\n";
      [[maybe_unused]] ssize_t w = ::write(STDOUT_FILENO, kLine.data(), kLine.size());
      return mkdirsBelow(staging_, e.rel);
    }
    if (Error err = mkdirsBelow(staging_, parentOf(e.rel))) return withCause(errCreateFolders, err);
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, e.mode));
    if (out.Get() < 0) return withCause(errOpenFile, common::PathError("open", target, errno));
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(z_, e.index, 0));
    if (!in) return withCause(errOpenFile, Errorf("zip: %s: %s", e.name, zip_strerror(z_)));
    std::vector<char> buf(64 * 1024);
    for (;;) {
      zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
      if (n < 0) return Errorf("zip: %s: %s", e.name, zip_file_strerror(in.get()));
      if (n == 0) break;
      written_ += static_cast<uint64_t>(n);
      if (written_ > opts_.maxBytes) {
        return Errorf("%w: more than %d bytes unpacked", ErrArchiveTooLarge, opts_.maxBytes);
      }
      for (zip_int64_t done = 0; done < n;) {
        ssize_t w = ::write(out.Get(), buf.data() + done, static_cast<size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          return common::PathError("write", target, errno);
        }
        done += w;
      }
    }
    if (::fchmod(out.Get(), e.mode) != 0) return common::PathError("chmod", target, errno);
    return {};
  }

 private:
  zip_t* z_;
  const std::string& staging_;
  const UnzipOptions& opts_;
  uint64_t written_ = 0;
};

// A move of a staged entry into the destination.
struct Move {
  std::string from, to;
};

// Plans the moves of the staged folder's contents into dst, refusing any
// that would write through a link or put a file on a folder (or the other
// way round). Nothing is moved yet.
Error planMerge(const std::string& staged, const std::string& target, const std::string& rel,
                std::vector<Move>& moves) {
  auto names = ReadDirNames(staged);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    const std::string from = staged + "/" + name;
    const std::string to = target + "/" + name;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat src {
    }, dst{};
    if (::lstat(from.c_str(), &src) != 0) return common::PathError("lstat", from, errno);
    if (::lstat(to.c_str(), &dst) != 0) {
      if (errno != ENOENT) return common::PathError("lstat", to, errno);
      moves.push_back({from, to});
      continue;
    }
    if (S_ISDIR(src.st_mode)) {
      if (S_ISLNK(dst.st_mode)) return Errorf("%s: %w: the destination holds a link", r, ErrExtractConflict);
      if (!S_ISDIR(dst.st_mode)) return Errorf("%s: %w: the destination holds a file", r, ErrExtractConflict);
      if (Error err = planMerge(from, to, r, moves)) return err;
      continue;
    }
    if (S_ISDIR(dst.st_mode)) return Errorf("%s: %w: the destination holds a folder", r, ErrExtractConflict);
    // A file replaces a file or a link (the link itself, not what it names).
    moves.push_back({from, to});
  }
  return {};
}

// What a path below base begins with: "" for the working folder, "/" for
// the root, else base and a slash.
std::string prefixOf(const std::string& base) {
  if (base == ".") return "";
  if (base == "/") return "/";
  return base + "/";
}

// Puts the staged entries in place. A target that an entry replaces is
// moved aside into the staging folder first; when any move fails, every
// completed one is undone in reverse order, so dst holds what it held.
Error applyMoves(const std::vector<Move>& moves, const std::string& asideDir) {
  struct Done {
    const Move* move;
    std::string aside;  // where the replaced target went; "" when none
  };
  std::vector<Done> done;
  auto rollback = [&](Error err) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      if (::rename(it->move->to.c_str(), it->move->from.c_str()) != 0) {
        err = Join({err, common::PathError("rename", it->move->from, errno)});
        continue;
      }
      if (!it->aside.empty() && ::rename(it->aside.c_str(), it->move->to.c_str()) != 0) {
        err = Join({err, common::PathError("rename", it->move->to, errno)});
      }
    }
    return err;
  };
  for (const Move& m : moves) {
    Done d{&m, {}};
    struct stat st {};
    if (::lstat(m.to.c_str(), &st) == 0) {
      d.aside = asideDir + "/" + std::to_string(done.size());
      if (::rename(m.to.c_str(), d.aside.c_str()) != 0) return rollback(common::PathError("rename", m.to, errno));
    }
    if (::rename(m.from.c_str(), m.to.c_str()) != 0) {
      Error err = common::PathError("rename", m.to, errno);
      if (!d.aside.empty() && ::rename(d.aside.c_str(), m.to.c_str()) != 0) {
        err = Join({err, common::PathError("rename", m.to, errno)});
      }
      return rollback(err);
    }
    done.push_back(std::move(d));
  }
  return {};
}

// rel or one of the folders above it is in skip.
bool skipped(const std::set<std::string, std::less<>>& skip, std::string_view rel) {
  for (;;) {
    if (skip.contains(rel)) return true;
    size_t slash = rel.rfind('/');
    if (slash == std::string_view::npos) return false;
    rel = rel.substr(0, slash);
  }
}

// The first component of path that does not exist, or "" when all do.
std::string firstMissing(const std::string& path) {
  std::string clean = utils::CleanPath(path);
  std::string missing;
  std::string cur = clean;
  struct stat st {};
  while (!cur.empty() && cur != "/" && cur != "." && ::lstat(cur.c_str(), &st) != 0 && errno == ENOENT) {
    missing = cur;
    size_t slash = cur.rfind('/');
    if (slash == std::string::npos) break;
    cur = slash == 0 ? "/" : cur.substr(0, slash);
  }
  return missing;
}

}  // namespace

Result<std::string> sanitizeExtractPath(std::string_view dst, std::string_view name) {
  // A leading "/" of the name is one more separator: the entry lands below dst.
  const std::string base = utils::CleanPath(dst);
  std::string target = utils::CleanPath(std::string(dst) + "/" + std::string(name));
  // Containment is checked below the cleaned destination, so a destination
  // that itself begins with ".." still takes entries that stay inside it.
  const std::string prefix = prefixOf(base);
  if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0) {
    return Fail(Errorf("%s: %w", name, ErrIllegalFilePath));
  }
  std::string_view rel = std::string_view(target).substr(prefix.size());
  if (rel == "." || rel == ".." || rel.starts_with("../")) return Fail(Errorf("%s: %w", name, ErrIllegalFilePath));
  return target;
}

Error Unzip(const std::string& dst, std::string_view archive, const UnzipOptions& opts) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &zerr);
  if (!src) return zipError(&zerr);
  std::unique_ptr<zip_t, ZipCloser> z(zip_open_from_source(src, ZIP_RDONLY, &zerr));
  if (!z) {
    zip_source_free(src);
    return zipError(&zerr);
  }
  zip_error_fini(&zerr);

  // Every entry is checked before anything is written.
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0) return Errorf("zip: %s", zip_strerror(z.get()));
  if (static_cast<uint64_t>(count) > opts.maxEntries) {
    return Errorf("%w: %d entries, at most %d", ErrArchiveTooLarge, count, opts.maxEntries);
  }
  const std::string base = utils::CleanPath(dst);
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(count));
  uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return Errorf("zip: entry %d: %s", i, zip_strerror(z.get()));
    }
    std::string name = st.name;
    auto target = sanitizeExtractPath(dst, name);
    if (!target) return target.error();
    if (st.valid & ZIP_STAT_SIZE) declared += st.size;
    if (declared > opts.maxBytes) {
      return Errorf("%w: more than %d bytes unpacked", ErrArchiveTooLarge, opts.maxBytes);
    }
    std::string rel = target->substr(prefixOf(base).size());
    if (skipped(opts.skip, rel)) continue;
    EntryKind kind = kindOf(z.get(), i, name);
    entries.push_back({i, name, std::move(rel), kind.dir, kind.mode});
  }

  // What is made for the extraction goes again on any failure.
  const std::string created = firstMissing(dst);
  std::string staging;
  auto fail = [&](Error err) {
    if (!staging.empty()) (void)RemoveAll(staging);
    if (!created.empty()) (void)RemoveAll(created);
    return err;
  };
  if (Error err = MkdirAll(dst, kPrivateDirMode)) return fail(err);
  for (int attempt = 0; staging.empty(); ++attempt) {
    auto hex = utils::SecureRandomHex(16);
    if (!hex) return fail(hex.error());
    std::string path = base + "/.unzip-" + *hex;
    if (::mkdir(path.c_str(), kPrivateDirMode) == 0) {
      staging = path;
    } else if (errno != EEXIST || attempt > 8) {
      return fail(common::PathError("mkdir", path, errno));
    }
  }

  // The staging folder holds the unpacked tree and, while moving, the
  // targets that entries replace.
  const std::string tree = staging + "/tree", aside = staging + "/aside";
  for (const std::string& sub : {tree, aside}) {
    if (::mkdir(sub.c_str(), kPrivateDirMode) != 0) return fail(common::PathError("mkdir", sub, errno));
  }
  Extraction x(z.get(), tree, opts);
  for (const Entry& e : entries) {
    if (Error err = x.Entry(e)) return fail(err);
  }
  std::vector<Move> moves;
  if (Error err = planMerge(tree, base, "", moves)) return fail(err);
  if (Error err = applyMoves(moves, aside)) return fail(err);
  (void)RemoveAll(staging);
  return {};
}

}  // namespace tessaro::launcher::fs
