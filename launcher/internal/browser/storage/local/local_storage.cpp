/*
 * Maps user, workspace and profile identifiers to nested folders under one root, and creates,
 * finds, lists and removes them. The identifiers pass through getDir, which checks them before
 * joining, so the public methods give the same refusal. The listings meet in filesInDir, which
 * reads a single level. Nothing is cached: a call asks the file system afresh, so its answer can
 * be outdated once another caller changes the tree.
 */
#include "launcher/internal/browser/storage/local/local_storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <initializer_list>

#include "common/oserror.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/dirs.h"
#include "launcher/internal/log/log.h"
#include "utils/path.h"
#include "utils/uuid.h"

namespace tessaro::launcher::local {

const Error ErrProfileNotExists = NewError("profile not exists");
const Error ErrWorkspacesNotExist = NewError("workspaces not exist");

namespace {

// Made per refusal: ErrBadRequest lives in another file, whose sentinels may
// not exist yet while this file's are made.
Error InvalidPathError() {
  return NewWrapped(ErrWorkspacesNotExist.Text(), {ErrWorkspacesNotExist, ErrBadRequest}, true);
}

// Known not to exist: the status check says so; any other failure is not.
bool KnownMissing(const std::string& path) {
  struct stat st {};
  // The order matters: errno means something here only after stat has failed. With EACCES on a
  // parent the result is false, so Get still returns the path and Init makes nothing.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

class profileLocalStorageImpl final : public ProfileLocalStorage {
 public:
  explicit profileLocalStorageImpl(std::string storageDir) : storageDir_(std::move(storageDir)) {}

  Result<ProfileFolder> Create(std::string_view userID, std::string_view workspaceID,
                               std::string_view profileID) override {
    auto dir = getDir({userID, workspaceID, profileID});
    if (!dir) return Fail(dir.error());
    struct stat st {};
    if (::stat(dir->c_str(), &st) == 0) return ProfileFolder{*dir, false};
    if (Error err = fs::MkdirAll(*dir, fs::kPrivateDirMode)) return Fail(err);
    return ProfileFolder{*dir, true};
  }

  Result<std::string> Get(std::string_view userID, std::string_view workspaceID, std::string_view profileID) override {
    auto dir = getDir({userID, workspaceID, profileID});
    if (!dir) return Fail(dir.error());
    if (KnownMissing(*dir)) return Fail(ErrProfileNotExists);
    return dir;
  }

  void Init() override {
    if (!KnownMissing(storageDir_)) return;
    // A plain mkdir makes no parents: for missing/profiles without the folder missing it fails
    // with ENOENT, and Fatalf ends the process.
    if (::mkdir(storageDir_.c_str(), fs::kPrivateDirMode) != 0) {
      log::Log().Fatalf("can't create profiles dir %s", common::PathError("mkdir", storageDir_, errno));
    }
  }

  Result<std::vector<std::string>> Profiles(std::string_view userID, std::string_view workspaceID) override {
    auto dir = getDir({userID, workspaceID});
    if (!dir) return Fail(dir.error());
    return filesInDir(*dir);
  }

  Error Remove(std::string_view userID, std::string_view workspaceID, std::string_view profileID) override {
    auto dir = getDir({userID, workspaceID, profileID});
    if (!dir) return dir.error();
    return fs::RemoveAll(*dir);
  }

  Result<std::vector<std::string>> Users() override { return filesInDir(storageDir_); }

  Result<std::vector<std::string>> Workspaces(std::string_view userID) override {
    auto dir = getDir({userID});
    if (!dir) return Fail(dir.error());
    return filesInDir(*dir);
  }

 private:
  // The folder of these identifiers, each of which must be canonical UUID
  // text: nothing else can climb out of, or stop short in, the tree.
  Result<std::string> getDir(std::initializer_list<std::string_view> ids) const {
    if (Error err = CheckPathIDs(ids)) return Fail(err);
    std::string dir = storageDir_;
    // For {U, W, P} the path grows from root to root/U, root/U/W and root/U/W/P; Profiles passes
    // two identifiers and so stops at the workspace.
    for (std::string_view id : ids) dir = utils::JoinPath(dir, id);
    return dir;
  }

  // The names of the folders in dir, in byte order; links are no folders.
  static Result<std::vector<std::string>> filesInDir(const std::string& dir) {
    auto names = fs::ReadDirNames(dir);
    if (!names) {
      log::Log().Errorf("can't list users: %v", names.error());
      // The cause goes to the log alone, so to callers an absent folder and an unreadable one look
      // the same.
      return Fail(ErrWorkspacesNotExist);
    }
    std::vector<std::string> folders;
    for (std::string& name : *names) {
      struct stat st {};
      // A name that vanished since the read fails lstat and is skipped without an error. Names are
      // kept in the order ReadDirNames gave them; nothing here sorts.
      if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(std::move(name));
    }
    return folders;
  }

  const std::string storageDir_;
};

}  // namespace

Error CheckPathIDs(std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids) {
    // The first bad identifier decides; an empty list passes.
    if (!utils::IsCanonicalUUID(id)) return InvalidPathError();
  }
  return {};
}

std::shared_ptr<ProfileLocalStorage> NewProfileLocalStorage(std::string storageDir) {
  return std::make_shared<profileLocalStorageImpl>(std::move(storageDir));
}

}  // namespace tessaro::launcher::local
