// The shell in a real window on a headless X server (testing/xvfb.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/oserror.h"
#include "common/process/process.h"
#include "desktop-app/internal/webview/shell_seams.h"
#include "desktop-app/internal/webview/testdata/harness.h"
#include "desktop-app/internal/webview/webview.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/socket_dir.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "testing/xvfb.h"

namespace tessaro::desktop::webview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testdata::PageReports;
using testdata::PageWith;
using testdata::RunShell;
using testdata::SmallWindow;

// The error of a failed result; empty for a success.
template <class T>
Error ErrOf(const Result<T>& r) {
  // A success becomes a default Error, so a test can compare the outcome of any call with
  // ErrNotRunning or ErrOnMainLoop without checking first that there is an error.
  return r ? Error() : r.error();
}

// A fatal failure in SetUp keeps the test body from running, so without a headless display a test
// stops here, before it creates a shell.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = tessaro::testing::HeadlessDisplay();
    ASSERT_TRUE(display) << display.error().Text();
  }
};

// The status also keeps its -1 when RunProcess fails or the program ends other than by exiting.
// After a failed run, err holds the text of that failure instead of the program's output.
struct Exit {
  int status = -1;  // the exit status; -1 when the program did not end in time
  std::string err;  // what it wrote to standard error
};

// Runs a program with this process's environment less DISPLAY, so that it
// cannot open a window, and waits for it with a deadline.
Exit RunWithoutDisplay(const std::vector<std::string>& args) {
  common::Command cmd;
  // The first entry is the path of the program and must be there, since at(0) throws on an empty
  // list; the rest become its arguments.
  cmd.path = args.at(0);
  cmd.args.assign(args.begin() + 1, args.end());
  cmd.unsetEnv = {"DISPLAY"};
  cmd.output = common::OutputMode::kSeparate;
  // SIGKILL cannot be caught or ignored, so a program that hangs cannot outlast the deadline by
  // handling the signal.
  cmd.cancelSignal = SIGKILL;
  auto [ctx, cancel] = WithTimeout(Background(), 15s);
  auto r = common::RunProcess(ctx, cmd);
  Exit out;
  if (!r) {
    out.err = r.error().Text();
    return out;
  }
  out.err = r->errors;
  if (r->status.Exited()) out.status = r->status.code;
  return out;
}

// Answers the dialogs the shell opens, in order, as a user would, and notes
// what each showed. Install it on the main loop.
class DialogAnswerer {
 public:
  // One response per dialog, in the order the dialogs appear. Numbers from 0 up pick a button of a
  // question by its position; the GTK_RESPONSE_ values are negative and stand for GTK's own
  // answers.
  explicit DialogAnswerer(std::vector<int> responses) : responses_(std::move(responses)) {}

