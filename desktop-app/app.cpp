/*
 * Ties the launcher context, the service manager and the webview window into one application
 * object that runs with a window or headless. NewApp does the set-up in a fixed order:
 * configuration, logs, certificate, launcher context, then the manager. MainWindowOptions
 * describes the window and routes its hooks back to the object, where startup brings up the REST
 * server, the signal watcher and the start-up job, and shutdown takes them down. runHeadless needs
 * no window and waits for a signal or an update's quit. A gate that opens when the start-up job
 * ends holds back the calls that need the helper files.
 */
#include "desktop-app/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <tuple>

#include "common/datadir.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/http/client.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "common/oserror.h"
#include "common/sync/task_group.h"
#include "desktop-app/frontend_files.h"
#include "desktop-app/internal/cfg/cfg.h"
#include "desktop-app/internal/dependencymanager/dependencymanager.h"
#include "desktop-app/internal/log/log.h"
#include "desktop-app/internal/service/adapter_object.h"
#include "desktop-app/internal/service/build_values.h"
#include "desktop-app/internal/service/helpers.h"
#include "desktop-app/internal/service/manager.h"
#include "desktop-app/internal/service/tls.h"
#include "desktop-app/internal/service/update_check.h"
#include "desktop-app/middleware/i18n.h"
#include "desktop-app/version.h"
#include "desktop-app/window_state.h"
#include "launcher/pkg/adapter/desktop/desktop.h"
#include "utils/cdn.h"
#include "utils/ip.h"
#include "utils/path.h"

