// The locale middleware of the embedded front end. The front end is built
// once per locale, each in its own folder ("en/", "ru/", ...) with its own
// index.html, beside an empty root index.html. The middleware picks the
// locale by the first path segment alone, sends the routes of the
// single-page application to their locale's index page, serves an asset
// asked for without locale from the English folder, and puts the shell's two
// bridge scripts into every index page it serves.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/webview/assets.h"

namespace tessaro::desktop::middleware {

// The middleware over the front end's files (the asset server's root).
// Locales match exactly, case and all.
webview::Middleware i18nMiddleware(std::shared_ptr<const webview::AssetFS> fs, std::vector<std::string> locales);

// When path (without its leading "/") does not open but "en/" + path does,
// the request's path becomes "/en/" + path; otherwise it stays.
void rewriteToLocalizedAsset(const webview::AssetFS& fs, webview::Request& req, std::string_view path);

// The locale's index page with the bridge scripts right after its first
// "<head>"; 404 "index.html not found" when the locale has none.
webview::Response serveIndexHTML(const webview::AssetFS& fs, std::string_view locale);

}  // namespace tessaro::desktop::middleware