  void Install() {
    // An emission hook on the widget class sees the map signal of every widget, so a dialog is
    // caught without the shell handing it over.
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &DialogAnswerer::OnMap, this, nullptr);
  }

  // Returns a copy taken under the lock, because the test's thread may ask while the main loop is
  // adding an entry.
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Runs inside the emission that shows the widget; params[0] is the widget itself. It notes the
  // dialog, picks the next response and leaves the answering to an idle callback.
  static gboolean OnMap(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    auto* self = static_cast<DialogAnswerer*>(data);
    GObject* obj = G_OBJECT(g_value_get_object(&params[0]));
    // Ordinary windows and buttons are mapped too and must pass untouched. TRUE keeps the hook
    // installed for the next widget; FALSE would remove it.
    if (!GTK_IS_DIALOG(obj)) return TRUE;
    std::string seen = Describe(GTK_DIALOG(obj));
    int response = GTK_RESPONSE_NONE;
    {
      std::lock_guard lock(self->mu_);
      self->seen_.push_back(seen);
      // Once the list is used up the response stays GTK_RESPONSE_NONE, so an unexpected dialog is
      // still answered and shows up in Seen instead of holding up the test.
      if (self->next_ < self->responses_.size()) response = self->responses_[self->next_++];
    }
    // The extra reference keeps the dialog alive until the idle callback has run, even if the
    // shell lets go of it before then.
    auto* answer = new std::pair<GtkDialog*, int>(GTK_DIALOG(g_object_ref(obj)), response);
    // The answer waits for the loop to be idle, because the dialog is still being shown at this
    // point; a response sent from here would come in the middle of that.
    g_idle_add(
        [](gpointer p) -> gboolean {
          // Takes ownership of the pair, so it is freed on return; the reference to the dialog is
          // not part of that and is dropped by hand below.
          std::unique_ptr<std::pair<GtkDialog*, int>> a(static_cast<std::pair<GtkDialog*, int>*>(p));
          gtk_dialog_response(a->first, a->second);
          g_object_unref(a->first);
          return G_SOURCE_REMOVE;
        },
        answer);
    return TRUE;
  }

  // Builds one line per dialog for comparison. A message dialog gives title|text|secondary text|
  // and its buttons, as in "Update|Update|Install now?|[Yes][No][Later]"; a file chooser gives
  // title|file name| and its filters, as in "|profile.tar.gz|[GZ files]".
  static std::string Describe(GtkDialog* d) {
    std::string out = gtk_window_get_title(GTK_WINDOW(d)) ? gtk_window_get_title(GTK_WINDOW(d)) : "";
    if (GTK_IS_MESSAGE_DIALOG(d)) {
      gchar* text = nullptr;
      gchar* secondary = nullptr;
      g_object_get(d, "text", &text, "secondary-text", &secondary, nullptr);
      out += Sprintf("|%s|%s|", text ? text : "", secondary ? secondary : "");
      g_free(text);
      g_free(secondary);
      // Counts response ids up from 0 and stops at the first without a button, so it lists buttons
      // only if they are numbered without gaps. GTK's stock ids are negative, which is why a plain
      // message with an OK button shows none.
      for (int i = 0; GtkWidget* b = gtk_dialog_get_widget_for_response(d, i); ++i) {
        out += Sprintf("[%s]", gtk_button_get_label(GTK_BUTTON(b)));
      }
    } else if (GTK_IS_FILE_CHOOSER(d)) {
      // GTK hands over this string, and the caller frees it; g_free accepts null.
      gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(d));
      out += Sprintf("|%s|", name ? name : "");
      g_free(name);
      GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(d));
      for (GSList* f = filters; f; f = f->next)
        out += Sprintf("[%s]", gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
      // Only the list cells belong to the caller; the filters in them stay with the chooser.
      g_slist_free(filters);
    }
    return out;
  }

  // Guards next_ and seen_, which the hook changes on the main loop while Seen is called from the
  // test's thread.
  std::mutex mu_;
  std::vector<int> responses_;
  size_t next_ = 0;
  std::vector<std::string> seen_;
};

