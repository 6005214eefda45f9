// The desktop program's one door into the launcher: it fills a Config, takes
// the launcher's defaults and log from here, creates the launcher, obtains
// the window's adapter and starts and stops the local servers.
//
//   desktop::InternalContextSetup();
//   desktop::Config c;
//   c.ApplyLauncherDefaultConfig(runnerPath, scriptsDir, phoneLauncherPath);
//   desktop::InitLauncherLog(logsDir, c);
//   auto dc = desktop::NewContext(version, dataDir, certText, keyText, c, logsKey);
//   if (auto r = dc->Init(); !r) ...;
//   auto adapter = dc->NewDesktop();
//   if (auto r = dc->StartREST(c); !r) alert(r.error());
//   ...
//   dc->StopAll(ctx); dc->StopAllAdapters(); dc->ShutdownREST();
//
// Everything but StopAll, StopAllAdapters and ShutdownREST runs on the
// program's start-up thread, in the order above. One embedding Context per
// process; it lives as long as the process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/cfg/cfg.h"
#include "launcher/internal/platform/platform.h"

namespace tessaro::launcher::context {
class Context;
}  // namespace tessaro::launcher::context

namespace tessaro::launcher::desktop {

class Adapter;

// The window page's own origin; always admitted by the local servers.
inline constexpr std::string_view kPageOrigin = "tessaro://app";

// The development web server's origin, admitted by default in development.
inline constexpr std::string_view kDevelopmentOrigin = "http://localhost:3000";

// Default port P, and the one of the application name "cn".
inline constexpr int kDefaultPort = 45000;
inline constexpr int kCNPort = 45020;
inline constexpr std::string_view kDefaultGwEnv = "prod-tessaro-eu";
inline constexpr std::string_view kCNName = "cn";

// The desktop's settings for the launcher.
struct Config {
  bool LogConsole = false;
  std::string LogLevel;
  std::string GwEnv;
  bool IsDevelopment = false;
  std::string ScriptRunnerPath;
  std::string PhoneLauncherPath;
  std::string ScriptsDirPath;
  std::string ExportDirectory;
  // Absent: the defaults; a given empty list stays empty.
  std::optional<std::vector<std::string>> Origins;
  int Port = 0;
  bool TerminalProgressBar = false;

  // Fills each empty field (zero Port, absent Origins) with its default.
  void ApplyLauncherDefaultConfig(const std::string& scriptRunnerPath, const std::string& scriptsDirPath,
                                  const std::string& phoneLauncherPath);
};

// The default origins: the page origin, then each web-application host with
// "https://" and then "http://", then in development kDevelopmentOrigin.
std::vector<std::string> DefaultOrigins(bool isDevelopment);
// The web-application host names, fixed when the program is built.
const std::vector<std::string>& WebAppHosts();

// The launcher settings of a Config: its eleven fields copied, every other
// one empty.
cfg::LauncherConfig desktopToLauncherConfig(const Config& config);

// Fills the environment table; the first call of the desktop program.
void InternalContextSetup();

// Sets up the launcher log: the console or the daily file in logsDir.
void InitLauncherLog(const std::string& logsDir, const Config& config);

// The embedding over the launcher context.
class Context {
 public:
  virtual ~Context() = default;

  virtual std::string BackendEnv() const = 0;
  // SIGINT, SIGTERM, SIGHUP and SIGQUIT as a channel, and its stop.
  virtual std::pair<std::shared_ptr<platform::SignalChannel>, platform::StopFunc> CreateShutdownChannel() = 0;
  // Scans the installed cores, makes the profiles folder, prepares the
  // object storage.
  virtual Result<void> Init() = 0;
  // The window's adapter, over a use-case service and authenticator of its
  // own. Its context is empty until the program assigns one.
  virtual std::shared_ptr<Adapter> NewDesktop() = 0;
  // Replaces the process-wide application name.
  virtual void SetAppName(std::string name) = 0;
  // Profiles start through the test adapter.
  virtual void SetUseTestAdapter() = 0;
  // Starts the four listeners once; later calls succeed at once. The error
  // keeps each listener's own failure text.
  virtual Result<void> StartREST(const Config& config) = 0;
  // Ends the launcher's lifetime (profile-data transfers still under way
  // end, and every later one fails at once), then stops the listeners (each
  // within 5 seconds; nothing when not started).
  virtual void ShutdownREST() = 0;
  // Stops every running profile, quick and saved alike.
  virtual Result<void> StopAll(const Ctx& ctx) = 0;
  // Ends every adapter plug-in process.
  virtual Result<void> StopAllAdapters() = 0;

  // The launcher context underneath.
  virtual std::shared_ptr<context::Context> Launcher() const = 0;
};

// Stores the certificate, key and logs-service key texts in the process-wide
// values (never logged), then creates the launcher. Cannot fail.
std::shared_ptr<Context> NewContext(const std::string& version, const std::string& dataDir, std::string certText,
                                    std::string keyText, const Config& config, std::string logsServiceAPIKey);

}  // namespace tessaro::launcher::desktop
