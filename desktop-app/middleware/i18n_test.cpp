/*
 * Checks the locale routing at three depths: the handler called directly, the rewrite function
 * alone, and a real window whose page fetches the paths. One table of routes feeds the first and
 * the last, so both must give the same status, type and body. The small front end in memory is
 * shaped to hold the odd cases, such as a locale without an index page and one without a head tag.
 */
#include "desktop-app/middleware/i18n.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "desktop-app/internal/webview/testdata/harness.h"
#include "desktop-app/internal/webview/webview.h"
#include "testing/xvfb.h"

namespace tessaro::desktop::middleware {
namespace {

using namespace webview;

const std::vector<std::string> kLocales = {"en", "ru", "zh", "vi", "pt"};

// The Russian page has a second head tag in its body, which shows that only the first one gets the
// scripts. The root index is empty, so an English page for "/" cannot have come from it.
std::shared_ptr<const AssetFS> FrontEnd() {
  return AssetFS::FromMap({
      {"index.html", ""},
      {"en/index.html", "<html><head><title>en</title></head><body>en</body></html>"},
      {"en/app.js", "app()"},
      {"en/assets/logo.svg", "<svg/>"},
      {"ru/index.html", "<html><head><title>ru</title></head><body>ru <head></body></html>"},
      {"ru/favicon.ico", "ICO"},
      {"pt/index.html", "<html><body>pt without head</body></html>"},
      {"zh/index.html", "<html><head></head>zh</html>"},
      // vi has no index page
  });
}

std::string WithScripts(std::string page) {
  // The page must hold the tag, whose length is the 6; the scripts land straight after its first
  // occurrence.
  page.insert(page.find("<head>") + 6,
              "\n<script src=\"/tessaro/ipc.js\"></script>\n<script src=\"/tessaro/runtime.js\"></script>\n");
  return page;
}

struct Route {
  std::string path;
  int status;
  std::string type;
  std::string body;
};

// The routing table of the embedded front end.
std::vector<Route> Routes() {
  const std::string html = "text/html; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  const std::string en = WithScripts("<html><head><title>en</title></head><body>en</body></html>");
  const std::string ru = WithScripts("<html><head><title>ru</title></head><body>ru <head></body></html>");
  return {
      {"/", 200, html, en},
      {"/index.html", 200, html, en},
      {"/ru", 200, html, ru},
      {"/ru/", 200, html, ru},
      {"/ru/profiles/list", 200, html, ru},    // a route of the single-page application
      {"/ru/assets/logo.svg", 200, html, ru},  // no Russian copy: a route as well
      {"/ru/favicon.ico", 200, "image/x-icon", "ICO"},
      {"/assets/logo.svg", 200, "image/svg+xml", "<svg/>"},  // served from /en/assets/logo.svg
      {"/app.js", 200, "text/javascript; charset=utf-8", "app()"},
      {"/en/app.js", 200, "text/javascript; charset=utf-8", "app()"},
      {"/en/index.html", 200, html, "<html><head><title>en</title></head><body>en</body></html>"},  // a file as it is
      {"/zh/", 200, html, WithScripts("<html><head></head>zh</html>")},
      {"/pt/", 200, html, "<html><body>pt without head</body></html>"},
      {"/vi/", 404, text, "index.html not found\n"},
      {"/vi/page", 404, text, "index.html not found\n"},
      {"/fr/page", 404, text, "404 page not found\n"},  // no locale and no English copy
      {"/EN/", 404, text, "404 page not found\n"},      // locales match by case too
  };
}

Handler Server() {
  auto fs = FrontEnd();
  // Server and middleware share one file system, so what the middleware finds is also what gets
  // served.
  return NewAssetServer(fs, i18nMiddleware(fs, kLocales), BridgeScripts{"ipc()", "runtime()"});
}

TEST(I18nMiddleware, RoutesByTheFirstPathSegment) {
  Handler serve = Server();
  for (const auto& route : Routes()) {
    Request req;
    req.path = route.path;
    Response r = serve(req);
    EXPECT_EQ(r.status, route.status) << route.path;
    EXPECT_EQ(HeaderValue(r.headers, "Content-Type").value_or(""), route.type) << route.path;
    EXPECT_EQ(r.body, route.body) << route.path;
    // The length is compared for HTML alone; there it must include any inserted scripts.
    if (route.type == "text/html; charset=utf-8") {
      EXPECT_EQ(HeaderValue(r.headers, "Content-Length").value_or(""), std::to_string(route.body.size())) << route.path;
    }
  }
  // The runtime script still comes through with the middleware in place.
  Request script;
  script.path = std::string(kRuntimeScriptPath);
  EXPECT_EQ(serve(script).body, "runtime()");
}

TEST(I18nMiddleware, RewritesOnlyWhatExistsInEnglishAlone) {
  auto fs = FrontEnd();
  Request req;
  req.path = "/assets/logo.svg";
  // The request path has the leading slash, the argument does not.
  rewriteToLocalizedAsset(*fs, req, "assets/logo.svg");
  EXPECT_EQ(req.path, "/en/assets/logo.svg");
  req.path = "/index.html";  // exists at the root: left alone
  rewriteToLocalizedAsset(*fs, req, "index.html");
  EXPECT_EQ(req.path, "/index.html");
  // Opens neither at the root nor under "en/", so nothing changes.
  req.path = "/nothing.css";
  rewriteToLocalizedAsset(*fs, req, "nothing.css");
  EXPECT_EQ(req.path, "/nothing.css");
}

// The same table through the window's own URI scheme, as the page sees it.
TEST(I18nMiddleware, RoutesThroughTheWindowsScheme) {
  auto display = tessaro::testing::HeadlessDisplay();
  ASSERT_TRUE(display) << display.error().Text();
  testdata::PageReports reports;
  std::string paths = "[";
  for (const auto& route : Routes()) paths += Quote(route.path) + ",";
  // Turns the last comma into the closing bracket, which needs at least one route.
  paths.back() = ']';
  auto fs = FrontEnd();
  testdata::Latch loaded;
  Options o = testdata::SmallWindow();
  o.assets = fs;
  o.middleware = i18nMiddleware(fs, kLocales);
  o.bind = {reports.Object()};
  // The handler holds loaded by reference, so the latch is declared ahead of the shell's run and
  // outlives it.
  o.onDomReady = [&](Shell&) { loaded.Set(); };
  auto end = testdata::RunShell(std::move(o), [&](Shell& s) {
    // The start page is the English index with the bridge, so the page can fetch the rest.
    ASSERT_TRUE(loaded.Wait());
    // The fetches run one after another, so the results keep the table's order. They come back
    // through the bound report object, under the name waited for below.
    ASSERT_TRUE(s.ExecJS(Sprintf(R"js(
          (async () => {
            const out = [];
            for (const p of %s) {
              const r = await fetch(p);
              out.push([r.status, r.headers.get("Content-Type"), await r.text()]);
            }
            tessaro.Test.Report("routes", out);
          })();
        )js",
                                 paths)));
    auto got = reports.Wait("routes");
    ASSERT_TRUE(got) << got.error().Text();
    std::string want = "[";
    for (const auto& route : Routes()) {
      // Each route must match the reported array's JSON text to the letter, for example
      // [200,"image/x-icon","ICO"].
      want += Sprintf("[%d,%s,%s],", route.status, Quote(route.type), Quote(route.body));
    }
    want.back() = ']';
    EXPECT_EQ(*got, want);
  });
  ASSERT_TRUE(end) << end.error().Text();
}

}  // namespace
}  // namespace tessaro::desktop::middleware
