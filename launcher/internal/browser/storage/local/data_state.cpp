/*
 * Keeps a profile's sync state as small files in its local directory. The public methods first
 * resolve their three arguments to that directory through the local storage, then work on the
 * files; nothing is cached, so each call sees what is on disk. Two files speak by merely existing:
 * the version file means cloud sync is on, the dirty file means the profile is marked dirty.
 * Writes go through WriteMarker, which clears leftovers of interrupted writes and replaces the
 * target atomically. Only IncreaseLocalVersion talks to the gateway.
 */
#include "launcher/internal/browser/storage/local/data_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <vector>

#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/dirs.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"
#include "utils/uuid.h"

namespace tessaro::launcher::local {

// Stands for a version file that can't be read as well as one whose text is no valid number;
// GetBrowserVersion also returns it for malformed core data.
const Error ErrLocalVersionMissing = NewError("local version missing");
const Error ErrFolderMissing = NewError("folder missing");
const Error ErrMarkFileDirty = NewError("mark file dirty");
const Error ErrLocalCoreDataMissing = NewError("local core data missing");

common::KeyedMutex& profileSyncMutex() {
  static common::KeyedMutex mu;
  return mu;
}

// MarkProfileDirty locks this by profile directory, so marks of one profile run one at a time
// while other profiles don't wait.
common::KeyedMutex& profileDirtyMutex() {
  static common::KeyedMutex mu;
  return mu;
}

namespace {

// Built at load so that both exist before any caller can race to make them.
[[maybe_unused]] const bool kMutexesMade = (profileSyncMutex(), profileDirtyMutex(), true);

// Adds exactly one slash and normalises nothing, so name must be relative. WriteMarker relies on
// that slash when it cuts the base name out of the path.
std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  out += '/';
  out += name;
  return out;
}

// True only when stat reports ENOENT. Any other failure, such as a denied permission, counts as
// "may exist", so the callers don't take an unreadable file for an absent one.
bool KnownMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Removes a file; one that is gone already counts as removed.
Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return common::PathError("remove", path, errno);
  return {};
}

// Go's strconv.ParseInt(s, 10, 64): an optional sign, then decimal digits
// only, within 64 bits.
Result<int64_t> ParseVersion(std::string_view s) {
  // std::from_chars takes a minus but no plus, so the plus is stripped by hand. "+5" gives 5 and
  // "-5" gives -5.
  std::string_view digits = s;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  // Once a plus is gone, a minus must not follow, or "+-5" would parse as -5. A lone sign and
  // empty text are refused here too.
  if (digits.empty() || ((plus || digits.size() == 1) && digits.front() == '-')) return Fail(ErrLocalVersionMissing);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The end check refuses trailing characters, so "5\n" fails rather than giving 5.
  // 9223372036854775808, one above the 64-bit maximum, fails through ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return Fail(ErrLocalVersionMissing);
  return v;
}

// "<sentinel>: <step> of profile <id>: <cause>", both sentinel and cause matchable.
Error AccessError(std::string_view step, std::string_view profileID, const Error& cause) {
  return Errorf("%w: %s of profile %s: %w", ErrLocalStorageAccess, step, profileID, cause);
}

class profileDataStateImpl final : public ProfileDataState {
 public:
  profileDataStateImpl(std::shared_ptr<ProfileLocalStorage> localStorage, std::shared_ptr<gateway::Gateway> gateway)
      : localStorage_(std::move(localStorage)), gateway_(std::move(gateway)) {}

  Error ClearProfileDirty(std::string_view u, std::string_view w, std::string_view p) override {
    auto dir = localStorage_->Get(u, w, p);
    if (!dir) return dir.error();
    // Clearing a profile that isn't dirty succeeds. If stat fails for another reason, the removal
    // is still tried and its own error is returned.
    const std::string qcd = Join(*dir, kDirtyFile);
    if (KnownMissing(qcd)) return {};
    return RemoveFile(qcd);
  }

  // Turning sync off deletes the stored version as well, so a later EnableCloudSync starts again
  // from 0. Repeating the call is harmless.
  Error DisableCloudSync(std::string_view u, std::string_view w, std::string_view p) override {
    auto dir = localStorage_->Get(u, w, p);
    if (!dir) return AccessError("find directory", p, dir.error());
    const std::string qcv = Join(*dir, kVersionFile);
    if (KnownMissing(qcv)) return {};
    if (Error err = RemoveFile(qcv)) return AccessError("remove version file", p, err);
    return {};
  }

  Error EnableCloudSync(std::string_view u, std::string_view w, std::string_view p) override {
    auto dir = localStorage_->Get(u, w, p);
    if (!dir) return AccessError("find directory", p, dir.error());
    // An existing version file is left alone; writing "0" over it would throw away the version
    // already reached.
    if (!KnownMissing(Join(*dir, kVersionFile))) return {};
    if (Error err = WriteMarker(*dir, kVersionFile, "0")) return AccessError("write version file", p, err);
    return {};
  }

