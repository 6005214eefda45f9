/*
 * Looks up headers and query parameters, reads request bodies and drives the handler chain that
 * fills a reply. Next walks the router's handlers and then the route's through one shared index,
 * while the reply helpers only store status, headers and body in the Response. Header and path
 * parameter lookups return views into stored strings, which last only until the list they came
 * from changes.
 */
#include "common/http/server/message.h"

#include <cctype>

#include "common/format.h"
#include "common/strings.h"
#include "common/urlescape.h"

namespace tessaro::common::http::server {
namespace {

std::optional<std::string> ToOptional(Result<std::string> r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Whether a comma-separated header value holds token (without regard to case).
bool HeaderHasToken(std::string_view value, std::string_view token) {
  for (const std::string& t : common::SplitTrimLower(value)) {
    if (common::EqualFoldAscii(t, token)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> Unescape(std::string_view s) { return ToOptional(common::PathUnescape(s)); }

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : items_) {
    if (common::EqualFoldAscii(k, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& item : items_) {
    if (common::EqualFoldAscii(item.first, name)) return true;
  }
  return false;
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : items_) {
    if (common::EqualFoldAscii(k, name)) out.push_back(v);
  }
  return out;
}

// A replaced header loses its place: the new entry goes to the end of the list.
void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { items_.emplace_back(name, value); }

void Headers::Del(std::string_view name) {
  std::erase_if(items_, [&](const auto& item) { return common::EqualFoldAscii(item.first, name); });
}

std::vector<std::pair<std::string, std::string>> Request::QueryAll() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view q = rawQuery;
  size_t start = 0;
  while (start < q.size()) {
    size_t amp = q.find('&', start);
    if (amp == std::string_view::npos) amp = q.size();
    std::string_view piece = q.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    // With no '=', eq is npos and the whole piece is the key: "a=1&&b" gives (a, 1) and (b, "").
    auto key = ToOptional(common::QueryUnescape(piece.substr(0, eq)));
    auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                              : ToOptional(common::QueryUnescape(piece.substr(eq + 1)));
    if (!key || !value) continue;  // a malformed pair is skipped, as Go's parser does
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::optional<std::string> Request::Query(std::string_view name) const {
  for (auto& [k, v] : QueryAll()) {
    if (k == name) return std::move(v);
  }
  return std::nullopt;
}

Result<std::string> Request::ReadBody(size_t limit) {
  std::string out;
  if (!body) return out;
  char buf[16 << 10];
  for (;;) {
    auto n = body->Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    // Checked before appending, so out never grows past limit: with a limit of 10 and 8 bytes
    // held, 2 more pass and 3 more fail.
    if (out.size() + *n > limit) return Fail(Errorf("request body is larger than %d bytes", limit));
    out.append(buf, *n);
  }
}

bool Request::IsWebSocketUpgrade() const {
  return method == "GET" && HeaderHasToken(header.Get("Connection"), "upgrade") &&
         common::EqualFoldAscii(header.Get("Upgrade"), "websocket") && !header.Get("Sec-WebSocket-Key").empty() &&
         header.Get("Sec-WebSocket-Version") == "13";
}

std::string_view Exchange::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

// A handler that calls Next runs the rest inside itself; index_ is then past the end, so the outer
// loop stops instead of running handlers twice. Returning without calling Next does not stop the
// chain; that takes an abort.
void Exchange::Next() {
  // The route's handlers follow the router's chain.
  ++index_;
  while (!aborted_) {
    auto i = static_cast<size_t>(index_);
    if (i < chain_.size()) {
      chain_[i](*this);
    } else if (i - chain_.size() < routeChain_.size()) {
      // With 2 router handlers and 1 route handler, index_ 2 picks routeChain_[0]. The sizes are
      // read at each step, so a router handler may still call SetRoute.
      routeChain_[i - chain_.size()](*this);
    } else {
      break;
    }
    ++index_;
  }
}

// Handlers already entered still run their code after Next returns; only those not yet started are
// skipped.
void Exchange::AbortWithStatus(int status) {
  res_.status = status;
  aborted_ = true;
}

void Exchange::JSON(int status, std::string json) { Data(status, "application/json; charset=utf-8", std::move(json)); }

void Exchange::String(int status, std::string text, std::string_view contentType) {
  Data(status, contentType, std::move(text));
}

// A later reply replaces the status, Content-Type and body of an earlier one; other headers stay.
void Exchange::Data(int status, std::string_view contentType, std::string body) {
  res_.status = status;
  res_.header.Set("Content-Type", contentType);
  res_.body = std::move(body);
}

void Exchange::AcceptWebSocket(std::function<void(std::shared_ptr<Conn>)> onOpen) { onWebSocket_ = std::move(onOpen); }

}  // namespace tessaro::common::http::server
