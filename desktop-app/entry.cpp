#include "desktop-app/entry.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/datadir.h"
#include "common/fdlimit.h"
#include "common/format.h"
#include "desktop-app/app.h"
#include "desktop-app/app_lock.h"
#include "desktop-app/deeplink.h"
#include "desktop-app/internal/cfg/cfg.h"
#include "desktop-app/internal/cfg/flags.h"
#include "desktop-app/internal/log/log.h"
#include "desktop-app/internal/webview/single_instance.h"
#include "desktop-app/updater_program.h"
#include "desktop-app/version.h"

namespace tessaro::desktop {

namespace {

constexpr const char* kInstanceID = "qvx-desktop-app";

std::string WorkingFolder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// The settings and the desktop log, for the paths before the App exists.
class EarlyConfig {
 public:
  explicit EarlyConfig(const cfg::CommandLine& cl) : cl_(cl) {}
  void Init() {
    if (done_) return;
    done_ = true;
    cfg::AppConfig c;
    cfg::GetStartupConfig(common::GetConfigsDir(), c, cl_);
    log::Init(common::GetLogsDir(), c);
  }

 private:
  const cfg::CommandLine& cl_;
  bool done_ = false;
};

// Another instance holds the lock: hand a deep link over, else say so.
int SecondStart(const cfg::CommandLine& cl, const std::vector<std::string>& args) {
  const bool headless = cl.program.Headless;
  const std::string link = findDeepLink(args);
  if (!link.empty() && !headless) {
    log::Log().Infof("started to deliver a deep link to the running instance: %s", redactDeepLink(link));
    auto channel = webview::InstanceChannel::Open(kInstanceID, {}, {args, WorkingFolder()});
    if (!channel) {
      log::Log().Errorf("unable to deliver the deep link: %v", channel.error());
      return 1;
    }
    if (!*channel) return 0;
    // The lock's holder has no window to take the link (a headless run).
  }
  log::Log().Infof("%s", std::string(kAlreadyRunning));
  showAlert(kAlreadyRunning, headless);
  return 0;
}

int RunApp(const cfg::CommandLine& cl, const std::vector<std::string>& args) {
  std::shared_ptr<App> app = NewApp({.commandLine = cl, .args = args, .updaterProgram = UpdaterProgram()});
  try {
    if (cl.program.Headless) {
      std::fputs("Running in headless mode\n", stderr);
      app->runHeadless();
      return 0;
    }
    auto shell = webview::New(MainWindowOptions(app));
    app->AttachShell(shell);
    auto end = shell->Run();
    if (!end) std::fputs(Sprintf("Error: %s\n", end.error().Text()).c_str(), stderr);
  } catch (const std::exception& e) {
    std::fputs(Sprintf("unexpected error happened: %s\nstacktrace:\n%s\n", e.what(), "(not available)").c_str(),
               stderr);
    app->LauncherGracefullyExit();
  }
  return 0;
}

}  // namespace

int RunMain(int argc, char** argv) {
  // The local servers hold a descriptor per connection and WebSocket
  // client; a desktop session's soft limit is often 1,024. First, before
  // any thread or child: the limit found here is the one every child the
  // program starts gets back.
  (void)common::RaiseDescriptorLimit();
  const cfg::CommandLine cl = cfg::ParseCommandLineOrExit(argc, argv);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  EarlyConfig early(cl);

  std::fputs(Sprintf("Tessaro %s\n", Version).c_str(), stdout);
  std::fflush(stdout);

  // Whether a window can open is the shell's to find out (X11 or Wayland);
  // a second start hands its deep link over without any display.
  auto lock = AcquireAppLock(AppLockPath());
  if (!lock) {
    early.Init();
    log::Log().Fatalf("Could not acquire app lock: %v", lock.error());
  }
  if (!lock->Held()) {
    early.Init();
    return SecondStart(cl, args);
  }

  const int status = RunApp(cl, args);
  if (Error err = lock->Release()) {
    early.Init();
    log::Log().Errorf("unable to unlock: %v", err);
  }
  return status;
}

}  // namespace tessaro::desktop
