// The desktop web-view shell: one native window hosting a web view whose
// pages come from memory over the program's own URI scheme, with methods
// bound into the page, events sent to it, dialogs, clipboard, notifications,
// file drop and a single-instance channel.
//
//   Options o;
//   o.title = "Tessaro - 1.2.3";
//   o.assets = AssetFS::FromEmbedded(FrontendFiles());
//   o.middleware = middleware::i18nMiddleware(o.assets, {"en", "ru"});
//   o.bind.push_back(appObject);
//   o.singleInstance = {.id = "qvx-desktop-app", .args = args, .onSecondInstanceLaunch = ...};
//   o.onBeforeClose = [](Shell& s) { return !Confirm(s); };   // true keeps it open
//   auto shell = New(std::move(o));
//   auto end = shell->Run();     // blocks until the window closes
//
// Threads: Run occupies the calling thread with the GTK main loop; every
// process runs its shells on one and the same thread. Every other method may
// be called from any thread: it is queued onto the main loop, from the loop
// thread too (nothing runs inline), and unless said otherwise waits for it.
// On the loop thread a method without an answer returns once queued (a later
// failure is logged) and one with an answer fails with ErrOnMainLoop; only
// the modal dialogs run a nested loop. Before Run has built the window and
// after the loop has ended they fail with ErrNotRunning.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "desktop-app/internal/webview/assets.h"
#include "desktop-app/internal/webview/bridge.h"
#include "desktop-app/internal/webview/single_instance.h"

namespace tessaro::desktop::webview {

// The pages' URI scheme and origin. Every page the shell shows has this
// origin, so it is the one the local servers admit for the window.
inline constexpr std::string_view kScheme = "tessaro";
inline constexpr std::string_view kPageOrigin = "tessaro://app";
inline constexpr std::string_view kStartURL = "tessaro://app/";

// The event that carries a file drop to the page: the x and y of the drop
// point, then the list of dropped file paths.
inline constexpr std::string_view kFileDropEvent = "tessaro:file-drop";

extern const Error ErrNotRunning;  // "the window is not running"
extern const Error ErrNoDisplay;   // "cannot open the display"
extern const Error ErrOnMainLoop;  // "called on the main loop": a call that waits for an answer

struct Rgba {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};
struct Point {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};

// Where the shell writes its own messages; slots in the order the desktop
// log adapter implements them.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(std::string_view message) = 0;
  virtual void Error(std::string_view message) = 0;
  virtual void Fatal(std::string_view message) = 0;  // never called by the shell
  virtual void Info(std::string_view message) = 0;
  virtual void Print(std::string_view message) = 0;
  virtual void Trace(std::string_view message) = 0;
  virtual void Warning(std::string_view message) = 0;
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialogOptions {
  MessageKind kind = MessageKind::Info;
  std::string title;
  std::string message;
};

struct QuestionDialogOptions {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // empty: "Yes" and "No"
  std::string defaultButton;         // the one Enter presses; empty: the first
  std::string cancelButton;          // the answer when the dialog is closed without a button; empty: the last
};

struct FileFilter {
  std::string displayName;  // "GZ files"
  std::string pattern;      // "*.gz", several joined by ";"
};

struct SaveDialogOptions {
  std::string title;
  std::string defaultDirectory;
  std::string defaultFilename;
  std::vector<FileFilter> filters;
  bool canCreateDirectories = true;
  bool showHiddenFiles = false;
};

struct Notification {
  std::string title;
  std::string body;
  std::string icon;  // an icon name or path; empty: none
  bool sound = false;
};

struct FileDrop {
  Point at;                        // in the window, in pixels
  std::vector<std::string> paths;  // local files only
};

class Shell;

struct Options {
  // Window.
  std::string title;
  Size size{1024, 768};
  Size minSize;                     // zero: no minimum
  std::optional<Point> position;    // none: centred
  Rgba background;                  // of the web view before the page paints; the window gets it opaque
  std::string iconPng;              // PNG bytes; empty: none
  std::string appName = "tessaro";  // program name for the desktop and notifications

  // Page.
  std::shared_ptr<const AssetFS> assets;  // none: no files
  Middleware middleware;                  // in front of the file server; none: files as they are
  std::vector<BoundObject> bind;          // "runtime" is the shell's own
  std::size_t maxConcurrentCalls = 32;
  bool contextMenu = true;  // the web view's default context menu
  bool fileDrop = true;
  bool devTools = false;
  // Storage of the web view (local storage, cookies, caches); empty: memory only.
  std::filesystem::path dataFolder;
  // One certificate (PEM) the page's TLS connections to one host name accept
  // beside the system's trust; every other check stays. Empty host: none.
  struct TrustedCertificate {
    std::string host;
    std::string pem;
  } trustedCertificate;

