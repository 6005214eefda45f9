// The desktop program's application object: it wires the launcher into the
// program, answers the window's hooks (start, close, shut-down, second
// starts, deep links), runs the headless mode, and is bound into the page
// as "App".
//
//   auto app = NewApp({.commandLine = cl});     // launcher, logs, service manager
//   auto shell = webview::New(MainWindowOptions(app, version));
//   app->AttachShell(shell);
//   shell->Run();                               // startup ... onBeforeClose ... shutdown
//   // or, without a window:
//   app->runHeadless();                         // until SIGTERM, SIGINT, SIGHUP or SIGQUIT
//
// Threads: NewApp, AttachShell and runHeadless run on the program's main
// thread; the hooks run where the shell calls them (startup, onPageReady and
// shutdown on its main loop, onBeforeClose on the shell's close thread,
// onSecondInstanceLaunch on the channel's thread); bound methods run on the
// shell's workers, concurrently. The long start-up steps (the distribution
// address, the log upload, the helper downloads and "app.yaml") run in turn
// on a thread the App owns, joined by shutdown; the page's calls through
// MainWindowOptions' objects, and the headless wait for a signal, begin once
// they are done.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/json/config.h"
#include "common/time.h"
#include "desktop-app/deeplink.h"
#include "desktop-app/internal/cfg/flags.h"
#include "desktop-app/internal/machineconfig/machineconfig.h"
#include "desktop-app/internal/webview/webview.h"

namespace tessaro::launcher::desktop {
class Adapter;
class Context;
struct Config;
}  // namespace tessaro::launcher::desktop
namespace tessaro::desktop::service {
class Manager;
}  // namespace tessaro::desktop::service

namespace tessaro::desktop {

inline constexpr std::string_view kAlreadyRunning =
    "Desktop app is already running. Close it before starting a new one";
inline constexpr std::string_view kLegacyAgentRunning =
    "Legacy agent is already running. Close it before starting the desktop app";
inline constexpr std::string_view kCloseDialogTitle = "Close Tessaro?";
inline constexpr std::string_view kCloseDialogMessage = "We'll stop your profiles and save your progress.";
inline constexpr std::string_view kCloseButton = "Close App";
inline constexpr std::string_view kCancelButton = "Cancel";

// Shows a desktop notification; the default is libnotify's.
using Notifier = std::function<Result<void>(const webview::Notification&)>;

// A notification with sound, titled with the product name and without an
// icon; nothing when headless. A failure is logged.
void showAlert(std::string_view message, bool headless, const Notifier& notifier = {});

// The alert text of a failed start of the local servers.
std::string restStartAlert(const Error& err);

struct AppOptions {
  // The program's one command-line parse (flags, settings, arguments).
  cfg::CommandLine commandLine{};
  // The arguments after the program name, as given.
  std::vector<std::string> args{};
  // The single-instance channel, when the entry opened it itself.
  std::shared_ptr<webview::InstanceChannel> instanceChannel{};
  // Variables read at start (ADAPTER_TESTER, APP_DEV, DISPLAY, ...); empty:
  // the process environment.
  common::EnvLookup env{};
  // Where alerts go; empty: desktop notifications.
  Notifier notifier{};
  // The scheme registration; null: xdg-settings.
  std::shared_ptr<Platform> platform{};
  // The public-IP service of the distribution address; empty: the lookup
  // fails at once and the default label is used. Default: the build's.
  std::optional<std::string> ipInfoServiceURL{};
  // A CA the lookup trusts beside the system's (tests: the fake cloud's).
  std::string ipInfoCaPem{};
  // The clock of the service manager's jobs; null: the system clock.
  std::shared_ptr<Clock> clock{};
  // The screen probe of the machine information; null: GDK's.
  std::shared_ptr<const machineconfig::ScreenProbe> screenProbe{};
  // Makes the launcher's desktop context from the version, data folder,
  // listener texts, settings and logs-service key; empty: the embedding's
  // NewContext.
  std::function<std::shared_ptr<launcher::desktop::Context>(
      const std::string& version, const std::string& dataDir, const std::string& certText, const std::string& keyText,
      const launcher::desktop::Config& config, const std::string& logsServiceAPIKey)>
      newContext{};
  // The updater program's bytes for the update hand-over; empty: none.
  std::span<const unsigned char> updaterProgram{};
  // The wait at the end of the set-up.
  Duration setupWait = std::chrono::seconds(1);
};

class App {
 public:
  virtual ~App() = default;

  // The window the hooks and methods act on; before Run.
  virtual void AttachShell(std::shared_ptr<webview::Shell> shell) = 0;

  // Hooks of the window.
  virtual void startup(webview::Shell& shell) = 0;
  // The first load of the page: the saved position, else maximised.
  virtual void onPageReady(webview::Shell& shell) = 0;
  // True keeps the window open.
  virtual bool onBeforeClose(webview::Shell& shell) = 0;
  virtual void shutdown() = 0;
  virtual void onSecondInstanceLaunch(const webview::SecondInstanceLaunch& launch) = 0;
  virtual void handleDeepLink(const std::string& link) = 0;
  virtual void showWindow() = 0;

  // Without a window: the jobs, then a termination signal, then shutdown.
  virtual void runHeadless() = 0;

  // Methods bound to the page.
  virtual void ApplyUpdate() = 0;
  virtual void CheckUpdate() = 0;
  virtual void StartUpdate() = 0;
  // The chosen path; empty without error when the dialog was cancelled.
  virtual Result<std::string> SaveFile(const std::string& fileName, std::string_view content) = 0;
  virtual std::string SocialAuthRedirectURI(std::string_view path) const = 0;
  virtual Result<void> Copy(const std::string& text) = 0;
  virtual Result<std::string> Paste() = 0;
  virtual std::shared_ptr<launcher::desktop::Adapter> GetDesktopAdapter() const = 0;
  // Stops every profile, then every adapter process.
  virtual void LauncherGracefullyExit() = 0;

  // The page's "App" object.
  virtual webview::BoundObject Bound() = 0;
  virtual void showAlert(std::string_view message) = 0;
  virtual bool Headless() const = 0;
  virtual std::shared_ptr<service::Manager> ServiceManager() const = 0;
  virtual std::shared_ptr<launcher::desktop::Context> DesktopContext() const = 0;
  // The folder of "window_state.json".
  virtual std::string DesktopDir() const = 0;
};

// Builds the launcher and the service manager (setupLauncher, appSetup).
std::shared_ptr<App> NewApp(AppOptions options);

// The window's title for a version and build kind.
std::string WindowTitle(std::string_view version, std::string_view buildKind);

// The main window's options: size from the saved geometry (else 1280 by
// 800), minimum 1080 by 600, the front end behind the locale middleware,
// the App and Adapter objects (and extra ones, for tests), the hooks, the
// desktop log and the single-instance id.
webview::Options MainWindowOptions(const std::shared_ptr<App>& app, std::vector<webview::BoundObject> extra = {});

}  // namespace tessaro::desktop
