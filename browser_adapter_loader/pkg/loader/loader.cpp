#include "browser_adapter_loader/pkg/loader/loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "browser_adapter/pkg/plugin/client.h"
#include "common/format.h"
#include "common/sync/concurrent_map.h"
#include "common/sync/keyed_mutex.h"

namespace tessaro::loader {

const Error ErrPathRequired = NewError("Path is required");
const Error ErrBinaryNameRequired = NewError("BinaryName is required");
const Error ErrTenantIDRequired = NewError("TenantID is required");
const Error ErrShouldKeepOnRequired = NewError("ShouldKeepOn is required");
const Error ErrAdapterFileNotFound = NewError("adapter file not found");
const Error ErrAdapterNotLoaded = NewError("adapter not loaded");
const Error ErrAdapterStopped = NewError("adapter stopped while it started");
const Error ErrInitTimeout = NewError("adapter did not answer Init in time");

AdapterConfig NewAdapterConfig(std::string path, std::string binaryName, std::string tenantID,
                               std::optional<bool> shouldKeepOn, std::initializer_list<AdapterOption> options) {
  AdapterConfig cfg;
  cfg.Path = std::move(path);
  cfg.BinaryName = std::move(binaryName);
  cfg.TenantID = std::move(tenantID);
  cfg.ShouldKeepOn = shouldKeepOn;
  for (const auto& opt : options) {
    if (opt) opt(cfg);
  }
  return cfg;
}

AdapterOption WithLogOutput(LogWriter writer) {
  return [writer = std::move(writer)](AdapterConfig& c) { c.LogOutput = writer; };
}

AdapterOption WithHandshakeTimeout(Duration limit) {
  return [limit](AdapterConfig& c) { c.HandshakeTimeout = limit; };
}

AdapterOption WithInitTimeout(Duration limit) {
  return [limit](AdapterConfig& c) { c.InitTimeout = limit; };
}

namespace {

namespace fs = std::filesystem;

struct launchCache {
  std::shared_ptr<adapter::plugin::Client> client;
  std::shared_ptr<adapter::BrowserAdapterV1> adapter;
  bool shouldKeepOn = false;
};

// A start in progress, as Stop sees it.
struct startAttempt {
  std::shared_ptr<adapter::plugin::Client> client;
  CancelFunc cancel;     // ends the start's Ctx
  bool stopped = false;  // a Stop came first; the start must not store
  bool done = false;     // the start returned and its child, if refused, ended
};

// Built once for the whole program and handed to every launch.
const adapter::plugin::PluginSet& LauncherPluginSet() {
  static const adapter::plugin::PluginSet set = adapter::AdapterPluginSet();
  return set;
}

adapter::plugin::ClientConfig HostConfig(const AdapterConfig& config, const fs::path& exe) {
  adapter::plugin::ClientConfig cc;
  cc.handshake = adapter::Handshake();
  cc.plugins = LauncherPluginSet();
  cc.path = exe.string();
  cc.args = {"--tenant", config.TenantID};
  cc.args.insert(cc.args.end(), config.ExtraArgs.begin(), config.ExtraArgs.end());
  cc.dir = exe.parent_path().string();
  cc.logger = config.LogOutput;
  cc.childStderr = config.LogOutput;
  if (config.HandshakeTimeout > Duration::zero()) cc.startTimeout = config.HandshakeTimeout;
  return cc;
}

class adapterLoaderImpl final : public AdapterLoader {
 public:
  bool IsAdapterActive(const std::string& folder) override {
    auto e = cache_.Load(folder);
    return e && !e->client->Exited();
  }

  bool ShouldKeepOn(const std::string& folder) override {
    auto e = cache_.Load(folder);
    return e && e->shouldKeepOn;
  }

  Result<std::shared_ptr<adapter::BrowserAdapterV1>> Start(const Ctx& ctx, const AdapterConfig& config) override;
  Result<void> Stop(const std::string& folder) override { return End(folder, /*abort=*/false); }
  Result<void> Abort(const std::string& folder) override { return End(folder, /*abort=*/true); }

  Result<bool> StopUnlessKeptOn(const std::string& folder) override {
    std::optional<launchCache> entry;
    {
      // Running raises the keep-on flag under mu_ too.
      std::lock_guard lock(mu_);
      entry = cache_.Load(folder);
      if (!entry) return Fail(ErrAdapterNotLoaded);
      if (entry->shouldKeepOn) return false;
      cache_.Delete(folder);
    }
    entry->client->Kill();
    return true;
  }

  Result<void> StopAll() override {
    std::vector<std::string> folders;
    for (const auto& [folder, entry] : cache_.Snapshot()) folders.push_back(folder);
    {
      std::lock_guard lock(mu_);
      for (const auto& [folder, attempt] : starting_) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
      }
    }
    std::vector<std::string> texts;
    for (const auto& folder : folders) {
      if (auto r = Stop(folder); !r && !Is(r.error(), ErrAdapterNotLoaded)) texts.push_back(r.error().Text());
    }
    if (!texts.empty()) return Fail(Errorf("error stopping adapters: %v", texts));
    return {};
  }

 private:
  // The running adapter of the folder, its keep-on raised when asked; null
  // when none runs.
  std::shared_ptr<adapter::BrowserAdapterV1> Running(const std::string& folder, bool keepOn,
                                                     std::optional<launchCache>& existing) {
    std::lock_guard lock(mu_);
    existing = cache_.Load(folder);
    if (!existing || existing->client->Exited()) return nullptr;
    if (keepOn && !existing->shouldKeepOn) {
      existing->shouldKeepOn = true;
      cache_.Store(folder, *existing);
    }
    return existing->adapter;
  }

