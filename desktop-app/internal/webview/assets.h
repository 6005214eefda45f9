// The asset server of the window: requests of the page's own URI scheme are
// answered from files held in memory, through a middleware chain.
//
//   auto fs = AssetFS::FromEmbedded(FrontendFiles());
//   Handler serve = NewAssetServer(fs, myMiddleware, scripts);
//   Response r = serve(Request{.method = "GET", .path = "/en/app.js"});
//
// Handlers run on the window's main loop and must not block.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop-app/internal/webview/embedded_file.h"

namespace tessaro::desktop::webview {

// Paths under which the shell serves its two bridge scripts; index pages load
// them (see the locale middleware).
inline constexpr std::string_view kIpcScriptPath = "/tessaro/ipc.js";
inline constexpr std::string_view kRuntimeScriptPath = "/tessaro/runtime.js";

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (any case), or none.
std::optional<std::string_view> HeaderValue(const Headers& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string path = "/";  // percent-decoded URL path, starting with "/"
  std::string query;       // raw, without "?"
  Headers headers;
  std::string body;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
};

using Handler = std::function<Response(const Request&)>;
// Wraps the next handler (in the end the file server) in another.
using Middleware = std::function<Handler(Handler next)>;

// The standard plain-text error reply: the status, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff" and the text
// followed by a line break.
Response PlainError(int status, std::string_view text);

// The Content-Type for a file name, by its extension (any case);
// "application/octet-stream" when unknown.
std::string_view ContentTypeFor(std::string_view path);

// Read-only files in memory, addressed by "/"-separated paths relative to the
// root ("en/index.html"). Paths follow the rules of a slash-separated file
// system: no leading or trailing "/", no empty, "." or ".." element; "." alone
// is the root folder. A folder exists when a file lies below it.
class AssetFS {
 public:
  enum class Kind { None, File, Folder };

  // Files of the embedding step; they outlive the set.
  static std::shared_ptr<const AssetFS> FromEmbedded(std::span<const EmbeddedFile> files);
  // Owned copies, path to content.
  static std::shared_ptr<const AssetFS> FromMap(std::map<std::string, std::string> files);

  Kind Stat(std::string_view path) const;
  // The content of a file; none for a folder, a missing or an invalid path.
  std::optional<std::string_view> Read(std::string_view path) const;

  // True when the path obeys the rules above.
  static bool ValidPath(std::string_view path);

 private:
  AssetFS() = default;
  std::map<std::string, std::string> owned_;
  std::vector<std::pair<std::string_view, std::string_view>> files_;  // sorted by path
};

// Serves the files of fs for GET and HEAD: a file with its Content-Type and
// Content-Length, a folder by its index.html, anything missing with 404
// "404 page not found"; other methods get 405. The path is cleaned first ("."
// and ".." resolved, never above the root).
Handler NewFileServer(std::shared_ptr<const AssetFS> fs);

struct BridgeScripts {
  std::string ipc;
  std::string runtime;
};

// The whole server: the bridge scripts at their own paths, everything else
// through middleware (when set) in front of the file server.
Handler NewAssetServer(std::shared_ptr<const AssetFS> fs, const Middleware& middleware, BridgeScripts scripts);

}  // namespace tessaro::desktop::webview
