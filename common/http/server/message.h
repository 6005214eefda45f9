// Requests, replies and the middleware chain of the HTTP server.
//
//   router->GET("/api/v1/profile/:id", [](Exchange& ex) {
//     std::string id(ex.Param("id"));
//     ex.JSON(200, R"({"id":")" + id + R"("})");
//   });
//
// A middleware is a HandlerFunc that calls ex.Next() to run the rest of the
// chain (and may act after it), or ex.Abort() to stop it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::common::http::server {

class Conn;  // websocket.h

// Case-insensitive header list; keeps the order and the repeats it was given.
class Headers {
 public:
  // First value of name, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  // Replaces every value of name.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// The source of a request body; the server implements it over the connection.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Up to n bytes into buf; 0 at the end of the body.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// A file part longer than its member's limit.
extern const Error ErrMultipartFileTooLarge;  // "multipart file too large"
// A form whose parts together hold more than its limits allow.
extern const Error ErrMultipartFormTooLarge;  // "multipart form too large"

// One file part of a multipart body, saved in the form's private folder.
struct FormFile {
  std::string field;           // the form field's name
  std::string filename;        // the sender's file name, reduced to a plain base name
  std::string contentType;     // as sent, "" when absent
  std::filesystem::path path;  // "" when the content was not kept
  uint64_t size = 0;           // the bytes the part held, kept or not
  // Why the content was not kept: the part is longer than its limit
  // (ErrMultipartFileTooLarge), the form was cut in it
  // (ErrMultipartFormTooLarge) or its file could not be made or written.
  Error error{};
};

// A multipart/form-data body. Only the file members that the reader names
// are kept: the first file part of each is streamed to disk as it arrives,
// into a fresh private folder that is removed with the form (move a file out
// of it to keep it); other file parts are counted and dropped, and are not
// listed. A kept part that cannot be kept whole does not refuse the form: it
// is read to its end and counted, its error says why, and the parts after
// it are read as usual, so a handler answers for the part that failed.
class MultipartForm {
 public:
  MultipartForm() = default;
  MultipartForm(MultipartForm&&) noexcept;
  MultipartForm& operator=(MultipartForm&&) noexcept;
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;
  ~MultipartForm();

  std::multimap<std::string, std::string> values;  // fields without a file name
  std::vector<FormFile> files;
  std::filesystem::path folder;  // empty when no file arrived
  // Set (ErrMultipartFormTooLarge) when the parts passed the form's bound:
  // the body was read no further, so the parts after that point are
  // missing and the part it fell in is neither listed nor kept.
  Error tooLarge{};

  const FormFile* File(std::string_view field) const;
  std::optional<std::string> Value(std::string_view field) const;
};

// A file member a handler reads, with the bytes its file may hold; of a
// longer part nothing is kept (FormFile::error).
struct MultipartMember {
  std::string field;
  uint64_t maxBytes = 0;
};

struct MultipartLimits {
  // The file members the handler reads. The contents of all parts, files
  // and values, read or not, may hold no more than the limits of these
  // members and maxValueBytes together (MultipartForm::tooLarge).
  std::vector<MultipartMember> files;
  size_t maxParts = 1000;
  size_t maxHeaderBytes = 16 << 10;  // per part
  size_t maxValueBytes = 10 << 20;   // all fields without a file name together
  // Where the form's folder is made; "" = the system's temporary folder
  // ("/tmp" when that is not a folder).
  std::filesystem::path tempRoot;
};

struct Request {
  std::string method;  // "GET", ...
  std::string target;  // as sent: path and query
  std::string path;    // target without the query, still escaped
  std::string rawQuery;
  Headers header;
  std::string host;        // the Host header
  std::string remoteAddr;  // "127.0.0.1:52344" or "[::1]:52344"
  uint16_t localPort = 0;  // the port of the listener it came through
  bool tls = false;
  int version = 11;                  // 10 or 11
  Ctx ctx;                           // values of this request (propagated headers, ...)
  std::shared_ptr<BodySource> body;  // valid while the request is being served

  // First value of a query parameter, unescaped.
  std::optional<std::string> Query(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> QueryAll() const;

  // The whole body; an error when it is longer than limit bytes.
  Result<std::string> ReadBody(size_t limit = 32 << 20);
  // Streams a multipart/form-data body; the files it names go to disk.
  // Fails for a body that is no such form, is cut short or passes a limit
  // on parts, headers or values; a file or the form passing its bound is
  // told in the form.
  Result<MultipartForm> ReadMultipart(const MultipartLimits& limits = {});
  // Whether the request asks for a WebSocket upgrade.
  bool IsWebSocketUpgrade() const;
};

struct Response {
  int status = 200;
  Headers header;
  std::string body;
};

class Exchange;
using HandlerFunc = std::function<void(Exchange&)>;

// One request and its reply travelling through the chain of handlers.
class Exchange {
 public:
  Exchange(Request& req, Response& res) : req_(req), res_(res) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Request& Req() { return req_; }
  Response& Res() { return res_; }
  const Ctx& Context() const { return req_.ctx; }
  void SetContext(Ctx ctx) { req_.ctx = std::move(ctx); }

  // Path parameter of the matched route, unescaped; "" when absent.
  std::string_view Param(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Params() const { return params_; }
  // The route pattern that matched ("" before routing or without a match).
  std::string_view Route() const { return route_; }

  // Runs the rest of the chain.
  void Next();
  void Abort() { aborted_ = true; }
  bool IsAborted() const { return aborted_; }
  void AbortWithStatus(int status);

  // Replies. JSON takes an encoded JSON text.
  void JSON(int status, std::string json);
  void String(int status, std::string text, std::string_view contentType = "text/plain; charset=utf-8");
  void Data(int status, std::string_view contentType, std::string body);
  int Status() const { return res_.status; }

  // Asks the server to take the connection over as a WebSocket once the
  // chain has ended; onOpen gets it after the handshake succeeded.
  void AcceptWebSocket(std::function<void(std::shared_ptr<Conn>)> onOpen);
  bool WantsWebSocket() const { return static_cast<bool>(onWebSocket_); }
  std::function<void(std::shared_ptr<Conn>)> TakeWebSocketHandler() { return std::move(onWebSocket_); }

  // Used by the router: its own chain first, then the matched route's
  // handlers. Both, and route, must outlive the exchange (the router keeps
  // them).
  void SetChain(std::span<const HandlerFunc> chain) {
    chain_ = chain;
    routeChain_ = {};
    index_ = -1;
  }
  void SetRoute(std::string_view route, std::vector<std::pair<std::string, std::string>> params,
                std::span<const HandlerFunc> handlers) {
    route_ = route;
    params_ = std::move(params);
    routeChain_ = handlers;
  }

 private:
  Request& req_;
  Response& res_;
  std::span<const HandlerFunc> chain_, routeChain_;
  int64_t index_ = -1;
  bool aborted_ = false;
  std::string_view route_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::function<void(std::shared_ptr<Conn>)> onWebSocket_;
};

// Percent-decodes s ('+' stays); nullopt on a malformed escape.
std::optional<std::string> Unescape(std::string_view s);

}  // namespace tessaro::common::http::server
