// The adapter loader keeps at most one running adapter plug-in per core
// folder: Start hands back the running one or launches the folder's
// executable, performs the handshake and initialises it.
//
//   auto loader = NewLoader();
//   auto adapter = loader->Start(ctx, NewAdapterConfig(folder, "adapter.bin", "qvx", true,
//                                                      {WithLogOutput(writer)}));
//   loader->StopAll();   // at shut-down
//
// Starts of one folder run one at a time; starts of other folders do not
// wait for them. A Stop that comes while the folder's adapter starts wins:
// the start gives up, ends its child and fails with ErrAdapterStopped. An
// adapter that does not answer Init within its limit is ended and its start
// fails with ErrInitTimeout. A child whose start fails is killed when it
// does not quit at once.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_adapter/pkg/adapter/adapter.h"
#include "common/ctx.h"
#include "common/time.h"

namespace tessaro::loader {

// Receives the adapter's standard error and the plug-in host's log lines.
using LogWriter = std::function<void(std::string_view chunk)>;

struct AdapterConfig {
  std::string Path;        // the core folder; also the key of the adapter
  std::string BinaryName;  // the executable inside Path
  std::string TenantID;    // passed as "--tenant <TenantID>"
  std::optional<bool> ShouldKeepOn;
  LogWriter LogOutput;
  std::vector<std::string> ExtraArgs;
  // How long the adapter may take to answer the handshake; zero keeps the
  // host's own limit.
  Duration HandshakeTimeout{};
  // How long the adapter may take to answer Init; zero is kInitTimeout.
  Duration InitTimeout{};
};

inline constexpr Duration kInitTimeout = std::chrono::seconds(10);

using AdapterOption = std::function<void(AdapterConfig&)>;

AdapterConfig NewAdapterConfig(std::string path, std::string binaryName, std::string tenantID,
                               std::optional<bool> shouldKeepOn, std::initializer_list<AdapterOption> options = {});
AdapterOption WithLogOutput(LogWriter writer);
AdapterOption WithHandshakeTimeout(Duration limit);
AdapterOption WithInitTimeout(Duration limit);

class AdapterLoader {
 public:
  virtual ~AdapterLoader() = default;
  // True when an adapter is remembered for the folder and has not exited.
  virtual bool IsAdapterActive(const std::string& folder) = 0;
  // Whether any start asked to keep the folder's adapter running.
  virtual bool ShouldKeepOn(const std::string& folder) = 0;
  // The folder's running adapter, or a new one launched and initialised.
  // When ctx ends first the start gives up and its child is ended.
  virtual Result<std::shared_ptr<adapter::BrowserAdapterV1>> Start(const Ctx& ctx, const AdapterConfig& config) = 0;
  // Ends the folder's adapter, or the start of one in progress (returning
  // once its child has ended), and forgets it.
  virtual Result<void> Stop(const std::string& folder) = 0;
  // As Stop, for an adapter that failed to answer in time: it gets a moment
  // to quit and is then killed, without Stop's graces.
  virtual Result<void> Abort(const std::string& folder) = 0;
  // Ends and forgets the folder's adapter unless a start asked to keep it
  // on, in one step with such starts: a start that takes the adapter either
  // keeps it on or finds it gone and launches its own. True when it was
  // ended; ErrAdapterNotLoaded when none is remembered.
  virtual Result<bool> StopUnlessKeptOn(const std::string& folder) = 0;
  virtual Result<void> StopAll() = 0;
};

std::shared_ptr<AdapterLoader> NewLoader();

// Errors of Start and Stop, matched with Is.
extern const Error ErrPathRequired;          // "Path is required"
extern const Error ErrBinaryNameRequired;    // "BinaryName is required"
extern const Error ErrTenantIDRequired;      // "TenantID is required"
extern const Error ErrShouldKeepOnRequired;  // "ShouldKeepOn is required"
extern const Error ErrAdapterFileNotFound;   // "adapter file not found"
extern const Error ErrAdapterNotLoaded;      // "adapter not loaded"
extern const Error ErrAdapterStopped;        // "adapter stopped while it started"
extern const Error ErrInitTimeout;           // "adapter did not answer Init in time"

}  // namespace tessaro::loader
