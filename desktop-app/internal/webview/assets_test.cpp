/*
 * Checks the asset server from the bottom up: path lookups in a file set, then the file server's
 * replies, then the bridge scripts in front of middleware. Most cases run against the small set
 * built by Files, whose entries are picked to hit particular branches. Handlers are called
 * directly as functions, so no window is needed.
 */
#include "desktop-app/internal/webview/assets.h"

#include <gtest/gtest.h>

namespace tessaro::desktop::webview {
namespace {

Request At(std::string path, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

// Several entries matter by name: "en-US/x.txt" and "en.txt" sort between "en" and "en/", "app.JS"
// has an upper-case extension, "docs" has no index.html, and "empty.bin" tells an empty file from
// a missing one. Renaming them can leave a case passing without testing its branch.
std::shared_ptr<const AssetFS> Files() {
  return AssetFS::FromMap({
      {"index.html", "<p>root</p>"},
      {"en/index.html", "<p>en</p>"},
      {"en/app.JS", "js"},
      {"en-US/x.txt", "x"},
      {"en.txt", "dot"},
      {"img/logo.svg", "<svg/>"},
      {"docs/readme.txt", "docs"},
      {"empty.bin", ""},
  });
}

// Covers both kinds of refusal: paths that are well formed but absent, such as "e", which is only
// a prefix of other names, and paths that break the rules even though a cleaned form would exist,
// such as "en/../index.html".
TEST(AssetFS, StatFollowsSlashSeparatedPathRules) {
  auto fs = Files();
  struct Case {
    std::string path;
    AssetFS::Kind kind;
  };
  for (const auto& c : std::vector<Case>{
           {".", AssetFS::Kind::Folder},
           {"en", AssetFS::Kind::Folder},  // beside "en-US/" and "en.txt", which sort between
           {"en/index.html", AssetFS::Kind::File},
           {"en.txt", AssetFS::Kind::File},
           {"e", AssetFS::Kind::None},
           {"img", AssetFS::Kind::Folder},
           {"empty.bin", AssetFS::Kind::File},
           {"en/", AssetFS::Kind::None},  // trailing slash
           {"/en", AssetFS::Kind::None},
           {"", AssetFS::Kind::None},
           {"en//index.html", AssetFS::Kind::None},
           {"en/../index.html", AssetFS::Kind::None},
           {"./index.html", AssetFS::Kind::None},
           {"en/index.html/x", AssetFS::Kind::None},
       }) {
    EXPECT_EQ(fs->Stat(c.path), c.kind) << c.path;
  }
  // The "-" fallback stands for a missing file, so the empty content of "empty.bin" cannot be
  // mistaken for one.
  EXPECT_EQ(fs->Read("en/index.html").value_or("-"), "<p>en</p>");
  EXPECT_FALSE(fs->Read("en").has_value());
  EXPECT_EQ(fs->Read("empty.bin").value_or("-"), "");
}

TEST(AssetFS, EmbeddedTablesNeedNotBeSorted) {
  static const unsigned char a[] = {'a'};
  static const unsigned char b[] = {'b', 'b'};
  // "z/b.txt" is put before "a.txt" on purpose: without the sort in FromEmbedded the binary search
  // could miss an entry. The set keeps views of these arrays, so they have to outlive it.
  const EmbeddedFile files[] = {{"z/b.txt", b, 2}, {"a.txt", a, 1}};
  auto fs = AssetFS::FromEmbedded(files);
  EXPECT_EQ(fs->Read("a.txt").value_or("-"), "a");
  EXPECT_EQ(fs->Read("z/b.txt").value_or("-"), "bb");
  EXPECT_EQ(fs->Stat("z"), AssetFS::Kind::Folder);
}

// Each row runs the whole way from raw path to reply. "/img/./../en//index.html" cleans to
// "/en/index.html" and is found, while "/../../etc/passwd" cleans to "/etc/passwd", which the set
// lacks, hence 404.
TEST(FileServer, AnswersByPath) {
  Handler serve = NewFileServer(Files());
  struct Case {
    std::string method, path;
    int status;
    std::string type, body;
  };
  for (const auto& c : std::vector<Case>{
           {"GET", "/en/index.html", 200, "text/html; charset=utf-8", "<p>en</p>"},
           {"GET", "/en/app.JS", 200, "text/javascript; charset=utf-8", "js"},  // extension in any case
           {"GET", "/img/logo.svg", 200, "image/svg+xml", "<svg/>"},
           {"GET", "/empty.bin", 200, "application/octet-stream", ""},
           {"GET", "/", 200, "text/html; charset=utf-8", "<p>root</p>"},
           {"GET", "/en/", 200, "text/html; charset=utf-8", "<p>en</p>"},  // a folder by its index
           {"GET", "/en", 200, "text/html; charset=utf-8", "<p>en</p>"},
           {"GET", "/docs/", 404, "text/plain; charset=utf-8", "404 page not found\n"},  // no index
           {"GET", "/missing.css", 404, "text/plain; charset=utf-8", "404 page not found\n"},
           {"GET", "/img/./../en//index.html", 200, "text/html; charset=utf-8", "<p>en</p>"},
           {"GET", "/../../etc/passwd", 404, "text/plain; charset=utf-8", "404 page not found\n"},
           {"HEAD", "/en/index.html", 200, "text/html; charset=utf-8", ""},
           {"POST", "/en/index.html", 405, "text/plain; charset=utf-8", "405 method not allowed\n"},
       }) {
    Response r = serve(At(c.path, c.method));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    // The lower-case name also checks that header lookup ignores case, as the server writes
    // "Content-Type".
    EXPECT_EQ(HeaderValue(r.headers, "content-type").value_or(""), c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // The HEAD body is empty, yet the length must be that of the file: "<p>en</p>" has 9 characters.
  Response head = serve(At("/en/index.html", "HEAD"));
  EXPECT_EQ(HeaderValue(head.headers, "Content-Length").value_or(""), "9");
}

TEST(AssetServer, BridgeScriptsComeBeforeTheMiddleware) {
  int seen = 0;
  // Counts requests that pass through the middleware; wrapping alone leaves the counter at 0,
  // because only the inner lambda increments it.
  Middleware count = [&seen](Handler next) -> Handler {
    return [&seen, next](const Request& r) {
      ++seen;
      return next(r);
    };
  };
  Handler serve = NewAssetServer(Files(), count, BridgeScripts{"ipc()", "runtime()"});
  Response ipc = serve(At(std::string(kIpcScriptPath)));
  Response runtime = serve(At(std::string(kRuntimeScriptPath)));
  EXPECT_EQ(ipc.body, "ipc()");
  EXPECT_EQ(runtime.body, "runtime()");
  EXPECT_EQ(HeaderValue(ipc.headers, "Content-Type").value_or(""), "text/javascript; charset=utf-8");
  // Both script requests were answered before the chain. The page request after them raises the
  // count to 1, which shows that the middleware was really installed.
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(serve(At("/en/index.html")).body, "<p>en</p>");
  EXPECT_EQ(seen, 1);
}

TEST(PlainError, IsTheStandardTextReply) {
  Response r = PlainError(404, "index.html not found");
  EXPECT_EQ(r.status, 404);
  // PlainError adds the line break itself, so callers pass the text without one.
  EXPECT_EQ(r.body, "index.html not found\n");
  EXPECT_EQ(HeaderValue(r.headers, "Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(HeaderValue(r.headers, "X-Content-Type-Options").value_or(""), "nosniff");
}

}  // namespace
}  // namespace tessaro::desktop::webview
