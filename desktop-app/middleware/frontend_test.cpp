// The stand-in front end that ships in the program, in a real window.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/format.h"
#include "desktop-app/frontend_files.h"
#include "desktop-app/internal/webview/testdata/harness.h"
#include "desktop-app/internal/webview/webview.h"
#include "desktop-app/middleware/i18n.h"
#include "testing/wait.h"
#include "testing/xvfb.h"

namespace tessaro::desktop::middleware {
namespace {

namespace fs = std::filesystem;
using namespace webview;

// Reports the text of the element id once it no longer starts with `until`.
std::string ReportTextWhenChanged(const std::string& key, const std::string& id, const std::string& until) {
  // Looks at the text once before observing, because a change that has already happened would
  // trigger no mutation. No change can slip in between, as page scripts run on one thread. The
  // observer disconnects after its report, so one call yields at most one report for the key.
  return Sprintf(R"js(
    (() => {
      const el = document.getElementById(%s);
      const done = () => {
        if (el.textContent.startsWith(%s)) return false;
        tessaro.Test.Report(%s, el.textContent);
        return true;
      };
      if (!done()) {
        const watch = new MutationObserver(() => { if (done()) watch.disconnect(); });
        watch.observe(el, { childList: true, characterData: true, subtree: true });
      }
    })();
  )js",
                 Quote(id), Quote(until), Quote(key));
}

// Reports key with the value of the page expression expr once it is truthy.
std::string ReportWhen(const std::string& key, const std::string& expr) {
  // Polls every 50 ms. An exception counts as undefined, so an expression may name an element that
  // does not exist yet. False, 0 and the empty string also mean "not yet": to wait for a false
  // value, the caller must negate it. expr is pasted in as it stands and has to be a single
  // expression, not statements.
  return Sprintf(R"js((() => {
    const probe = () => { try { return (%s); } catch (_) { return undefined; } };
    const tick = () => { const v = probe(); if (v) tessaro.Test.Report(%s, v); else setTimeout(tick, 50); };
    tick();
  })();)js",
                 expr, Quote(key));
}

// A member without the enclosing braces, so a reply can put it after its data or use it alone; the
// caller supplies the closing brace.
constexpr const char* kOk = R"("status":{"error_code":"","http_code":200,"message":""})";

// The bound objects as the page sees them; every call is recorded as its
// name and JSON arguments.
class FakeProgram {
 public:
  // The handlers bound here keep a pointer to this FakeProgram, so it must outlive the shell that
  // receives the object. The replies are fixed: a call such as StopBrowserProfile changes nothing
  // in what later reads return.
  BoundObject Adapter() {
    BoundObject adapter("Adapter");
    Answer(adapter, "GetVersion", 0,
           std::string(R"({"data":{"env":"prod-tessaro-eu","version":"1.4.2"},)") + kOk + "}");
    // Profile aaaa fills every column. Profile bbbb covers the odd cases: a name that looks like
    // markup, no port, and core version 0, the last two expected as empty cells in the table.
    Answer(adapter, "GetBrowserProfileStates", 1,
           std::string(R"({"data":{"active_counter":{"cloud":0,"local":1,"quick":0},"states":{)"
                       R"("aaaa":{"profile_id":"aaaa","name":"Shop","status":"browser_running","port":9333,)"
                       R"("core_version":134,"is_quick":false},)"
                       R"("bbbb":{"profile_id":"bbbb","name":"<b>Bold</b>","status":"start_browser_error",)"
                       R"("core_version":0,"is_quick":true}}},)") +
               kOk + "}");
    // Profile cccc is absent from the list reply above, so a row for it on the page can only stem
    // from this single read.
    Answer(adapter, "GetBrowserProfileState", 2,
           std::string(R"({"data":{"profile_id":"cccc","name":"New","status":"start_browser","core_version":134,)"
                       R"("is_quick":false},)") +
               kOk + "}");
    // The one reply with an error code, which lets a test see how the page shows a failed start.
    Answer(
        adapter, "StartBrowserProfile", 5,
        R"({"status":{"error_code":"CORE_DOWNLOADING_STARTED","http_code":500,"message":"downloading of core started"}})");
    Answer(adapter, "StopBrowserProfile", 2, std::string("{") + kOk + "}");
    Answer(adapter, "StopAll", 3, std::string("{") + kOk + "}");
    Answer(adapter, "LoadedBrowserCores", 1,
           std::string(
               R"({"data":[{"type":"verdin","versions":["134","135"],"latest_version":"135","is_latest":true}],)") +
               kOk + "}");
    Answer(adapter, "LoadBrowserCore", 3, std::string("{") + kOk + "}");
    Answer(adapter, "DeleteBrowserCore", 3, std::string("{") + kOk + "}");
    return adapter;
  }
  BoundObject App() {
    BoundObject app("App");
    Answer(app, "CheckUpdate", 0, "");
    Answer(app, "ApplyUpdate", 0, "");
    return app;
  }

