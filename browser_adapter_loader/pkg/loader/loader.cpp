#include "browser_adapter_loader/pkg/loader/loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "browser_adapter/pkg/plugin/client.h"
#include "common/format.h"
#include "common/sync/concurrent_map.h"

namespace tessaro::loader {

const Error ErrPathRequired = NewError("Path is required");
const Error ErrBinaryNameRequired = NewError("BinaryName is required");
const Error ErrTenantIDRequired = NewError("TenantID is required");
const Error ErrShouldKeepOnRequired = NewError("ShouldKeepOn is required");
const Error ErrAdapterFileNotFound = NewError("adapter file not found");
const Error ErrAdapterNotLoaded = NewError("adapter not loaded");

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

namespace {

namespace fs = std::filesystem;

struct launchCache {
  std::shared_ptr<adapter::plugin::Client> client;
  std::shared_ptr<adapter::BrowserAdapterV1> adapter;
  bool shouldKeepOn = false;
};

// Built once for the whole program and handed to every launch.
const adapter::plugin::PluginSet& LauncherPluginSet() {
  static const adapter::plugin::PluginSet set = adapter::AdapterPluginSet();
  return set;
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

  Result<std::shared_ptr<adapter::BrowserAdapterV1>> Start(const AdapterConfig& config) override;

  Result<void> Stop(const std::string& folder) override {
    auto e = cache_.LoadAndDelete(folder);
    if (!e) return Fail(ErrAdapterNotLoaded);
    e->client->Kill();
    return {};
  }

  Result<void> StopAll() override {
    std::vector<std::string> texts;
    for (const auto& [folder, entry] : cache_.Snapshot()) {
      if (auto r = Stop(folder); !r) texts.push_back(r.error().Text());
    }
    if (!texts.empty()) return Fail(Errorf("error stopping adapters: %v", texts));
    return {};
  }

 private:
  common::ConcurrentMap<std::string, launchCache> cache_;  // core folder -> adapter
  std::mutex mu_;  // serialises starts
};

Result<std::shared_ptr<adapter::BrowserAdapterV1>> adapterLoaderImpl::Start(const AdapterConfig& config) {
  if (config.Path.empty()) return Fail(ErrPathRequired);
  if (config.BinaryName.empty()) return Fail(ErrBinaryNameRequired);
  if (config.TenantID.empty()) return Fail(ErrTenantIDRequired);
  if (!config.ShouldKeepOn) return Fail(ErrShouldKeepOnRequired);
  const bool keepOn = *config.ShouldKeepOn;

  std::lock_guard lock(mu_);
  auto existing = cache_.Load(config.Path);
  if (existing && !existing->client->Exited()) {
    if (keepOn && !existing->shouldKeepOn) {
      existing->shouldKeepOn = true;
      cache_.Store(config.Path, *existing);
    }
    return existing->adapter;
  }

  fs::path exe = (fs::path(config.Path) / config.BinaryName).lexically_normal();
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0 && errno == ENOENT) return Fail(ErrAdapterFileNotFound);
  std::error_code ec;
  fs::path abs = fs::absolute(exe, ec);
  if (!ec) exe = abs;

  adapter::plugin::ClientConfig cc;
  cc.Handshake = adapter::Handshake();
  cc.Plugins = LauncherPluginSet();
  cc.Path = exe.string();
  cc.Args = {"--tenant", config.TenantID};
  cc.Args.insert(cc.Args.end(), config.ExtraArgs.begin(), config.ExtraArgs.end());
  cc.Dir = exe.parent_path().string();
  cc.Logger = config.LogOutput;
  cc.Stderr = config.LogOutput;
  if (config.HandshakeTimeout > Duration::zero()) cc.StartTimeout = config.HandshakeTimeout;

  auto client = adapter::plugin::NewClient(std::move(cc));
  auto proto = client->Connect();
  if (!proto) return Fail(proto.error());
  // From here on a failure ends the child: nothing half-started stays behind.
  auto raw = (*proto)->Dispense(adapter::PluginName);
  if (!raw) {
    client->Kill();
    return Fail(raw.error());
  }
  auto browserAdapter = std::dynamic_pointer_cast<adapter::BrowserAdapterV1>(*raw);
  if (!browserAdapter) {
    client->Kill();
    return Fail(Errorf("plug-in %q is not a browser adapter", adapter::PluginName));
  }
  if (auto r = browserAdapter->Init(config.Path); !r) {
    client->Kill();
    return Fail(r.error());
  }
  // An exited adapter that this one replaces is cleaned up.
  if (existing) existing->client->Kill();
  cache_.Store(config.Path, launchCache{client, browserAdapter, keepOn});
  return browserAdapter;
}

}  // namespace

std::shared_ptr<AdapterLoader> NewLoader() { return std::make_shared<adapterLoaderImpl>(); }

}  // namespace tessaro::loader
