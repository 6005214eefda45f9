// The stand-in front end that ships in the program, in a real window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/format.h"
#include "desktop-app/frontend_files.h"
#include "desktop-app/internal/webview/testdata/harness.h"
#include "desktop-app/internal/webview/webview.h"
#include "desktop-app/middleware/i18n.h"
#include "testing/xvfb.h"

namespace tessaro::desktop::middleware {
namespace {

namespace fs = std::filesystem;
using namespace webview;

// Reports the text of the element id once it no longer starts with `until`.
std::string ReportTextWhenChanged(const std::string& key, const std::string& id, const std::string& until) {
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
  )js", Quote(id), Quote(until), Quote(key));
}

// Reports the texts of the event list once it holds n entries.
std::string ReportEventsWhenListed(const std::string& key, int n) {
  return Sprintf(R"js(
    (() => {
      const list = document.getElementById("events");
      const done = () => {
        const items = [...list.querySelectorAll("li:not(.empty)")].map((li) => li.textContent);
        if (items.length < %d) return false;
        tessaro.Test.Report(%s, items);
        return true;
      };
      if (!done()) {
        const watch = new MutationObserver(() => { if (done()) watch.disconnect(); });
        watch.observe(list, { childList: true, subtree: true });
      }
    })();
  )js", n, Quote(key));
}

BoundObject FakeAdapter() {
  BoundObject adapter("Adapter");
  adapter.Bind("GetVersion", 0, [](const Call&) -> Result<std::string> {
    return std::string(
        R"({"data":{"env":"prod-tessaro-eu","version":"1.4.2"},"status":{"error_code":"","http_code":200,"message":""}})");
  });
  return adapter;
}

TEST(StandInFrontEnd, ShowsTheVersionAndTheEventsAndSwitchesLocale) {
  auto display = tessaro::testing::HeadlessDisplay();
  ASSERT_TRUE(display) << display.error().Text();

  testdata::PageReports reports;
  std::mutex mu;
  std::condition_variable cv;
  int loads = 0;
  auto files = AssetFS::FromEmbedded(FrontendFiles());
  Options o = testdata::SmallWindow();
  o.title = "Tessaro - 1.4.2";
  o.size = {900, 600};
  o.background = {27, 38, 54, 1};
  o.assets = files;
  o.middleware = i18nMiddleware(files, {"en", "ru", "zh", "vi", "pt"});
  o.bind = {reports.Object(), FakeAdapter()};
  o.onDomReady = [&](Shell&) {
    std::lock_guard lock(mu);
    ++loads;
    cv.notify_all();
  };
  auto waitLoads = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, testdata::kPatience, [&] { return loads >= n; });
  };
  fs::path shot = fs::read_symlink("/proc/self/exe").parent_path() / "standin_en.png";
  std::error_code ec;
  fs::remove(shot, ec);

  auto end = testdata::RunShell(std::move(o), [&](Shell& shell) {
    ASSERT_TRUE(waitLoads(1));
    ASSERT_TRUE(shell.ExecJS(ReportTextWhenChanged("version", "version", "Loading")));
    EXPECT_EQ(reports.Wait("version").value_or(""), "\"Version 1.4.2 (environment prod-tessaro-eu)\"");

    ASSERT_TRUE(shell.Emit("update-ready", {R"({"current_version":"1.4.2","new_version":"1.5.0","is_force_user_to_update":false})"}));
    ASSERT_TRUE(shell.Emit("socialauth:callback", {R"({"code":"abc","state":"s1","error":"","error_description":""})"}));
    ASSERT_TRUE(shell.ExecJS(ReportEventsWhenListed("events", 2)));
    EXPECT_EQ(reports.Wait("events").value_or(""),
              R"(["update-ready {\"current_version\":\"1.4.2\",\"new_version\":\"1.5.0\",\"is_force_user_to_update\":false}",)"
              R"("socialauth:callback {\"code\":\"abc\",\"state\":\"s1\",\"error\":\"\",\"error_description\":\"\"}"])");

    auto png = shell.SnapshotPng();
    ASSERT_TRUE(png) << png.error().Text();
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::ofstream(shot, std::ios::binary) << *png;

    // The language switches by going to the same route under another locale.
    ASSERT_TRUE(shell.ExecJS("location.href = '/ru/profiles/list';"));
    ASSERT_TRUE(waitLoads(2));
    ASSERT_TRUE(shell.ExecJS("tessaro.Test.Report('page', [document.documentElement.lang, location.pathname])"));
    EXPECT_EQ(reports.Wait("page").value_or(""), R"(["ru","/ru/profiles/list"])");
    ASSERT_TRUE(shell.ExecJS(ReportTextWhenChanged("ru-version", "version", "Загрузка")));
    EXPECT_EQ(reports.Wait("ru-version").value_or(""), "\"Версия 1.4.2 (окружение prod-tessaro-eu)\"");
  });
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_GT(fs::file_size(shot, ec), 1000u) << shot;
}

TEST(StandInFrontEnd, EveryLocaleHasItsIndexWithItsBase) {
  auto files = AssetFS::FromEmbedded(FrontendFiles());
  EXPECT_EQ(files->Stat("index.html"), AssetFS::Kind::File);
  for (std::string locale : {"en", "pt", "ru", "vi", "zh"}) {
    auto page = files->Read(locale + "/index.html");
    ASSERT_TRUE(page) << locale;
    EXPECT_NE(page->find(Sprintf("<base href=\"/%s/\">", locale)), std::string_view::npos) << locale;
    EXPECT_NE(page->find(Sprintf("<html lang=\"%s\">", locale)), std::string_view::npos) << locale;
  }
}

}  // namespace
}  // namespace tessaro::desktop::middleware
