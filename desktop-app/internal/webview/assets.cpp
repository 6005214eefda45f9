/*
 * Turns a request path into a response built from files held in memory. A request first meets the
 * exact-path check for the two bridge scripts, then the optional middleware, then the file server,
 * which cleans the path, asks Stat what it names and fetches the bytes with Read. Both lookups
 * binary-search one vector of path and content views, so it has to be sorted before the set is
 * handed out. The set is const once built, and the handlers share ownership of it, which keeps the
 * views they read alive.
 */
#include "desktop-app/internal/webview/assets.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tessaro::desktop::webview {

namespace {

// The size check comes first because std::equal here gets no end for b and would read past a
// shorter one. The casts are needed because std::tolower is undefined for negative char values,
// which bytes above 127 can be.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct TypeRow {
  std::string_view ext;
  std::string_view type;
};

// Extensions are stored without the dot and scanned in order, so the first match decides.
constexpr std::array kContentTypes{
    TypeRow{"html", "text/html; charset=utf-8"},
    TypeRow{"htm", "text/html; charset=utf-8"},
    TypeRow{"js", "text/javascript; charset=utf-8"},
    TypeRow{"mjs", "text/javascript; charset=utf-8"},
    TypeRow{"css", "text/css; charset=utf-8"},
    TypeRow{"json", "application/json"},
    TypeRow{"map", "application/json"},
    TypeRow{"webmanifest", "application/manifest+json"},
    TypeRow{"txt", "text/plain; charset=utf-8"},
    TypeRow{"xml", "text/xml; charset=utf-8"},
    TypeRow{"svg", "image/svg+xml"},
    TypeRow{"png", "image/png"},
    TypeRow{"jpg", "image/jpeg"},
    TypeRow{"jpeg", "image/jpeg"},
    TypeRow{"gif", "image/gif"},
    TypeRow{"webp", "image/webp"},
    TypeRow{"avif", "image/avif"},
    TypeRow{"ico", "image/x-icon"},
    TypeRow{"woff", "font/woff"},
    TypeRow{"woff2", "font/woff2"},
    TypeRow{"ttf", "font/ttf"},
    TypeRow{"otf", "font/otf"},
    TypeRow{"eot", "application/vnd.ms-fontobject"},
    TypeRow{"wasm", "application/wasm"},
    TypeRow{"pdf", "application/pdf"},
    TypeRow{"mp3", "audio/mpeg"},
    TypeRow{"wav", "audio/wav"},
    TypeRow{"ogg", "audio/ogg"},
    TypeRow{"mp4", "video/mp4"},
    TypeRow{"webm", "video/webm"},
};

// "." and ".." resolved, repeated "/" collapsed, never above the root; a
// trailing "/" is kept. The result starts with "/".
std::string CleanPath(std::string_view path) {
  // The parts are views into path, so nothing is copied until the result is joined. For
  // "/img/./../en//index.html" the list goes [img], [], [en], [en, index.html].
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // With <= the loop also visits the empty part after a final "/", which is skipped below; pos
  // then becomes size + 1 and ends the loop.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (part == "..") {
      // With nothing left to pop, ".." is dropped, which is what holds the result at the root:
      // "/../../etc/passwd" becomes "/etc/passwd".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out = "/";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // A final "." or ".." names a folder too, so "/a/b/.." gives "/a/". The size check below keeps a
  // bare root from becoming "//".
  bool trailing = !path.empty() && (path.back() == '/' || path.ends_with("/.") || path.ends_with("/.."));
  if (trailing && out.size() > 1) out += '/';
  return out;
}

Response ServeFile(const Request& req, std::string_view path, std::string_view content) {
  Response r;
  r.headers.emplace_back("Content-Type", std::string(ContentTypeFor(path)));
  // Taken from the content and not from the body, so that HEAD reports the length GET would send.
  r.headers.emplace_back("Content-Length", std::to_string(content.size()));
  if (req.method != "HEAD") r.body.assign(content);
  return r;
}

}  // namespace

// The returned view points into headers and is valid only while that entry stays unchanged.
std::optional<std::string_view> HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

Response PlainError(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.body.assign(text);
  r.body += '\n';
  return r;
}

std::string_view ContentTypeFor(std::string_view path) {
  size_t slash = path.rfind('/');
  // Only the last element is searched for a dot, so "v1.2/readme" has no extension and gets the
  // fallback type.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot + 1);
    for (const auto& row : kContentTypes) {
      if (EqualFold(row.ext, ext)) return row.type;
    }
  }
  return "application/octet-stream";
}

bool AssetFS::ValidPath(std::string_view path) {
  if (path == ".") return true;
  if (path.empty()) return false;
  size_t pos = 0;
  while (true) {
    size_t end = path.find('/', pos);
    // After a trailing "/" pos equals the size, which substr accepts, and the resulting empty part
    // is rejected: "en/" yields "en", then "".
    std::string_view part = path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    pos = end + 1;
  }
}