// A plain HTTP server on 127.0.0.1 that answers every request with "ok" and
// notes each request's target and Origin header.
class LoopbackServer {
 public:
  struct Seen {
    std::string target, origin;
  };

  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one and tests do not collide on a fixed
    // number; getsockname then writes the chosen port back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "loopback server: " << common::ErrnoText(errno);
    }
    port_ = ntohs(addr.sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << common::ErrnoText(errno);
    // Started in the body, not in an initializer, because Serve uses the descriptors set above and
    // also mu_ and seen_, which are declared after thread_.
    thread_ = std::thread([this] { Serve(); });
  }

  ~LoopbackServer() {
    // The byte wakes the poll in Serve, which otherwise waits without a limit. The descriptors are
    // closed only after the join, so the thread never polls a closed or reused number.
    if (::write(stop_[1], "x", 1) != 1) ADD_FAILURE() << "cannot stop the loopback server";
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  int Port() const { return port_; }

  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Handles one connection at a time until the stop pipe has something to read: reads the request
  // head, notes it, replies and closes.
  void Serve() {
    while (true) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // The stop pipe is checked before accept, so a waiting connection cannot delay the end of
      // the server.
      if (::poll(p, 2, -1) < 0 || p[1].revents) return;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string head;
      char buf[4096];
      // The head may arrive in several pieces, so it is gathered until the blank line that ends
      // it. Five quiet seconds, an error or a closed connection also end the reading, and whatever
      // has arrived is noted.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 5000) != 1) break;
        ssize_t n = ::recv(conn, buf, sizeof(buf), 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      Seen seen;
      size_t sp = head.find(' ');
      // The target lies between the first two spaces. In "GET /origin HTTP/1.1" they are at 3 and
      // 11, so the 11 - 3 - 1 = 7 characters from 4 on are "/origin".
      if (sp != std::string::npos) seen.target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      // Header names ignore case in HTTP, so both usual spellings are tried. The leading line
      // break ties the match to the start of a header line; without the header the origin stays
      // empty.
      for (std::string_view key : {"\r\nOrigin: ", "\r\norigin: "}) {
        if (size_t at = head.find(key); at != std::string::npos) {
          size_t from = at + key.size();
          seen.origin = head.substr(from, head.find("\r\n", from) - from);
        }
      }
      {
        // The request is noted before the reply goes out, so a page that has its answer can count
        // on Requests already holding the entry.
        std::lock_guard lock(mu_);
        seen_.push_back(seen);
      }
      // The page has another origin than this server, so without the Access-Control-Allow-Origin
      // header its script could not read the body. The length 2 is that of "ok".
      std::string reply =
          "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\n"
          "Content-Length: 2\r\nConnection: close\r\n\r\nok";
      ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  // The read end is stop_[0], polled by Serve; the destructor writes to stop_[1].
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// Bound methods get each argument as JSON text and return JSON text: for Add(2, 3) the arguments
// are "2" and "3" and the answer "5" reaches the page as a number. The count given to Bind is the
// number of arguments, with -1 for any number.
BoundObject Calculator() {
  BoundObject calc("Calc");
  calc.Bind("Add", 2,
            [](const Call& c) -> Result<std::string> {
              return std::to_string(std::stoi(c.args[0]) + std::stoi(c.args[1]));
            })
      .Bind("Fail", 0, [](const Call&) -> Result<std::string> { return Fail(NewError("disk is full")); })
      .Bind("Echo", -1, [](const Call& c) -> Result<std::string> {
        // The arguments are already JSON, so joining them with commas inside brackets makes a
        // valid array without parsing them; no arguments give "[]".
        std::string out = "[";
        for (size_t i = 0; i < c.args.size(); ++i) out += (i ? "," : "") + c.args[i];
        return out + "]";
      });
  return calc;
}

TEST_F(ShellTest, PageCallsResolveWithTheAnswerAndRejectWithTheErrorText) {
  PageReports reports;
  Options o = SmallWindow();
  o.bind = {reports.Object(), Calculator()};
  // Both outcomes of a promise are turned into a plain object, so a rejection is reported like a
  // result and does not end the script before the later calls.
  o.assets = PageWith(R"js(
    (async () => {
      const t = tessaro, report = (k, v) => t.Test.Report(k, v);
      const outcome = (p) => p.then((v) => ({ resolved: v }), (e) => ({ rejected: e.message }));
      report("sum", await outcome(t.Calc.Add(2, 3)));
      report("fail", await outcome(t.Calc.Fail()));
      report("arity", await outcome(t.Calc.Add(1)));
      report("unknown", await outcome(t.call("Calc", "Nope")));
      report("echo", await outcome(t.Calc.Echo({ a: [1, "\u00fc\u2028"] }, null, -1.5)));
    })();
  )js");
  auto end = RunShell(std::move(o), [&](Shell&) {
    EXPECT_EQ(reports.Wait("sum").value_or(""), R"({"resolved":5})");
    EXPECT_EQ(reports.Wait("fail").value_or(""), R"({"rejected":"disk is full"})");
    // The count is checked before the bound function runs. Add relies on this, since it reads
    // args[1] without looking at the size.
    EXPECT_EQ(reports.Wait("arity").value_or(""), R"({"rejected":"Calc.Add takes 2 arguments, got 1"})");
    EXPECT_EQ(reports.Wait("unknown").value_or(""), R"({"rejected":"Calc has no bound method \"Nope\""})");
    // The bytes are the UTF-8 forms of U+00FC and U+2028. The second counts as a line break in
    // older JavaScript string literals, so it shows whether text survives the way to the page and
    // back.
    EXPECT_EQ(reports.Wait("echo").value_or(""), "{\"resolved\":[{\"a\":[1,\"\xc3\xbc\xe2\x80\xa8\"]},null,-1.5]}");
  });
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_EQ(*end, RunEnd::Closed);
}

// A second start hands its arguments to the running window and ends with 0,
// before it would need a display of its own.
TEST_F(ShellTest, SecondInstanceHandsItsArgumentsToTheFirst) {
  tessaro::testing::SocketDir tmp;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondInstanceLaunch> launches;
  Options o = SmallWindow();
  o.singleInstance.id = "webview-test";
  o.singleInstance.folder = tmp.Join("instances");
  o.singleInstance.onSecondInstanceLaunch = [&](SecondInstanceLaunch l) {
    std::lock_guard lock(mu);
    launches.push_back(std::move(l));
    cv.notify_all();
  };
  // Kept apart from o, which is moved into RunShell, because the start after the window has closed
  // needs the same folder again. Folder and id must both match for the second program to find this
  // one.
  std::string folder = tmp.Join("instances");
  auto end = RunShell(std::move(o), [&](Shell&) {
    Exit second = RunWithoutDisplay(
        {WEBVIEW_SECOND_INSTANCE, folder, "webview-test", "QVXAPP://auth/callback?code=abc&state=s1", "-headless"});
    EXPECT_EQ(second.status, 0) << second.err;
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testdata::kPatience, [&] { return !launches.empty(); }));
    // The folder and the id are for the helper program itself and are not passed on; the URL
    // arrives as typed, with its scheme still in capitals.
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"QVXAPP://auth/callback?code=abc&state=s1", "-headless"}));
    EXPECT_EQ(launches[0].workingDirectory, fs::current_path().string());
  });
  ASSERT_TRUE(end) << end.error().Text();

  // With the window gone, the next start is a first start: it needs a display.
  Exit alone = RunWithoutDisplay({WEBVIEW_SECOND_INSTANCE, folder, "webview-test"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.err.find("cannot open the display"), std::string::npos) << alone.err;
}

