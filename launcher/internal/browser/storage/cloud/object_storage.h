// Workspace objects: uploads through presigned URLs with optional per-object
// encryption, the local cache of fetched objects, conversions between the
// "cloud" and "local" storage types, and the branding icon of the cores.
//
//   auto objects = NewObjectStorage(gateway, common::GetDataDir());
//   objects->Init(env.chromeIconURL);                  // once, at start-up
//   auto id = objects->Upload(ctx, workspaceID, fileData, bytes);
//   auto opened = objects->OpenObject(ctx, workspaceID, objectID, false);
//
// Every cloud call goes through the Gateway; the bytes go straight to and
// from the presigned URLs through the storage package's transfer doer
// (transfer.h), one attempt each, and only a 200 reply counts. Downloads go
// only to https addresses (plain http only to loopback, for tests).
//
// The cache is the data folder's "ObjectStorage": a storage key names a file
// below it (cleaned; a key that would lead outside is refused before
// anything is made). Folders are made 0700 and files written 0600 by an
// atomic replacement, so a reader never sees a torn object; the icon, which
// the browser cores read, is 0644. Objects are held whole in memory.
//
// The service keeps no state besides the cache folder; every method may run
// on any thread at once. Two operations on one object race only for which
// bytes the cache file ends with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/ctx.h"
#include "common/error.h"
#include "common/json/value.h"
#include "openapi/gen/structs/enums.h"

namespace tessaro::gen::launcherapi {
struct FileData;
}  // namespace tessaro::gen::launcherapi
namespace tessaro::gen::structs {
struct ExtensionMetaInfo;
}  // namespace tessaro::gen::structs
namespace tessaro::launcher::gateway {
class Gateway;
}  // namespace tessaro::launcher::gateway

namespace tessaro::launcher::cloud {

namespace structs = gen::structs;

// Folder of the object cache in the data folder.
inline constexpr std::string_view kObjectStorageDirName = "ObjectStorage";
// The branding icon: {data folder}/profiles/branding/chrome-icon.png.
inline constexpr std::string_view kBrandingDirName = "branding";
inline constexpr std::string_view kBrandingIconName = "chrome-icon.png";

// The gateway answered a write or read request without a URL item.
extern const Error ErrEmptyWriteURLResponse;  // "empty write url response"
extern const Error ErrEmptyReadURLResponse;   // "empty read url response"

// What OpenObject gives: the file name (the storage key's last element),
// the content (decrypted when the object is encrypted) and its length.
struct OpenedObject {
  std::string name;
  std::string content;
  int64_t size = 0;
};

// Methods in slot order. The workspace id selects the token of every cloud
// call; builtin marks an object supplied by the service.
class ObjectStorage {
 public:
  virtual ~ObjectStorage() = default;

  // PUTs content (read by the caller from localPath, unencrypted) for the
  // object, keyed by localPath's last element, then confirms the move.
  virtual Error ConvertToCloud(const Ctx& ctx, std::string_view workspaceID, std::string_view objectID,
                               std::string_view localPath, std::string_view content) = 0;
  // Fetches the object into the cache, confirms the move with the written
  // path and returns that path (the file stays when the confirmation fails).
  virtual Result<std::string> ConvertToLocal(const Ctx& ctx, std::string_view workspaceID,
                                             std::string_view objectID) = 0;
  // Fetches the object into the cache, as stored (an encrypted object stays
  // encrypted), and returns the file's path.
  virtual Result<std::string> Download(const Ctx& ctx, std::string_view workspaceID, std::string_view objectID,
                                       bool builtin) = 0;
  // Fetches the branding icon once (an existing icon is kept); logs and
  // never fails. A stalled host holds start-up for the doer's stall limit.
  virtual void Init(std::string_view iconURL) = 0;
  // A cached plain object is read from disk (the read URL is still asked
  // for); a missing or encrypted one is fetched again, written to the cache
  // as stored and returned decrypted. Logs nothing.
  virtual Result<OpenedObject> OpenObject(const Ctx& ctx, std::string_view workspaceID, const json::Uuid& objectID,
                                          bool builtin) = 0;
  // Registers the object and, unless its storage type is "local", PUTs the
  // bytes and confirms them; gives the new object's id. With Encrypt true
  // the bytes are sealed under a fresh key and nonce first.
  virtual Result<std::string> Upload(const Ctx& ctx, std::string_view workspaceID,
                                     const gen::launcherapi::FileData& data, std::string_view content) = 0;
  // Upload of an extension archive (never encrypted) under the object type
  // "Extensions"; the extension import event goes out on every return,
  // carrying the returned error's text, and its own failure is only logged.
  virtual Result<std::string> UploadExtension(const Ctx& ctx, std::string_view workspaceID, std::string_view objectPath,
                                              const structs::BrowserType& browserType,
                                              const structs::ObjectStorageType& storageType, std::string_view content,
                                              const structs::ExtensionMetaInfo& meta) = 0;
};

// dataDir: the launcher's data folder; the cache is its "ObjectStorage".
std::shared_ptr<ObjectStorage> NewObjectStorage(std::shared_ptr<gateway::Gateway> gateway, std::string dataDir);

}  // namespace tessaro::launcher::cloud
