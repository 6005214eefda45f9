// The local profile folders: {profiles}/{user}/{workspace}/{profile}, where
// {profiles} is the data folder's "profiles".
//
//   auto storage = NewProfileLocalStorage(JoinPath(GetDataDir(), kProfilesDirName));
//   storage->Init();                                        // once, at start-up
//   auto folder = storage->Create(userID, workspaceID, profileID);
//   auto path = storage->Get(userID, workspaceID, profileID);
//   if (Is(path.error(), ErrProfileNotExists)) ...
//
// Identifiers become path elements only when they are canonical lower-case
// UUID text (utils::IsCanonicalUUID), so a profile folder lies exactly three
// levels below the profiles folder and nothing outside it is ever touched.
// Any other identifier is refused before any file call with one error whose
// text is "workspaces not exist" and that matches both ErrWorkspacesNotExist
// and ErrBadRequest (a local reply answers 400).
//
// Folders are made 0700 (less the umask). The storage holds no mutable
// state: every method may be called from any thread at any time; what two
// callers do to one folder at once is theirs to order (see the key mutexes
// in data_state.h).
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tessaro::launcher::local {

// Name of the profiles folder in the data folder.
inline constexpr std::string_view kProfilesDirName = "profiles";

// Get: the profile folder does not exist.
extern const Error ErrProfileNotExists;  // "profile not exists"
// A listed folder cannot be read, or an identifier names no folder (then
// the error matches ErrBadRequest too).
extern const Error ErrWorkspacesNotExist;  // "workspaces not exist"

// Empty when every id may name a folder; else the refusal that the methods
// give for such an id, before any file is touched.
Error CheckPathIDs(std::initializer_list<std::string_view> ids);

// The result of Create.
struct ProfileFolder {
  std::string path;
  bool created = false;  // false: it was there already
};

// Methods in slot order.
class ProfileLocalStorage {
 public:
  virtual ~ProfileLocalStorage() = default;

  // Resolves the folder; when it is there (its status can be read) returns
  // it as not created, else makes it with its missing parents.
  virtual Result<ProfileFolder> Create(std::string_view userID, std::string_view workspaceID,
                                       std::string_view profileID) = 0;
  // The folder's path; ErrProfileNotExists only when it is known not to
  // exist (any other failure of the check still gives the path).
  virtual Result<std::string> Get(std::string_view userID, std::string_view workspaceID,
                                  std::string_view profileID) = 0;
  // Makes the profiles folder (one level) when it is known not to exist; a
  // failure ends the process ("can't create profiles dir %s").
  virtual void Init() = 0;
  // Names of the folders in {profiles}/{user}/{workspace}, in byte order.
  virtual Result<std::vector<std::string>> Profiles(std::string_view userID, std::string_view workspaceID) = 0;
  // Removes the one profile folder with everything in it, following no
  // link; a missing folder is success.
  virtual Error Remove(std::string_view userID, std::string_view workspaceID, std::string_view profileID) = 0;
  // Names of the folders in {profiles}, in byte order. Not every name is a
  // user: "branding" (the object storage's icon) is listed too, so callers
  // skip names that are no UUID.
  virtual Result<std::vector<std::string>> Users() = 0;
  // Names of the folders in {profiles}/{user}, in byte order.
  virtual Result<std::vector<std::string>> Workspaces(std::string_view userID) = 0;
};

// storageDir: the profiles folder.
std::shared_ptr<ProfileLocalStorage> NewProfileLocalStorage(std::string storageDir);

}  // namespace tessaro::launcher::local
