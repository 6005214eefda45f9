// Single-file helper programs kept in step with the distribution server.
//
//   auto deps = NewDependencyManager(logger);
//   deps->AddDependency({.Name = "cli", .RemoteBasePath = base, .RemoteDir = "cli",
//                        .RemoteVersionFile = "version.txt", .LocalDir = depsDir + "/cli",
//                        .FileNameTemplates = {{"linux/amd64", "cli.tar.gz"}}, .TargetFileName = "cli",
//                        .UpdateInterval = 1h});
//   ...
//   deps->Stop();   // at shut-down: ends the downloads and joins the jobs
//
// Each dependency has one scheduler job owned by the manager: after
// InitialDelay, and then every UpdateInterval (or once), it compares the
// remote version text with LocalDir/"version" and, when they differ,
// downloads the platform's file, unpacks it (zip or tar.gz holding exactly
// one file, or the file itself), puts it in place 0755 by a rename and only
// then writes the new version (0644, atomically).
//
// Downloads go only over https with certificate checks; plain http only to a
// loopback address. Each transfer has a connect limit and a stall limit, no
// overall limit. Events reach OnUpdate on the dependency's job, in order.
// Every method may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/http/client.h"
#include "common/logger.h"

namespace tessaro::desktop::dependencymanager {

enum class UpdateEventType : int {
  kCheckStarted = 0,
  kCheckFinished = 1,
  kDownloadProgress = 2,
};

struct UpdateEvent {
  UpdateEventType Type = UpdateEventType::kCheckStarted;
  std::string DependencyName{};
  std::string CurrentVersion{};  // finished: the local version, or the new one after an update
  tessaro::Error Error{};        // finished: why the check failed
  int Progress = 0;              // progress: percent, negative while the length is unknown
};

using UpdateCallback = std::function<void(const UpdateEvent&)>;

struct Dependency {
  std::string Name{};               // must not be empty
  std::string RemoteBasePath{};     // base address on the distribution server
  std::string RemoteDir{};          // this dependency's folder there
  std::string RemoteVersionFile{};  // the version text file in that folder
  std::string LocalDir{};           // made when the first file is stored
  // Remote file name per platform ("linux/amd64", ...), used unchanged.
  std::map<std::string, std::string> FileNameTemplates{};
  std::string TargetFileName{};       // empty: the remote file name without its extension
  std::string TargetRemoteVersion{};  // set: this version is wanted, the version file is not fetched
  Duration UpdateInterval{0};
  Duration InitialDelay{0};  // zero or less: none
  bool RunOnlyOnce = false;
  UpdateCallback OnUpdate{};  // may be empty
};

struct DependencyStatus {
  std::string Name;
  std::string LocalVersion;
  bool Available = false;
};

struct ManagerOptions {
  // The transfer limits (no overall limit).
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds stallTimeout{30000};
  // PEM certificates trusted beside the system's (tests).
  std::string extraCaPem{};
  // The shortest time between two progress events of one download.
  Duration progressInterval = std::chrono::milliseconds(300);
  // Where a zip download waits to be opened; empty: TMPDIR, else /tmp.
  std::string tempDir{};
  // Empty: the system clock.
  std::shared_ptr<Clock> clock{};
};

// The largest helper unpacked from an archive.
inline constexpr uint64_t kMaxHelperSize = 1ull << 30;

class DependencyManager {
 public:
  virtual ~DependencyManager() = default;

  // Stores dep under its name (replacing an earlier one and its job) and
  // schedules its job. Refuses "dependency name cannot be empty" and
  // "dependency can be checked only once or checked periodically" (neither
  // RunOnlyOnce nor a positive UpdateInterval), starting nothing.
  virtual Error AddDependency(Dependency dep) = 0;
  // One check of the named dependency, on the calling thread.
  virtual Error UpdateDependency(const Ctx& ctx, const std::string& name) = 0;
  virtual Result<DependencyStatus> GetDependencyStatus(const std::string& name) = 0;
  // Ends running checks and joins every job; later additions are refused.
  virtual void Stop() = 0;
};

// logger null: the desktop log.
std::shared_ptr<DependencyManager> NewDependencyManager(std::shared_ptr<common::Logger> logger,
                                                        ManagerOptions options = {});

// Refuses, before any connection, an address that is neither https nor
// plain http to a loopback address.
Error CheckDownloadURL(std::string_view url);

// The platform key of this build, e.g. "linux/amd64".
std::string_view PlatformKey();

}  // namespace tessaro::desktop::dependencymanager
