#include "launcher/internal/cookies/cookies.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/http/client.h"
#include "common/json/any_json.h"
#include "common/json/lexer.h"
#include "common/json/record.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"
#include "openapi/runtime/escape.h"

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
  if (auto lex = As<json::LexerError>(err))
    return Sprintf("parse error: %s near offset %d", lex->Reason(), lex->Offset());
  return err.Text();
}

// text as one path segment, a dot segment escaped whole, so that it never
// adds, removes or climbs a level.
std::string segmentEscape(std::string_view text) {
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  return openapi::EscapeParameterString(text, openapi::LocationPath);
}

// The arguments of an encoded query; a pair with a broken escape (or a
// ";") is dropped, the others kept.
openapi::QueryValues parseQuery(std::string_view query) {
  openapi::QueryValues values;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    auto key = openapi::QueryUnescape(pair.substr(0, eq));
    auto value = openapi::QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    values[*key].push_back(std::move(*value));
  }
  return values;
}

// Form encoding with the keys in ascending order, each key's values in
// their order.
std::string encodeQuery(const openapi::QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      out += openapi::EscapeParameterString(key, openapi::LocationQuery) + '=' +
             openapi::EscapeParameterString(value, openapi::LocationQuery);
    }
  }
  return out;
}

class client final : public VellumCookies {
 public:
  client(Result<boost::urls::url> cookiesURL, Result<std::shared_ptr<http::HttpRequestDoer>> httpClient)
      : cookiesURL(cookiesURL && httpClient ? std::optional(std::move(*cookiesURL)) : std::nullopt),
        httpClient(httpClient ? std::move(*httpClient) : nullptr),
        unusable(!cookiesURL   ? cookiesURL.error()
                 : !httpClient ? httpClient.error()
                               : Error{}) {}

  Result<Cookies> ListCookies(const Ctx& ctx, std::string_view authorization, std::string_view profileID) override {
    constexpr std::string_view kOp = "list cookies";
    if (!cookiesURL) return Fail(notBuilt(kOp));
    return listCookies(ctx, requestURL(segmentEscape(profileID), cookiesURL->encoded_query()), authorization, kOp);
  }

  Result<Cookies> ListCookiesQBP(const Ctx& ctx, std::string_view authorization, std::string_view website) override {
    constexpr std::string_view kOp = "list cookies QBP";
    if (!cookiesURL) return Fail(notBuilt(kOp));
    openapi::QueryValues query = parseQuery(cookiesURL->encoded_query());
    query["website"] = {std::string(website)};
    return listCookies(ctx, requestURL("qbp", encodeQuery(query)), authorization, kOp);
  }

 private:
  // What a call does when the client has no usable base URL or HTTP client.
  Error notBuilt(std::string_view op) const {
    log::Log().Errorf("failed creating %s request: %v", op, unusable);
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

  // Empty when the base URL did not parse or no HTTP client could be made;
  // unusable then says why.
  const std::optional<boost::urls::url> cookiesURL;
  const std::shared_ptr<http::HttpRequestDoer> httpClient;
  const Error unusable;
};

Result<boost::urls::url> parseBaseURL(std::string_view baseURL) {
  auto parsed = boost::urls::parse_uri(baseURL);
  if (!parsed) {
    log::Log().Errorf("failed to parse cookies URL: %s, reason: %s", baseURL, parsed.error().message());
    return Fail(Errorf("cookies URL %s: %s", baseURL, parsed.error().message()));
  }
  return boost::urls::url(*parsed);
}

// The client's own doer: no proxy, TLS 1.2 or newer, HTTP/1.1, no redirect.
Result<std::shared_ptr<http::HttpRequestDoer>> newHTTPClient(const CookiesOptions& options) {
  auto doer = http::NewHttpClient({.timeout = options.timeout,
                                   .connectTimeout = options.connectTimeout,
                                   .proxyMode = http::ProxyMode::kNone,
                                   .extraCaPem = options.extraCaPem});
  if (!doer) log::Log().Errorf("failed to create cookies HTTP client: %v", doer.error());
  return doer;
}

// Without a usable URL or doer nothing can be sent: every call fails
// before a request is made.
std::shared_ptr<VellumCookies> internalNew(std::string_view baseURL, const CookiesOptions& options) {
  return std::make_shared<client>(parseBaseURL(baseURL), newHTTPClient(options));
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
      firstProblem =
          Sprintf("json: cannot unmarshal %s into Go value of type map[string]interface {}", element.type_name());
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
