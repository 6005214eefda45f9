// The cookie service client and the cookie lists it feeds.
//
//   auto svc = NewCookiesService(env.cookiesURL);
//   Result<Cookies> got = svc->ListCookies(ctx, authorization, profileID);
//   if (!got && Is(got.error(), ErrCookiesNotFound)) { /* nothing pre-made */ }
//   CookieList all = AggregateCookies(ParseCustomCookies(bodyCookies),
//                                     ParseVellumCookies(got->Cookies));
//
// The client has an HTTP client of its own (no proxy, TLS 1.2 or newer with
// certificate checks, HTTP/1.1, no redirect, no cookie jar): it sends exactly
// "Content-Type" and the caller's "Authorization", takes no token of its own
// and adds no tenant. A call ends after 10 s without a connection, 30 s in
// all, or when the caller's Ctx ends. Neither the authorization value nor any
// cookie content reaches a log. The client is immutable: any thread may call
// it at any time, concurrently.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/ctx.h"
#include "common/error.h"
#include "common/json/value.h"
#include "openapi/gen/structs/cookies.h"

namespace tessaro::launcher::cookies {

// Sentinels: compare them with Is, never by text.
extern const Error ErrCookiesNotFound;      // "cookies not found for the target website"
extern const Error ErrFailedToListCookies;  // "failed to list cookies"
extern const Error ErrFailedToDecode;       // "failed to decode"

// An ordered list of cookie objects, each passed on exactly as written. A nil
// list is "no list" (serialised null), apart from an empty list ([]); a nil
// entry is an empty cookie (serialised null).
using CookieList = json::List<json::Map<json::Any>>;

class VellumCookies {
 public:
  virtual ~VellumCookies() = default;
  // GET <base path>/api/v1/cookies/<profileID> with the base URL's query; the
  // id is one percent-encoded segment.
  virtual Result<gen::structs::Cookies> ListCookies(const Ctx& ctx, std::string_view authorization,
                                                    std::string_view profileID) = 0;
  // GET <base path>/api/v1/cookies/qbp with the base query's "website" set to
  // website (keys sorted, form-encoded).
  virtual Result<gen::structs::Cookies> ListCookiesQBP(const Ctx& ctx, std::string_view authorization,
                                                       std::string_view website) = 0;
};

struct CookiesOptions {
  // PEM certificates trusted beside the system store (tests).
  std::string extraCaPem{};
  // Limit on the whole exchange.
  std::chrono::milliseconds timeout{30000};
  // Limit on connecting, the TLS handshake included.
  std::chrono::milliseconds connectTimeout{10000};
};

// The client over the cookie service's base URL. A base URL that does not
// parse (or an HTTP client that cannot be made) is logged here, and every
// call then fails over ErrServiceUnavailable without sending anything.
std::shared_ptr<VellumCookies> NewCookiesService(std::string_view baseURL, const CookiesOptions& options = {});

// The caller's own cookie JSON: an array gives one entry per element (an
// element that is not an object gives an empty entry), null and anything
// unusable give no list. Never fails; a problem is logged, never the text.
CookieList ParseCustomCookies(std::string_view text);

// Every item's data entries in order; no list when no item has any.
CookieList ParseVellumCookies(const std::optional<json::List<gen::structs::CookiesItem>>& items);

// The custom entries, then the pre-made ones. No list only when custom is no
// list and there are no pre-made entries.
CookieList AggregateCookies(const CookieList& custom, const CookieList& premade);

}  // namespace tessaro::launcher::cookies
