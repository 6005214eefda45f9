// The shell on GTK 3 and WebKitGTK 4.1. Everything that touches GTK, WebKit
// or JavaScriptCore runs on the thread of Run; other threads hand work to it
// through the main context and wait for the result.
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <boost/url/parse.hpp>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "common/format.h"
#include "desktop-app/internal/webview/shell_seams.h"
#include "desktop-app/internal/webview/webview.h"

namespace tessaro::desktop::webview {

// Returned for calls made before Run has set up the window or after its loop has ended, and to
// callers whose waiting task was cancelled by that end.
const Error ErrNotRunning = NewError("the window is not running");
const Error ErrNoDisplay = NewError("cannot open the display");
// Returned where a call from the loop's own thread would have to wait for work that only this same
// thread can do.
const Error ErrOnMainLoop = NewError("called on the main loop");

namespace {

// 16 << 20 is 16777216 bytes, that is 16 MiB.
constexpr size_t kMaxRequestBody = 16 << 20;
constexpr int kMaxReloadsAfterCrash = 3;

// Stands in when the options bring no logger: errors, fatal messages and warnings go to stderr,
// the quieter levels are dropped.
class StderrLogger final : public Logger {
 public:
  void Debug(std::string_view) override {}
  void Error(std::string_view m) override { Write("error", m); }
  void Fatal(std::string_view m) override { Write("fatal", m); }
  void Info(std::string_view) override {}
  void Print(std::string_view) override {}
  void Trace(std::string_view) override {}
  void Warning(std::string_view m) override { Write("warning", m); }

 private:
  static void Write(std::string_view level, std::string_view m) {
    std::fputs(Sprintf("webview %s: %s\n", level, m).c_str(), stderr);
  }
};

// GTK is set up once per process, on the thread that runs every shell.
Result<void> InitGtk(const std::string& appName) {
  // The outcome of the first attempt is kept for the whole process, so a later shell on the same
  // thread gets the same answer without a second try, and a shell on another thread is refused
  // whatever the outcome was.
  static std::mutex mu;
  static bool tried = false, ok = false;
  static std::thread::id owner;
  std::lock_guard lock(mu);
  if (tried) {
    if (owner != std::this_thread::get_id())
      return Fail(NewError("the window must run on the thread that ran it first"));
    return ok ? Result<void>() : Fail(ErrNoDisplay);
  }
  tried = true;
  owner = std::this_thread::get_id();
  // A program name that is already set stays; otherwise the name of the first shell is used for
  // the process.
  if (!g_get_prgname()) g_set_prgname(appName.c_str());
  // Unlike gtk_init, the check variant reports a missing display instead of ending the process.
  ok = gtk_init_check(nullptr, nullptr);
  return ok ? Result<void>() : Fail(ErrNoDisplay);
}

bool IsExternalURL(std::string_view url) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, which a plain char above 127 can be, hence
    // the cast.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::string head = lower(url.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://") || head.starts_with("mailto:");
}

// The bare origin has to match in full, while the start address is a prefix, so whatever path or
// query follows it still counts as an own page.
bool IsOwnPage(std::string_view uri) { return uri == kPageOrigin || uri.starts_with(kStartURL); }

// Reads what a page sent with its request, up to the cap.
std::string ReadBody(GInputStream* stream) {
  std::string body;
  char buf[16384];
  while (body.size() < kMaxRequestBody) {
    gssize n = g_input_stream_read(stream, buf, sizeof(buf), nullptr, nullptr);
    // Zero means the end of the stream and a negative count a failed read; both end the loop and
    // keep what was read so far.
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  return body;
}

// Work for the main loop. start runs there and ends by calling Finish (at
// once or from a later callback); a waiter sleeps until then, or until the
// loop ends and cancels what is left.
struct MainTask {
  std::function<void()> start;
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  bool cancelled = false;
  guint source = 0;  // the idle source while queued; guarded by the shell's lock

  // True when this call finished the task (and not a cancellation before).
  bool Finish() {
    // finished and cancelled exclude each other: whichever is set first wins and the other call
    // changes nothing.
    std::lock_guard lock(mu);
    if (finished || cancelled) return false;
    finished = true;
    cv.notify_all();
    return true;
  }
  void Cancel() {
    std::lock_guard lock(mu);
    // A task that has already finished keeps its result, so its waiter still gets the answer even
    // when the loop ends right after.
    if (!finished) cancelled = true;
    cv.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mu);
    // The condition is tested before sleeping, so a task that finished before the waiter arrived
    // is not missed.
    cv.wait(lock, [this] { return finished || cancelled; });
    return finished;
  }
};

// Turns calls from any thread into MainTasks for the thread inside Run. Calls that need an answer
// go through Await or Sync and fail on the loop thread; window actions go through Act, which waits
// on other threads and only queues on the loop thread; Quit, Emit and ExecJS go through Post and
// wait on neither. Run owns the whole life: it builds the window, opens the gate for tasks, runs
// the loop, then cancels, joins and tears down in a fixed order.
class ShellImpl final : public Shell {
 public:
  explicit ShellImpl(Options options) : opts_(std::move(options)) {
    // From here on the logger can be used without a null check.
    if (!opts_.logger) opts_.logger = std::make_shared<StderrLogger>();
  }

  ~ShellImpl() override = default;