  // The arguments of every call of name, in order, each as one JSON list.
  std::vector<std::string> Calls(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [n, args] : calls_) {
      if (n == name) out.push_back(args);
    }
    return out;
  }

 private:
  // Binds a method that records its call and then gives the same reply each time. name and reply
  // are captured by value, since the lambda outlives this function's parameters.
  void Answer(BoundObject& o, const std::string& name, int arity, std::string reply) {
    o.Bind(name, arity, [this, name, reply](const Call& c) -> Result<std::string> {
      std::string args = "[";
      // Each argument is already JSON text, so joining them makes a valid list. The length test
      // places the commas: at "[" the size is 1 and none is added; after ["x" it is larger and one
      // is. No arguments give [].
      for (const auto& a : c.args) args += (args.size() > 1 ? "," : "") + a;
      // Held for the append only; the test thread reads calls_ through Calls while the page may
      // still be calling.
      std::lock_guard lock(mu_);
      calls_.emplace_back(name, args + "]");
      return reply;
    });
  }
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

// Gives each test a display, the embedded front end in a window, and bound objects that record
// what the page does. RunShell keeps the main loop on the test's thread and runs the body on
// another, so the load count is guarded by mu. The shell is gone from use before the fixture's
// members are destroyed, which the callbacks holding this rely on.
class StandInFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no window is attempted without
    // a display.
    auto display = tessaro::testing::HeadlessDisplay();
    ASSERT_TRUE(display) << display.error().Text();
  }

  Options Window() {
    auto files = AssetFS::FromEmbedded(FrontendFiles());
    Options o = testdata::SmallWindow();
    o.title = "Tessaro - 1.4.2";
    o.size = {1100, 700};
    o.background = {27, 38, 54, 1};
    o.assets = files;
    // The middleware gets the same file set as the shell, so both look at one set of pages.
    o.middleware = i18nMiddleware(files, {"en", "ru", "zh", "vi", "pt"});
    o.bind = {reports.Object(), program.Adapter(), program.App()};
    o.onDomReady = [this](Shell&) {
      std::lock_guard lock(mu);
      ++loads;
      cv.notify_all();
    };
    return o;
  }
  // loads counts from the start of the window and is never reset: after the first page,
  // WaitLoads(2) waits for one navigation more, and returns at once if that load has already
  // finished.
  bool WaitLoads(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, testdata::kPatience, [&] { return loads >= n; });
  }
  std::string Await(Shell& shell, const std::string& expr) {
    // A fresh key per probe, because PageReports::Wait returns the first report under a key and
    // would otherwise hand back an older answer.
    const std::string key = "probe-" + std::to_string(++probes);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
    // failure the caller gets an empty string and its own comparison fails too.
    EXPECT_TRUE(shell.ExecJS(ReportWhen(key, expr)));
    auto got = reports.Wait(key);
    EXPECT_TRUE(got) << got.error().Text() << " waiting for " << expr;
    return got.value_or("");
  }

  testdata::PageReports reports;
  FakeProgram program;
  std::mutex mu;
  std::condition_variable cv;
  int loads = 0;
  // Used only from the test body's thread, hence outside the lock.
  int probes = 0;
};