// Dialogs asked for from another thread and from the close hook.
TEST_F(ShellTest, DialogsRunOnTheMainLoopAndAnswerWithTheChoice) {
  tessaro::testing::TempDir tmp;
  // In order: "No" by its position, the question closed by its window button, the message
  // confirmed, the file saved, the saving cancelled, and "Cancel" by its position in the close
  // question.
  DialogAnswerer answerer({1, GTK_RESPONSE_DELETE_EVENT, GTK_RESPONSE_OK, GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL, 1});
  std::mutex mu;
  std::condition_variable cv;
  std::string closeAnswer;
  Options o = SmallWindow();
  o.onStartup = [&](Shell&) { answerer.Install(); };
  o.onBeforeClose = [&](Shell& s) {
    // This call waits for the user, which ErrOnMainLoop forbids on the main loop, so the hook has
    // to run on another thread. The lock is taken only after the answer, so the test's thread is
    // not held up meanwhile.
    auto answer = s.QuestionDialog(
        {"Close Tessaro?", "We'll stop your profiles and save your progress.", {"Close App", "Cancel"}, "", ""});
    std::lock_guard lock(mu);
    closeAnswer = answer.value_or("<error>");
    cv.notify_all();
    // True refuses the close, so choosing "Cancel" keeps the window.
    return closeAnswer == "Cancel";
  };
  auto end = RunShell(std::move(o), [&](Shell& shell) {
    // The last field is the answer when the dialog is closed without a button: the second call
    // below gives "No" and not "Later", the field before it.
    QuestionDialogOptions q{"Update", "Install now?", {"Yes", "No", "Later"}, "Later", "No"};
    EXPECT_EQ(shell.QuestionDialog(q).value_or("<error>"), "No");  // the second button
    EXPECT_EQ(shell.QuestionDialog(q).value_or("<error>"), "No");  // closed without a button
    EXPECT_TRUE(shell.MessageDialog({MessageKind::Warning, "Update failed", "Try again later"}));

    SaveDialogOptions save;
    save.defaultDirectory = tmp.Path();
    save.defaultFilename = "profile.tar.gz";
    save.filters = {{"GZ files", "*.gz"}};
    EXPECT_EQ(shell.SaveDialog(save).value_or("<error>"), tmp.Join("profile.tar.gz"));
    // Cancelling is a success with an empty path; a failed call would show as "<error>".
    EXPECT_EQ(shell.SaveDialog(save).value_or("<error>"), "");  // cancelled

    // Close only asks for the close and may return before the hook has its answer, hence the wait.
    // A failed dialog sets "<error>", which ends the wait too.
    ASSERT_TRUE(shell.Close());
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testdata::kPatience, [&] { return !closeAnswer.empty(); }));
    EXPECT_EQ(closeAnswer, "Cancel");
  });
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_EQ(answerer.Seen(), (std::vector<std::string>{
                                 "Update|Update|Install now?|[Yes][No][Later]",
                                 "Update|Update|Install now?|[Yes][No][Later]",
                                 "Update failed|Update failed|Try again later|",
                                 "|profile.tar.gz|[GZ files]",
                                 "|profile.tar.gz|[GZ files]",
                                 "Close Tessaro?|Close Tessaro?|We'll stop your profiles and save your progress.|"
                                 "[Close App][Cancel]",
                             }));
}

