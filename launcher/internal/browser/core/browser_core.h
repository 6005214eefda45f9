// BrowserCore: the registry of the browser cores installed in the "deps"
// folder, and the road by which a missing core is fetched. A core is a
// folder "<type>_<version>" holding an unpacked browser, "VERSION" and the
// adapter plug-in "adapter.bin"; it is registered under the browser id its
// adapter reports and the version its "VERSION" holds.
//
//   auto cores = newImpl(depsDir, speedURL, loader, downloader, gateway, status, exports, imports, hub);
//   cores->Init();                                       // scan, once at start-up
//   auto path = cores->GetCoreInRoutine(ctx, workspace, "verdin", 132, std::nullopt);
//   // ErrCoreDownloadingStarted: a download runs in the background; its
//   // progress and outcome go out as "Cores" change sets through the hub.
//
// Every operation is safe from any thread. Downloads, their progress
// pushers and speed reporters run on the registry's own tasks, never on a
// caller's: a caller that goes away ends nothing, and the registry's
// destructor ends and joins them all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/time.h"
#include "launcher/internal/browser/core/downloader.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/status/registries.h"

namespace tessaro::loader {
class AdapterLoader;
}  // namespace tessaro::loader

namespace tessaro::launcher::gateway {
class Gateway;
}  // namespace tessaro::launcher::gateway

namespace tessaro::launcher::wsConnection {
class Hub;
}  // namespace tessaro::launcher::wsConnection

namespace tessaro::launcher::core {

inline constexpr std::string_view kAdapterBinaryName = "adapter.bin";
inline constexpr std::string_view kVersionFileName = "VERSION";
// What test mode looks up, whatever is asked.
inline constexpr std::string_view kTestBrowserID = "tester";
inline constexpr std::string_view kTestBrowserVersion = "1.0";

inline constexpr Duration kLinkCacheTTL = std::chrono::minutes(5);
inline constexpr Duration kLinkCacheSweep = std::chrono::minutes(10);
inline constexpr Duration kProgressPushInterval = std::chrono::seconds(3);

class BrowserCore {
 public:
  virtual ~BrowserCore() = default;

  // Removes the folder "<type>_<major>" or the first, in name order, whose
  // name starts with "<type>_<major>.", and forgets the versions of the
  // type whose major component is major. ErrBrowserVersionNotFound when no
  // folder matches or the type is no browser word.
  virtual Result<void> Delete(const std::string& browserType, int majorVersion) = 0;
  // Downloads, unpacks and registers one core; its folder. Runs on the
  // calling thread; ctx ends the transfer.
  virtual Result<std::string> Download(const Ctx& ctx, const std::string& browserType, const std::string& version,
                                       const LinkRecord& link, std::shared_ptr<status::DownloadProgress> sink,
                                       const IpRecord& ipData) = 0;
  virtual std::string GetAdapterBinaryName() = 0;
  // The folder of an installed core whose adapter starts; otherwise starts a
  // background download and fails with ErrCoreDownloadingStarted (or
  // ErrCoreRepairStarted when the installed core's adapter failed), or with
  // ErrCoreDownloadingAlreadyStarted while one runs. Returns at once.
  virtual Result<std::string> GetCoreInRoutine(const Ctx& ctx, const std::string& workspaceID,
                                               const std::string& browserType, int majorVersion,
                                               std::optional<int> minorVersion) = 0;
  // The download links, from the cache or the cloud; null when the cloud
  // has none (the failure is logged). The record is shared, never changed.
  virtual std::shared_ptr<const LinkRecord> GetCoreInfo(const Ctx& ctx, const std::string& workspaceID,
                                                        const std::string& browserType, int majorVersion,
                                                        std::optional<int> minorVersion) = 0;
  // The folder registered under (type, version); in test mode the one under
  // ("tester", "1.0") whatever is asked. ErrBrowserVersionNotFound on a miss.
  virtual Result<std::string> GetLocalCore(const std::string& browserType, const std::string& version) = 0;
  // The versions registered under the browser id, in no order.
  virtual std::vector<std::string> GetLocalCores(const std::string& browserType) = 0;
  // Creates the "deps" folder when needed and registers every core in it.
  // A folder that cannot be created or listed ends the process.
  virtual void Init() = 0;
  // Test mode, for the rest of the process.
  virtual void SetUseTestAdapter() = 0;
};

struct Options {
  // The progress pusher's 3 s; the system clock when null.
  std::shared_ptr<Clock> clock;
  // Caps of the archives unpacked.
  ExtractLimits extractLimits{};
  // How long one adapter may take to start and tell its browser id.
  Duration adapterCheckTimeout = std::chrono::seconds(30);
};

// The registry over depsDir, with empty maps and test mode off. Changes go
// to every client of hub.
std::shared_ptr<BrowserCore> newImpl(std::string depsDir, std::string downloadSpeedServiceURL,
                                     std::shared_ptr<loader::AdapterLoader> adapterLoader,
                                     std::shared_ptr<Downloader> downloader, std::shared_ptr<gateway::Gateway> gateway,
                                     std::shared_ptr<status::ProfileStatus> profileStatus,
                                     std::shared_ptr<status::ExportProfileStatus> exportStatus,
                                     std::shared_ptr<status::ImportProfileStatus> importStatus,
                                     std::shared_ptr<wsConnection::Hub> hub, Options options = {});

// True when "<browserType>_<version>" may name a core folder: the type is
// "verdin", "tarsier" or "tester", and the version is made of letters,
// digits, ".", "-" and "_" and is neither "." nor "..".
bool IsCoreKey(std::string_view browserType, std::string_view version);

}  // namespace tessaro::launcher::core
