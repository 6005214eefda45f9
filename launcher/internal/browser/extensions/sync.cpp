// Extension sync at profile start: each enabled object of the profile is
// brought into the cache under its lock and its path written into the
// payload's "load-extension" parameter; an object that cannot be brought in
// becomes a skip and the start goes on without it.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "common/format.h"
#include "common/json/record.h"
#include "common/sync/concurrent_map.h"
#include "launcher/internal/browser/extensions/archive.h"
#include "launcher/internal/browser/extensions/extensions.h"
#include "launcher/internal/browser/extensions/internal.h"
#include "launcher/internal/browser/storage/cloud/object_storage.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_object_storage/objects.h"
#include "utils/path.h"

namespace tessaro::launcher::extensions {

namespace {

constexpr std::string_view kLoadExtensionFlag = "load-extension";
constexpr std::string_view kRetryPattern =
    "%q was not loaded: it could not be downloaded right now. Start the profile again to retry.";
constexpr std::string_view kCorruptedPattern =
    "%q was not loaded: its package is damaged. It will be downloaded again the next time you start this profile.";

// Wrapped by outsideCache together with the offending path, so the error kept in the skip names
// the path that was refused.
const Error errOutsideCache = NewError("extension path lies outside the object cache");

// The pattern must hold "%q": without it find gives npos and replace throws std::out_of_range.
// Only the pattern's own mark is replaced, so a "%q" inside an object's name stays plain text.
std::string applyPattern(std::string_view pattern, std::string_view name) {
  std::string out(pattern);
  out.replace(out.find("%q"), 2, Quote(name));
  return out;
}

}  // namespace

// Turns a failed download into reason, user text and transient flag. Exact error codes are tested
// first, then ErrRestrictedPermission through Is; whatever matches neither falls through to
// kDownloadFailed, the one class marked transient here, so an unknown error invites a retry.
SkipClass classifySkip(const Error& cause) {
  const std::string code = ErrorCode(cause);
  if (code == "OBJECT_NOT_FOUND" || code == "OBJECT_IS_DELETED" || code == "OBJECT_IN_TRASH_BIN") {
    return {SkipReason::kUnavailable, "%q was not loaded: it no longer exists in this workspace.", false};
  }
  if (code == "OBJECT_DOWNLOAD_NOT_AVAILABLE") {
    return {SkipReason::kLocalFilesMissing,
            "%q was not loaded: it is stored locally on another device and its files are not available here. "
            "Convert it to cloud storage there, or add it again on this machine.",
            false};
  }
  if (Is(cause, ErrRestrictedPermission)) {
    return {SkipReason::kRestricted, "%q was not loaded: your plan or role does not allow downloading it.", false};
  }
  return {SkipReason::kDownloadFailed, kRetryPattern, true};
}

// Used when Download itself failed: reason, text and flag all come from classifySkip, so support
// for a further error code belongs there and not at the call.
SkippedExtension newSkip(std::string_view objectID, std::string_view name, const Error& cause) {
  const SkipClass c = classifySkip(cause);
  return {.ID = std::string(objectID),
          .Name = std::string(name),
          .Reason = std::string(c.reason),
          .Message = applyPattern(c.pattern, name),
          .IsTransient = c.transient,
          .Err = cause};
}

// For failures that carry no download error, such as a path check or an extraction, the caller
// states reason and transience. Only kCorrupted selects the damaged-package text; any other reason
// gets the retry text, so a reason that needs other words needs a branch here.
SkippedExtension newSkipWithReason(std::string_view objectID, std::string_view name, std::string_view reason,
                                   bool transient, const Error& cause) {
  return {.ID = std::string(objectID),
          .Name = std::string(name),
          .Reason = std::string(reason),
          .Message = applyPattern(reason == SkipReason::kCorrupted ? kCorruptedPattern : kRetryPattern, name),
          .IsTransient = transient,
          .Err = cause};
}

// Serialises work on one object across the threads of this process and returns the function that
// releases it. The caller must run that function exactly once and on the locking thread, as
// std::mutex demands.
std::function<void()> lockExtension(const std::string& objectID) {
  // Entries are not removed, so an id keeps one mutex for the life of the process. Dropping one
  // while a thread waits on it would let a later caller lock a fresh mutex beside it.
  static common::ConcurrentMap<std::string, std::shared_ptr<std::mutex>> locks;
  auto [mu, loaded] = locks.LoadOrStore(objectID, std::make_shared<std::mutex>());
  (void)loaded;
  mu->lock();
  // The closure owns a share of the mutex, which therefore outlives the lock held on it.
  return [mu = std::move(mu)] { mu->unlock(); };
}

namespace {

// Either the path to load or the reason to leave the object out.
struct Resolved {
  // Exactly one of the two is set, which skipped and loaded see to. SyncExtension dereferences
  // skip unchecked when path is empty.
  std::optional<std::string> path;
  std::optional<SkippedExtension> skip;
};

Resolved skipped(SkippedExtension s) { return {.path = std::nullopt, .skip = std::move(s)}; }
Resolved loaded(std::string p) { return {.path = std::move(p), .skip = std::nullopt}; }

Resolved outsideCache(std::string_view id, std::string_view name, std::string_view path) {
  return skipped(
      newSkipWithReason(id, name, SkipReason::kDownloadFailed, true, Errorf("%s: %w", path, errOutsideCache)));
}

}  // namespace

// Holds the object's lock from the first check to the return, so a second start that needs the
// same object waits and then finds the archive or folder in place. Tarsier loads the archive file
// itself, other browsers the extracted folder.
Resolved resolveExtension(const Ctx& ctx, cloud::ObjectStorage& objects, std::string_view cacheDir,
                          std::string_view workspaceID, std::string archive, bool tarsier,
                          const gen::responses_object_storage::ProfileObjectUsage& usage, std::string folder) {
  const std::string name = trimExt(usage.Name);
  auto unlock = lockExtension(usage.Id);
  // Releases the lock on every return below. It refers to unlock, which is declared earlier and so
  // is destroyed later.
  struct Unlock {
    std::function<void()>& f;
    ~Unlock() { f(); }
  } guard{unlock};

  // Both paths are checked before a download, an extraction or a quarantine can touch the disk.
  if (!isInside(cacheDir, archive)) return outsideCache(usage.Id, name, archive);
  if (!isInside(cacheDir, folder)) return outsideCache(usage.Id, name, folder);

  if (!pathExists(archive)) {
    auto got = objects.Download(ctx, workspaceID, usage.Id, false);
    if (!got) {
      log::Log().Errorf("failed to download object %s: %v", usage.Id, got.error());
      return skipped(newSkip(usage.Id, name, got.error()));
    }
    // An empty answer keeps the expected path. A different one is accepted only inside the cache,
    // and the folder is derived anew so that the extraction target belongs to the archive really
    // fetched.
    if (!got->empty() && *got != archive) {
      log::Log().Infof("extension %s downloaded to %s, expected %s", usage.Id, *got, archive);
      if (!isInside(cacheDir, *got)) return outsideCache(usage.Id, name, *got);
      archive = *got;
      folder = trimExt(archive);
    }
    if (!pathExists(archive)) {
      return skipped(newSkipWithReason(usage.Id, name, SkipReason::kDownloadFailed, true,
                                       Errorf("archive %s is missing after a successful download", archive)));
    }
  }

  if (tarsier) {
    // Runs for a cached archive as well as for a fresh one, since no extraction follows on this
    // branch that could reveal damage.
    if (Error err = verifyArchive(archive)) {
      quarantineArchive(archive);
      return skipped(newSkipWithReason(usage.Id, name, SkipReason::kCorrupted, false, err));
    }
    return loaded(archive);
  }
  // trimExt left the path unchanged, so there is no separate folder to extract into.
  if (folder == archive) return loaded(archive);
  if (isExtractedExtension(folder)) return loaded(folder);
  if (Error err = extractExtension(archive, folder)) {
    log::Log().Errorf("failed to extract extension %s: %v", usage.Id, err);
    // Only an unusable archive is quarantined and reported as corrupted. After any other failure
    // this code leaves the archive in place and the skip is transient.
    if (Is(err, ErrExtensionArchiveUnusable)) {
      quarantineArchive(archive);
      return skipped(newSkipWithReason(usage.Id, name, SkipReason::kCorrupted, false, err));
    }
    return skipped(newSkipWithReason(usage.Id, name, SkipReason::kDownloadFailed, true, err));
  }
  return loaded(folder);
}

namespace {

// The first "load-extension" parameter's position and its non-empty pieces.
struct BakedEntries {
  std::optional<size_t> index;
  std::set<std::string> entries;
};

BakedEntries bakedExtensionEntries(const gen::structs::CmdParams* params) {
  BakedEntries out;
  if (!params) return out;
  for (size_t i = 0; i < params->Params.size(); ++i) {
    const auto& p = params->Params[i];
    if (p.Flag != kLoadExtensionFlag) continue;
    out.index = i;
    if (p.Value) {
      std::string_view rest = *p.Value;
      for (;;) {
        const size_t comma = rest.find(',');
        // With no comma left, npos makes substr take the whole rest and the loop ends. "a,,b"
        // yields a and b; the empty middle piece is dropped.
        std::string_view piece = rest.substr(0, comma);
        if (!piece.empty()) out.entries.emplace(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    break;
  }
  return out;
}

// The index comes from bakedExtensionEntries, so the parameters must not be reordered between the
// two calls. Without an index the parameter is appended, and a missing CmdParams is created first.
void setExtensionCmdParam(gen::structs::FingerprintData& fp, std::optional<size_t> index, std::string value) {
  gen::structs::CmdParam param{.Flag = std::string(kLoadExtensionFlag), .Value = std::move(value)};
  if (!fp.CmdParams) fp.CmdParams.emplace();
  auto& params = fp.CmdParams->Params;
  if (index && *index < params.size()) {
    params[*index] = std::move(param);
  } else {
    params.push_back(std::move(param));
  }
}

}  // namespace

// Fails only on missing Data or a failed marshal; in the second case the record passed in already
// carries the new parameter.
Result<SyncedExtensions> SyncExtension(
    const Ctx& ctx, cloud::ObjectStorage& objects, std::string_view dataDir, std::string_view workspaceID,
    std::string_view /*profileID*/, std::string_view browserType, gen::responses_PM::ReadyProfileResponse& record,
    const std::vector<std::shared_ptr<gen::responses_object_storage::ProfileObjectUsage>>& usages) {
  if (!record.Data) {
    log::Log().Errorf("baked profile metadata has no data, skipping extension sync");
    return Fail(ErrBakedProfileMetadataMissing);
  }
  auto& fp = record.Data->Fingerprint;
  BakedEntries baked = bakedExtensionEntries(fp.CmdParams ? &*fp.CmdParams : nullptr);
  const std::string cacheDir = objectCacheDir(dataDir);
  const bool tarsier = browserType == "tarsier";

  SyncedExtensions out;
  for (const auto& usage : usages) {
    if (!usage || !usage->IsEnabled) continue;
    const std::string archive = extensionArchivePath(dataDir, usage->Id, usage->Name);
    const std::string folder = trimExt(archive);
    Resolved r = resolveExtension(ctx, objects, cacheDir, workspaceID, archive, tarsier, *usage, folder);
    if (r.path) {
      baked.entries.insert(*r.path);
      continue;
    }
    const SkippedExtension& s = *r.skip;
    log::Log().Warnf("extension %s (%s) not loaded, reason %s: %v", usage->Name, usage->Id, s.Reason, s.Err);
    // A path baked in earlier may have the archive or the folder form, so both are removed. With
    // "/c/a,/c/b" baked and b skipped, "/c/a" is left.
    baked.entries.erase(archive);
    baked.entries.erase(folder);
    out.Skipped.push_back(std::move(*r.skip));
  }

  out.Paths.assign(baked.entries.begin(), baked.entries.end());  // a std::set is in text order
  std::string value;
  for (const auto& p : out.Paths) {
    if (!value.empty()) value += ',';
    value += p;
  }
  // Written even when no path is left, then with an empty value, so that entries of skipped
  // objects do not survive in the old parameter.
  setExtensionCmdParam(fp, baked.index, std::move(value));

  auto encoded = json::Marshal(record);
  if (!encoded) {
    log::Log().Errorf("failed to marshal updated profile metadata: %v", encoded.error());
    return Fail(encoded.error());
  }
  out.Payload = std::move(*encoded);
  return out;
}

}  // namespace tessaro::launcher::extensions