  Result<std::pair<std::string, std::string>> GetBrowserVersion(std::string_view u, std::string_view w,
                                                                std::string_view p) override {
    auto dir = localStorage_->Get(u, w, p);
    if (!dir) return Fail(dir.error());
    auto data = fs::ReadFile(Join(*dir, kCoreDataFile));
    if (!data) return Fail(ErrLocalCoreDataMissing);
    // Exactly one comma is accepted: "a,1.2" gives "a" and "1.2", while "a" and "a,1,2" are both
    // refused.
    const size_t comma = data->find(',');
    if (comma == std::string::npos || data->find(',', comma + 1) != std::string::npos) {
      return Fail(ErrLocalVersionMissing);
    }
    return std::pair{data->substr(0, comma), data->substr(comma + 1)};
  }

  Result<std::string> GetFolder(std::string_view u, std::string_view w, std::string_view p) override {
    auto dir = localStorage_->Get(u, w, p);
    if (!dir) return Fail(dir.error());
    auto data = fs::ReadFile(Join(*dir, kFolderFile));
    if (!data) return Fail(ErrFolderMissing);
    // The file's text is returned as it stands, untrimmed, so an empty file yields an empty string
    // and not ErrFolderMissing.
    return data;
  }

  Result<int64_t> GetLocalVersion(std::string_view u, std::string_view w, std::string_view p) override {
    auto dir = localStorage_->Get(u, w, p);
    if (!dir) return Fail(dir.error());
    auto v = readVersion(*dir);
    // The 0 is for the log line only; the caller still receives the error when no version could be
    // read.
    log::Log().Debugf("local version of profile %s: %d", p, v.value_or(0));
    return v;
  }

  Error IncreaseLocalVersion(const Ctx& ctx, std::string_view u, std::string_view w, std::string_view p) override;

  bool IsCloudSync(std::string_view u, std::string_view w, std::string_view p) override {
    auto dir = localStorage_->Get(u, w, p);
    // A failed directory lookup reads as sync off, and so IncreaseLocalVersion then returns
    // success without doing anything.
    return dir && !KnownMissing(Join(*dir, kVersionFile));
  }

  bool IsProfileDirty(std::string_view u, std::string_view w, std::string_view p) override {
    auto dir = localStorage_->Get(u, w, p);
    return dir && !KnownMissing(Join(*dir, kDirtyFile));
  }

  Error MarkProfileDirty(std::string_view u, std::string_view w, std::string_view p) override {
    auto dir = localStorage_->Get(u, w, p);
    if (!dir) return dir.error();
    auto guard = profileDirtyMutex().Lock(*dir);
    // Each mark writes a new random UUID, so marking an already dirty profile again still changes
    // the file's content. A failure to make the UUID takes the same path as a failed write: the
    // cause goes to the log and the caller sees ErrMarkFileDirty.
    auto generation = utils::NewRandomUUID();
    Error err = generation ? WriteMarker(*dir, kDirtyFile, *generation) : generation.error();
    if (err) {
      log::Log().Errorf("can't mark profile %s data dirty: %v", p, err);
      return ErrMarkFileDirty;
    }
    log::Log().Debugf("mark profile %s data dirty", p);
    return {};
  }

  Error SetFolder(std::string_view u, std::string_view w, std::string_view p, std::string_view folderID) override {
    auto dir = localStorage_->Get(u, w, p);
    if (!dir) return AccessError("find directory", p, dir.error());
    if (Error err = WriteMarker(*dir, kFolderFile, folderID)) return AccessError("write folder file", p, err);
    return {};
  }

  Error UpdateBrowserVersion(std::string_view u, std::string_view w, std::string_view p, std::string_view browserType,
                             std::string_view browserVersion) override {
    auto dir = localStorage_->Get(u, w, p);
    if (!dir) return AccessError("find directory", p, dir.error());
    // Neither part may contain a comma, because GetBrowserVersion refuses text with more than one.
    // Nothing here checks for it.
    std::string data(browserType);
    data += ',';
    data += browserVersion;
    if (Error err = WriteMarker(*dir, kCoreDataFile, data)) {
      log::Log().Errorf("can't write core data of profile %s: %v", p, err);
      return AccessError("write core data file", p, err);
    }
    return {};
  }

 private:
  static Result<int64_t> readVersion(const std::string& dir) {
    auto data = fs::ReadFile(Join(dir, kVersionFile));
    if (!data) return Fail(ErrLocalVersionMissing);
    return ParseVersion(*data);
  }

  const std::shared_ptr<ProfileLocalStorage> localStorage_;
  // Used by IncreaseLocalVersion alone; the other methods work without the cloud.
  const std::shared_ptr<gateway::Gateway> gateway_;
};

