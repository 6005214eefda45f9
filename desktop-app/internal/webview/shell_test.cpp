// The shell in a real window on a headless X server (testing/xvfb.h).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "desktop-app/internal/webview/shell_testing.h"
#include "desktop-app/internal/webview/testdata/harness.h"
#include "desktop-app/internal/webview/webview.h"
#include "testing/xvfb.h"

extern char** environ;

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
  return r ? Error() : r.error();
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = tessaro::testing::HeadlessDisplay();
    ASSERT_TRUE(display) << display.error().Text();
  }
};

BoundObject Calculator() {
  BoundObject calc("Calc");
  calc.Bind("Add", 2, [](const Call& c) -> Result<std::string> {
        return std::to_string(std::stoi(c.args[0]) + std::stoi(c.args[1]));
      })
      .Bind("Fail", 0, [](const Call&) -> Result<std::string> { return Fail(NewError("disk is full")); })
      .Bind("Echo", -1, [](const Call& c) -> Result<std::string> {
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
    EXPECT_EQ(reports.Wait("arity").value_or(""), R"({"rejected":"Calc.Add takes 2 arguments, got 1"})");
    EXPECT_EQ(reports.Wait("unknown").value_or(""), R"({"rejected":"Calc has no bound method \"Nope\""})");
    EXPECT_EQ(reports.Wait("echo").value_or(""), "{\"resolved\":[{\"a\":[1,\"\xc3\xbc\xe2\x80\xa8\"]},null,-1.5]}");
  });
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_EQ(*end, RunEnd::Closed);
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
    ASSERT_TRUE(reports.Wait("ready"));
    EXPECT_TRUE(shell.Emit("off", {}));
    EXPECT_TRUE(shell.Emit("once", {"1"}));
    EXPECT_TRUE(shell.Emit("once", {"2"}));
    EXPECT_TRUE(shell.Emit("ping", {R"({"code":"abc","state":"s1"})", "\"\u2028\""}));
    EXPECT_FALSE(shell.Emit("ping", {"{broken"}));
    EXPECT_TRUE(shell.Emit("done", {}));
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
      ASSERT_TRUE(cv.wait_for(lock, testdata::kPatience, [&] { return inside == 2; })) << "calls ran one by one";
    }
    EXPECT_EQ(reports.Wait("fast").value_or(""), "2");
    EXPECT_TRUE(shell.IsVisible().value_or(false));
    EXPECT_TRUE(shell.SetTitle("still answering"));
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
  int asked = 0;
  bool shutDown = false;
  Options o = SmallWindow();
  o.onBeforeClose = [&](Shell&) {
    std::lock_guard lock(mu);
    ++asked;
    cv.notify_all();
    return asked == 1;  // the first request is refused
  };
  o.onShutdown = [&](Shell& s) {
    shutDown = true;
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
    ASSERT_TRUE(cv.wait_for(lock, testdata::kPatience, [&] { return asked == 2; }));
  });
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(shutDown);
}

TEST_F(ShellTest, WindowOperationsWorkFromAnyThreadOnlyWhileRunning) {
  Options o = SmallWindow();
  o.minSize = {320, 240};
  o.background = {27, 38, 54, 1};
  auto idle = New(SmallWindow());
  EXPECT_EQ(ErrOf(idle->Show()), ErrNotRunning);
  EXPECT_EQ(ErrOf(idle->Emit("x", {})), ErrNotRunning);
  EXPECT_EQ(ErrOf(idle->ClipboardText()), ErrNotRunning);

  auto end = RunShell(std::move(o), [&](Shell& shell) {
    EXPECT_TRUE(shell.Hide());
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
    ASSERT_TRUE(SimulateFileDrop(shell, {10, 20}, {"file:///tmp/a%20b.txt", "https://example.invalid/x"}));
    EXPECT_EQ(reports.Wait("drop").value_or(""), R"([10,20,["/tmp/a b.txt"]])");
  });
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_EQ(dropped, std::vector<std::string>{"/tmp/a b.txt"});
}

}  // namespace
}  // namespace tessaro::desktop::webview