  // Launches, connects and initialises the folder's adapter under ctx.
  static Result<std::shared_ptr<adapter::BrowserAdapterV1>> Launch(const Ctx& ctx, const AdapterConfig& config,
                                                                   adapter::plugin::Client& client) {
    auto proto = client.Connect(ctx);
    if (!proto) return Fail(proto.error());
    auto raw = (*proto)->Dispense(adapter::PluginName);
    if (!raw) return Fail(raw.error());
    auto browserAdapter = std::dynamic_pointer_cast<adapter::BrowserAdapterV1>(*raw);
    if (!browserAdapter) return Fail(Errorf("plug-in %q is not a browser adapter", adapter::PluginName));
    if (Error err = InitWithin(ctx, config, *browserAdapter)) return Fail(err);
    return browserAdapter;
  }

  // Init under its own limit; a limit that passes while ctx lives is
  // ErrInitTimeout, an end of ctx is ctx's error.
  static Error InitWithin(const Ctx& ctx, const AdapterConfig& config, adapter::BrowserAdapterV1& browserAdapter) {
    const Duration limit = config.InitTimeout > Duration::zero() ? config.InitTimeout : kInitTimeout;
    auto [initCtx, cancel] = WithTimeout(ctx, limit);
    auto r = browserAdapter.Init(initCtx, config.Path);
    cancel();
    if (r) return {};
    if (!ctx.Done() && Is(r.error(), DeadlineExceeded)) {
      return Errorf("%s: %w (waited %v)", config.Path, ErrInitTimeout, limit);
    }
    return r.error();
  }

  Result<void> End(const std::string& folder, bool abort);

  common::ConcurrentMap<std::string, launchCache> cache_;  // core folder -> adapter
  common::KeyedMutex folderLocks_;                         // one start per folder at a time
  // Guards starting_, and orders the cache's stores and removals with it;
  // never held while a child starts.
  std::mutex mu_;
  std::condition_variable startEnded_;
  std::map<std::string, std::shared_ptr<startAttempt>> starting_;
};

Result<std::shared_ptr<adapter::BrowserAdapterV1>> adapterLoaderImpl::Start(const Ctx& ctx,
                                                                            const AdapterConfig& config) {
  if (config.Path.empty()) return Fail(ErrPathRequired);
  if (config.BinaryName.empty()) return Fail(ErrBinaryNameRequired);
  if (config.TenantID.empty()) return Fail(ErrTenantIDRequired);
  if (!config.ShouldKeepOn) return Fail(ErrShouldKeepOnRequired);
  const bool keepOn = *config.ShouldKeepOn;

  // Starts of one folder wait for each other; other folders go on.
  auto folderLock = folderLocks_.Lock(ctx, config.Path);
  if (!folderLock) return Fail(folderLock.error());
  std::optional<launchCache> existing;
  if (auto running = Running(config.Path, keepOn, existing)) return running;

  fs::path exe = (fs::path(config.Path) / config.BinaryName).lexically_normal();
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0 && errno == ENOENT) return Fail(ErrAdapterFileNotFound);
  std::error_code ec;
  fs::path abs = fs::absolute(exe, ec);
  if (!ec) exe = abs;

  auto attempt = std::make_shared<startAttempt>();
  auto [startCtx, cancel] = WithCancel(ctx);
  attempt->cancel = cancel;
  attempt->client = adapter::plugin::NewClient(HostConfig(config, exe));
  {
    std::lock_guard lock(mu_);
    starting_[config.Path] = attempt;
  }
  auto result = Launch(startCtx, config, *attempt->client);

  // Stored only when no Stop came meanwhile; else the child ends here.
  bool stored = false, stopped = false;
  {
    std::lock_guard lock(mu_);
    starting_.erase(config.Path);
    stopped = attempt->stopped;
    if (result && !stopped) {
      cache_.Store(config.Path, launchCache{attempt->client, *result, keepOn});
      stored = true;
    }
  }
  // It has no browsers yet, and may have stopped answering.
  if (!stored) attempt->client->Abort();
  // An exited adapter that this one replaces is cleaned up.
  if (stored && existing) existing->client->Kill();
  {
    std::lock_guard lock(mu_);
    attempt->done = true;
    startEnded_.notify_all();
  }
  if (!stored && result) return Fail(ErrAdapterStopped);
  if (stopped) return Fail(Errorf("%w: %w", ErrAdapterStopped, result.error()));
  return result;
}

Result<void> adapterLoaderImpl::End(const std::string& folder, bool abort) {
  std::optional<launchCache> entry;
  std::shared_ptr<startAttempt> attempt;
  {
    std::lock_guard lock(mu_);
    entry = cache_.LoadAndDelete(folder);
    if (auto it = starting_.find(folder); it != starting_.end()) {
      attempt = it->second;
      attempt->stopped = true;
    }
  }
  if (!entry && !attempt) return Fail(ErrAdapterNotLoaded);
  // A start in progress gives up (its calls end with its Ctx) and ends its
  // child; Stop returns once it has.
  if (attempt) attempt->cancel();
  if (entry) abort ? entry->client->Abort() : entry->client->Kill();
  if (attempt) {
    std::unique_lock lock(mu_);
    startEnded_.wait(lock, [&] { return attempt->done; });
  }
  return {};
}

}  // namespace

std::shared_ptr<AdapterLoader> NewLoader() { return std::make_shared<adapterLoaderImpl>(); }

}  // namespace tessaro::loader