  Result<RunEnd> Run() override {
    // The flag is never set back, so a Run that failed has also used up the shell; another try
    // needs a new one.
    if (started_.exchange(true)) return Fail(NewError("the window runs only once"));
    // Names are checked and the scripts built before GTK or the instance channel is touched, so a
    // bad binding fails with nothing to undo.
    if (auto ok = Prepare(); !ok) return Fail(ok.error());

    // A ready channel from the options takes precedence over opening one by id; with neither, the
    // shell runs without single-instance handling.
    if (opts_.singleInstance.channel) {
      instance_ = std::move(opts_.singleInstance.channel);
    } else if (!opts_.singleInstance.id.empty()) {
      SecondInstanceLaunch self{opts_.singleInstance.args, CurrentFolder()};
      auto channel = InstanceChannel::Open(opts_.singleInstance.id, opts_.singleInstance.folder, self);
      if (!channel) return Fail(Wrap(channel.error(), "single instance"));
      // A null channel without an error means another instance took over this start's arguments.
      // This is settled before GTK is set up, so such a start ends without needing a display.
      if (!*channel) {
        opts_.logger->Info("another instance is running; it received the arguments of this start");
        return RunEnd::HandedOver;
      }
      instance_ = std::move(*channel);
    }

    if (auto ok = InitGtk(opts_.appName); !ok) {
      instance_.reset();
      return Fail(ok.error());
    }
    if (auto ok = BuildWindow(); !ok) {
      instance_.reset();
      // BuildWindow may have stopped halfway; Destroy checks each pointer and releases what
      // exists.
      Destroy();
      return Fail(ok.error());
    }

    loop_ = g_main_loop_new(nullptr, FALSE);
    loopThread_ = std::this_thread::get_id();
    {
      std::lock_guard lock(mu_);
      // Opens Enqueue. It comes before onStartup so that the hook can already queue work, which
      // then runs once the loop turns.
      running_ = true;
    }
    if (opts_.onStartup) opts_.onStartup(*this);
    webkit_web_view_load_uri(view_, std::string(kStartURL).c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (instance_) {
      auto hook = opts_.singleInstance.onSecondInstanceLaunch;
      // Serving begins after onStartup has returned, so a second launch does not reach the hook
      // before the program has set itself up. The hook is captured by value and does not depend on
      // the options.
      instance_->Serve([hook](SecondInstanceLaunch launch) {
        if (hook) hook(std::move(launch));
      });
    }

    // g_main_loop_quit has no lasting effect on a loop that is not running yet, so a quit that has
    // already happened must be seen here or the loop would run on.
    if (!quitting_) g_main_loop_run(loop_);

    // The steps below can wait for other threads, so the window disappears first.
    gtk_widget_hide(GTK_WIDGET(window_));
    // Has to come before the join and before Stop: the close hook and bound methods may be asleep
    // in Await for work this loop will no longer do. Cancelling wakes them with ErrNotRunning;
    // otherwise both waits below could last forever.
    CancelTasks();
    if (closeHook_.joinable()) closeHook_.join();
    instance_.reset();
    // Waits for the running methods, after which no worker uses this shell any more. The answers
    // produced here find Post closed, so their entries stay in replies_ for the next line.
    bridge_->Stop();
    DropReplies();
    // The window still exists, but calls on the shell from this hook return ErrNotRunning, because
    // CancelTasks has closed the queue.
    if (opts_.onShutdown) opts_.onShutdown(*this);
    Destroy();
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return RunEnd::Closed;
  }

  Result<void> Show() override {
    return OnWindow([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  Result<void> Hide() override {
    return OnWindow([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  Result<void> BringToFront() override {
    // Also raises the window and gives it the focus, where Show merely makes it visible.
    return OnWindow([](GtkWindow* w) { gtk_window_present(w); });
  }
  Result<void> Maximise() override {
    return OnWindow([](GtkWindow* w) { gtk_window_maximize(w); });
  }
  Result<void> Unmaximise() override {
    return OnWindow([](GtkWindow* w) { gtk_window_unmaximize(w); });
  }
  Result<void> Minimise() override {
    return OnWindow([](GtkWindow* w) { gtk_window_iconify(w); });
  }
  Result<void> Unminimise() override {
    return OnWindow([](GtkWindow* w) { gtk_window_deiconify(w); });
  }

  Result<bool> IsVisible() override {
    // Needs the answer, so on the loop thread this fails with ErrOnMainLoop, unlike Show and Hide,
    // which are queued there.
    return Sync<bool>([this]() -> Result<bool> { return gtk_widget_is_visible(GTK_WIDGET(window_)) != FALSE; });
  }

  Result<void> SetTitle(std::string title) override {
    return OnWindow([title = std::move(title)](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
  }

  Result<Size> GetSize() override {
    return Sync<Size>([this]() -> Result<Size> {
      Size s;
      gtk_window_get_size(window_, &s.width, &s.height);
      return s;
    });
  }

  Result<void> SetSize(Size size) override {
    // Checked on the caller's thread, so the error comes back even where the resize itself would
    // only be queued. A size of 0x600 is refused.
    if (size.width <= 0 || size.height <= 0) return Fail(Errorf("invalid window size %dx%d", size.width, size.height));
    return OnWindow([size](GtkWindow* w) { gtk_window_resize(w, size.width, size.height); });
  }

  Result<Point> GetPosition() override {
    return Sync<Point>([this]() -> Result<Point> {
      Point p;
      gtk_window_get_position(window_, &p.x, &p.y);
      return p;
    });
  }

  Result<void> SetPosition(Point at) override {
    return OnWindow([at](GtkWindow* w) { gtk_window_move(w, at.x, at.y); });
  }

  Result<void> Close() override {
    // Behaves like the user's close button: GTK sends a delete event, so OnDeleteEvent asks the
    // close hook first. Quit below leaves the loop without asking.
    return OnWindow([](GtkWindow* w) { gtk_window_close(w); });
  }

  Result<void> Quit() override {
    return Post([this] { QuitLoop(); });
  }

  Result<void> Emit(std::string_view name, std::vector<std::string> data) override {
    // The envelope is built on the caller's thread, so an empty name or a value that is not JSON
    // is reported to the caller. Success means queued, not that a page has received the event.
    auto envelope = EventEnvelope(name, data);
    if (!envelope) return Fail(envelope.error());
    return Post([this, envelope = std::move(*envelope)] { DeliverEvent(envelope); });
  }

  Result<void> ExecJS(std::string script) override {
    return Post([this, script = std::move(script)] {
      // No callback is given, so neither the script's value nor an error it throws comes back.
      webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

  Result<std::string> SnapshotPng() override {
    return Await<std::string>([this](std::function<void(Result<std::string>)> done) {
      // The C callback carries a single raw pointer, so the function moves to the heap; OnSnapshot
      // takes it over and frees it. The loop keeps turning while WebKit draws, and the waiter
      // sleeps until done is called.
      auto* holder = new std::function<void(Result<std::string>)>(std::move(done));
      webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                   &ShellImpl::OnSnapshot, holder);
    });
  }

  Result<void> OpenURL(std::string url) override {
    // The scheme is checked before anything is queued, so a refused address is reported to the
    // caller on either kind of thread.
    if (!IsExternalURL(url)) return Fail(Errorf("refusing to open %q: only http, https and mailto addresses", url));
    return Act("open an address", [this, url]() -> Result<void> {
      GError* err = nullptr;
      if (!gtk_show_uri_on_window(window_, url.c_str(), GDK_CURRENT_TIME, &err)) return Fail(TakeError("open", err));
      return {};
    });
  }

  Result<void> MessageDialog(MessageDialogOptions o) override {
    return Act("message dialog", [this, o = std::move(o)]() -> Result<void> {
      GtkMessageType type = o.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                            : o.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
      GtkWidget* d = NewMessageDialog(type, GTK_BUTTONS_OK, o.title, o.message);
      // gtk_dialog_run turns a nested main loop, so other queued tasks go on running while the
      // dialog is open; only the calling thread waits.
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      return {};
    });
  }

  Result<std::string> QuestionDialog(QuestionDialogOptions o) override {
    if (o.buttons.empty()) o.buttons = {"Yes", "No"};
    // A stub answers right here on the caller's thread and no window is needed.
    if (auto stub = Stub().question) return stub(o);
    return Sync<std::string>([this, o = std::move(o)]() -> Result<std::string> {
      GtkWidget* d = NewMessageDialog(GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, o.title, o.message);
      // Each button's index serves as its response id, and an unknown default name leaves the
      // first button as default. With "Yes" and "No", pressing "No" returns 1.
      int def = 0;
      for (size_t i = 0; i < o.buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(d), o.buttons[i].c_str(), static_cast<int>(i));
        if (o.buttons[i] == o.defaultButton) def = static_cast<int>(i);
      }
      gtk_dialog_set_default_response(GTK_DIALOG(d), def);
      int answer = gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      // GTK's own responses are negative, for instance when the dialog is closed from its title
      // bar. They fall through to the cancel button's text or, if none was named, to the last
      // button.
      if (answer >= 0 && static_cast<size_t>(answer) < o.buttons.size()) return o.buttons[answer];
      return o.cancelButton.empty() ? o.buttons.back() : o.cancelButton;
    });
  }

  Result<std::string> SaveDialog(SaveDialogOptions o) override {
    if (auto stub = Stub().save) return stub(o);
    return Sync<std::string>([this, o = std::move(o)]() -> Result<std::string> {
      GtkWidget* d = gtk_file_chooser_dialog_new(o.title.empty() ? nullptr : o.title.c_str(), window_,
                                                 GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                                 GTK_RESPONSE_ACCEPT, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(d);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_create_folders(chooser, o.canCreateDirectories);
      gtk_file_chooser_set_show_hidden(chooser, o.showHiddenFiles);
      if (!o.defaultDirectory.empty()) gtk_file_chooser_set_current_folder(chooser, o.defaultDirectory.c_str());
      if (!o.defaultFilename.empty()) gtk_file_chooser_set_current_name(chooser, o.defaultFilename.c_str());
      for (const auto& f : o.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.displayName.c_str());
        size_t pos = 0;
        // Splits a pattern list at semicolons. For "*.png; *.jpg", 12 characters long, the first
        // piece ends at 5 and the second starts at 6; its end is 12, so pos becomes 13 and the
        // loop stops. The test is <= so that an empty pattern, too, ends after one harmless round.
        while (pos <= f.pattern.size()) {
          size_t end = f.pattern.find(';', pos);
          if (end == std::string::npos) end = f.pattern.size();
          std::string one = f.pattern.substr(pos, end - pos);
          // Spaces around a piece are cut off. For a piece of spaces only, the search finds
          // nothing and the erase empties it; the next line then works on an empty text, as npos +
          // 1 is 0.
          one.erase(0, one.find_first_not_of(' '));
          one.erase(one.find_last_not_of(' ') + 1);
          if (!one.empty()) gtk_file_filter_add_pattern(filter, one.c_str());
          pos = end + 1;
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
      }
      // Stays empty when the user cancels, so an empty path with no error means that nothing was
      // chosen.
      std::string path;
      if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        // GTK returns null when the choice has no local file name; otherwise the text belongs to
        // the caller and is freed.
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
          path = name;
          g_free(name);
        }
      }
      gtk_widget_destroy(d);
      return path;
    });
  }

  Result<std::string> ClipboardText() override {
    return Await<std::string>([](std::function<void(Result<std::string>)> done) {
      auto* holder = new std::function<void(Result<std::string>)>(std::move(done));
      // The text arrives in a later turn of the loop, since another program may own the clipboard,
      // so this goes through Await and not Sync. The callback takes over the heap-held function,
      // and a clipboard without text answers with an empty string.
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<std::function<void(Result<std::string>)>> cb(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            (*cb)(std::string(text ? text : ""));
          },
          holder);
    });
  }

  Result<void> SetClipboardText(std::string text) override {
    return Act("clipboard", [text = std::move(text)]() -> Result<void> {
      GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clip, text.data(), static_cast<gint>(text.size()));
      gtk_clipboard_set_can_store(clip, nullptr, 0);  // a clipboard manager may keep it after exit
      return {};
    });
  }

  Result<void> Notify(Notification n) override {
    return Act("notification", [this, n = std::move(n)]() { return SendNotification(opts_.appName, n); });
  }

  Result<void> RunOnMainLoop(std::function<void()> fn) override {
    // On the loop thread this returns ErrOnMainLoop and fn does not run, since Await refuses
    // before queueing.
    return Sync<void>([fn = std::move(fn)]() -> Result<void> {
      fn();
      return {};
    });
  }

  // The stub has a lock of its own because dialogs can be asked for on any thread. Stub returns a
  // copy, so the stub function runs without the lock and may itself replace the stub.
  void SetStub(DialogStub stub) {
    std::lock_guard lock(stubMu_);
    stub_ = std::move(stub);
  }
  DialogStub Stub() {
    std::lock_guard lock(stubMu_);
    return stub_;
  }

  Result<void> DropFiles(Point at, std::vector<std::string> uris) {
    // Enters at the point where the signal handler for a real drop ends, so the hook and the page
    // event behave the same.
    return Act("file drop", [this, at, uris = std::move(uris)]() -> Result<void> {
      DeliverFileDrop(at, uris);
      return {};
    });
  }

 private:
  // ---- main-loop hand-over ------------------------------------------------

  bool OnLoopThread() const { return loopThread_.load() == std::this_thread::get_id(); }

  // Queues the task onto the main loop, from the loop thread too: nothing
  // runs inline.
  Result<void> Enqueue(const std::shared_ptr<MainTask>& task) {
    // Held until source is stored. The loop thread may start the idle callback before
    // g_idle_add_full has returned; it then blocks on this lock and cannot mistake a not yet
    // written 0 for a cancelled task.
    std::lock_guard lock(mu_);
    if (!running_) return Fail(ErrNotRunning);
    // The set keeps the task alive and lets CancelTasks find it until Forget removes it, even when
    // its work ends in a later callback.
    inflight_.insert(task);
    auto* holder = new std::pair<ShellImpl*, std::shared_ptr<MainTask>>(this, task);
    // Default priority instead of the lower idle one puts the task ahead of GTK's redrawing. GLib
    // calls the last function when the source goes, after running or after removal, so the holder
    // is freed in both cases.
    task->source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* h = static_cast<std::pair<ShellImpl*, std::shared_ptr<MainTask>>*>(data);
          {
            std::lock_guard lock(h->first->mu_);
            if (h->second->source == 0) return G_SOURCE_REMOVE;  // cancelled
            // Zero tells CancelTasks that the source is no longer queued and must not be removed
            // again. The lock is released before start, because start usually leads to Forget or
            // another Enqueue, which take the same lock.
            h->second->source = 0;
          }
          h->second->start();
          return G_SOURCE_REMOVE;
        },
        holder, [](gpointer data) { delete static_cast<std::pair<ShellImpl*, std::shared_ptr<MainTask>>*>(data); });
    return {};
  }

  void Forget(const std::shared_ptr<MainTask>& task) {
    std::lock_guard lock(mu_);
    inflight_.erase(task);
  }

  // Runs start on the main loop and waits for the result it hands to done.
  // The loop thread cannot wait for itself without nesting the loop, so a
  // call from there fails.
  template <class T>
  Result<T> Await(std::function<void(std::function<void(Result<T>)>)> start) {
    if (OnLoopThread()) {
      std::lock_guard lock(mu_);
      // The same refusal has two reasons, and running_ tells them apart: before or after the loop
      // the window is not running, during it the caller is on the wrong thread.
      return Fail(running_ ? ErrOnMainLoop : ErrNotRunning);
    }
    auto task = std::make_shared<MainTask>();
    // Shared between the waiter and the done function, because done can be called after the waiter
    // has been cancelled and has left.
    auto out = std::make_shared<std::optional<Result<T>>>();
    // The task owns start, so a strong pointer captured in start would keep the task alive
    // forever.
    std::weak_ptr<MainTask> weak = task;
    task->start = [this, start = std::move(start), out, weak] {
      start([this, out, weak](Result<T> r) {
        auto t = weak.lock();
        if (!t) return;
        {
          std::lock_guard lock(t->mu);
          // A second call of done, or one after cancellation, changes nothing. The result is
          // stored under the task's lock and before Finish, so a waiter that wakes to a finished
          // task finds it in place.
          if (t->finished || t->cancelled) return;
          *out = std::move(r);
        }
        t->Finish();
        Forget(t);
      });
    };
    if (auto ok = Enqueue(task); !ok) return Fail(ok.error());
    // False means the loop ended first. True means done has run, so the optional read below holds
    // a value.
    if (!task->Wait()) return Fail(ErrNotRunning);
    return std::move(**out);
  }

  template <class T>
  Result<T> Sync(std::function<Result<T>()> fn) {
    // For work that has its result as soon as fn returns; Await serves those that answer from a
    // later callback.
    return Await<T>([fn = std::move(fn)](std::function<void(Result<T>)> done) { done(fn()); });
  }

  // An action without an answer. From another thread it runs on the main
  // loop and is waited for; on the loop thread it is queued and its failure
  // logged.
  Result<void> Act(std::string_view what, std::function<Result<void>()> fn) {
    // Here success means done. On the loop thread it means queued, and a later failure can only
    // reach the log, under the name given in what.
    if (!OnLoopThread()) return Sync<void>(std::move(fn));
    return Post([this, what = std::string(what), fn = std::move(fn)] {
      if (auto ok = fn(); !ok) opts_.logger->Warning(Sprintf("%s: %v", what, ok.error()));
    });
  }

  Result<void> OnWindow(std::function<void(GtkWindow*)> fn) {
    return Act("window", [this, fn = std::move(fn)]() -> Result<void> {
      // window_ is read when the task runs on the loop thread, not when the call is made.
      fn(window_);
      return {};
    });
  }

  // Runs fn on the main loop without waiting for it.
  Result<void> Post(std::function<void()> fn) {
    auto task = std::make_shared<MainTask>();
    // Weak for the same reason as in Await: the task owns this function. The set in Enqueue keeps
    // the task alive until Forget, as nobody waits for it.
    std::weak_ptr<MainTask> weak = task;
    task->start = [this, fn = std::move(fn), weak] {
      fn();
      if (auto t = weak.lock()) {
        t->Finish();
        Forget(t);
      }
    };
    return Enqueue(task);
  }

  // The loop has ended: nothing queued will run, nobody waits any longer.
  void CancelTasks() {
    std::set<std::shared_ptr<MainTask>> left;
    {
      std::lock_guard lock(mu_);
      // Set under the lock that Enqueue holds while it checks, so a task is either in the set
      // swapped out below or refused.
      running_ = false;
      for (const auto& t : inflight_) {
        // A source of 0 belongs to a task that has started and waits for its callback; it has
        // nothing left to remove but its waiter must still be woken. Removing a source frees its
        // holder, while the task lives on in the set.
        if (t->source) g_source_remove(t->source);
        t->source = 0;
      }
      left.swap(inflight_);
    }
    // Done outside the lock; the tasks and what their functions captured are then released when
    // left goes out of scope.
    for (const auto& t : left) t->Cancel();
  }

  // ---- building and tearing down ------------------------------------------

  Result<void> Prepare() {
    for (const auto& o : opts_.bind) {
      if (o.Name() == "runtime") return Fail(NewError("the bound object name \"runtime\" is the shell's own"));
    }
    // The shell's own object is added to a copy, so the list in the options stays as the program
    // gave it.
    std::vector<BoundObject> objects = opts_.bind;
    BoundObject runtime("runtime");
    runtime.Bind("BrowserOpenURL", 1, [this](const Call& c) -> Result<std::string> {
      // The bound count of 1 guarantees args[0]. With exceptions switched off, bad JSON gives a
      // discarded value, which is not a string and is refused by the next line.
      auto v = nlohmann::json::parse(c.args[0], nullptr, false);
      if (!v.is_string()) return Fail(NewError("BrowserOpenURL takes an address text"));
      // Bound methods run on worker threads, so this call waits for the main loop and a failure to
      // open rejects the page's promise.
      if (auto ok = OpenURL(v.get<std::string>()); !ok) return Fail(ok.error());
      return std::string();
    });
    objects.push_back(std::move(runtime));
    auto bridge = Bridge::New(std::move(objects), opts_.maxConcurrentCalls);
    if (!bridge) return Fail(bridge.error());
    bridge_ = std::move(*bridge);
    // Without assets the server gets an empty set instead of a null pointer.
    auto fs = opts_.assets ? opts_.assets : AssetFS::FromMap({});
    // Needs the finished bridge, whose runtime script lists the objects bound above.
    assets_ = NewAssetServer(fs, opts_.middleware, BridgeScripts{std::string(IpcScript()), bridge_->RuntimeScript()});
    return {};
  }

  static std::string CurrentFolder() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    // A folder that cannot be read, such as a deleted one, gives an empty text and does not stop
    // the start.
    return ec ? std::string() : p.string();
  }

  // Builds from the inside out: web context, scheme, message handler, view, window. The error
  // returns all come before the view exists, so Destroy then has at most the context to release.
  Result<void> BuildWindow() {
    if (opts_.dataFolder.empty()) {
      // With no data folder, WebKit keeps cookies, storage and cache in memory and they end with
      // the context.
      context_ = webkit_web_context_new_ephemeral();
    } else {
      auto data = opts_.dataFolder / "data";
      auto cache = opts_.dataFolder / "cache";
      // The parent comes first. Each folder is narrowed to its owner even when it existed before,
      // because it holds the page's stored data.
      for (const auto& dir : {opts_.dataFolder, data, cache}) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return Fail(Errorf("create web view folder %s: %s", dir.string(), ec.message()));
        ::chmod(dir.c_str(), 0700);
      }
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      context_ = webkit_web_context_new_with_website_data_manager(manager);
      // The context keeps its own reference to the manager.
      g_object_unref(manager);
    }
    // An empty host means no exception is wanted. Otherwise WebKit accepts this one certificate
    // for this one host; a certificate that cannot be read stops the start instead of showing up
    // later as failed requests.
    if (const auto& trusted = opts_.trustedCertificate; !trusted.host.empty()) {
      GError* err = nullptr;
      GTlsCertificate* cert =
          g_tls_certificate_new_from_pem(trusted.pem.data(), static_cast<gssize>(trusted.pem.size()), &err);
      if (!cert) {
        std::string why = err ? err->message : "no certificate";
        if (err) g_error_free(err);
        return Fail(Errorf("read the trusted certificate of %s: %s", trusted.host, why));
      }
      webkit_web_context_allow_tls_certificate_for_host(context_, cert, trusted.host.c_str());
      g_object_unref(cert);
    }
    std::string scheme(kScheme);
    // Has to be registered before the first load, or WebKit would not know the scheme of the start
    // address. Requests then arrive in OnSchemeRequest with this shell as data.
    webkit_web_context_register_uri_scheme(
        context_, scheme.c_str(),
        [](WebKitURISchemeRequest* req, gpointer self) { static_cast<ShellImpl*>(self)->OnSchemeRequest(req); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Counts the scheme as secure, so pages served by the program are not treated like plain http
    // and may use features that browsers reserve for secure pages. The next line lets cross-origin
    // requests work with it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    content_ = webkit_user_content_manager_new();
    // The name is the one the IPC script looks up under messageHandlers, and the signal below
    // carries it as its detail; the three have to change together.
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "tessaro", nullptr);
    g_signal_connect(content_, "script-message-with-reply-received::tessaro", G_CALLBACK(&ShellImpl::OnScriptMessage),
                     this);

    // Both properties can be set only while the view is being constructed.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, opts_.devTools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, opts_.devTools);
    // GdkRGBA wants parts from 0 to 1, so a colour byte of 51 becomes 0.2 and 255 becomes 1.
    GdkRGBA bg{opts_.background.r / 255.0, opts_.background.g / 255.0, opts_.background.b / 255.0,
               opts_.background.a / 255.0};
    webkit_web_view_set_background_color(view_, &bg);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&ShellImpl::OnLoadChanged), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&ShellImpl::OnDecidePolicy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&ShellImpl::OnContextMenu), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&ShellImpl::OnWebProcessTerminated), this);
    if (opts_.fileDrop) {
      g_signal_connect(view_, "drag-data-received", G_CALLBACK(&ShellImpl::OnDragDataReceived), this);
    } else {
      // Without file drops the view stops being a drop target, so a file dropped on it does not
      // replace the page.
      gtk_drag_dest_unset(GTK_WIDGET(view_));
    }

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);  // ours until Destroy
    gtk_window_set_title(window_, opts_.title.c_str());
    // Zero or negative sizes are raised to 1.
    gtk_window_set_default_size(window_, std::max(opts_.size.width, 1), std::max(opts_.size.height, 1));
    // One side is enough; the other then stays 0 and sets no limit.
    if (opts_.minSize.width > 0 || opts_.minSize.height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = opts_.minSize.width;
      geometry.min_height = opts_.minSize.height;
      gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (opts_.position) {
      gtk_window_move(window_, opts_.position->x, opts_.position->y);
    } else {
      gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    }
    SetWindowBackground();
    SetIcon();
    g_signal_connect(window_, "delete-event", G_CALLBACK(&ShellImpl::OnDeleteEvent), this);
    // The window takes the view's floating reference, so the view ends with the window and Destroy
    // only clears its pointer.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    return {};
  }

