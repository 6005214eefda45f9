// Workspace extensions on this machine: the sync that brings a profile's
// enabled extension objects into the local object cache and writes their
// paths into the start payload, and the download of a new extension from a
// public store into the workspace library.
//
//   auto synced = extensions::SyncExtension(ctx, objects, dataDir, workspaceID, profileID, browserType,
//                                           record, usages);
//   if (Error err = extensions::DownloadExtension(ctx, service, objects, dataDir, url, workspaceID,
//                                                 storageType, browserType, storeOptions)) ...;
//
// The cache is <data folder>/"ObjectStorage"/"Extensions"/<object id>/<name>;
// a Verdin archive is extracted beside it into the name without its
// extension. Every path is checked to lie inside <data folder>/"ObjectStorage"
// before anything on disk is examined. Everything written there gets folders
// 0700 and files 0600.
//
// All functions may run on any thread at once: the file work on one object
// is serialised by a process-wide per-object lock (lockExtension); store
// downloads take no lock, each with its own temporary file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "openapi/gen/responses_PM/profile.h"
#include "openapi/gen/structs/enums.h"

namespace tessaro::gen::responses_object_storage {
struct ProfileObjectUsage;
}  // namespace tessaro::gen::responses_object_storage
namespace tessaro::launcher::cloud {
class ObjectStorage;
}  // namespace tessaro::launcher::cloud
namespace tessaro::launcher::service {
class ExtensionBrowserService;
}  // namespace tessaro::launcher::service

namespace tessaro::launcher::extensions {

// Every fault that lies in an archive itself wraps this; faults of the local
// disk do not. A caller quarantines an archive exactly when its error wraps it.
extern const Error ErrExtensionArchiveUnusable;  // "extension archive is unusable"
// The start payload has no data.
extern const Error ErrBakedProfileMetadataMissing;  // "baked profile metadata is missing profile data"
// An extension id that is not 1 to 128 letters, digits and "._@{}-", or is
// "." or "..".
extern const Error ErrInvalidExtensionID;  // "invalid extension id"

// Why an extension was left out of a start.
namespace SkipReason {
inline constexpr std::string_view kUnavailable = "EXTENSION_UNAVAILABLE";
inline constexpr std::string_view kLocalFilesMissing = "EXTENSION_LOCAL_FILES_MISSING";
inline constexpr std::string_view kRestricted = "EXTENSION_RESTRICTED";
inline constexpr std::string_view kDownloadFailed = "EXTENSION_DOWNLOAD_FAILED";
inline constexpr std::string_view kCorrupted = "EXTENSION_CORRUPTED";
}  // namespace SkipReason

// One extension object left out of a start.
struct SkippedExtension {
  std::string ID;       // object id
  std::string Name;     // object name without its extension
  std::string Reason;   // a SkipReason
  std::string Message;  // for the user
  // Another start may succeed without anyone doing anything.
  bool IsTransient = false;
  Error Err;  // the cause
};

// What SyncExtension answers.
struct SyncedExtensions {
  std::string Payload;             // the re-encoded ReadyProfileResponse
  std::vector<std::string> Paths;  // the "load-extension" entries, sorted
  std::vector<SkippedExtension> Skipped;
};

// Rewrites the record's "load-extension" parameter from the profile's
// usages: enabled objects are brought into the cache (downloaded through
// objects, checked, extracted) and their paths added to the baked entries;
// a disabled usage keeps its baked entries; a skipped object loses both its
// paths. Fails only when the record has no data
// (ErrBakedProfileMetadataMissing) or cannot be encoded.
Result<SyncedExtensions> SyncExtension(
    const Ctx& ctx, cloud::ObjectStorage& objects, std::string_view dataDir, std::string_view workspaceID,
    std::string_view profileID, std::string_view browserType, gen::responses_PM::ReadyProfileResponse& record,
    const std::vector<std::shared_ptr<gen::responses_object_storage::ProfileObjectUsage>>& usages);

// Locks the object's process-wide mutex and answers the function that
// unlocks it. Concurrent first uses of one id agree on one mutex.
std::function<void()> lockExtension(const std::string& objectID);

// Where store downloads go and what they may cost.
struct StoreOptions {
  // Scheme and host (and port) of the two stores; https, or http only to
  // loopback (tests).
  std::string verdinStoreURL = "https://clients2.google.com";
  std::string tarsierStoreURL = "https://addons.mozilla.org";
  // PEM certificates trusted besides the system store (tests).
  std::string extraCaPem{};
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};
  uint64_t maxBytes = 256ull << 20;
  int maxRedirects = 5;
  // Where the temporary files go; empty: TMPDIR or /tmp.
  std::string tempDir{};
};

// Fetches the extension a store address names (its id is the address path's
// last element) from the store of browserType, converts it to a ZIP archive,
// reads its name and version and stores it as the workspace object
// "<name> <version>.zip"; a "local" object is also written into the cache
// under dataDir. A Verdin request without an installed core starts the
// latest core's download and fails with "started downloading core, please
// try again". The package's signature is not checked.
Error DownloadExtension(const Ctx& ctx, service::ExtensionBrowserService& browserService, cloud::ObjectStorage& objects,
                        std::string_view dataDir, std::string_view extensionURL, std::string_view workspaceID,
                        const gen::structs::ObjectStorageType& storageType,
                        const gen::structs::BrowserType& browserType, const StoreOptions& options = {});

// The ZIP archive after a CRX2 or CRX3 header: a view of bytes, no copy.
Result<std::string_view> convertCRXToZIP(std::string_view bytes);

// Name and version from the "manifest.json" at the archive's root, the name
// localised through "_locales/<locale>/messages.json" when it is a
// "__MSG_" key, else the short name when blank. tarsier selects the texts of
// the XPI form.
struct ExtensionInfo {
  std::string name;
  std::string version;
};
Result<ExtensionInfo> getVerdinExtensionInfo(const std::string& zipPath);
Result<ExtensionInfo> getTarsierExtInfo(const std::string& zipPath);

}  // namespace tessaro::launcher::extensions
