/*
 * Answers with index pages itself and passes the other requests to the next handler. A path that
 * opens under its locale goes on unchanged; one without a locale goes on as a copy, perhaps
 * pointed at the English folder. Nothing changes between requests: the handlers hold just a const
 * file system, the locale list and the next handler.
 */
#include "desktop-app/middleware/i18n.h"

#include <algorithm>

#include "common/format.h"

namespace tessaro::desktop::middleware {

using webview::AssetFS;
using webview::Handler;
using webview::Request;
using webview::Response;

namespace {

constexpr std::string_view kDefaultLocale = "en";

bool Opens(const AssetFS& fs, std::string_view path) { return fs.Stat(path) != AssetFS::Kind::None; }

}  // namespace

void rewriteToLocalizedAsset(const AssetFS& fs, Request& req, std::string_view path) {
  std::string localized = Sprintf("%s/%s", kDefaultLocale, path);
  // Asset paths carry no leading slash while request paths do, hence the one added here.
  if (!Opens(fs, path) && Opens(fs, localized)) req.path = "/" + localized;
}

Response serveIndexHTML(const AssetFS& fs, std::string_view locale) {
  auto page = fs.Read(Sprintf("%s/index.html", locale));
  if (!page) return webview::PlainError(404, "index.html not found");
  std::string body(*page);
  constexpr std::string_view kHead = "<head>";
  // A page without the tag goes out as it is, with no scripts.
  if (size_t at = body.find(kHead); at != std::string::npos) {
    std::string scripts = Sprintf("\n<script src=\"%s\"></script>\n<script src=\"%s\"></script>\n",
                                  webview::kIpcScriptPath, webview::kRuntimeScriptPath);
    body.insert(at + kHead.size(), scripts);
  }
  Response r;
  r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  // Counted after the insertion, so the length covers the scripts too.
  r.headers.emplace_back("Content-Length", std::to_string(body.size()));
  r.body = std::move(body);
  return r;
}

webview::Middleware i18nMiddleware(std::shared_ptr<const AssetFS> fs, std::vector<std::string> locales) {
  return [fs = std::move(fs), locales = std::move(locales)](Handler next) -> Handler {
    return [fs, locales, next = std::move(next)](const Request& req) -> Response {
      std::string_view path = req.path;
      if (path.starts_with('/')) path.remove_prefix(1);
      if (path.empty() || path == "index.html") return serveIndexHTML(*fs, kDefaultLocale);

      size_t slash = path.find('/');
      std::string_view first = path.substr(0, slash);
      // "ru/a/b" splits into "ru" and "a/b"; "ru" and "ru/" both leave rest empty.
      std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      bool isLocale = std::find(locales.begin(), locales.end(), first) != locales.end();
      if (!isLocale) {
        // path views req's own string, and req is const, so the rewrite goes to a copy.
        Request rewritten = req;
        rewriteToLocalizedAsset(*fs, rewritten, path);
        return next(rewritten);
      }
      if (rest.empty()) return serveIndexHTML(*fs, first);
      if (Opens(*fs, path)) return next(req);
      return serveIndexHTML(*fs, first);  // a route of the single-page application
    };
  };
}

}  // namespace tessaro::desktop::middleware