  void SetWindowBackground() {
    GtkCssProvider* css = gtk_css_provider_new();
    // Colours the window itself, which can be seen while the view has not drawn yet. The alpha
    // part is left out; only the view uses it.
    std::string rule = Sprintf("window { background-color: rgb(%d, %d, %d); }", opts_.background.r, opts_.background.g,
                               opts_.background.b);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  void SetIcon() {
    if (opts_.iconPng.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* err = nullptr;
    // Closing is part of loading: a truncated image may pass the write and be found out only by
    // the close.
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(opts_.iconPng.data()),
                                      opts_.iconPng.size(), &err) &&
              gdk_pixbuf_loader_close(loader, &err);
    if (ok) {
      // The pixbuf belongs to the loader; the window takes a reference of its own before the
      // loader is released below.
      gtk_window_set_icon(window_, gdk_pixbuf_loader_get_pixbuf(loader));
    } else {
      opts_.logger->Warning(TakeError("load the window icon", err).Text());
      // GdkPixbufLoader expects to be closed before its last reference goes, on failure too. A bad
      // icon costs a warning and the window opens without it.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  void Destroy() {
    // Nothing of what the teardown still delivers reaches this shell.
    for (gpointer obj :
         {static_cast<gpointer>(window_), static_cast<gpointer>(view_), static_cast<gpointer>(content_)}) {
      if (obj) g_signal_handlers_disconnect_by_data(obj, this);
    }
    // The window goes first and takes the view with it; the content manager and the context follow
    // because the view was using them. Destroying breaks GTK's hold on the window, and the unref
    // gives back the reference taken in BuildWindow.
    if (window_) {
      gtk_widget_destroy(GTK_WIDGET(window_));
      g_object_unref(window_);
    }
    window_ = nullptr;
    view_ = nullptr;
    if (content_) g_object_unref(content_);
    content_ = nullptr;
    if (context_) g_object_unref(context_);
    context_ = nullptr;
    // Let GTK and WebKit finish what the teardown queued.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    // The default id matches no running thread, so later calls on this thread are no longer taken
    // for loop-thread calls and end in ErrNotRunning.
    loopThread_ = std::thread::id();
  }

  void QuitLoop() {
    // Also read by Run before it enters the loop and by OnDeleteEvent, which ignores further close
    // requests from here on.
    quitting_ = true;
    if (loop_) g_main_loop_quit(loop_);
  }

  // Takes over the GError and frees it. With "open" and a null pointer the text is "open failed".
  static Error TakeError(std::string_view what, GError* err) {
    Error e = err ? Errorf("%s: %s", what, err->message) : Errorf("%s failed", what);
    if (err) g_error_free(err);
    return e;
  }

  GtkWidget* NewMessageDialog(GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                              const std::string& message) {
    // The title is passed as an argument and not as the format, so a percent sign in it is shown
    // as written.
    GtkWidget* d = gtk_message_dialog_new(window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type, buttons, "%s", title.c_str());
    if (!message.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    return d;
  }

  // ---- the page -------------------------------------------------------------

  void OnSchemeRequest(WebKitURISchemeRequest* req) {
    Response response;
    // An address that does not parse gets a 400 and another host than "app" a 404; the asset
    // handler sees neither.
    auto url = boost::urls::parse_uri(webkit_uri_scheme_request_get_uri(req));
    if (!url) {
      response = PlainError(400, "400 bad request");
    } else if (url->host() != "app") {
      response = PlainError(404, "404 page not found");
    } else {
      Request r;
      if (const char* method = webkit_uri_scheme_request_get_http_method(req)) r.method = method;
      // The path is handed over decoded and the query still encoded, so an escaped "&" inside a
      // query value stays distinguishable from a separator.
      r.path = url->path();
      if (r.path.empty()) r.path = "/";
      r.query = std::string(url->encoded_query());
      if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer out) {
              static_cast<Headers*>(out)->emplace_back(name, value);
            },
            &r.headers);
      }
      if (GInputStream* body = webkit_uri_scheme_request_get_http_body(req)) {
        r.body = ReadBody(body);
        g_object_unref(body);
      }
      // Runs on the loop thread, so a handler that takes long holds up the window as well.
      response = assets_(r);
    }
    // Copies the body, so WebKit can go on reading after the response object here is gone.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status),
                                          soup_status_get_phrase(static_cast<guint>(response.status)));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
      // The content type has its own setter in WebKit; header names are compared without regard to
      // case. The header is also kept in the list below.
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(out, value.c_str());
      }
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
    // Comes after status, type and headers are set. The unrefs after it give back only this
    // function's references.
    webkit_uri_scheme_request_finish_with_response(req, out);
    g_object_unref(out);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* self = static_cast<ShellImpl*>(data);
    JSCContext* js = jsc_value_get_context(value);
    auto answer = [js, reply](const std::string& envelope) { ReturnText(reply, js, envelope); };
    // A view that has no page yet gives a null address and is refused like a foreign one.
    const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    if (!uri || !IsOwnPage(uri)) {
      self->opts_.logger->Warning(Sprintf("refused a bridge call from %s", uri ? uri : "no page"));
      answer("{\"error\":\"bridge calls are taken only from the program's own pages\"}");
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      answer("{\"error\":\"malformed bridge message: not a text\"}");
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    // The worker is given a number instead of the WebKit objects, which belong to the loop thread.
    // The answer finds its way back through replies_ in Answer.
    uint64_t id = self->nextReply_++;
    // Both references outlast this callback, since the method may answer much later. Answer or
    // DropReplies gives them back.
    self->replies_[id] = {webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))};
    self->bridge_->Dispatch(message, [self, id](std::string envelope) {
      // From a worker (or at once on this thread); the answer is queued onto
      // the main loop. When the loop has ended, DropReplies frees it instead.
      auto posted = self->Post([self, id, envelope = std::move(envelope)] { self->Answer(id, envelope); });
      (void)posted;
    });
    return TRUE;
  }

  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };

  void Answer(uint64_t id, const std::string& envelope) {
    auto it = replies_.find(id);
    // An entry is removed when it is answered, so an id that is no longer there is ignored.
    if (it == replies_.end()) return;
    ReturnText(it->second.reply, it->second.js, envelope);
    Release(it->second);
    replies_.erase(it);
  }

  static void ReturnText(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    // Built from bytes with a length, so the text does not end at a zero byte.
    JSCValue* v = jsc_value_new_string_from_bytes(js, bytes);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    g_bytes_unref(bytes);
  }

  static void Release(const PendingReply& p) {
    webkit_script_message_reply_unref(p.reply);
    g_object_unref(p.js);
  }

  void DropReplies() {
    // Releases without answering: the page is about to go, and its promises with it.
    for (const auto& [id, p] : replies_) Release(p);
    replies_.clear();
  }

  void DeliverEvent(const std::string& envelope) {
    // g_variant_new_string demands valid UTF-8. With a length given, the check also refuses a zero
    // byte, which would cut the text short in c_str below.
    if (!view_ || !g_utf8_validate(envelope.data(), static_cast<gssize>(envelope.size()), nullptr)) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "envelope", g_variant_new_string(envelope.c_str()));
    // The envelope travels as a named argument and is not pasted into the script, so nothing in it
    // needs escaping as JavaScript.
    webkit_web_view_call_async_javascript_function(
        view_, kDeliverEventScript.data(), static_cast<gssize>(kDeliverEventScript.size()), g_variant_dict_end(&args),
        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void DeliverFileDrop(Point at, const std::vector<std::string>& uris) {
    FileDrop drop{at, {}};
    for (const auto& uri : uris) {
      // Turns a file address into a path, with "%20" becoming a space. Addresses that are not
      // local files give null and are skipped.
      if (char* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
        drop.paths.emplace_back(path);
        g_free(path);
      }
    }
    // A drop of text or web links alone reaches neither the hook nor the page.
    if (drop.paths.empty()) return;
    if (opts_.onFileDrop) opts_.onFileDrop(*this, drop);
    // Linux file names may hold bytes that are not UTF-8. The hook above gets them unchanged; in
    // the JSON they become replacement characters, where the default handler of dump would throw.
    nlohmann::json paths = drop.paths;
    // The event carries three values. A drop of /tmp/a at 10,20 arrives in the page as the data
    // [10,20,["/tmp/a"]].
    auto sent = Emit(kFileDropEvent, {std::to_string(at.x), std::to_string(at.y),
                                      paths.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    if (!sent) opts_.logger->Warning(Sprintf("file drop: %v", sent.error()));
  }

  static void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the function that SnapshotPng put on the heap, so it is freed on each of the
    // three ways out.
    std::unique_ptr<std::function<void(Result<std::string>)>> done(
        static_cast<std::function<void(Result<std::string>)>*>(data));
    GError* err = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &err);
    if (!surface) {
      (*done)(Fail(TakeError("snapshot", err)));
      return;
    }
    std::string png;
    // Cairo hands over the PNG in pieces, which are appended to the text; no file is involved.
    cairo_status_t status = cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* bytes, unsigned int n) {
          static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), n);
          return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      (*done)(Fail(Errorf("snapshot: %s", cairo_status_to_string(status))));
      return;
    }
    (*done)(std::move(png));
  }

  // ---- signals --------------------------------------------------------------

  // The close hook runs on a thread of its own, so that it can wait for a
  // dialog or the window's state; requests while it runs are dropped.
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<ShellImpl*>(data);
    // TRUE keeps GTK from destroying the window by itself. Both flags are checked so that repeated
    // clicks start neither a second hook nor a second quit.
    if (self->quitting_ || self->inBeforeClose_) return TRUE;
    if (!self->opts_.onBeforeClose) {
      self->QuitLoop();
      return TRUE;
    }
    self->inBeforeClose_ = true;
    // Assigning to a std::thread that is still joinable ends the program. The wait is short, since
    // clearing inBeforeClose_ is the last thing the earlier thread did.
    if (self->closeHook_.joinable()) self->closeHook_.join();  // the last one has returned
    self->closeHook_ = std::thread([self] {
      // A hook that returns true keeps the window open. On false the quit is posted, because
      // QuitLoop belongs to the loop thread.
      if (!self->opts_.onBeforeClose(*self)) (void)self->Post([self] { self->QuitLoop(); });
      self->inBeforeClose_ = false;
    });
    return TRUE;  // the window is destroyed when Run ends
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<ShellImpl*>(data);
    // Called for each finished load, so a reload after a crash of the web process calls the hook
    // again.
    if (event == WEBKIT_LOAD_FINISHED && self->opts_.onDomReady) self->opts_.onDomReady(*self);
  }

  // The window shows the program's own pages only: other addresses that a
  // link or a script opens go to the system browser (http, https, mailto, on
  // a user's click) or nowhere.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    // FALSE leaves the decision to WebKit, as for responses, which are none of this function's
    // concern.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* self = static_cast<ShellImpl*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Blank and srcdoc addresses are let through because frames inside an own page use them. A
    // request for a new window is not let through here, even for an own address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (IsOwnPage(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    // An https link the user clicks opens in the system browser; the same address set by a script
    // without a click is only logged. This is the loop thread, so OpenURL queues and reports just
    // a refusal here.
    if (IsExternalURL(uri) && webkit_navigation_action_is_user_gesture(action)) {
      if (auto ok = self->OpenURL(uri); !ok) self->opts_.logger->Warning(ok.error().Text());
    } else {
      self->opts_.logger->Warning(Sprintf("blocked navigation to %s", uri));
    }
    return TRUE;
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    // For this signal TRUE means handled, which suppresses the menu.
    return static_cast<ShellImpl*>(data)->opts_.contextMenu ? FALSE : TRUE;
  }

  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<ShellImpl*>(data);
    self->opts_.logger->Error(Sprintf("the web process ended (reason %d)", static_cast<int>(reason)));
    // The count covers the shell's whole life: the first three terminations reload the page, the
    // fourth and later ones are only logged. This keeps a page that crashes on load from reloading
    // without end.
    if (self->reloads_++ < kMaxReloadsAfterCrash) webkit_web_view_reload(view);
  }

  static void OnDragDataReceived(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint, guint,
                                 gpointer data) {
    std::vector<std::string> uris;
    // Null when the dragged data holds no addresses; the empty list is then ignored by
    // DeliverFileDrop.
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
      g_strfreev(list);
    }
    static_cast<ShellImpl*>(data)->DeliverFileDrop(Point{x, y}, uris);
  }

  Options opts_;
  std::atomic<bool> started_{false};
  std::unique_ptr<Bridge> bridge_;
  Handler assets_;
  std::shared_ptr<InstanceChannel> instance_;

  // Guards running_, inflight_ and the source field of each task. Tasks are started and cancelled
  // without it.
  std::mutex mu_;
  std::mutex stubMu_;
  DialogStub stub_;
  bool running_ = false;
  std::set<std::shared_ptr<MainTask>> inflight_;
  // Read by any thread to find out whether it is the loop thread, hence atomic. Empty before the
  // loop is set up and again after Destroy.
  std::atomic<std::thread::id> loopThread_{};

  // Main loop only.
  GMainLoop* loop_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // Calls the page still waits for, by id. Workers never touch the map; they post to the loop, so
  // it needs no lock.
  std::map<uint64_t, PendingReply> replies_;
  uint64_t nextReply_ = 1;
  bool quitting_ = false;
  // Set on the loop thread and cleared by the hook's thread, hence atomic, unlike quitting_.
  std::atomic<bool> inBeforeClose_{false};
  // Joined before a new hook starts and when Run ends; the thread uses this shell, so it must not
  // outlive Run.
  std::thread closeHook_;
  int reloads_ = 0;
};

}  // namespace