namespace tessaro::desktop {

namespace ld = launcher::desktop;

// A notifier, when given, takes the place of the system notification. A failure is only logged, so
// callers can't tell whether the user saw the message.
void showAlert(std::string_view message, bool headless, const Notifier& notifier) {
  if (headless) return;
  webview::Notification n{
      .title = std::string(service::AppName), .body = std::string(message), .icon = "", .sound = true};
  Result<void> shown = notifier ? notifier(n) : webview::SendNotification(std::string(service::AppName), n);
  if (!shown) log::Log().Errorf("unable to run app alert: %v", shown.error());
}

// Looks for a marker anywhere in the error text: "listen tcp :45000: bind: address already in use"
// becomes the fixed kLegacyAgentRunning message, while text without a marker is returned
// unchanged.
std::string restStartAlert(const Error& err) {
  const std::string text = err.Text();
  for (std::string_view marker : {"address already in use", "listen tcp :45000: bind:", "listen tcp", "bind:"}) {
    if (text.find(marker) != std::string::npos) return std::string(kLegacyAgentRunning);
  }
  return text;
}

std::string WindowTitle(std::string_view version, std::string_view buildKind) {
  if (buildKind == "dev") return Sprintf("dev build - %s - %s", UpcomingRelease, LauncherVersion);
  return Sprintf("%s - %s", service::AppName, version);
}

namespace {

// The text of a JSON string argument; an error for anything else.
Result<std::string> StringArg(const std::string& json) {
  std::string s;
  if (Error err = json::Unmarshal(json, s)) return Fail(err);
  return s;
}

// Gives the JSON string literal that bound methods send to the page. If marshalling fails, the
// result is an empty JSON string, so the page still gets valid JSON.
std::string Quote(std::string_view s) {
  auto q = json::Marshal(std::string(s));
  return q ? *q : std::string("\"\"");
}

// Writes content to path with mode 0600, replacing what is there.
Error WritePrivateFile(const std::string& path, std::string_view content) {
  common::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return common::PathError("open", path, errno);
  // The mode given to open counts only when the file is created, so a file that was already there
  // keeps its old mode until this call. It comes before the first write, so the content never sits
  // under wider permissions.
  if (::fchmod(fd.Get(), 0600) != 0) return common::PathError("chmod", path, errno);
  size_t done = 0;
  while (done < content.size()) {
    // write may take fewer bytes than asked, so done moves on by what was taken and the rest goes
    // in the next round. An interrupted call has written nothing and is simply repeated.
    ssize_t n = ::write(fd.Get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::PathError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  // Disk errors can surface only when the data is flushed, so success is reported after the sync
  // and not after the last write.
  if (::fsync(fd.Get()) != 0) return common::PathError("sync", path, errno);
  return {};
}

// The helper paths under the deps folder.
struct HelperDefaults {
  std::string scriptRunner, scriptsDir, phoneLauncher;
};
HelperDefaults DefaultHelperPaths() {
  const std::string deps = common::GetDepsDir();
  return {utils::JoinPath(utils::JoinPath(deps, "script_runner"), service::kScriptRunnerFile),
          utils::JoinPath(deps, "scripts"),
          utils::JoinPath(utils::JoinPath(deps, "phone_launcher"), service::kPhoneLauncherFile)};
}

// "/a/b/c" gives "/a/b". A bare name and a file directly under the root both give an empty string.
std::string ParentDir(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Opens once, when the start-up's helper steps are done (or given up).
class StartupGate {
 public:
  // The gate is a cancellable context used the other way round: cancelling it means open. It can't
  // be closed again, and waiters that come later pass at once.
  StartupGate() { std::tie(opened_, open_) = WithCancel(Background()); }
  void Open() const { open_(); }
  // Ends when the gate opens.
  const Ctx& Opened() const { return opened_; }
  // Waits until the gate opens or ctx ends; true when it opened.
  bool Wait(const Ctx& ctx) const {
    if (opened_.Done()) return true;
    // Joins two events into one wait: the child context ends with ctx, and the callback on the
    // gate cancels it too. The last check of the gate tells which one happened; if both did, the
    // answer is true.
    auto [either, stop] = WithCancel(ctx);
    auto reg = opened_.OnCancel(stop);
    either.Wait();
    stop();
    return opened_.Done();
  }

 private:
  Ctx opened_;
  CancelFunc open_;
};

class AppImpl final : public App {
 public:
  explicit AppImpl(AppOptions o) : opts_(std::move(o)) {
    if (!opts_.env) opts_.env = common::ProcessEnv();
    if (!opts_.platform) opts_.platform = NewPlatform();
    // Only an unset URL gets the default. One set to an empty string stays empty, and
    // setDefaultDistURL then skips the lookup.
    if (!opts_.ipInfoServiceURL) opts_.ipInfoServiceURL = std::string(IPInfoServiceURL);
    headless_ = opts_.commandLine.program.Headless;
  }

  // The start-up job and the signal thread both use this object, so they must have ended before
  // its members go. Destroying a thread that is still joinable would also terminate the program.
  ~AppImpl() override { StopBackground(); }

  // setupLauncher must come first: appSetup hands the adapter it creates to the manager and writes
  // to the log it opens.
  void Build() {
    setupLauncher();
    manager_ = appSetup();
    manager_->SetSkipConfirmFunc([this](bool skip) { skipCloseConfirm_.store(skip); });
  }

  // Takes shared ownership of the shell. Calls to the window don't go through this pointer but
  // through the one startup receives, by way of Window().
  void AttachShell(std::shared_ptr<webview::Shell> shell) override {
    std::lock_guard lock(mu_);
    shell_ = std::move(shell);
  }

  // ---- Set-up ----

  void setupLauncher() {
    ld::InternalContextSetup();
    service::SetupDistURL();
    cfg::GetStartupConfig(common::GetConfigsDir(), appCfg_, opts_.commandLine);

    launcherCfg_.LogConsole = appCfg_.LogConsole;
    launcherCfg_.LogLevel = appCfg_.LogLevel;
    launcherCfg_.GwEnv = appCfg_.GwEnv;
    launcherCfg_.IsDevelopment = appCfg_.IsDevelopment;
    launcherCfg_.ScriptRunnerPath = appCfg_.ScriptRunnerPath;
    launcherCfg_.ScriptsDirPath = appCfg_.ScriptsDirPath;
    launcherCfg_.PhoneLauncherPath = appCfg_.PhoneLauncherPath;
    launcherCfg_.ExportDirectory = appCfg_.ExportDirectory;
    // A nil list means the setting is absent and leaves the launcher's own value alone; a list
    // that is present but empty is copied and replaces it.
    if (!appCfg_.Origins.IsNil()) {
      launcherCfg_.Origins = std::vector<std::string>(appCfg_.Origins.begin(), appCfg_.Origins.end());
    }
    launcherCfg_.TerminalProgressBar = headless_;
    launcherCfg_.Port = 0;

    const HelperDefaults defaults = DefaultHelperPaths();
    // A phone launcher of an older release in the default folder gives way
    // to the default file.
    if (!launcherCfg_.PhoneLauncherPath.empty() && launcherCfg_.PhoneLauncherPath != defaults.phoneLauncher &&
        ParentDir(launcherCfg_.PhoneLauncherPath) == ParentDir(defaults.phoneLauncher)) {
      // With a default of deps/phone_launcher/new, a configured deps/phone_launcher/old is
      // cleared, while other/old is kept because its folder differs. This has to happen before the
      // defaults are applied on the next step.
      launcherCfg_.PhoneLauncherPath.clear();
    }
    launcherCfg_.ApplyLauncherDefaultConfig(defaults.scriptRunner, defaults.scriptsDir, defaults.phoneLauncher);

    // Both logs take their settings from the configurations, so they are opened only once those
    // are complete.
    log::Init(common::GetLogsDir(), appCfg_);
    ld::InitLauncherLog(common::GetLogsDir(), launcherCfg_);
    L().Infof("Auto upload log enabled: %v", appCfg_.AutoUploadLogEnabled);

    // Works on copies, so appCfg_ keeps its own values. The certificate is stored after the
    // injection step, so the window is told to trust the same one the launcher context receives. A
    // failed injection is logged and set-up goes on.
    std::string cert = appCfg_.TLSCertPEM, key64 = appCfg_.TLSKeyPEM;
    if (Error err = service::InjectCertificate(Version, cert, key64)) {
      L().Errorf("can't inject ssl certificate: %v", err);
    }
    listenerCert_ = cert;
    desktopCtx_ = opts_.newContext ? opts_.newContext(std::string(Version), common::GetDataDir(), cert, key64,
                                                      launcherCfg_, appCfg_.LogsServiceAPIKey)
                                   : ld::NewContext(std::string(Version), common::GetDataDir(), cert, key64,
                                                    launcherCfg_, appCfg_.LogsServiceAPIKey);
    L().Infof("Using %s environment", desktopCtx_->BackendEnv());
    // A failure here doesn't stop the set-up, and the adapter is still requested. Later code
    // therefore checks adapter_ for null before using it.
    if (auto ok = desktopCtx_->Init(); !ok) L().Errorf("can't init launcher context %v", ok.error());
    adapter_ = desktopCtx_->NewDesktop();
    if (auto tester = opts_.env("ADAPTER_TESTER"); tester && !tester->empty()) desktopCtx_->SetUseTestAdapter();
  }

  std::shared_ptr<service::Manager> appSetup() {
    const std::string version = getLocalVersion(Version, opts_.env);
    registerAppURLProtocol(opts_.commandLine.program, *opts_.platform, L(), opts_.env);
    const JobSettings jobs = getAppConfig(headless_, version, opts_.env);
    auto cache = service::NewLogCache(opts_.clock);
    auto deps = dependencymanager::NewDependencyManager(common::AppLogger());
    auto m = service::New(nullptr, version, headless_, jobs.UpdateIntervalOrDefault(),
                          jobs.LogUploadIntervalOrDefault(), jobs.logUploadDelay, cache, adapter_, deps,
                          {.dataDir = {},
                           .clock = opts_.clock,
                           .logsDir = {},
                           .sysInfo = {},
                           .screens = opts_.screenProbe,
                           .updaterProgram = opts_.updaterProgram});
    // Until the window exists the adapter runs with a background context.
    if (adapter_) m->AssignDesktopContext({.ctx = Background(), .emit = {}, .quit = {}});
    // Blocks the calling thread, and with it NewApp, for the configured time; zero or a negative
    // value skips the wait.
    if (opts_.setupWait > Duration::zero()) std::this_thread::sleep_for(opts_.setupWait);
    return m;
  }

  // ---- Window hooks ----

  void startup(webview::Shell& shell) override {
    auto [ctx, cancel] = WithCancel(Background());
    {
      // The shell pointer and started_ change under one lock, so Window() can't see the flag
      // without the pointer. The context is stored here too, for LauncherGracefullyExit and
      // StopBackground.
      std::lock_guard lock(mu_);
      shellRaw_ = &shell;
      ctx_ = ctx;
      cancel_ = cancel;
      started_.store(true);
    }
    // The server is started before the manager gets its window callbacks and before the jobs run.
    // On failure the alert is sent ahead of the fatal log entry, so the user gets a reason.
    if (auto ok = desktopCtx_->StartREST(launcherCfg_); !ok) {
      showAlert(restStartAlert(ok.error()));
      L().Fatalf("failed to start REST web server: %v", ok.error());
    }
    L().Infof("Skipping native application menu on Linux and Windows");
    // The callbacks ask Window() on each call and do not keep the shell reference. Once
    // StopBackground has cleared started_, emit and quit do nothing and onMainLoop returns
    // ErrNotRunning.
    manager_->AssignDesktopContext({.ctx = ctx,
                                    .emit =
                                        [this](std::string_view name, std::vector<std::string> data) {
                                          if (webview::Shell* s = Window()) (void)s->Emit(name, std::move(data));
                                        },
                                    .quit =
                                        [this] {
                                          if (webview::Shell* s = Window()) (void)s->Quit();
                                        },
                                    .onMainLoop = [this](std::function<void()> fn) -> Result<void> {
                                      webview::Shell* s = Window();
                                      if (!s) return Fail(webview::ErrNotRunning);
                                      return s->RunOnMainLoop(std::move(fn));
                                    }});
    WatchSignals();
    StartJobs(ctx, true);
  }

  void onPageReady(webview::Shell& shell) override {
    // exchange lets only the first call through, so a page that reports ready again doesn't move a
    // window the user has since placed.
    if (pageReady_.exchange(true)) return;
    L().Infof("window page ready");
    if (auto state = loadWindowState(DesktopDir())) {
      (void)shell.SetPosition({static_cast<int>(state->X), static_cast<int>(state->Y)});
    } else {
      (void)shell.Maximise();
    }
  }

  // Returning true keeps the window open and false lets it close.
  bool onBeforeClose(webview::Shell& shell) override {
    if (skipCloseConfirm_.load()) {
      L().Infof("Skipping confirmation — update state in progress");
    } else {
      auto answer = shell.QuestionDialog({.title = std::string(kCloseDialogTitle),
                                          .message = std::string(kCloseDialogMessage),
                                          .buttons = {std::string(kCloseButton), std::string(kCancelButton)},
                                          .defaultButton = std::string(kCloseButton),
                                          .cancelButton = std::string(kCancelButton)});
      L().Infof("onBeforeClose: close-dialog result=%q err=%v", answer ? *answer : std::string(),
                answer ? Error() : answer.error());
      // A dialog that can't be shown must not trap the user, so the window closes. This path
      // returns before the size and position are stored.
      if (!answer) {
        L().Infof("Error showing close confirmation: %v", answer.error());
        return false;
      }
      // Cancel's label or a plain "No" keeps the window open; other answers go on to close it.
      if (*answer == kCancelButton || *answer == "No") return true;
    }
    // Reached after a confirmed close and also when the question was skipped. State is written
    // only if both readings succeed, so a half-known position never replaces the stored one.
    auto size = shell.GetSize();
    auto at = shell.GetPosition();
    if (size && at) saveWindowState(DesktopDir(), {size->width, size->height, at->x, at->y}, L());
    return false;
  }

  void shutdown() override {
    // The order matters: stopping the profiles uses ctx_, which StopBackground cancels. Cancelling
    // first would hand StopAll a context that has already ended.
    LauncherGracefullyExit();
    if (desktopCtx_) desktopCtx_->ShutdownREST();
    StopBackground();
    L().Infof("application shutdown complete");
  }

  void onSecondInstanceLaunch(const webview::SecondInstanceLaunch& launch) override {
    std::string link = findDeepLink(launch.args);
    if (!link.empty()) {
      // A link that doesn't parse is dropped by handleDeepLink, and the window is then not raised
      // either.
      handleDeepLink(link);
    } else {
      showWindow();
    }
  }

  void handleDeepLink(const std::string& link) override {
    auto cb = parseSocialAuthCallback(link);
    if (!cb) {
      // Links may carry a sign-in code, so they are logged only in redacted form; the success
      // entry below likewise says only whether a code is present.
      L().Infof("dropping deep link %s: %v", redactDeepLink(link), cb.error());
      return;
    }
    webview::Shell* shell = Window();
    if (!shell) {
      L().Warnf("dropping deep link %s: the app is still starting up", redactDeepLink(link));
      return;
    }
    L().Infof("social auth callback received: hasCode=%t error=%q", !cb->Code.empty(), cb->Error);
    // The window is raised before the payload is built, so the user sees the app even if
    // marshalling fails and no event is sent.
    showWindow();
    auto payload = json::Marshal(*cb);
    if (!payload) return;
    (void)shell->Emit(kSocialAuthCallbackEvent, {*payload});
  }

  void showWindow() override {
    webview::Shell* shell = Window();
    if (!shell) return;
    (void)shell->Unminimise();
    (void)shell->Show();
    (void)shell->BringToFront();
  }

  // ---- Headless ----

  void runHeadless() override {
    // started_ stays false in this mode, so Window() returns null, and SaveFile, Copy and Paste
    // return ErrNotRunning.
    auto [ctx, cancel] = WithCancel(Background());
    {
      std::lock_guard lock(mu_);
      ctx_ = ctx;
      cancel_ = cancel;
    }
    // The channel exists before the jobs start, so a signal during the helper downloads is not
    // missed. It is also stored before the manager receives the quit callback that closes it.
    auto [signals, stop] = desktopCtx_->CreateShutdownChannel();
    {
      std::lock_guard lock(mu_);
      headlessSignals_ = signals;
    }
    manager_->AssignDesktopContext({.ctx = ctx, .emit = {}, .quit = [this] { QuitHeadless(); }});
    StartJobs(ctx, false);
    // The wait for a signal begins once the helper steps are done; a signal
    // or an update's quit before then ends the run all the same.
    std::optional<int> sig = signals->Receive(startupDone_.Opened());
    // No signal and an open channel means the first wait ended because the gate opened, so a
    // second wait without a limit follows. A closed channel means QuitHeadless ran, and the run
    // ends at once.
    if (!sig && !signals->Closed()) {
      L().Infof("waiting for a termination signal");
      sig = signals->Receive(Background());
    }
    if (sig) L().Infof("received signal %d, shutting down", *sig);
    stop();
    shutdown();
    cancel();
  }

  // ---- Bound methods ----

  void ApplyUpdate() override { manager_->ApplyUpdate(); }
  void CheckUpdate() override { manager_->CheckUpdate(); }
  void StartUpdate() override { manager_->StartUpdate(); }

  Result<std::string> SaveFile(const std::string& fileName, std::string_view content) override {
    webview::Shell* shell = Window();
    if (!shell) return Fail(webview::ErrNotRunning);
    webview::SaveDialogOptions dialog;
    dialog.defaultFilename = fileName;
    dialog.filters = {SaveFileFilter(fileName)};
    dialog.canCreateDirectories = true;
    auto path = shell->SaveDialog(std::move(dialog));
    if (!path) return Fail(path.error());
    // An empty path without an error means no file was chosen. It is passed on as an empty string
    // and nothing is written.
    if (path->empty()) return std::string();
    if (Error err = WritePrivateFile(*path, content)) return Fail(err);
    return *path;
  }

  std::string SocialAuthRedirectURI(std::string_view path) const override {
    return desktop::SocialAuthRedirectURI(path);
  }

  Result<void> Copy(const std::string& text) override {
    webview::Shell* shell = Window();
    if (!shell) return Fail(webview::ErrNotRunning);
    return shell->SetClipboardText(text);
  }

  Result<std::string> Paste() override {
    webview::Shell* shell = Window();
    if (!shell) return Fail(webview::ErrNotRunning);
    return shell->ClipboardText();
  }

  std::shared_ptr<ld::Adapter> GetDesktopAdapter() const override {
    return manager_ ? manager_->GetDesktopAdapter() : nullptr;
  }

  // Called from shutdown and also by the page. Profiles are stopped before adapters, and a failure
  // in the first step is logged without skipping the second.
  void LauncherGracefullyExit() override {
    if (!desktopCtx_) return;
    L().Infof("start to unlock all profiles");
    // Before a run has begun there is no stored context, so a background one is used. It is copied
    // under the lock, and the lock is released before the slow stop calls.
    Ctx ctx = Background();
    {
      std::lock_guard lock(mu_);
      if (ctx_) ctx = *ctx_;
    }
    if (auto ok = desktopCtx_->StopAll(ctx); !ok) L().Errorf("error stopping all profiles: %s", ok.error());
    if (auto ok = desktopCtx_->StopAllAdapters(); !ok) L().Errorf("error stopping all adapters: %s", ok.error());
  }

  webview::BoundObject Bound() override;

  void showAlert(std::string_view message) override { desktop::showAlert(message, headless_, opts_.notifier); }
  bool Headless() const override { return headless_; }
  std::shared_ptr<service::Manager> ServiceManager() const override { return manager_; }
  std::shared_ptr<ld::Context> DesktopContext() const override { return desktopCtx_; }
  // Empty until the manager exists.
  std::string DesktopDir() const override { return manager_ ? manager_->GetAppDataDir() : std::string(); }

  const AppOptions& Options() const { return opts_; }
  // The local listener's certificate as the settings hold it (base64 of PEM).
  const std::string& ListenerCertificate() const { return listenerCert_; }

  // The adapter's object with its script runs and phone launches waiting
  // for the start-up's helper steps first: they run a helper at a path
  // those steps write. Each wait lasts as long as its caller's; every other
  // method answers at once.
  webview::BoundObject HelpersFirst(const webview::BoundObject& object) const {
    webview::BoundObject gated(object.Name());
    for (const webview::BoundObject::Entry& m : object.Methods()) {
      if (m.name != "RunScripts" && m.name != "LaunchMobileProfile") {
        gated.Bind(m.name, m.arity, m.fn);
        continue;
      }
      gated.Bind(m.name, m.arity, [this, fn = m.fn](const webview::Call& c) -> Result<std::string> {
        // False means the caller's context ended before the gate opened; the helper is then not
        // run and the page gets an error.
        if (!startupDone_.Wait(c.ctx)) return Fail(webview::ErrBridgeStopped);
        return fn(c);
      });
    }
    return gated;
  }

 private:
  // "out/report.csv" gives "CSV files" with "*.csv", and "archive.tar.gz" gives "GZ files". A name
  // without a dot, or with one at its very end, gets the filter for all files.
  static webview::FileFilter SaveFileFilter(const std::string& fileName) {
    // The folder part is cut first, so that a dot in a folder name, as in "v1.2/readme", isn't
    // taken for the start of an extension.
    std::string base =
        fileName.substr(fileName.find_last_of('/') == std::string::npos ? 0 : fileName.find_last_of('/') + 1);
    auto dot = base.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : base.substr(dot + 1);
    if (ext.empty()) return {"All files", "*.*"};
    std::string upper = ext;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return {upper + " files", "*." + ext};
  }

  common::Logger& L() const { return log::Log(); }

  // The window once startup has run; null before and after.
  webview::Shell* Window() const {
    // StopBackground clears started_ but leaves shellRaw_ set, so the flag alone decides whether
    // the pointer may be handed out.
    std::lock_guard lock(mu_);
    return started_.load() ? shellRaw_ : nullptr;
  }

  // An update's quit, without a window: ends the wait for a signal.
  void QuitHeadless() {
    std::shared_ptr<launcher::platform::SignalChannel> signals;
    {
      std::lock_guard lock(mu_);
      signals = headlessSignals_;
    }
    // Closed outside the lock, through a shared copy that keeps the channel alive. The pointer is
    // null until runHeadless has stored it.
    if (signals) signals->Close();
  }

  // SIGTERM, SIGINT and SIGHUP end the window through the normal shut-down.
  void WatchSignals() {
    auto [signals, stop] = desktopCtx_->CreateShutdownChannel();
    stopSignals_ = stop;
    // The thread handles one signal and ends. Its own copy of the channel pointer keeps the
    // channel alive while it waits, and StopBackground calls stopSignals_ before joining it.
    signalThread_ = std::thread([this, signals = signals] {
      if (auto sig = signals->Receive(Background())) {
        L().Infof("received signal %d, closing the window", *sig);
        if (webview::Shell* s = Window()) (void)s->Quit();
      }
    });
  }

  // The start-up jobs: machine information, the update checker, the
  // distribution address, the log upload and the helper downloads. The
  // long ones run on the App's own thread.
  void StartJobs(const Ctx& ctx, bool window) {
    manager_->GenerateMachineInfo();
    if (window) {
      std::string link = findDeepLink(opts_.args);
      if (!link.empty()) L().Infof("app started from a deep link, nothing is waiting for it: %s", redactDeepLink(link));
      manager_->RepairLegacyShortcuts();
    }
    // The checker is started first but held back until the job below releases it.
    manager_->StartAutoUpdateChecker(ctx);
    jobs_ = std::make_unique<common::TaskGroup>("app-startup", ctx);
    Error err = jobs_->Go("app-startup", [this](const Ctx& jobCtx) {
      // Done or given up, the page's calls and the headless run go on.
      struct OpenAtEnd {
        const StartupGate& gate;
        // Runs on each way out of the job, the early return on cancellation included, so neither
        // runHeadless nor the gated page calls stay blocked.
        ~OpenAtEnd() { gate.Open(); }
      } openAtEnd{startupDone_};
      const std::string appDev = opts_.env("APP_DEV").value_or("");
      // The checker's first check waits for the settled distribution address.
      setDefaultDistURL(jobCtx, appDev);
      // Called even when the country lookup failed or the context has ended, and so before the
      // cancellation check: the checker must not wait forever.
      manager_->ReleaseUpdateChecker();
      if (jobCtx.Err()) return;
      if (appCfg_.AutoUploadLogEnabled) manager_->AutoUploadLog();
      service::RunDependencyManager(*manager_, jobCtx, appDev, appCfg_, opts_.env);
    });
    // The job never ran, so OpenAtEnd didn't either, and the gate has to be opened here.
    if (err) {
      L().Errorf("unable to start the start-up jobs: %v", err);
      startupDone_.Open();
    }
  }

  void setDefaultDistURL(const Ctx& ctx, const std::string& appDev) {
    std::string country;
    Error err;
    // Each branch either sets err or fills country. The lookup's client has a three-second
    // timeout, since the update checker and the helper downloads wait behind it. After an error
    // the manager receives an empty country.
    if (opts_.ipInfoServiceURL->empty()) {
      err = NewError("no public-IP service is configured");
    } else if (auto client =
                   common::http::NewHttpClient({.timeout = std::chrono::seconds(3), .extraCaPem = opts_.ipInfoCaPem});
               !client) {
      err = client.error();
    } else if (auto got = utils::GetCountryCodeByIP(ctx, **client, *opts_.ipInfoServiceURL); !got) {
      err = got.error();
    } else {
      country = *got;
    }
    if (err) L().Errorf("unable to get country code by IP: %v", err);
    // The label itself is filled where the address is used (getDistsURL and
    // the helper downloads), from the manager's country.
    manager_->SetIPCountryCode(country);
    // A value in APP_DEV is used as the distribution address itself, whatever the lookup found,
    // and the template is turned off with it.
    if (!appDev.empty()) {
      service::SetDistURL(appDev);
      service::SetUseDistTemplate(false);
    }
  }

  // Runs from shutdown and again from the destructor, so each step must bear repeating: the stop
  // function is cleared after use and the thread is joined only while joinable.
  void StopBackground() {
    std::optional<CancelFunc> cancel;
    {
      std::lock_guard lock(mu_);
      cancel = cancel_;
    }
    // Called on a copy, without holding mu_. The job and the signal thread may need that lock
    // through Window(), so holding it while stopping or joining them could deadlock.
    if (cancel && *cancel) (*cancel)();
    if (jobs_) jobs_->Stop();
    if (stopSignals_) {
      stopSignals_();
      stopSignals_ = nullptr;
    }
    if (signalThread_.joinable()) signalThread_.join();
    {
      std::lock_guard lock(mu_);
      // Cleared last, once the job and the signal thread have ended, so until then they can still
      // reach the window.
      started_.store(false);
    }
  }

  AppOptions opts_;
  bool headless_ = false;
  cfg::AppConfig appCfg_;
  ld::Config launcherCfg_;
  std::shared_ptr<ld::Context> desktopCtx_;
  std::string listenerCert_;
  std::shared_ptr<ld::Adapter> adapter_;
  std::shared_ptr<service::Manager> manager_;
  std::atomic<bool> skipCloseConfirm_{false};
  std::atomic<bool> pageReady_{false};

  // Guards shell_, shellRaw_, ctx_, cancel_ and headlessSignals_. Hold it only to copy or set
  // them, never while calling the shell, the manager or a stop function.
  mutable std::mutex mu_;
  std::shared_ptr<webview::Shell> shell_;
  webview::Shell* shellRaw_ = nullptr;
  std::atomic<bool> started_{false};
  // Unset until startup or runHeadless begins a run.
  std::optional<Ctx> ctx_;
  std::optional<CancelFunc> cancel_;

  std::shared_ptr<launcher::platform::SignalChannel> headlessSignals_;
  // Declared before jobs_ and therefore destroyed after it, because the job opens this gate as it
  // ends.
  StartupGate startupDone_;
  std::unique_ptr<common::TaskGroup> jobs_;
  launcher::platform::StopFunc stopSignals_;
  std::thread signalThread_;
};

// Arguments arrive as JSON text and results go back as JSON text, so strings pass through
// StringArg and Quote. Methods with nothing to return give an empty string.
webview::BoundObject AppImpl::Bound() {
  webview::BoundObject o("App");
  o.Bind("ApplyUpdate", 0, [this](const webview::Call&) -> Result<std::string> {
    ApplyUpdate();
    return std::string();
  });
  o.Bind("CheckUpdate", 0, [this](const webview::Call&) -> Result<std::string> {
    CheckUpdate();
    return std::string();
  });
  o.Bind("StartUpdate", 0, [this](const webview::Call&) -> Result<std::string> {
    StartUpdate();
    return std::string();
  });
  o.Bind("SaveFile", 2, [this](const webview::Call& c) -> Result<std::string> {
    auto name = StringArg(c.args[0]);
    if (!name) return Fail(Wrap(name.error(), "file name"));
    json::Bytes content;
    // The content is read as bytes and not as a string like the name. Each error is wrapped with
    // the argument it belongs to.
    if (Error err = json::Unmarshal(c.args[1], content)) return Fail(Wrap(err, "content"));
    auto path = SaveFile(*name, content.View());
    if (!path) return Fail(path.error());
    return Quote(*path);
  });
  o.Bind("SocialAuthRedirectURI", 1, [this](const webview::Call& c) -> Result<std::string> {
    auto path = StringArg(c.args[0]);
    if (!path) return Fail(path.error());
    return Quote(SocialAuthRedirectURI(*path));
  });
  o.Bind("Copy", 1, [this](const webview::Call& c) -> Result<std::string> {
    auto text = StringArg(c.args[0]);
    if (!text) return Fail(text.error());
    if (auto ok = Copy(*text); !ok) return Fail(ok.error());
    return std::string();
  });
  o.Bind("Paste", 0, [this](const webview::Call&) -> Result<std::string> {
    auto text = Paste();
    if (!text) return Fail(text.error());
    return Quote(*text);
  });
  // The adapter has no members the page can read; its methods are the
  // page's "Adapter" object.
  o.Bind("GetDesktopAdapter", 0, [this](const webview::Call&) -> Result<std::string> {
    return std::string(GetDesktopAdapter() ? "{}" : "null");
  });
  o.Bind("LauncherGracefullyExit", 0, [this](const webview::Call&) -> Result<std::string> {
    LauncherGracefullyExit();
    return std::string();
  });
  return o;
}

}  // namespace

// The result is set up but not running: the window's startup hook or runHeadless begins the work.
std::shared_ptr<App> NewApp(AppOptions options) {
  auto app = std::make_shared<AppImpl>(std::move(options));
  app->Build();
  return app;
}

webview::Options MainWindowOptions(const std::shared_ptr<App>& app, std::vector<webview::BoundObject> extra) {
  // The cast is unchecked, so app must come from NewApp, which creates this type.
  auto* impl = static_cast<AppImpl*>(app.get());
  webview::Options o;
  o.title = WindowTitle(Version, BuildKind);
  o.size = {1280, 800};
  // Only the size is restored here; onPageReady applies the stored position once the page is
  // ready.
  if (auto state = loadWindowState(app->DesktopDir())) {
    o.size = {static_cast<int>(state->Width), static_cast<int>(state->Height)};
  }
  o.minSize = {kMinWindowWidth, kMinWindowHeight};
  o.background = {27, 38, 54, 1};
  o.appName = std::string(service::AppName);
  o.assets = webview::AssetFS::FromEmbedded(FrontendFiles());
  // Needs o.assets, so it has to follow the line that sets them.
  o.middleware = middleware::i18nMiddleware(o.assets, {"en", "ru", "zh", "vi", "pt"});
  o.contextMenu = true;
  o.fileDrop = true;
  // The page's storage (its caller token) outlives the program.
  if (const std::string dir = app->DesktopDir(); !dir.empty()) o.dataFolder = dir + "/webview";
  // The page reaches the local listeners as "localhost", which their certificate names.
  if (auto pem = json::Base64Decode(impl->ListenerCertificate()); pem && !pem->empty()) {
    // Skipped when the stored certificate is empty or isn't valid base64; the window then gets no
    // extra trust.
    o.trustedCertificate = {"localhost", std::move(*pem)};
  }
  o.bind.push_back(app->Bound());
  if (auto adapter = app->GetDesktopAdapter()) o.bind.push_back(impl->HelpersFirst(service::AdapterObject(adapter)));
  for (auto& b : extra) o.bind.push_back(std::move(b));
  // The shell is held by the App; its hooks hold the App weakly.
  std::weak_ptr<App> weak = app;
  // A strong pointer in a hook would form a cycle, from the App to the shell to the hook and back,
  // and neither would be freed.
  o.onStartup = [weak](webview::Shell& s) {
    if (auto a = weak.lock()) a->startup(s);
  };
  o.onDomReady = [weak](webview::Shell& s) {
    if (auto a = weak.lock()) a->onPageReady(s);
  };
  o.onBeforeClose = [weak](webview::Shell& s) {
    auto a = weak.lock();
    // With the App gone there is nobody to ask, so the window may close.
    return a ? a->onBeforeClose(s) : false;
  };
  o.onShutdown = [weak](webview::Shell&) {
    if (auto a = weak.lock()) a->shutdown();
  };
  o.logger = std::make_shared<log::ShellLoggerAdapter>();
  o.singleInstance.id = "qvx-desktop-app";
  o.singleInstance.args = impl->Options().args;
  o.singleInstance.channel = impl->Options().instanceChannel;
  o.singleInstance.onSecondInstanceLaunch = [weak](webview::SecondInstanceLaunch l) {
    if (auto a = weak.lock()) a->onSecondInstanceLaunch(l);
  };
  return o;
}

}  // namespace tessaro::desktop
