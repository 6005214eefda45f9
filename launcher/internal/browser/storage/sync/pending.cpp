/*
 * Keeps the sync engine's bookkeeping inside a profile folder: small marker files, one JSON record
 * of an unacknowledged upload, and backups of replaced local data. Reads separate a missing file
 * from a failed read, and removals accept a file that is already gone, so callers can repeat a
 * step. A backup is copied to a temporary folder, flushed, renamed and flushed again, in that
 * order, so its final name stands for a complete copy. Names and data hashes are derived from
 * content alone, so the same input leads to the same result on a later run. Nothing here takes a
 * lock.
 */
#include "launcher/internal/browser/storage/sync/pending.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "common/strings.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/sync/errors.h"
#include "launcher/internal/copy.h"
#include "launcher/internal/fs/crash_point.h"
#include "launcher/internal/fs/dirs.h"
#include "launcher/internal/fs/files.h"
#include "utils/random.h"

namespace tessaro::launcher::sync {

const json::Table& pendingAcknowledgement::JsonTable() {
  using R = pendingAcknowledgement;
  // Built once on first use, which the language makes thread-safe for a local static. The rows
  // also fix the key order of the written JSON.
  static const json::Table t = json::Table::Of<R>("pendingAcknowledgement",
                                                  {
                                                      {"restore_cloud", &R::RestoreCloud, json::Optional},
                                                      {"folder_id", &R::FolderID, json::Required},
                                                      {"version", &R::Version, json::Required},
                                                      {"data_hash", &R::DataHash, json::Required},
                                                  },
                                                  {.policy = json::Policy::Plain});
  return t;
}

namespace {

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

std::string Qcu(const std::string& dir) { return Join(dir, local::kBookkeepingDir); }

// The whole file, or none when it does not exist.
Result<std::optional<std::string>> ReadIfExists(const std::string& path) {
  struct stat st {};
  // Only ENOENT means there is no file. Any other stat failure falls through to ReadFile, whose
  // error then reaches the caller.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
  auto text = fs::ReadFile(path);
  if (!text) return Fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// The digest's bytes; MD5 and SHA-256 are always there in OpenSSL 3's
// default provider, so a failure leaves the result empty.
std::string Digest(const EVP_MD* md, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

// Streams text into a SHA-256 digest.
class Sha256 {
 public:
  // The object owns its context and frees it in the destructor; copying is deleted because two
  // copies would free the same context.
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(std::string_view text) { EVP_DigestUpdate(ctx_, text.data(), text.size()); }
  // Finishes the digest, so call it once and add nothing afterwards. With nothing added it gives
  // the SHA-256 of empty input.
  std::string HexSum() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &len);
    return common::LowerHex(std::string_view(reinterpret_cast<const char*>(out.data()), len));
  }

 private:
  EVP_MD_CTX* ctx_;
};

// A new folder named prefix + 32 random hex digits in parent, mode 0700.
Result<std::string> MakeTempDir(const std::string& parent, std::string_view prefix) {
  for (int tries = 0; tries < 8; ++tries) {
    auto random = utils::SecureRandomHex(16);
    if (!random) return Fail(random.error());
    std::string path = Join(parent, std::string(prefix) + *random);
    // mkdir both tests and claims the name in one step, so two callers cannot get the same folder.
    // EEXIST leads to another random name, up to eight tries; any other error ends the loop at
    // once.
    if (::mkdir(path.c_str(), fs::kPrivateDirMode) == 0) return path;
    if (errno != EEXIST) return Fail(common::PathError("mkdir", path, errno));
  }
  return Fail(NewError("no free temporary folder name"));
}

Error SyncDir(const std::string& path);

// Flushes every file and folder below path (path included), so that a
// fresh copy is on the disk before it takes its name.
Error SyncTree(const std::string& path) {
  auto names = fs::ReadDirNames(path);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    const std::string entry = Join(path, name);
    struct stat st {};
    // lstat keeps the walk inside the tree: a symbolic link is seen as a link, matches neither
    // branch below and is not followed.
    if (::lstat(entry.c_str(), &st) != 0) return common::PathError("lstat", entry, errno);
    if (S_ISDIR(st.st_mode)) {
      if (Error err = SyncTree(entry)) return err;
    } else if (S_ISREG(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if a link has taken the file's place since the lstat.
      common::Fd fd(::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return common::PathError("open", entry, errno);
      if (::fsync(fd.Get()) != 0) return common::PathError("fsync", entry, errno);
    }
  }
  // The folder itself is flushed last, after its contents, so its list of names reaches the disk
  // too.
  return SyncDir(path);
}

Error SyncDir(const std::string& path) {
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return common::PathError("open", path, errno);
  if (::fsync(fd.Get()) != 0) return common::PathError("fsync", path, errno);
  return {};
}

// Removes a file; one that is not there counts as removed.
Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return common::PathError("remove", path, errno);
  return {};
}

// Whether path exists (without following a link at it).
Result<bool> Exists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(common::PathError("lstat", path, errno));
}

}  // namespace