// Nothing is checked or opened here; mistakes in the options come to light in Run.
std::shared_ptr<Shell> New(Options options) { return std::make_shared<ShellImpl>(std::move(options)); }

Result<void> SendNotification(const std::string& appName, const Notification& n) {
  // libnotify keeps one state for the process, so the lock covers setup and sending for all shells
  // and threads. The name given by the first successful call stays in use.
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (!notify_is_initted() && !notify_init(appName.c_str())) return Fail(NewError("notifications are not available"));
  NotifyNotification* note =
      notify_notification_new(n.title.c_str(), n.body.c_str(), n.icon.empty() ? nullptr : n.icon.c_str());
  if (n.sound) notify_notification_set_hint(note, "sound-name", g_variant_new_string("message-new-instant"));
  GError* err = nullptr;
  bool shown = notify_notification_show(note, &err);
  // Released before the result is looked at, so the failure path below has only the error to free.
  g_object_unref(note);
  if (!shown) {
    Error e = Errorf("show notification: %s", err ? err->message : "unknown failure");
    if (err) g_error_free(err);
    return Fail(e);
  }
  return {};
}

Result<void> SimulateFileDrop(Shell& shell, Point at, std::vector<std::string> uris) {
  // The hook into a drop exists only on ShellImpl, so another implementation of Shell gets an
  // error instead of a wrong cast.
  auto* impl = dynamic_cast<ShellImpl*>(&shell);
  if (!impl) return Fail(NewError("not a shell of this package"));
  return impl->DropFiles(at, std::move(uris));
}

Result<void> SetDialogStub(Shell& shell, DialogStub stub) {
  auto* impl = dynamic_cast<ShellImpl*>(&shell);
  if (!impl) return Fail(NewError("not a shell of this package"));
  // Replaces the whole stub; a member left empty lets the real dialog open again.
  impl->SetStub(std::move(stub));
  return {};
}

}  // namespace tessaro::desktop::webview