// Requests from the page carry the page origin that the local servers admit;
// the window never leaves the program's own pages.
TEST_F(ShellTest, PagesHaveTheSchemeOriginAndStayInTheWindow) {
  LoopbackServer server;
  PageReports reports;
  auto logger = std::make_shared<testdata::RecordingLogger>();
  std::string base = Sprintf("http://127.0.0.1:%d", server.Port());
  Options o = SmallWindow();
  o.logger = logger;
  o.bind = {reports.Object()};
  o.assets = PageWith(Sprintf(R"js(
    (async () => {
      let got;
      try { got = await (await fetch("%s/origin")).text(); } catch (e) { got = "error: " + e.message; }
      tessaro.Test.Report("fetched", got);
      location.href = "%s/navigate";
    })();
  )js",
                              base, base));
  auto end = RunShell(std::move(o), [&](Shell& shell) {
    EXPECT_EQ(reports.Wait("fetched").value_or(""), "\"ok\"");
    // Waiting for this entry puts the question about the address after the decision on the
    // navigation; asked earlier, it would prove nothing.
    EXPECT_TRUE(logger->WaitFor(Sprintf("blocked navigation to %s/navigate", base)));
    ASSERT_TRUE(shell.ExecJS("tessaro.Test.Report('where', location.href)"));
    EXPECT_EQ(reports.Wait("where").value_or(""), Sprintf("\"%s\"", kStartURL));
  });
  ASSERT_TRUE(end) << end.error().Text();
  auto seen = server.Requests();
  // The fetch is the one request that arrived. Had the navigation gone through, "/navigate" would
  // be a second.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/origin");
  EXPECT_EQ(seen[0].origin, kPageOrigin);
}

// What the page sends reaches the middleware, and what it answers reaches the
// page: method, path, query, headers, body and status.
TEST_F(ShellTest, SchemeRequestsPassThroughTheMiddleware) {
  PageReports reports;
  Options o = SmallWindow();
  o.bind = {reports.Object()};
  // Wraps the shell's own handler: only "/echo" is answered here, and the rest, the page itself
  // included, goes on to next. The returned function holds its own copy of next because it
  // outlives this call.
  o.middleware = [](Handler next) -> Handler {
    return [next](const Request& r) -> Response {
      if (r.path != "/echo") return next(r);
      Response out;
      out.status = 201;
      out.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Reply", "yes"}};
      out.body =
          Sprintf("%s %s %s %s %s", r.method, r.path, r.query, HeaderValue(r.headers, "x-test").value_or("-"), r.body);
      return out;
    };
  };
  o.assets = PageWith(R"js(
    (async () => {
      const r = await fetch("/echo?q=1", { method: "POST", headers: { "X-Test": "v" }, body: "payload" });
      tessaro.Test.Report("echo", [r.status, r.headers.get("X-Reply"), r.headers.get("Content-Type"), await r.text()]);
      const m = await fetch("/missing.js");
      tessaro.Test.Report("missing", [m.status, await m.text()]);
    })();
  )js");
  auto end = RunShell(std::move(o), [&](Shell&) {
    EXPECT_EQ(reports.Wait("echo").value_or(""),
              R"([201,"yes","text/plain; charset=utf-8","POST /echo q=1 v payload"])");
    // No asset has this name, so the answer comes from the handler behind the middleware.
    EXPECT_EQ(reports.Wait("missing").value_or(""), R"([404,"404 page not found\n"])");
  });
  ASSERT_TRUE(end) << end.error().Text();
}

TEST_F(ShellTest, EmittedEventsReachThePageListeners) {
  PageReports reports;
  Options o = SmallWindow();
  o.bind = {reports.Object()};
  o.assets = PageWith(R"js(
    const t = tessaro, log = [];
    t.runtime.EventsOn("ping", (...d) => log.push(["ping", d]));
    t.runtime.EventsOnce("once", (v) => log.push(["once", v]));
    const off = t.runtime.EventsOn("off", () => log.push(["off"]));
    off();
    t.runtime.EventsOnAny((name) => log.push(["any", name]));
    t.runtime.EventsOn("done", () => t.Test.Report("log", log));
    t.Test.Report("ready", true);
  )js");
  auto end = RunShell(std::move(o), [&](Shell& shell) {
    // An event is lost on a page that does not listen yet, so the first one waits until the script
    // has registered its listeners.
    ASSERT_TRUE(reports.Wait("ready"));
    EXPECT_TRUE(shell.Emit("off", {}));
    EXPECT_TRUE(shell.Emit("once", {"1"}));
    EXPECT_TRUE(shell.Emit("once", {"2"}));
    EXPECT_TRUE(shell.Emit("ping", {R"({"code":"abc","state":"s1"})", "\"\u2028\""}));
    // Each argument has to be valid JSON. The broken one is refused in the call itself, and the
    // log below shows a single "ping".
    EXPECT_FALSE(shell.Emit("ping", {"{broken"}));
    EXPECT_TRUE(shell.Emit("done", {}));
    // Named listeners run before the catch-all. "off" reaches only the catch-all, as its listener
    // was removed; the first "once" reaches both, the second only the catch-all. "done" is missing
    // because its listener reports the log before the catch-all can add to it.
    EXPECT_EQ(reports.Wait("log").value_or(""),
              "[[\"any\",\"off\"],[\"once\",1],[\"any\",\"once\"],[\"any\",\"once\"],"
              "[\"ping\",[{\"code\":\"abc\",\"state\":\"s1\"},\"\u2028\"]],[\"any\",\"ping\"]]");
  });
  ASSERT_TRUE(end) << end.error().Text();
}

