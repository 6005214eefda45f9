/*
 * Keeps a text file of the locks held in the cloud and works it off at start-up. Appends go
 * straight to the end of the file, while removals read it whole, filter its lines and replace it.
 * CleanupProfiles reads the lines once, splits each into ids and asks the gateway to release them
 * one at a time. Two mutexes and the per-profile guards split the work: one for changes to the
 * file, one for the set of profiles locked by this process, and the guards for a lock or release
 * under way.
 */
#include "launcher/internal/gateway/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#include "common/datadir.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::gateway {
namespace {

// Mode of the file and of its rewrites, less the umask.
constexpr mode_t kLockFileMode = 0644;
// A line with its line feed must fit in this many bytes.
constexpr size_t kMaxLine = 64 * 1024;

// Joins the ids without a line feed, so the result serves both as the text createLockFile writes
// and as the target IsLineOf compares with.
std::string LineOf(std::string_view workspaceID, std::string_view folderID, std::string_view profileID) {
  std::string line;
  line.reserve(workspaceID.size() + folderID.size() + profileID.size() + 2);
  line.append(workspaceID).append(",").append(folderID).append(",").append(profileID);
  return line;
}

// The result is a view into s. The cast matters because std::isspace is undefined for a negative
// char.
std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A lock is its line's first three fields, whatever follows them: the
// cleanup releases a line by those alone.
bool IsLineOf(std::string_view line, std::string_view target) {
  // With the target "w,F,P", the line "w,F,P,x" matches because a comma follows at index 5, and
  // "w,F,P2" does not. The size comparison comes first, so the index is not read past the end.
  const std::string_view t = TrimSpace(line);
  return t.starts_with(target) && (t.size() == target.size() || t[target.size()] == ',');
}

// Closes the file when the scope ends; a failed close is logged, not returned.
class ClosingFd {
 public:
  // Only a reference to path is kept, so the string must outlive this object.
  ClosingFd(common::Fd fd, const std::string& path) : fd_(std::move(fd)), path_(path) {}
  ClosingFd(const ClosingFd&) = delete;
  ClosingFd& operator=(const ClosingFd&) = delete;
  ~ClosingFd() {
    // The descriptor is taken out and closed by hand so that the result of close can be checked.
    const int raw = fd_.Release();
    if (raw >= 0 && ::close(raw) != 0) {
      log::Log().Error(Errorf("unable to close file %s: %w", path_, common::PathError("close", path_, errno)));
    }
  }
  int Get() const { return fd_.Get(); }

 private:
  common::Fd fd_;
  const std::string& path_;
};

// Empty fields are kept: "a,,b" gives "a", "" and "b", and an empty line gives one empty field.
// The views point into the caller's line, which must stay alive.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

LockFile::LockFile(std::string path) : path_(std::move(path)) {}

// Appends without looking for an equal line, so locking a profile twice leaves two lines, and one
// removal drops both. The mutex keeps an append from landing between another call's read and its
// rewrite, where it would be lost.
Error LockFile::createLockFile(std::string_view workspaceID, std::string_view folderID, std::string_view profileID) {
  std::lock_guard lock(mu_);
  common::Fd fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
  if (!fd) return common::PathError("open", path_, errno);
  return fs::WriteAll(fd.Get(), LineOf(workspaceID, folderID, profileID) + "\n", path_);
}

Error LockFile::RemoveProfileFromLockFile(std::string_view workspaceID, std::string_view folderID,
                                          std::string_view profileID) {
  std::lock_guard lock(mu_);
  const std::string target = LineOf(workspaceID, folderID, profileID);
  auto lines = readLines();
  if (!lines) return Errorf("error on reading file: %w", lines.error());
  std::vector<std::string> kept;
  for (auto& line : *lines) {
    // Moving a line out empties the string but leaves the vector's length alone, so the size
    // comparison below still tells whether a line was dropped.
    if (!IsLineOf(line, target)) kept.push_back(std::move(line));
  }
  if (kept.size() == lines->size()) return Errorf("profile %s not found in file", target);
  // When no line is left the file is rewritten empty, not deleted.
  if (Error err = writeLines(kept)) return Errorf("error on updating lock file content: %w", err);
  log::Log().Infof("profile %s already removed", target);
  return {};
}

Error LockFile::RemoveProfileLockFile() {
  std::lock_guard lock(mu_);
  return removeLocked();
}

// The caller holds mu_. FinishCleanup already does, and locking a std::mutex again on the same
// thread is undefined.
Error LockFile::removeLocked() {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    Error err = common::PathError("remove", path_, errno);
    log::Log().Errorf("unable to remove lock file %s: %v", kLockFileName, err);
    return Errorf("unable to remove lock file %s: %w", kLockFileName, err);
  }
  log::Log().Infof("%s file removed", kLockFileName);
  return {};
}