Result<std::optional<pendingAcknowledgement>> readPendingAcknowledgement(const std::string& dir) {
  auto text = ReadIfExists(Join(Qcu(dir), kPendingFile));
  if (!text) return Fail(text.error());
  if (!*text) return std::optional<pendingAcknowledgement>();
  pendingAcknowledgement rec;
  if (Error err = json::Unmarshal(**text, rec)) {
    return Fail(Errorf("%w: %w", ErrInvalidPendingUploadAcknowledgement, err));
  }
  // Missing keys read as zero, so the text {} parses without error and is caught here with version
  // 0.
  if (rec.Version <= 0) return Fail(ErrInvalidPendingUploadAcknowledgement);
  return std::optional<pendingAcknowledgement>(std::move(rec));
}

Error savePendingAcknowledgement(const std::string& dir, bool restoreCloud, std::string_view folderID, int64_t version,
                                 std::string_view dataHash) {
  const pendingAcknowledgement rec{.RestoreCloud = restoreCloud,
                                   .FolderID = std::string(folderID),
                                   .Version = version,
                                   .DataHash = std::string(dataHash)};
  auto text = json::Marshal(rec);
  // Marshalling comes before any write, so a failure here leaves the folder untouched.
  if (!text) return text.error();
  // WriteMarker takes the path relative to dir, here the bookkeeping folder and the file name, not
  // the joined path the readers use.
  return local::WriteMarker(dir, Join(std::string(local::kBookkeepingDir), kPendingFile), *text);
}

Error removePendingAcknowledgement(const std::string& dir) { return RemoveFile(Join(Qcu(dir), kPendingFile)); }

Result<std::string> readDirtyGeneration(const std::string& dir) {
  auto text = ReadIfExists(Join(dir, local::kDirtyFile));
  if (!text) return Fail(text.error());
  // A missing file and an empty one both give the empty string; hasDirtyMarker tells them apart.
  return text->value_or(std::string());
}

Result<bool> hasDirtyMarker(const std::string& dir) { return Exists(Join(dir, local::kDirtyFile)); }

Result<bool> hasNeedsVersionFlag(const std::string& dir) { return Exists(Join(Qcu(dir), local::kNeedsVersionFile)); }

Error removeNeedsVersionFlag(const std::string& dir) { return RemoveFile(Join(Qcu(dir), local::kNeedsVersionFile)); }

std::string md5Hex(std::string_view bytes) { return common::LowerHex(Digest(EVP_md5(), bytes)); }

