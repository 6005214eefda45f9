#include "launcher/pkg/adapter/desktop/desktop.h"

#include "launcher/pkg/adapter/desktop/adapter.h"
#include "launcher/pkg/adapter/desktop/app_name.h"

namespace tessaro::launcher::desktop {
namespace {

const Error ErrNotReady = NewError("not available");

class ContextImpl final : public Context {
 public:
  std::string BackendEnv() const override { return ""; }
  std::pair<std::shared_ptr<platform::SignalChannel>, platform::StopFunc> CreateShutdownChannel() override {
    return platform::New(nullptr)->CreateShutdownChannel();
  }
  Result<void> Init() override { return Fail(ErrNotReady); }
  std::shared_ptr<Adapter> NewDesktop() override { return nullptr; }
  void SetAppName(std::string name) override { desktop::SetAppName(std::move(name)); }
  void SetUseTestAdapter() override {}
  Result<void> StartREST(const Config&) override { return Fail(ErrNotReady); }
  void ShutdownREST() override {}
  Result<void> StopAll(const Ctx&) override { return Fail(ErrNotReady); }
  Result<void> StopAllAdapters() override { return Fail(ErrNotReady); }
  std::shared_ptr<context::Context> Launcher() const override { return nullptr; }
};

}  // namespace

void Config::ApplyLauncherDefaultConfig(const std::string&, const std::string&, const std::string&) {}
std::vector<std::string> DefaultOrigins(bool) { return {}; }
const std::vector<std::string>& WebAppHosts() {
  static const std::vector<std::string> hosts;
  return hosts;
}
cfg::LauncherConfig desktopToLauncherConfig(const Config&) { return {}; }
void InternalContextSetup() {}
void InitLauncherLog(const std::string&, const Config&) {}

std::shared_ptr<Context> NewContext(const std::string&, const std::string&, std::string, std::string, const Config&,
                                    std::string) {
  return std::make_shared<ContextImpl>();
}

}  // namespace tessaro::launcher::desktop