// Two slow calls are inside their methods at once, and meanwhile the page's
// other calls and the window's own operations are answered.
TEST_F(ShellTest, SlowCallsRunSideBySideAndTheWindowKeepsAnswering) {
  PageReports reports;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  bool released = false;
  BoundObject slow("Slow");
  slow.Bind("Wait", 0, [&](const Call&) -> Result<std::string> {
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    // Waiting gives up the lock, so the second call can enter and count itself too. The time limit
    // turns a missing release into an error instead of a test that hangs.
    if (!cv.wait_for(lock, testdata::kPatience, [&] { return released; })) return Fail(NewError("never released"));
    return std::string("true");
  });
  Options o = SmallWindow();
  o.bind = {reports.Object(), Calculator(), slow};
  o.assets = PageWith(R"js(
    (async () => {
      const t = tessaro;
      const slow = Promise.all([t.Slow.Wait(), t.Slow.Wait()]);
      t.Test.Report("fast", await t.Calc.Add(1, 1));
      t.Test.Report("slow", await slow);
    })();
  )js");
  auto end = RunShell(std::move(o), [&](Shell& shell) {
    {
      std::unique_lock lock(mu);
      // Neither call can return before released is set, so a count of 2 means both are inside at
      // the same moment; run one by one, the count would stay at 1.
      ASSERT_TRUE(cv.wait_for(lock, testdata::kPatience, [&] { return inside == 2; })) << "calls ran one by one";
    }
    EXPECT_EQ(reports.Wait("fast").value_or(""), "2");
    EXPECT_TRUE(shell.IsVisible().value_or(false));
    EXPECT_TRUE(shell.SetTitle("still answering"));
    // Nothing has been released yet, so a report here would mean the slow calls ended without
    // waiting.
    EXPECT_EQ(reports.Count("slow"), 0u);
    {
      std::lock_guard lock(mu);
      released = true;
      cv.notify_all();
    }
    EXPECT_EQ(reports.Wait("slow").value_or(""), "[true,true]");
  });
  ASSERT_TRUE(end) << end.error().Text();
}

TEST_F(ShellTest, CloseRequestsAskTheHook) {
  std::mutex mu;
  std::condition_variable cv;
  int asked = 0, sized = 0;
  bool shutDown = false;
  Options o = SmallWindow();
  o.onBeforeClose = [&](Shell& s) {
    bool hasSize = s.GetSize().has_value();  // the hook may wait for the window
    std::lock_guard lock(mu);
    ++asked;
    // Counts the hook calls that got a size; together with asked, a final 2 of 2 shows that both
    // could use the window.
    sized += hasSize;
    cv.notify_all();
    return asked == 1;  // the first request is refused
  };
  o.onShutdown = [&](Shell& s) {
    shutDown = true;
    // By the time of this hook the shell already counts as stopped, so it cannot emit events to
    // the page.
    EXPECT_EQ(ErrOf(s.Emit("late", {})), ErrNotRunning);
  };
  std::shared_ptr<Shell> keep;
  auto end = RunShell(std::move(o), [&](Shell& shell) {
    ASSERT_TRUE(shell.Close());
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, testdata::kPatience, [&] { return asked == 1; }));
    }
    EXPECT_TRUE(shell.IsVisible().value_or(false));
    ASSERT_TRUE(shell.Close());
    std::unique_lock lock(mu);
    // The test waits for the second hook call before it lets RunShell finish, so both counted
    // calls come from its own Close requests.
    ASSERT_TRUE(cv.wait_for(lock, testdata::kPatience, [&] { return asked == 2; }));
  });
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(sized, 2);
  EXPECT_TRUE(shutDown);
}