// Takes no lock itself, since two of its callers hold mu_ already.
Result<std::vector<std::string>> LockFile::readLines() const {
  common::Fd opened(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened) return Fail(common::PathError("open", path_, errno));
  const ClosingFd fd(std::move(opened), path_);
  std::vector<std::string> lines;
  std::string pending;  // the line read so far
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(common::PathError("read", path_, errno));
    }
    if (n == 0) break;
    for (std::string_view chunk(buf, static_cast<size_t>(n)); !chunk.empty();) {
      size_t lf = chunk.find('\n');
      // Without a line feed the whole chunk is appended, so a line split across two reads is put
      // together in pending.
      pending.append(chunk.substr(0, lf));
      // 65535 bytes and a line feed still fit. A carriage return counts too, as it is dropped only
      // afterwards.
      if (pending.size() >= kMaxLine) return Fail(Errorf("read %s: line too long", path_));
      if (lf == std::string_view::npos) break;
      if (pending.ends_with('\r')) pending.pop_back();
      lines.push_back(std::exchange(pending, {}));
      chunk.remove_prefix(lf + 1);
    }
  }
  // A last line without a line feed counts as a line; a file ending in one yields no extra empty
  // line.
  if (!pending.empty()) {
    if (pending.ends_with('\r')) pending.pop_back();
    lines.push_back(std::move(pending));
  }
  return lines;
}

Error LockFile::writeLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text.append(line).append("\n");
  return fs::WriteFileAtomic(path_, text, {.mode = kLockFileMode});
}

Result<common::KeyedMutex::Guard> LockFile::HoldProfile(const Ctx& ctx, std::string_view profileID) {
  return profiles_.Lock(ctx, std::string(profileID));
}

// Nothing takes an id out again, so a profile released later in the run still counts as locked by
// it.
void LockFile::MarkLocked(std::string_view profileID) {
  std::lock_guard lock(lockedMu_);
  locked_.emplace(profileID);
}

bool LockFile::LockedThisRun(std::string_view profileID) const {
  std::lock_guard lock(lockedMu_);
  return locked_.contains(profileID);
}

Error LockFile::FinishCleanup(const std::vector<std::string>& invalidLines) {
  std::lock_guard lock(mu_);
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT) return {};
  // Errors of lstat other than a missing file are left for this read to report.
  auto lines = readLines();
  if (!lines) return Errorf("error on reading file: %w", lines.error());
  // One occurrence of the file's lines per invalid line read goes.
  std::vector<std::string> kept;
  // Lines are matched by count: if the cleanup read "bad" once and the file now holds it twice,
  // the first goes and the second stays.
  std::vector<bool> used(invalidLines.size(), false);
  for (auto& line : *lines) {
    size_t i = 0;
    while (i < invalidLines.size() && (used[i] || invalidLines[i] != line)) ++i;
    if (i < invalidLines.size()) {
      used[i] = true;
    } else {
      kept.push_back(std::move(line));
    }
  }
  // This test must precede the size comparison: once the releases have emptied the file both sizes
  // are 0, and the file would otherwise stay.
  if (kept.empty()) return removeLocked();
  if (kept.size() == lines->size()) return {};
  if (Error err = writeLines(kept)) return Errorf("error on updating lock file content: %w", err);
  return {};
}

std::shared_ptr<LockFile> ProcessLockFile() {
  static const auto file = std::make_shared<LockFile>(common::GetDataDir() + "/" + std::string(kLockFileName));
  return file;
}

Error CleanupProfiles(const Ctx& ctx, Gateway& gateway, const std::shared_ptr<LockFile>& file) {
  // The reference stays valid because ProcessLockFile keeps its own pointer for the life of the
  // process.
  LockFile& lockFile = file ? *file : *ProcessLockFile();
  log::Log().Info("Starting clean up from profile locks file");
  struct stat st {};
  if (::lstat(lockFile.Path().c_str(), &st) != 0 && errno == ENOENT) return {};
  auto lines = lockFile.readLines();
  if (!lines) return Errorf("error reading profile lock lines file, %s error: %w", lockFile.Path(), lines.error());
  if (lines->empty()) return {};

  bool allReleased = true;
  std::vector<std::string> invalid;
  for (const auto& line : *lines) {
    auto fields = SplitFields(line);
    if (fields.size() < 3) {
      log::Log().Errorf("the profile lock file content is invalid %s", line);
      // An invalid line does not clear allReleased, so it cannot keep the file from being tidied
      // at the end.
      invalid.push_back(line);
      continue;
    }
    const std::string_view profileID = fields[2];
    // The guard lasts to the end of this iteration, so no lock of the same profile can come
    // between the check and the release.
    auto guard = lockFile.HoldProfile(ctx, profileID);
    if (!guard) {
      log::Log().Errorf("couldn't remove profile lock %s: %v", profileID, guard.error());
      allReleased = false;
      continue;
    }
    if (lockFile.LockedThisRun(profileID)) {
      // Its lock is held again; the release after its run drops this line too.
      log::Log().Infof("profile %s is locked by this run, its lock is kept", profileID);
      continue;
    }
    if (Error err = gateway.RemoveProfileLock(ctx, fields[0], fields[1], profileID)) {
      log::Log().Errorf("couldn't remove profile lock %s: %v", profileID, err);
      allReleased = false;
    }
  }
  // After a failed release the invalid lines stay as well, until a cleanup in which no release
  // fails.
  if (allReleased) {
    if (Error err = lockFile.FinishCleanup(invalid)) log::Log().Error(err);
  }
  return {};
}

}  // namespace tessaro::launcher::gateway