TEST_F(StandInFrontEnd, ShowsTheVersionAndTheUpdatesAndSwitchesLocale) {
  // The image is written beside the test binary, whatever the working directory is.
  fs::path shot = fs::read_symlink("/proc/self/exe").parent_path() / "standin_en.png";
  std::error_code ec;
  fs::remove(shot, ec);

  // A failed ASSERT inside the lambda leaves only the lambda; RunShell then quits the window and
  // the checks after it still run.
  auto end = testdata::RunShell(Window(), [&](Shell& shell) {
    ASSERT_TRUE(WaitLoads(1));
    ASSERT_TRUE(shell.ExecJS(ReportTextWhenChanged("version", "version", "Loading")));
    // Reports arrive as JSON text, so an expected string carries its own quotes.
    EXPECT_EQ(reports.Wait("version").value_or(""), "\"Version 1.4.2 (environment prod-tessaro-eu)\"");
    // Without a token the page asks for one and reads nothing.
    EXPECT_EQ(Await(shell, R"(document.getElementById("token-state").textContent)"), "\"Paste a token to begin.\"");
    EXPECT_TRUE(program.Calls("GetBrowserProfileStates").empty());

    // The update events and the two buttons.
    EXPECT_EQ(Await(shell, R"(document.getElementById("update-apply").hidden)"), "true");
    ASSERT_TRUE(shell.Emit("update-ready",
                           {R"({"current_version":"1.4.2","new_version":"1.5.0","is_force_user_to_update":false})"}));
    // The && holds the probe back until the button is visible, and then yields the text as the
    // value to compare.
    EXPECT_EQ(Await(shell, R"(!document.getElementById("update-apply").hidden &&
                                document.getElementById("update-state").textContent)"),
              "\"Version 1.5.0 is ready to install (running 1.4.2).\"");
    ASSERT_TRUE(shell.ExecJS(R"(document.getElementById("update-apply").click();
                                document.getElementById("update-check").click();)"));
    for (const char* event :
         {R"({"status":"checking"})", R"({"status":"success","update_available":true,"latest_version":"1.5.0"})"}) {
      ASSERT_TRUE(shell.Emit("check-update", {event}));
    }
    // The state line still holds text from the earlier events, which would already satisfy a plain
    // textContent probe. The filter yields false until the wanted text appears, then the whole
    // line.
    EXPECT_EQ(
        Await(shell,
              R"((t => t.includes("1.5.0 is available") && t)(document.getElementById("update-state").textContent))"),
        "\"Version 1.5.0 is available.\"");
    ASSERT_TRUE(shell.Emit("download-progress", {R"({"dataType":"desktop","progress":41.6,"status":"downloading"})"}));
    // The progress of 41.6 is expected rounded to a whole number: 42%.
    EXPECT_EQ(Await(shell, R"(document.getElementById("download-state").textContent)"),
              "\"Downloading desktop: 42% (downloading)\"");
    EXPECT_EQ(program.Calls("ApplyUpdate").size(), 1u);
    EXPECT_EQ(program.Calls("CheckUpdate").size(), 1u);

    auto png = shell.SnapshotPng();
    ASSERT_TRUE(png) << png.error().Text();
    ASSERT_GT(png->size(), 8u);
    // Compares the eight-byte signature with which every PNG file begins.
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // size is read.
    std::ofstream(shot, std::ios::binary) << *png;

    // The language switches by going to the same route under another locale.
    ASSERT_TRUE(shell.ExecJS("location.href = '/ru/profiles/list';"));
    // Scripts sent before the second load could still run in the old page and be lost with it.
    ASSERT_TRUE(WaitLoads(2));
    ASSERT_TRUE(shell.ExecJS("tessaro.Test.Report('page', [document.documentElement.lang, location.pathname])"));
    EXPECT_EQ(reports.Wait("page").value_or(""), R"(["ru","/ru/profiles/list"])");
    // Needs a key of its own, since "version" already holds the English report.
    ASSERT_TRUE(shell.ExecJS(ReportTextWhenChanged("ru-version", "version", "Загрузка")));
    EXPECT_EQ(reports.Wait("ru-version").value_or(""), "\"Версия 1.4.2 (окружение prod-tessaro-eu)\"");
  });
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_GT(fs::file_size(shot, ec), 1000u) << shot;
}

// The adapter's methods get their arguments in order: the bearer token,
// then an empty profile token or strict text where the method takes one.
TEST_F(StandInFrontEnd, CallsTheAdapterWithTheTokenAndShowsWhatItAnswers) {
  auto end = testdata::RunShell(Window(), [&](Shell& shell) {
    ASSERT_TRUE(WaitLoads(1));
    // requestSubmit fires the submit event that the page's handler needs; form.submit() would skip
    // it.
    ASSERT_TRUE(shell.ExecJS(R"(
      document.getElementById("token").value = "Bearer tok-123";
      document.getElementById("token-form").requestSubmit();
    )"));
    // Rows sorted by ID; texts are not markup; status words translated.
    EXPECT_EQ(Await(shell, R"((() => {
      const rows = [...document.querySelectorAll("#profiles-body tr[data-profile-id]")];
      return rows.length === 2 && rows.map((r) => [...r.cells].slice(0, 6).map((c) => c.textContent)
                                                    .concat([r.cells[2].title]));
    })())"),
              R"([["aaaa","Shop","Running","9333","134","no","browser_running"],)"
              R"(["bbbb","<b>Bold</b>","Start failed","","","yes","start_browser_error"]])");
    EXPECT_EQ(Await(shell, R"(document.getElementById("counters").textContent)"),
              "\"Running: 1 local, 0 cloud, 0 quick\"");
    // The first operand waits for the verdin row. The second cell's text runs both versions
    // together, each followed by its ×.
    EXPECT_EQ(Await(shell, R"(document.querySelector("#cores-body tr[data-core-type=verdin]") &&
                                [...document.querySelectorAll("#cores-body td")].map((c) => c.textContent))"),
              R"(["verdin","134×135×","135","yes"])");
    // Yields the stored token only once the field is empty and the token is nowhere in the markup.
    // It is stored without the "Bearer " that was typed, while the calls checked below carry the
    // prefix.
    EXPECT_EQ(Await(shell, R"(document.getElementById("token").value === "" &&
                                !document.documentElement.outerHTML.includes("tok-123") &&
                                localStorage.getItem("tessaro.token"))"),
              "\"tok-123\"");

    // A failing start shows the reply's code and message as they come.
    ASSERT_TRUE(shell.ExecJS(R"(
      document.getElementById("start-folder").value = "ffff";
      document.getElementById("start-profile").value = "cccc";
      document.getElementById("start-form").requestSubmit();
    )"));
    EXPECT_EQ(Await(shell, R"(!document.getElementById("profiles-error").hidden &&
                                document.getElementById("profiles-error").textContent)"),
              "\"CORE_DOWNLOADING_STARTED: downloading of core started\"");
    // The started profile's row is read again.
    EXPECT_EQ(Await(shell, R"(document.querySelector("tr[data-profile-id=cccc] td.status")?.title)"),
              "\"start_browser\"");

    // The delete click hits the first such button in the table, that of version 134.
    ASSERT_TRUE(shell.ExecJS(R"(
      document.querySelector("tr[data-profile-id=aaaa] button.stop").click();
      document.getElementById("stop-all").click();
      document.getElementById("core-version").value = "136";
      document.querySelector("#core-form button").click();
      document.querySelector("#cores-body button.delete").click();
    )"));
    // Clicks reach the bound methods asynchronously, and returning from the body quits the window,
    // so the body waits for the delete call first.
    EXPECT_TRUE(tessaro::testing::Eventually([&] { return program.Calls("DeleteBrowserCore").size() == 1; }));
  });
  ASSERT_TRUE(end) << end.error().Text();
  // Checks with front() pin only the first call and allow repeated reads; those against a whole
  // vector also demand that the call was made exactly once.
  EXPECT_EQ(program.Calls("GetBrowserProfileStates").front(), R"(["Bearer tok-123"])");
  EXPECT_EQ(program.Calls("LoadedBrowserCores").front(), R"(["Bearer tok-123"])");
  EXPECT_EQ(program.Calls("StartBrowserProfile"),
            std::vector<std::string>{R"(["Bearer tok-123","","ffff","cccc",{}])"});
  EXPECT_EQ(program.Calls("GetBrowserProfileState").front(), R"(["Bearer tok-123","cccc"])");
  EXPECT_EQ(program.Calls("StopBrowserProfile"), std::vector<std::string>{R"(["Bearer tok-123","aaaa"])"});
  EXPECT_EQ(program.Calls("StopAll"), std::vector<std::string>{R"(["Bearer tok-123","",{"type":"all"}])"});
  EXPECT_EQ(program.Calls("LoadBrowserCore"),
            std::vector<std::string>{R"(["Bearer tok-123","",{"browser_type":"verdin","version":"136"}])"});
  // The version is a number here, while LoadBrowserCore above gets the text typed into the field
  // as a string.
  EXPECT_EQ(program.Calls("DeleteBrowserCore"),
            std::vector<std::string>{R"(["Bearer tok-123","",{"browser_type":"verdin","version":134}])"});
}

// The pushed core changes, one line per core: the percentage while it
// downloads, the status word alone once the download has ended (its push
// carries progress 0). The push socket is a stand-in the page reopens
// after its first one fails.
TEST_F(StandInFrontEnd, CoreDownloadLinesShowProgressUntilTheDownloadEnds) {
  auto end = testdata::RunShell(Window(), [&](Shell& shell) {
    ASSERT_TRUE(WaitLoads(1));
    // The timer lets the constructor return first, so the page can attach onopen and onmessage
    // before they are called. The three cores cover an ended download, a running one and a failed
    // one.
    ASSERT_TRUE(shell.ExecJS(R"(
      window.WebSocket = class {
        constructor(url) {
          tessaro.Test.Report("push-url", url);
          setTimeout(() => {
            this.onopen();
            this.onmessage({ data: JSON.stringify({ Profiles: [], Exports: [], Imports: [], Cores: [
              { CoreID: "verdin_134", Status: "download_core_finished", Message: "", Progress: 0 },
              { CoreID: "verdin_135", Status: "download_browser_core", Message: "", Progress: 41.6 },
              { CoreID: "verdin_136", Status: "download_core_error", Message: "no space", Progress: 0,
                error_code: "CORE_DOWNLOAD_FAILED" },
            ] }) });
          }, 0);
        }
        close() {}
      };
    )"));
    EXPECT_EQ(reports.Wait("push-url").value_or(""), "\"wss://localhost:45003/ws/data\"");
    // Waits for all three lines. 41.6 becomes 42%, the finished core shows no percentage despite
    // its progress of 0, and the failed one adds its code and message.
    EXPECT_EQ(Await(shell, R"((() => {
      const lines = [...document.querySelectorAll("#core-progress li")];
      return lines.length === 3 && lines.map((li) => [li.dataset.coreId, li.textContent]);
    })())"),
              R"([["verdin_134","verdin_134: Core downloaded"],["verdin_135","verdin_135: Downloading core 42%"],)"
              R"(["verdin_136","verdin_136: Core download failed CORE_DOWNLOAD_FAILED: no space"]])");
  });
  ASSERT_TRUE(end) << end.error().Text();
}

// Reads the embedded files directly, so it needs neither the fixture nor a display.
TEST(StandInFrontEndFiles, EveryLocaleHasItsIndexWithItsBase) {
  auto files = AssetFS::FromEmbedded(FrontendFiles());
  EXPECT_EQ(files->Stat("index.html"), AssetFS::Kind::File);
  for (std::string locale : {"en", "pt", "ru", "vi", "zh"}) {
    auto page = files->Read(locale + "/index.html");
    ASSERT_TRUE(page) << locale;
    // For "en" this looks for <base href="/en/">, which makes the page's relative addresses
    // resolve under its locale.
    EXPECT_NE(page->find(Sprintf("<base href=\"/%s/\">", locale)), std::string_view::npos) << locale;
    EXPECT_NE(page->find(Sprintf("<html lang=\"%s\">", locale)), std::string_view::npos) << locale;
  }
}

}  // namespace
}  // namespace tessaro::desktop::middleware