TEST_F(ShellTest, WindowOperationsWorkFromAnyThreadOnlyWhileRunning) {
  Options o = SmallWindow();
  o.minSize = {320, 240};
  o.background = {27, 38, 54, 1};
  // This shell is created but never run, so its operations must fail with an error and not wait
  // for a loop that does not exist.
  auto idle = New(SmallWindow());
  EXPECT_EQ(ErrOf(idle->Show()), ErrNotRunning);
  EXPECT_EQ(ErrOf(idle->Emit("x", {})), ErrNotRunning);
  EXPECT_EQ(ErrOf(idle->ClipboardText()), ErrNotRunning);

  auto end = RunShell(std::move(o), [&](Shell& shell) {
    EXPECT_TRUE(shell.Hide());
    // The fallback is the opposite of the expected value, so a failed call cannot pass for the
    // right answer.
    EXPECT_FALSE(shell.IsVisible().value_or(true));
    EXPECT_TRUE(shell.Show());
    EXPECT_TRUE(shell.IsVisible().value_or(false));
    EXPECT_TRUE(shell.BringToFront());
    EXPECT_TRUE(shell.Maximise());
    EXPECT_TRUE(shell.Unmaximise());
    EXPECT_TRUE(shell.Minimise());
    EXPECT_TRUE(shell.Unminimise());
    auto size = shell.GetSize();
    ASSERT_TRUE(size);
    EXPECT_GE(size->width, 320);
    // A width of 0 is refused, although the height is positive.
    EXPECT_FALSE(shell.SetSize({0, 10}));

    ASSERT_TRUE(shell.SetClipboardText("h\xc3\xa9llo \xe2\x80\xa8"));
    EXPECT_EQ(shell.ClipboardText().value_or("-"), "h\xc3\xa9llo \xe2\x80\xa8");

    // No notification service on this machine: a clear error, at once.
    auto note = shell.Notify(Notification{"Tessaro", "Desktop app is already running", "", true});
    ASSERT_FALSE(note);
    EXPECT_NE(note.error().Text().find("show notification"), std::string::npos) << note.error().Text();

    EXPECT_FALSE(shell.OpenURL("file:///etc/passwd"));
    EXPECT_FALSE(shell.OpenURL("javascript:alert(1)"));
  });
  ASSERT_TRUE(end) << end.error().Text();
}

TEST_F(ShellTest, TheShellKeepsItsOwnRuntimeName) {
  Options o = SmallWindow();
  o.bind = {BoundObject("runtime")};
  // The page reaches the shell's events through tessaro.runtime, so an object bound under that
  // name would clash with it. Run reports this as an error.
  auto end = New(std::move(o))->Run();
  ASSERT_FALSE(end);
  EXPECT_NE(end.error().Text().find("runtime"), std::string::npos);
}

TEST_F(ShellTest, FileDropsReachTheHookAndThePage) {
  PageReports reports;
  std::vector<std::string> dropped;
  Options o = SmallWindow();
  o.bind = {reports.Object()};
  o.onFileDrop = [&](Shell&, const FileDrop& d) { dropped = d.paths; };
  o.assets = PageWith(R"js(
    tessaro.runtime.EventsOn("tessaro:file-drop", (x, y, paths) => tessaro.Test.Report("drop", [x, y, paths]));
    tessaro.Test.Report("ready", true);
  )js");
  auto end = RunShell(std::move(o), [&](Shell& shell) {
    ASSERT_TRUE(reports.Wait("ready"));
    // Only the file URI becomes a path, with %20 decoded to a space; the https address is left out
    // for the hook and the page alike.
    ASSERT_TRUE(SimulateFileDrop(shell, {10, 20}, {"file:///tmp/a%20b.txt", "https://example.invalid/x"}));
    EXPECT_EQ(reports.Wait("drop").value_or(""), R"([10,20,["/tmp/a b.txt"]])");
  });
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_EQ(dropped, std::vector<std::string>{"/tmp/a b.txt"});
}

// The launcher's hub admits the page's WebSocket by the page's origin.
TEST_F(ShellTest, WebSocketsOfThePageCarryItsOrigin) {
  tessaro::testing::FakeCloud server;
  ASSERT_TRUE(server.Start());
  PageReports reports;
  Options o = SmallWindow();
  o.bind = {reports.Object()};
  // The close event comes both after a refused handshake and after an opened connection ends. The
  // test needs only the request that reached the server, so either will do.
  o.assets = PageWith(Sprintf(R"js(
    const ws = new WebSocket("ws://127.0.0.1:%d/ws/data");
    ws.onclose = () => tessaro.Test.Report("closed", 1);
  )js",
                              server.Port()));
  auto end = RunShell(std::move(o), [&](Shell&) { EXPECT_TRUE(reports.Wait("closed")); });
  ASSERT_TRUE(end) << end.error().Text();
  auto seen = server.Requests("GET", "/ws/data");
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_NE(seen[0].Header("Origin"), nullptr);
  EXPECT_EQ(*seen[0].Header("Origin"), kPageOrigin);
}