  // One running instance per id; an empty id turns the channel off.
  struct SingleInstance {
    std::string id;
    std::filesystem::path folder;   // empty: DefaultInstanceFolder()
    std::vector<std::string> args;  // this start's arguments, handed over when another instance runs
    // A channel the program opened itself before building anything (to hand
    // a deep link over early); used in place of id and folder.
    std::shared_ptr<InstanceChannel> channel;
    // Runs on the channel's own thread.
    std::function<void(SecondInstanceLaunch)> onSecondInstanceLaunch;
  } singleInstance;

  // Hooks; all but onSecondInstanceLaunch and onBeforeClose run on the main loop.
  std::function<void(Shell&)> onStartup;   // the window exists, the page is not yet loading
  std::function<void(Shell&)> onDomReady;  // the page has finished loading (every load)
  // A close request; true keeps the window open. Runs on a thread of its own,
  // one request at a time (others meanwhile are dropped), so it may ask a
  // dialog and read the window.
  std::function<bool(Shell&)> onBeforeClose;
  std::function<void(Shell&)> onShutdown;  // the loop has ended and bound calls have returned
  std::function<void(Shell&, const FileDrop&)> onFileDrop;

  std::shared_ptr<Logger> logger;  // called from any thread; none: warnings and errors to standard error
};

enum class RunEnd {
  Closed,     // the window was closed or Quit was called
  HandedOver  // another instance runs and received this start's arguments
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Takes the single-instance channel (a second instance hands over and
  // returns before any display is opened), builds the window and the web view,
  // and runs the main loop until the window closes. Once per shell.
  virtual Result<RunEnd> Run() = 0;

  virtual Result<void> Show() = 0;
  virtual Result<void> Hide() = 0;
  virtual Result<void> BringToFront() = 0;
  virtual Result<void> Maximise() = 0;
  virtual Result<void> Unmaximise() = 0;
  virtual Result<void> Minimise() = 0;
  virtual Result<void> Unminimise() = 0;
  virtual Result<bool> IsVisible() = 0;
  virtual Result<void> SetTitle(std::string title) = 0;
  virtual Result<Size> GetSize() = 0;
  virtual Result<void> SetSize(Size size) = 0;
  virtual Result<Point> GetPosition() = 0;
  virtual Result<void> SetPosition(Point at) = 0;
  // A close request, as the user's: onBeforeClose decides.
  virtual Result<void> Close() = 0;
  // Ends the loop without asking onBeforeClose.
  virtual Result<void> Quit() = 0;

  // Sends an event to the page's listeners; each value is one JSON text.
  // Does not wait for the page.
  virtual Result<void> Emit(std::string_view name, std::vector<std::string> data) = 0;
  // Runs a script in the page; does not wait for it.
  virtual Result<void> ExecJS(std::string script) = 0;
  // A PNG image of the visible page.
  virtual Result<std::string> SnapshotPng() = 0;
  // Opens an http, https or mailto address in the desktop's default program.
  virtual Result<void> OpenURL(std::string url) = 0;

  virtual Result<void> MessageDialog(MessageDialogOptions options) = 0;
  // The label of the button pressed.
  virtual Result<std::string> QuestionDialog(QuestionDialogOptions options) = 0;
  // The chosen path; empty when the dialog was cancelled.
  virtual Result<std::string> SaveDialog(SaveDialogOptions options) = 0;
  // The clipboard's text; empty when it holds none.
  virtual Result<std::string> ClipboardText() = 0;
  virtual Result<void> SetClipboardText(std::string text) = 0;
  virtual Result<void> Notify(Notification notification) = 0;

  // Runs fn on the main loop (the GTK thread) and waits for it to return,
  // for callers of GDK or GTK on other threads. On the loop thread it fails
  // with ErrOnMainLoop; before Run has built the window and after the loop
  // has ended, with ErrNotRunning, and fn does not run.
  virtual Result<void> RunOnMainLoop(std::function<void()> fn) = 0;
};

std::shared_ptr<Shell> New(Options options);

// A desktop notification without a window (libnotify on the calling thread),
// for messages before or instead of one.
Result<void> SendNotification(const std::string& appName, const Notification& notification);

}  // namespace tessaro::desktop::webview
