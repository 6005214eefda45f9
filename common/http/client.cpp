#include "common/http/client.h"

#include <boost/url.hpp>
#include <cstring>

#include "common/format.h"
#include "common/strings.h"

namespace tessaro::common::http {

const Error ErrInvalidRequest = NewError("invalid request");
const Error ErrInvalidHeader = NewError("invalid header");

using common::EqualFoldAscii;

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualFoldAscii(k, name)) return &v;
  }
  return nullptr;
}

std::vector<std::string> HeaderValues(const Headers& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (EqualFoldAscii(k, name)) out.push_back(v);
  }
  return out;
}

std::string Response::HeaderValue(std::string_view name) const {
  const std::string* v = Header(name);
  return v ? *v : std::string();
}

BodySource BodyFromView(std::string_view bytes) {
  auto offset = std::make_shared<size_t>(0);
  BodySource src;
  src.size = bytes.size();
  src.read = [bytes, offset](std::span<char> buf) -> Result<size_t> {
    size_t n = std::min(buf.size(), bytes.size() - *offset);
    if (n) std::memcpy(buf.data(), bytes.data() + *offset, n);
    *offset += n;
    return n;
  };
  src.rewind = [offset]() -> Result<void> {
    *offset = 0;
    return {};
  };
  return src;
}

TransportError::TransportError(TransportKind kind, std::string method, std::string url, std::string detail, Error cause,
                               bool timedOut)
    : kind_(kind), method_(std::move(method)), url_(std::move(url)), detail_(std::move(detail)) {
  if (cause) cause_.push_back(std::move(cause));
  timedOut_ = timedOut || kind == TransportKind::kDeadline || kind == TransportKind::kTimeout ||
              kind == TransportKind::kConnectTimeout || kind == TransportKind::kStalled;
}

std::string TransportError::Text() const {
  std::string op = method_;
  for (size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return Sprintf("%s %q: %s", op, url_, detail_);
}

std::span<const Error> TransportError::Causes() const noexcept { return cause_; }

std::string ProxyURL(std::string_view scheme, std::string_view host, uint16_t port, std::string_view user,
                     std::string_view password) {
  std::string out(scheme);
  out += "://";
  if (!user.empty()) {
    out += boost::urls::encode(user, boost::urls::unreserved_chars);
    if (!password.empty()) {
      out += ':';
      out += boost::urls::encode(password, boost::urls::unreserved_chars);
    }
    out += '@';
  }
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
    out += '[';
    out += host;
    out += ']';
  } else {
    out += host;
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

std::string RedactURL(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  // Text that is no URL may hold anything; show none of it.
  if (!parsed) return "<invalid URL>";
  try {
    boost::urls::url u(*parsed);
    u.remove_userinfo();
    u.remove_query();
    u.remove_fragment();
    return std::string(u.buffer());
  } catch (const std::exception&) {
    return "<invalid URL>";
  }
}

}  // namespace tessaro::common::http