// Moves the local version on to the value the cloud hands out. With version 4 stored and 5
// returned, the file goes from "4" to "5" and the flag is gone at the end. A missing version or
// folder ends the call before the flag is written; a failure after that leaves the flag in place.
Error profileDataStateImpl::IncreaseLocalVersion(const Ctx& ctx, std::string_view u, std::string_view w,
                                                 std::string_view p) {
  // 1. Sync off: nothing to do, nothing asked.
  if (!IsCloudSync(u, w, p)) return {};

  // 2, 3. The current version and the cloud folder.
  auto dir = localStorage_->Get(u, w, p);
  if (!dir) return AccessError("read version file", p, dir.error());
  const std::string qcv = Join(*dir, kVersionFile);
  auto current = readVersion(*dir);
  if (!current) return AccessError("read version file", p, current.error());
  auto folderID = GetFolder(u, w, p);
  if (!folderID) return AccessError("read folder file", p, folderID.error());

  // 4. The flag first (WriteMarker makes QCU), so that an interruption
  // anywhere below leaves it.
  const std::string flag = Join(Join(*dir, kBookkeepingDir), kNeedsVersionFile);
  // WriteMarker joins this relative name to the profile directory, which gives the same path as
  // flag above.
  if (Error err = WriteMarker(*dir, Join(std::string(kBookkeepingDir), kNeedsVersionFile), "")) return err;

  // 5. The next version from the cloud.
  auto next = gateway_->GetNewVersionValue(ctx, w, *folderID, p, *current);
  if (!next) {
    log::Log().Errorf("can't get new version of profile %s: %v", p, next.error());
    // Passed on without ErrLocalStorageAccess, so a caller can tell a cloud failure from a failed
    // local read or version write.
    return next.error();
  }
  log::Log().Debugf("increase profile %s local version to %d", p, *next);

  // 7, 8. Store it; only then drop the flag.
  if (Error err = WriteMarker(*dir, kVersionFile, std::to_string(*next))) {
    log::Log().Errorf("can't write version file %s of profile %s: %v", qcv, p, err);
    return AccessError("write version file", p, err);
  }
  // An error here means only that the flag remains; the new version is already stored.
  return RemoveFile(flag);
}

}  // namespace

// The bookkeeping folder has to exist before the write, because the temporary file is created in
// it even when the target lies directly in the profile directory.
Error WriteMarker(const std::string& profileDir, std::string_view name, std::string_view content) {
  const std::string qcu = Join(profileDir, kBookkeepingDir);
  if (Error err = fs::MkdirNoFollow(qcu, fs::kPrivateDirMode)) return err;
  // Best effort: a folder that cannot be read fails the write below anyway.
  (void)RemoveStaleTemporaries(profileDir);
  const std::string target = Join(profileDir, name);
  // name may carry a folder, as the needs-version flag does, so only the part after the last slash
  // goes into the temporary's name.
  const std::string base = target.substr(target.rfind('/') + 1);
  return fs::WriteFileAtomic(
      target, content,
      {.mode = fs::kPrivateFileMode, .tempDir = qcu, .tempPattern = Sprintf(".%s.%d.*.tmp", base, ::getpid())});
}

// Judges by name alone. With "<hex>" standing for 32 lowercase hex digits, ".foo.42.<hex>.tmp" is
// stale for process 43 but not for process 42, which may still be writing it.
bool IsStaleTemporary(std::string_view name, int ownPid) {
  auto hex32 = [](std::string_view s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  // Earlier builds wrote the acknowledgement record through "pending-<hex>".
  if (name.starts_with("pending-")) return hex32(name.substr(8));
  // The length check also protects the substr below: ".tmp" passes both the prefix and the suffix
  // test, and its size minus 5 would wrap around.
  if (name.size() < 6 || !name.starts_with(".") || !name.ends_with(".tmp")) return false;
  // "<target>.<pid>.<hex>", or "<target>.<hex>" as earlier builds wrote it.
  std::string_view core = name.substr(1, name.size() - 5);
  const size_t dot = core.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !hex32(core.substr(dot + 1))) return false;
  core = core.substr(0, dot);
  const size_t pidDot = core.rfind('.');
  // Without a pid part the name has the older form and is stale. A dotted target in that form,
  // such as "a.b", has "b" compared with the pid and comes out stale as well.
  return pidDot == std::string_view::npos || core.substr(pidDot + 1) != std::to_string(ownPid);
}

// Keeps going after a failed removal so that one stubborn file doesn't shield the rest, and
// returns the first error. A bookkeeping folder that doesn't exist yet means there is nothing to
// clear.
Error RemoveStaleTemporaries(const std::string& profileDir) {
  const std::string qcu = Join(profileDir, kBookkeepingDir);
  std::error_code ec;
  std::filesystem::directory_iterator it(qcu, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? Error() : common::PathError("read", qcu, ec.value());
  const int pid = ::getpid();
  Error first;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(ec) || !IsStaleTemporary(name, pid)) continue;
    if (Error err = RemoveFile(Join(qcu, name)); err && !first) first = err;
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops; ec is
  // what tells a broken listing from a finished one.
  if (ec && !first) first = common::PathError("read", qcu, ec.value());
  return first;
}

std::shared_ptr<ProfileDataState> NewProfileDataState(std::shared_ptr<ProfileLocalStorage> localStorage,
                                                      std::shared_ptr<gateway::Gateway> gateway) {
  return std::make_shared<profileDataStateImpl>(std::move(localStorage), std::move(gateway));
}

}  // namespace tessaro::launcher::local
