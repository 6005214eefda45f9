// ProfileCloudStorage: the sync engine of cloud profiles' browser data. It
// brings a profile's data down from the profile data service before a
// start and sends it back after a stop, under versions the cloud confirms.
//
//   auto [pcs, pds] = NewProfileCloudStorage(supervisor, localStorage, gateway, status, pusher);
//   Error err = pcs->SyncToLocal(ctx, user, workspace, folder, profile);
//   if (err && !Is(err, ErrVersionDifferenceIsWrong)) ...  // nothing newer is no failure
//
// Browser data never pass through the engine as files: the core's adapter
// hashes the profile folder, hands its data over as a map from data key to
// bytes and loads such a map back (BrowserProcess); keys and bytes travel
// unchanged.
//
// Threads: every method may be called from any thread. Runs of one profile
// folder that change it are ordered by the storage's key mutexes (see
// local/data_state.h); the caller's Ctx bounds the cloud calls only. The
// transfers to presigned URLs and the waits between their attempts run on
// the engine's own Ctx (EngineOptions::lifetime), which a caller cannot
// cancel and which ends at shut-down.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::launcher::process {
class BrowserProcess;
}  // namespace tessaro::launcher::process
namespace tessaro::launcher::local {
class ProfileLocalStorage;
class ProfileDataState;
}  // namespace tessaro::launcher::local
namespace tessaro::launcher::gateway {
class Gateway;
}  // namespace tessaro::launcher::gateway
namespace tessaro::launcher::status {
class ProfileStatus;
class Pusher;
}  // namespace tessaro::launcher::status

namespace tessaro::launcher::sync {

// Methods in slot order.
class ProfileCloudStorage {
 public:
  virtual ~ProfileCloudStorage() = default;

  // The body of one presigned GET of url, tried once, with no status
  // change (a profile's migration archive).
  virtual Result<std::string> DownloadDataForMigration(std::string_view url) = 0;
  // Uploads a stopped profile's changed data and has the cloud confirm it,
  // finishing first what an earlier run left (an unconfirmed upload, a
  // begun restore, an owed version). Success: the cloud confirmed these
  // data (or the cloud's newer version replaced them after a backup), and
  // QCD and the pending record are gone. ErrLocalAndCloudProfileConflict:
  // the profile was marked dirty meanwhile (QCD and the record stay).
  // ErrNoDataToSync: the adapter had no data. Runs under profileSyncMutex.
  virtual Error SyncToCloud(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                            std::string_view folderID, std::string_view profileID) = 0;
  // Brings the cloud's data down when the cloud holds a newer version, or
  // reconciles an upload left unconfirmed. A folder with local changes
  // (QCD) is uploaded first, as a stop does; when that fails (but for
  // ErrNoDataToSync) the folder is backed up before anything is loaded.
  // Success: the folder holds the cloud's newer data and QCV the cloud's
  // version (or the reconciliation succeeded). ErrVersionDifferenceIsWrong:
  // nothing newer in the cloud, nothing downloaded. Nothing is written into
  // the folder before every file has arrived.
  virtual Error SyncToLocal(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                            std::string_view folderID, std::string_view profileID) = 0;
};

// The engine's settings.
struct SyncSettings {
  // Transfers of one download or upload in flight at once.
  int transferConcurrency = 16;
};

struct EngineOptions {
  SyncSettings settings{};
  // The waits between transfer attempts and between acknowledgements;
  // SystemClock() when null.
  std::shared_ptr<Clock> clock{};
  // The engine's own Ctx: transfers and the waits between their attempts
  // run on it. Pass one that ends at shut-down; Background() never ends.
  Ctx lifetime = Background();
};

// The sync engine and the one profile data state of the launcher: every
// holder of a ProfileDataState shares this value, and the engine uses it
// too.
struct CloudStorage {
  std::shared_ptr<ProfileCloudStorage> cloudStorage;
  std::shared_ptr<local::ProfileDataState> dataState;
};

// Builds the profile data state over localStorage and gateway, and the
// engine over them with browserProcess (data and the stopped-profile step),
// profileStatus (download progress, warnings) and pusher (where change sets
// go; none pushes nothing). Every pointer but pusher must be set. Cannot
// fail.
CloudStorage NewProfileCloudStorage(std::shared_ptr<process::BrowserProcess> browserProcess,
                                    std::shared_ptr<local::ProfileLocalStorage> localStorage,
                                    std::shared_ptr<gateway::Gateway> gateway,
                                    std::shared_ptr<status::ProfileStatus> profileStatus,
                                    std::shared_ptr<status::Pusher> pusher, EngineOptions options = {});

}  // namespace tessaro::launcher::sync
