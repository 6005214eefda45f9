// The version and hash comparison that decides what a start downloads.
#include <utility>

#include "common/format.h"
#include "launcher/internal/browser/storage/sync/engine.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_BPDS/profile_data.h"

namespace tessaro::launcher::sync {

namespace {

// Decides whether a start must fetch cloud data and, if so, which data keys. A call hashes the
// folder, asks the gateway for the cloud's version and hashes, compares versions, and compares
// hashes only when the cloud is ahead. The result goes to SyncToLocal, which downloads the keys,
// loads them into the returned folder and then records the returned version. Nothing computed is
// kept between calls, and keys that exist only locally are not reported.
class diffImpl final : public diff {
 public:
  diffImpl(std::shared_ptr<process::BrowserProcess> browserProcess,
           std::shared_ptr<local::ProfileLocalStorage> localStorage, std::shared_ptr<local::ProfileDataState> pds,
           std::shared_ptr<gateway::Gateway> gateway)
      : browserProcess_(std::move(browserProcess)),
        localStorage_(std::move(localStorage)),
        pds_(std::move(pds)),
        gateway_(std::move(gateway)) {}

  Result<remoteDiff> remoteToLocalDiff(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                                       std::string_view folderID, std::string_view profileID) override {
    // 1. The folder.
    auto dir = localStorage_->Get(userID, workspaceID, profileID);
    // Both errors are wrapped, so a caller can match the general storage error or the underlying
    // cause with Is.
    if (!dir) return Fail(Errorf("%w: profile %s directory: %w", ErrLocalStorageAccess, profileID, dir.error()));

    // 2. What the folder holds: data key by hash.
    auto local = browserProcess_->GetHash(ctx, {{.ProfileID = std::string(profileID), .ProfileDirPath = *dir}});
    if (!local) {
      log::Log().Errorf("can't get %s hashes: %v", profileID, local.error());
      log::Log().Errorf("can't hash local data of profile %s", profileID);
      return Fail(adapterDataError(kOpHashLocalData, local.error()));
    }

    // 3. What the cloud holds.
    auto remote = gateway_->GetRemoteHashes(ctx, workspaceID, folderID, profileID);
    // Logged before the error check, hence the fallback to 0 when there is no answer to read.
    log::Log().Debugf("profile %s remote version %d", profileID, remote ? remote->first : 0);
    if (!remote) {
      log::Log().Errorf("can't get remote hashes of profile %s: %v", profileID, remote.error());
      return Fail(remote.error());
    }
    // Version and hashes come from the same answer. SyncToLocal writes this number to the folder
    // after the load, so it must belong to the hashes compared below.
    const int64_t cloudVersion = remote->first;

    // 4, 5. Only an older local version downloads; a missing one is older.
    auto localVersion = pds_->GetLocalVersion(userID, workspaceID, profileID);
    if (!localVersion && !Is(localVersion.error(), local::ErrLocalVersionMissing)) {
      log::Log().Errorf("can't read local version of profile %s: %v", profileID, localVersion.error());
      return Fail(Errorf("%w: profile %s local version: %w", ErrLocalStorageAccess, profileID, localVersion.error()));
    }
    // Equal counts as up to date: local 20 against cloud 20 stops here, local 5 against cloud 20
    // goes on. The first test also keeps a missing version from being dereferenced.
    if (localVersion && *localVersion >= cloudVersion) {
      log::Log().Errorf("local version is >= remote %s", profileID);
      // The header tells callers to treat this error as "nothing newer", so it is returned bare.
      return Fail(ErrVersionDifferenceIsWrong);
    }
    log::Log().Debugf("local version of workspace %s profile %s is older than the cloud's", workspaceID, profileID);

    // 6. Every remote key the folder does not hold under the same hash.
    remoteDiff out{.dir = std::move(*dir), .keys = {}, .cloudVersion = cloudVersion};
    for (const auto& item : remote->second) {
      if (!item) continue;
      // The lookup goes by hash, then checks the key. If the folder holds "a" under h1, a remote
      // "a" under h2 is not found and a remote "b" under h1 is found under another key; both are
      // fetched.
      auto it = local->Hashes.find(item->Hash);
      if (it == local->Hashes.end() || it->second != item->Key) out.keys.insert(item->Key);
    }
    // The set may be empty although the cloud is newer; downloadFromCloud then filters out none of
    // the listed files.
    return out;
  }

 private:
  const std::shared_ptr<process::BrowserProcess> browserProcess_;
  const std::shared_ptr<local::ProfileLocalStorage> localStorage_;
  const std::shared_ptr<local::ProfileDataState> pds_;
  const std::shared_ptr<gateway::Gateway> gateway_;
};

}  // namespace

// Callers get only the interface, since diffImpl is local to this file. All four pointers must be
// set: they are stored unchecked and dereferenced during a comparison.
std::shared_ptr<diff> newDiff(std::shared_ptr<process::BrowserProcess> browserProcess,
                              std::shared_ptr<local::ProfileLocalStorage> localStorage,
                              std::shared_ptr<local::ProfileDataState> pds, std::shared_ptr<gateway::Gateway> gateway) {
  return std::make_shared<diffImpl>(std::move(browserProcess), std::move(localStorage), std::move(pds),
                                    std::move(gateway));
}

}  // namespace tessaro::launcher::sync
