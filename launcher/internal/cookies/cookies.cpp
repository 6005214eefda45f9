#include "launcher/internal/cookies/cookies.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <algorithm>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/http/client.h"
#include "common/json/any_json.h"
#include "common/json/lexer.h"
#include "common/json/record.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::cookies {

const Error ErrCookiesNotFound = NewError("cookies not found for the target website");
const Error ErrFailedToListCookies = NewError("failed to list cookies");
const Error ErrFailedToDecode = NewError("failed to decode");

namespace {

namespace http = common::http;
using gen::structs::Cookies;
using gen::structs::ListCookiesResponse;

// What a parse error says without the excerpt of the text it failed on,
// which may hold cookie content.
std::string decodeReason(const Error& err) {
  if (auto lex = As<json::LexerError>(err)) return Sprintf("parse error: %s near offset %d", lex->Reason(), lex->Offset());
  return err.Text();
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// text as one path segment: everything but the unreserved characters
// escaped, and a dot segment escaped whole, so it never climbs a level.
std::string segmentEscape(std::string_view text) {
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// Form encoding of a query key or value: a blank as "+".
std::string formEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding; false on a broken escape.
bool formUnescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      if (i + 2 >= text.size()) return false;
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return true;
}

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of an encoded query in their order; a pair with a broken
// escape is dropped.
QueryPairs parseQuery(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string key, value;
    if (!formUnescape(pair.substr(0, eq), key)) continue;
    if (eq != std::string_view::npos && !formUnescape(pair.substr(eq + 1), value)) continue;
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

// Keys in ascending order, each key's values in their order.
std::string encodeQuery(QueryPairs pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += formEscape(key) + '=' + formEscape(value);
  }
  return out;
}

class client final : public VellumCookies {
 public:
  client(std::optional<boost::urls::url> cookiesURL, std::shared_ptr<http::HttpRequestDoer> httpClient)
      : cookiesURL(std::move(cookiesURL)), httpClient(std::move(httpClient)) {}

  Result<Cookies> ListCookies(const Ctx& ctx, std::string_view authorization, std::string_view profileID) override {
    constexpr std::string_view kOp = "list cookies";
    if (!cookiesURL) return Fail(notBuilt(kOp));
    return listCookies(ctx, requestURL(segmentEscape(profileID), cookiesURL->encoded_query()), authorization, kOp);
  }

  Result<Cookies> ListCookiesQBP(const Ctx& ctx, std::string_view authorization, std::string_view website) override {
    constexpr std::string_view kOp = "list cookies QBP";
    if (!cookiesURL) return Fail(notBuilt(kOp));
    QueryPairs query = parseQuery(cookiesURL->encoded_query());
    std::erase_if(query, [](const auto& p) { return p.first == "website"; });
    query.emplace_back("website", std::string(website));
    return listCookies(ctx, requestURL("qbp", encodeQuery(std::move(query))), authorization, kOp);
  }

 private:
  // What a call does when the client has no usable base URL or HTTP client.
  Error notBuilt(std::string_view op) const {
    log::Log().Errorf("failed creating %s request: %v", op, "no usable cookies URL or HTTP client");
    return Errorf("%w: %s request could not be built", ErrServiceUnavailable, op);
  }

  // The base URL with its path's segments, "api", "v1", "cookies" and last
  // (encoded already) joined by single slashes, and the given query.
  std::string requestURL(std::string_view last, std::string_view query) const {
    std::string path;
    std::string_view base = cookiesURL->encoded_path();
    while (!base.empty()) {
      const size_t slash = base.find('/');
      std::string_view seg = base.substr(0, slash);
      base = slash == std::string_view::npos ? std::string_view() : base.substr(slash + 1);
      if (!seg.empty()) path += '/' + std::string(seg);
    }
    path += "/api/v1/cookies/" + std::string(last);
    boost::urls::url u = *cookiesURL;
    u.remove_fragment();
    u.set_encoded_path(path);
    if (query.empty()) {
      u.remove_query();
    } else {
      u.set_encoded_query(query);
    }
    return std::string(u.buffer());
  }

  Result<Cookies> listCookies(const Ctx& ctx, std::string url, std::string_view authorization,
                              std::string_view op) const {
    http::Request req{.method = "GET",
                      .url = std::move(url),
                      .headers = {{"Content-Type", "application/json"}, {"Authorization", std::string(authorization)}}};
    auto resp = httpClient->Do(ctx, req);
    if (!resp) {
      log::Log().Errorf("failed sending %s request: %v", op, resp.error());
      return Fail(Errorf("%w: %s request failed", ErrServiceUnavailable, op));
    }
    // The whole body is in hand: there is nothing left to close.
    auto reply = decodeReply(resp->body);
    if (!reply) {
      log::Log().Errorf("failed decoding %s response, http status code %d: %v", op, resp->status,
                        decodeReason(reply.error()));
      if (resp->status == 200) return Fail(Errorf("%w: %w", ErrExtData, ErrFailedToDecode));
      return Fail(Errorf("%w: %w", ErrServiceUnavailable, ErrFailedToListCookies));
    }
    return fromStatus(std::move(*reply));
  }

  // The first JSON value of body as the reply; what follows it is ignored.
  static Result<ListCookiesResponse> decodeReply(std::string_view body) {
    json::Lexer in(body);
    std::string_view first = in.Raw();
    if (!in.Ok()) return Fail(in.GetError());
    ListCookiesResponse reply;
    if (Error err = json::UnmarshalJSON(first, reply)) return Fail(err);
    return reply;
  }

  // Once the body decodes only its http_code decides.
  static Result<Cookies> fromStatus(ListCookiesResponse reply) {
    const auto& st = reply.Status;
    if (st.HttpCode != 200) {
      log::Log().Errorf("%v, status code: %d, error code: %s, message: %s", ErrFailedToListCookies, st.HttpCode,
                        st.ErrorCode, st.Message);
      if (st.HttpCode == 404 && st.ErrorCode == "COOKIES_NOT_AVAILABLE") return Fail(ErrCookiesNotFound);
      if (!st.ErrorCode.empty() && st.HttpCode >= 400 && st.HttpCode <= 499) {
        return Fail(ErrorFromStatus(static_cast<int>(st.HttpCode), st.ErrorCode, st.Message));
      }
      return Fail(Errorf("%w: %w", ErrServiceUnavailable, ErrFailedToListCookies));
    }
    if (!reply.Data) return Fail(ErrCookiesNotFound);
    return std::move(*reply.Data);
  }

  // Empty when the base URL did not parse.
  const std::optional<boost::urls::url> cookiesURL;
  const std::shared_ptr<http::HttpRequestDoer> httpClient;
};

std::optional<boost::urls::url> parseBaseURL(std::string_view baseURL) {
  auto parsed = boost::urls::parse_uri(baseURL);
  if (!parsed) {
    log::Log().Errorf("failed to parse cookies URL: %s, reason: %s", baseURL, parsed.error().message());
    return std::nullopt;
  }
  return boost::urls::url(*parsed);
}

// The client's own doer: no proxy, TLS 1.2 or newer, HTTP/1.1, no redirect.
std::shared_ptr<http::HttpRequestDoer> newHTTPClient(const CookiesOptions& options) {
  auto doer = http::NewHttpClient({.timeout = options.timeout,
                                   .connect_timeout = options.connectTimeout,
                                   .proxy_mode = http::ProxyMode::kNone,
                                   .extra_ca_pem = options.extraCaPem});
  if (!doer) {
    log::Log().Errorf("failed to create cookies HTTP client: %v", doer.error());
    return nullptr;
  }
  return *doer;
}

std::shared_ptr<VellumCookies> internalNew(std::string_view baseURL, const CookiesOptions& options) {
  auto url = parseBaseURL(baseURL);
  auto httpClient = newHTTPClient(options);
  // Without a doer nothing can be sent: the calls fail as over a bad URL.
  if (!httpClient) url.reset();
  return std::make_shared<client>(std::move(url), std::move(httpClient));
}

// A JSON object as a cookie object, member by member.
json::Map<json::Any> cookieObject(const nlohmann::json& object) {
  auto cookie = json::Map<json::Any>::Empty();
  for (const auto& [key, value] : object.items()) cookie.insert_or_assign(key, json::Any(value));
  return cookie;
}

}  // namespace

std::shared_ptr<VellumCookies> NewCookiesService(std::string_view baseURL, const CookiesOptions& options) {
  return internalNew(baseURL, options);
}

CookieList ParseCustomCookies(std::string_view text) {
  auto parsed = json::Any::Parse(text);
  if (!parsed) {
    log::Log().Errorf("failed parsing custom cookies JSON string: %v", decodeReason(parsed.error()));
    return {};
  }
  const nlohmann::json& value = parsed->Json();
  if (value.is_null()) return {};
  if (!value.is_array()) {
    log::Log().Errorf("failed parsing custom cookies JSON string: %v",
                      Sprintf("json: cannot unmarshal %s into Go value of type []map[string]interface {}",
                              value.is_object() ? "object" : value.type_name()));
    return {};
  }
  auto cookies = CookieList::Empty();
  std::string firstProblem;
  for (const auto& element : value) {
    if (element.is_object()) {
      cookies.push_back(cookieObject(element));
      continue;
    }
    cookies.emplace_back();
    if (!element.is_null() && firstProblem.empty()) {
      firstProblem = Sprintf("json: cannot unmarshal %s into Go value of type map[string]interface {}",
                             element.type_name());
    }
  }
  if (!firstProblem.empty()) log::Log().Errorf("failed parsing custom cookies JSON string: %v", firstProblem);
  return cookies;
}

CookieList ParseVellumCookies(const std::optional<json::List<gen::structs::CookiesItem>>& items) {
  CookieList out;
  if (!items) return out;
  for (const auto& item : *items) {
    if (!item.Data) continue;
    out.insert(out.end(), item.Data->begin(), item.Data->end());
  }
  // Entries pushed give the list a value; none leaves it without.
  return out;
}

CookieList AggregateCookies(const CookieList& custom, const CookieList& premade) {
  if (custom.IsNil() && premade.empty()) return {};
  auto merged = CookieList::Empty();
  merged.insert(merged.end(), custom.begin(), custom.end());
  merged.insert(merged.end(), premade.begin(), premade.end());
  return merged;
}

}  // namespace tessaro::launcher::cookies
