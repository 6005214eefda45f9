/*
 * Defines the shared extension errors and works out cache paths purely as text, without looking at
 * the disk, so links are not resolved here.
 */
#include "launcher/internal/browser/extensions/extensions.h"

#include "launcher/internal/browser/extensions/internal.h"
#include "launcher/internal/browser/storage/cloud/object_storage.h"
#include "utils/path.h"

namespace tessaro::launcher::extensions {

const Error ErrExtensionArchiveUnusable = NewError("extension archive is unusable");
const Error ErrBakedProfileMetadataMissing = NewError("baked profile metadata is missing profile data");
const Error ErrInvalidExtensionID = NewError("invalid extension id");

std::string objectCacheDir(std::string_view dataDir) {
  return utils::CleanPath(utils::JoinPath(dataDir, cloud::kObjectStorageDirName));
}

std::string extensionArchivePath(std::string_view dataDir, std::string_view objectID, std::string_view name) {
  std::string path = utils::JoinPath(objectCacheDir(dataDir), "Extensions");
  path = utils::JoinPath(path, objectID);
  return utils::CleanPath(utils::JoinPath(path, name));
}

std::string trimExt(std::string_view path) {
  const std::string ext = utils::ExtPath(path);
  // Cuts exactly as many characters as ExtPath returns; an empty extension leaves the path whole.
  return std::string(path.substr(0, path.size() - ext.size()));
}

bool isInside(std::string_view folder, std::string_view path) {
  const std::string base = utils::CleanPath(folder);
  const std::string target = utils::CleanPath(path);
  // The closing "/" keeps "/d/ObjectStorage2/a" from counting as inside "/d/ObjectStorage"; the
  // root already ends in one. The size test below excludes the folder itself.
  const std::string prefix = base == "/" ? base : base + "/";
  return target.size() > prefix.size() && target.starts_with(prefix);
}

}  // namespace tessaro::launcher::extensions