// The order of the pairs is part of the hash and is not checked here, so callers must pass the
// keys sorted. No pairs at all give the SHA-256 of empty input.
std::string uploadDataHashOf(const std::vector<std::pair<std::string_view, std::string>>& digests) {
  Sha256 sum;
  for (const auto& [key, md5] : digests) {
    // Quoting escapes a quote inside a key, so a key cannot imitate the separators. For key abc
    // with bytes abc the text added is "abc":900150983cd24fb0d6963f7d28e17f72;
    sum.Add(Sprintf("%q", key));
    sum.Add(":");
    sum.Add(md5);
    sum.Add(";");
  }
  return sum.HexSum();
}

std::string uploadDataHash(const adapter::DataItems& data) {
  // The map keeps its keys in byte order.
  std::vector<std::pair<std::string_view, std::string>> digests;
  digests.reserve(data.size());
  // The views point at the map's own keys, which outlive the vector because data is held by the
  // caller for the whole call.
  for (const auto& [key, bytes] : data) digests.emplace_back(key, md5Hex(bytes.View()));
  return uploadDataHashOf(digests);
}

std::string backupName(int64_t version, std::string_view generation) {
  // The generation may hold any bytes, so it goes in as hex: version 7 and generation abc give the
  // text 7:616263, and an empty generation gives 7: alone. Hashing turns this into a fixed-length
  // name that is valid as a folder name.
  return common::LowerHex(Digest(EVP_sha256(), std::to_string(version) + ":" + common::LowerHex(generation)));
}

std::string backupPath(const std::string& dir, int64_t version, std::string_view generation) {
  return Join(Join(Qcu(dir), kBackupsDir), backupName(version, generation));
}

Result<std::string> backupConflictingProfile(const std::string& dir, int64_t version, std::string_view generation) {
  const std::string target = backupPath(dir, version, generation);
  auto exists = Exists(target);
  if (!exists) return Fail(exists.error());
  if (*exists) return target;

  const std::string backups = Join(Qcu(dir), kBackupsDir);
  // Parent before child: backups can only be made once the bookkeeping folder exists.
  if (Error err = fs::MkdirNoFollow(Qcu(dir), fs::kPrivateDirMode)) return Fail(err);
  if (Error err = fs::MkdirNoFollow(backups, fs::kPrivateDirMode)) return Fail(err);
  // The temporary folder lies beside the target, so the rename below stays within one file system
  // and one parent folder.
  auto temp = MakeTempDir(backups, ".copy-");
  if (!temp) return Fail(temp.error());

  // Leaving out the bookkeeping folder is essential, since the temporary copy lies inside it and
  // would otherwise be copied into itself.
  Error err = CopyFilesAndDirectories(dir, *temp, {std::string(local::kBookkeepingDir)});
  if (!err) err = SyncTree(*temp);
  // The rename runs only when copy and flush both succeeded; until then the final name does not
  // exist and a later call starts afresh.
  if (!err && ::rename(temp->c_str(), target.c_str()) != 0) err = common::PathError("rename", target, errno);
  // The clean-up result is dropped so that the caller gets the first error, the one that explains
  // the failure.
  if (err) {
    (void)fs::RemoveAll(*temp);
    return Fail(err);
  }
  // SyncTree flushed the contents; this flush makes the new name itself durable.
  if (Error e = SyncDir(backups)) return Fail(Wrap(e, "backup made but not flushed"));
  return target;
}

Error removeBrowserData(const std::string& dir) {
  // Compared with top-level names only: a file with one of these names deeper down goes with the
  // folder that holds it.
  static constexpr std::array<std::string_view, 5> kKept = {
      local::kBookkeepingDir, local::kVersionFile, local::kDirtyFile, local::kFolderFile, local::kCoreDataFile};
  auto names = fs::ReadDirNames(dir);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (std::find(kKept.begin(), kKept.end(), name) != kKept.end()) continue;
    // Stops at the first failure, with earlier entries already gone. Calling again goes on with
    // what is left, since the names are read anew.
    if (Error err = fs::RemoveAll(Join(dir, name))) return err;
    fs::CrashPoint("restore.remove");
  }
  return {};
}

}  // namespace tessaro::launcher::sync