std::shared_ptr<const AssetFS> AssetFS::FromEmbedded(std::span<const EmbeddedFile> files) {
  std::shared_ptr<AssetFS> fs(new AssetFS());
  for (const auto& f : files) {
    // Only views are stored, so the embedded bytes must stay in place as long as the set is used.
    fs->files_.emplace_back(f.path, std::string_view(reinterpret_cast<const char*>(f.data), f.size));
  }
  // Pairs compare by path first, which is the order the binary searches in Stat and Read rely on.
  std::sort(fs->files_.begin(), fs->files_.end());
  return fs;
}

std::shared_ptr<const AssetFS> AssetFS::FromMap(std::map<std::string, std::string> files) {
  std::shared_ptr<AssetFS> fs(new AssetFS());
  // The map has to reach its final place before views of its strings are taken in the loop below.
  fs->owned_ = std::move(files);
  for (const auto& [path, content] : fs->owned_) fs->files_.emplace_back(path, content);  // map order is sorted
  return fs;
}

AssetFS::Kind AssetFS::Stat(std::string_view path) const {
  if (!ValidPath(path)) return Kind::None;
  if (path == ".") return files_.empty() ? Kind::None : Kind::Folder;
  // Finds the first entry not less than path: the file itself, or else the start of the entries
  // that have path as a prefix.
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const auto& entry, std::string_view p) { return entry.first < p; });
  if (it != files_.end() && it->first == path) return Kind::File;
  // Entries below path/ sort right after path itself (any of "!"..".", then "/").
  for (; it != files_.end() && it->first.starts_with(path); ++it) {
    // For "en" the scan passes "en-US/x.txt" and "en.txt" before "en/app.JS" proves the folder.
    // Indexing at path.size() stays inside the entry, since an equal path has already returned as
    // a file.
    if (it->first.size() > path.size() && it->first[path.size()] == '/') return Kind::Folder;
    // A character above "/" means that entries below path/ would already have come, so the scan
    // can end.
    if (it->first[path.size()] > '/') break;
  }
  return Kind::None;
}

std::optional<std::string_view> AssetFS::Read(std::string_view path) const {
  if (!ValidPath(path)) return std::nullopt;
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const auto& entry, std::string_view p) { return entry.first < p; });
  // lower_bound may land on a later path, so equality has to be checked; a folder name fails here
  // as well.
  if (it == files_.end() || it->first != path) return std::nullopt;
  return it->second;
}

Handler NewFileServer(std::shared_ptr<const AssetFS> fs) {
  return [fs = std::move(fs)](const Request& req) -> Response {
    if (req.method != "GET" && req.method != "HEAD") {
      Response r = PlainError(405, "405 method not allowed");
      r.headers.emplace_back("Allow", "GET, HEAD");
      return r;
    }
    std::string clean = CleanPath(req.path);
    std::string rel = clean.substr(1);
    // "/en/" and "/en" then reach the same folder, and the root becomes empty, which is spelled
    // "." for Stat.
    if (!rel.empty() && rel.back() == '/') rel.pop_back();
    if (rel.empty()) rel = ".";
    switch (fs->Stat(rel)) {
      case AssetFS::Kind::File:
        // Read can be dereferenced unchecked: Stat found this path in the same unchanging set.
        return ServeFile(req, rel, *fs->Read(rel));
      case AssetFS::Kind::Folder: {
        // The root gets no prefix because "./index.html" is not a valid path. Without an index the
        // request falls through to the 404.
        std::string index = rel == "." ? "index.html" : rel + "/index.html";
        if (auto content = fs->Read(index)) return ServeFile(req, index, *content);
        break;
      }
      case AssetFS::Kind::None:
        break;
    }
    return PlainError(404, "404 page not found");
  };
}

Handler NewAssetServer(std::shared_ptr<const AssetFS> fs, const Middleware& middleware, BridgeScripts scripts) {
  Handler files = NewFileServer(std::move(fs));
  // Middleware is applied once, here, and not for each request; an empty one leaves the file
  // server as the chain.
  Handler chain = middleware ? middleware(files) : files;
  return [chain = std::move(chain), scripts = std::move(scripts)](const Request& req) -> Response {
    const std::string* script = nullptr;
    // The path is compared as received, before any cleaning, so only the exact spelling selects a
    // script.
    if (req.path == kIpcScriptPath) script = &scripts.ipc;
    if (req.path == kRuntimeScriptPath) script = &scripts.runtime;
    if (!script) return chain(req);
    Response r;
    r.headers.emplace_back("Content-Type", "text/javascript; charset=utf-8");
    r.headers.emplace_back("Content-Length", std::to_string(script->size()));
    r.headers.emplace_back("Cache-Control", "no-store");
    if (req.method != "HEAD") r.body = *script;
    return r;
  };
}

}  // namespace tessaro::desktop::webview