// The trusted certificate opens TLS to its one host and to no other; the
// system's trust does not know it.
TEST_F(ShellTest, ATrustedCertificateServesOnlyItsHost) {
  tessaro::testing::FakeCloud server;
  ASSERT_TRUE(server.Start());
  server.On("GET", "/ping").Reply(tessaro::testing::Text(200, "pong"));
  struct Case {
    std::string name, trustedHost, urlHost, want;
  };
  const std::string port = std::to_string(server.HttpsPort());
  // The server and its certificate are the same in all cases. The last one differs from the first
  // only in the host of the URL, so its failure shows that the trust is tied to the name.
  for (const Case& c : std::vector<Case>{
           {"its host", "localhost", "localhost", "\"ok\""},
           {"no certificate", "", "localhost", "\"failed\""},
           {"another host", "localhost", "127.0.0.1", "\"failed\""},
       }) {
    PageReports reports;
    Options o = SmallWindow();
    o.bind = {reports.Object()};
    if (!c.trustedHost.empty()) o.trustedCertificate = {c.trustedHost, server.CertificatePEM()};
    // With no-cors the fetch succeeds even though the reply does not admit the page's origin, so a
    // failure points to the connection and not to missing headers.
    o.assets = PageWith(Sprintf(R"js(
      fetch("https://%s:%s/ping", { mode: "no-cors" })
        .then(() => tessaro.Test.Report("tls", "ok"), () => tessaro.Test.Report("tls", "failed"));
    )js",
                                c.urlHost, port));
    auto end = RunShell(std::move(o), [&](Shell&) { EXPECT_EQ(reports.Wait("tls").value_or(""), c.want) << c.name; });
    ASSERT_TRUE(end) << end.error().Text();
  }
  // Only the first case gets a request through; in the other two the connection fails before
  // anything is sent.
  EXPECT_EQ(server.Requests("GET", "/ping").size(), 1u);

  Options bad = SmallWindow();
  bad.trustedCertificate = {"localhost", "not a certificate"};
  auto end = RunShell(std::move(bad), [](Shell&) {});
  ASSERT_FALSE(end);
  EXPECT_NE(end.error().Text().find("read the trusted certificate of localhost"), std::string::npos)
      << end.error().Text();
}

// A call made on the main loop is queued behind the running callback; one that
// would wait for an answer fails at once instead of nesting the loop.
TEST_F(ShellTest, CallsFromTheMainLoopAreQueuedAndNeverNestIt) {
  DialogAnswerer answerer({GTK_RESPONSE_OK});
  bool queued = false;
  // The placeholder is replaced only when the hook runs, so an empty list at the end means that
  // the hook ran and no dialog had opened by then.
  std::vector<std::string> seenInHook{"<the hook did not run>"};
  std::vector<std::pair<std::string, Error>> answers;
  Options o = SmallWindow();
  o.onStartup = [&](Shell&) { answerer.Install(); };
  o.onFileDrop = [&](Shell& s, const FileDrop&) {
    // A message has no answer to wait for, so the call succeeds once it is queued, and the dialog
    // opens after this hook has returned.
    queued = s.MessageDialog({MessageKind::Info, "Queued", "after the drop"}).has_value();
    answers = {
        {"IsVisible", ErrOf(s.IsVisible())},
        {"GetSize", ErrOf(s.GetSize())},
        {"GetPosition", ErrOf(s.GetPosition())},
        {"SnapshotPng", ErrOf(s.SnapshotPng())},
        {"ClipboardText", ErrOf(s.ClipboardText())},
        {"QuestionDialog", ErrOf(s.QuestionDialog({"Asked", "on the loop", {}, "", ""}))},
        {"SaveDialog", ErrOf(s.SaveDialog({}))},
    };
    // Read after all the calls above: had one of them run the loop inside the hook, the queued
    // message would already be listed.
    seenInHook = answerer.Seen();
  };
  auto end = RunShell(std::move(o), [&](Shell& shell) {
    ASSERT_TRUE(SimulateFileDrop(shell, {1, 1}, {"file:///tmp/queued.txt"}));
    EXPECT_TRUE(tessaro::testing::Eventually([&] { return !answerer.Seen().empty(); }, testdata::kPatience));
    EXPECT_TRUE(shell.IsVisible().value_or(false)) << "the loop still answers";
  });
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_TRUE(queued);
  EXPECT_TRUE(seenInHook.empty()) << "the dialog ran inside the hook";
  // If the hook never ran, this list would be empty and the loop would check nothing; the checks
  // of queued and seenInHook above catch that case.
  for (const auto& [name, err] : answers) EXPECT_EQ(err, ErrOnMainLoop) << name;
  // The refused question and save dialogs must not open later either, so the queued message is the
  // only one seen.
  EXPECT_EQ(answerer.Seen(), std::vector<std::string>{"Queued|Queued|after the drop|"});
}

}  // namespace
}  // namespace tessaro::desktop::webview
