/*
 * Builds the middleware of a local HTTP server: header propagation through the request context,
 * exception recovery, debug request logging, a cap on concurrent requests, and Host and Origin
 * checks. Each factory returns a handler that calls Next to run the rest of the chain, or aborts
 * with a status and leaves the rest unrun. Order in the chain matters, because Recovery catches
 * only what is thrown further in and RequestLog reports the status it finds once Next returns.
 * HostCheck and Cors share IsLocalAuthority, while Recovery and RequestLog both pass the target
 * through RedactTarget before logging it.
 */
#include "launcher/internal/rest/restmw/restmw.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "common/format.h"
#include "common/strings.h"
#include "common/time.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::restmw {

namespace server = common::http::server;

namespace {

using server::Exchange;

// The key's type is private to this file, so no other package can collide with it.
struct propagatingHeaders {
  // Keys are compared case-sensitively and kept as the caller spelled them, so "X-A" and "x-a"
  // would be two entries.
  std::map<std::string, std::string> values;
};
const CtxKey<propagatingHeaders> kRequestHeaders{"request_headers"};

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative char values,
  // which bytes above 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The explicit length 3 keeps the NUL in the search set. CR or LF in a value could end the header
// line early when it is sent on.
bool CleanValue(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool IsCredentialHeader(std::string_view name) {
  for (std::string_view secret :
       {"Authorization", "X-Profile-Authentication", "Proxy-Authorization", "Cookie", "Set-Cookie"}) {
    if (common::EqualFoldAscii(name, secret)) return true;
  }
  return false;
}

// Matches substrings, so "access_token" is caught, but "monkey" is too, through "key". The list
// leans towards hiding too much.
bool IsSecretQueryName(std::string_view name) {
  std::string lower = Lower(name);
  for (std::string_view word :
       {"token", "secret", "password", "passwd", "key", "signature", "auth", "jwt", "session", "credential"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Three base64url parts, the first beginning "eyJ" (a JSON header): the
// shape of a JWT, whatever the parameter is called.
bool LooksLikeJwt(std::string_view v) {
  if (!v.starts_with("eyJ")) return false;
  // Counts the dots plus one: "eyJh.eyJz.sig" gives 3.
  int parts = 1;
  for (char c : v) {
    if (c == '.') {
      ++parts;
    } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '=') {
      return false;
    }
  }
  // The test on parts comes first, so second is a real position whenever it is used. An empty
  // middle part is refused ("eyJh..sig"), but an empty last one passes ("eyJh.eyJz."), which is
  // how an unsigned token looks.
  size_t second = v.find('.');
  return parts == 3 && second + 1 < v.size() && v[second + 1] != '.';
}

// Go's canonical header name: "x-request-origin" -> "X-Request-Origin".
std::string CanonicalName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// The headers as Go prints a header map: "map[Accept:[*/*] Authorization:[***]]".
std::string FormatHeaders(const server::Headers& headers) {
  // Grouping by canonical name puts repeats with different casing in one list, and the map prints
  // names in sorted order. Credentials are masked before they are stored, so only the number of
  // values shows.
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [name, value] : headers.All()) {
    byName[CanonicalName(name)].push_back(IsCredentialHeader(name) ? "***" : value);
  }
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, values] : byName) {
    if (!first) out += ' ';
    first = false;
    out += name;
    out += ":[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out += ' ';
      out += values[i];
    }
    out += ']';
  }
  out += ']';
  return out;
}

std::string TrimLower(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return Lower(s);
}

}  // namespace

// Accepts letters, digits, '-' and '_' only, then refuses headers that describe a single
// connection or message, or carry credentials. "X-Request-Origin" passes; "cookie" fails, as the
// comparison ignores case.
bool MayPropagate(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  for (std::string_view never : {"Host", "Cookie", "Set-Cookie", "Content-Length", "Transfer-Encoding", "Connection",
                                 "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization", "TE",
                                 "Trailer", "Trailers", "Upgrade", "Authorization", "Expect"}) {
    if (common::EqualFoldAscii(name, never)) return false;
  }
  return true;
}

HandlerFunc HeaderPropagation(std::vector<std::string> names) {
  // Names are filtered once, when the handler is built; refused ones are dropped without an error.
  std::erase_if(names, [](const std::string& n) { return !MayPropagate(n); });
  return [names = std::move(names)](Exchange& ex) {
    const server::Headers& header = ex.Req().header;
    // Headers named in Connection are meant for this hop only, so they are not carried on even if
    // configured. With "Connection: close, X-Trace", X-Trace stays behind.
    std::vector<std::string> hopByHop;
    if (header.Has("Connection")) {
      for (std::string_view v : header.Values("Connection")) {
        for (std::string& t : common::SplitTrimLower(v)) hopByHop.push_back(std::move(t));
      }
    }
    propagatingHeaders carried;
    for (const std::string& name : names) {
      std::string_view value = header.Get(name);
      if (value.empty() || !CleanValue(value)) continue;
      if (std::find(hopByHop.begin(), hopByHop.end(), Lower(name)) != hopByHop.end()) continue;
      carried.values[name] = std::string(value);
    }
    // Stored before Next so that later handlers see it. The set is stored even when empty and
    // starts afresh, hiding entries an earlier handler added with AddContextMapsValue.
    ex.SetContext(WithValue(ex.Context(), kRequestHeaders, std::move(carried)));
    ex.Next();
  };
}

// Copies the entries already carried, adds or overwrites one, and returns a new context; ctx keeps
// its own set. A refused name or value is skipped silently, and the earlier entries still go
// along.
Ctx AddContextMapsValue(const Ctx& ctx, std::string name, std::string value) {
  propagatingHeaders carried;
  if (const propagatingHeaders* have = ctx.Value(kRequestHeaders)) carried = *have;
  if (MayPropagate(name) && CleanValue(value)) carried.values[std::move(name)] = std::move(value);
  return WithValue(ctx, kRequestHeaders, std::move(carried));
}

Ctx SetDesktopHeaderRequestOrigin(const Ctx& ctx) { return AddContextMapsValue(ctx, "X-Request-Origin", "DESKTOP"); }

std::map<std::string, std::string> GetPropagatedHeaders(const Ctx& ctx) {
  const propagatingHeaders* have = ctx.Value(kRequestHeaders);
  if (!have) return {};
  return have->values;
}

HandlerFunc Recovery() {
  return [](Exchange& ex) {
    try {
      ex.Next();
    } catch (const std::exception& e) {
      log::Log().Errorf("panic recovered: %s %s: %s", ex.Req().method, RedactTarget(ex.Req().target), e.what());
      // Throws away headers and body set before the exception, so the 500 does not go out with
      // half of another answer.
      ex.Res() = server::Response{};
      ex.AbortWithStatus(500);
    } catch (...) {
      log::Log().Errorf("panic recovered: %s %s", ex.Req().method, RedactTarget(ex.Req().target));
      ex.Res() = server::Response{};
      ex.AbortWithStatus(500);
    }
  };
}

// Masks secrets in the query and keeps the path, order and separators:
// "/a?x=1&token=abc&eyJh.eyJz.s" becomes "/a?x=1&token=***&***". A target without '?' comes back
// unchanged.
std::string RedactTarget(std::string_view target) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  std::string_view query = target.substr(q + 1);
  size_t start = 0;
  bool first = true;
  // The bound is <= so that an empty last piece is still visited: "a=1&" yields "a=1" and "", and
  // the trailing '&' survives. After the last piece start is size + 1, which ends the loop.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    start = amp + 1;
    if (!first) out += '&';
    first = false;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // Names and values are judged in decoded form, so "%74oken" counts as "token"; if decoding
    // fails, the raw text is judged instead. The output uses the raw spelling.
    auto decoded = server::Unescape(name);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    auto decodedValue = server::Unescape(value);
    if (eq == std::string_view::npos && LooksLikeJwt(decoded ? *decoded : std::string(name))) {
      out += "***";
    } else if (eq != std::string_view::npos && (IsSecretQueryName(decoded ? *decoded : std::string(name)) ||
                                                LooksLikeJwt(decodedValue ? *decodedValue : std::string(value)))) {
      out += name;
      out += "=***";
    } else {
      out += piece;
    }
  }
  return out;
}

HandlerFunc RequestLog() {
  return [](Exchange& ex) {
    if (!log::Log().Enabled(common::Level::Debug)) return ex.Next();
    // Latency comes from the steady clock, which clock adjustments do not move; the wall clock
    // supplies only the printed start time.
    auto start = std::chrono::steady_clock::now();
    auto startWall = std::chrono::system_clock::now();
    // An exception leaving Next skips the log line below.
    ex.Next();
    auto latency = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
    log::Log().Debugf(
        "request %s %s: timestamp - %s, latency - %s, status - %d, headers - %s", ex.Req().method,
        RedactTarget(ex.Req().target),
        Time(std::chrono::time_point_cast<std::chrono::nanoseconds>(startWall)).Local().FormatRFC3339Nano(),
        FormatDuration(latency), ex.Status(), FormatHeaders(ex.Req().header));
  };
}

HandlerFunc ConcurrencyLimit(size_t slots) {
  // Not common::Semaphore: its waiters are served strictly in turn, so a
  // freed slot waits for the next sleeper to wake up, and under load the
  // router served a twentieth of its requests. Here a running request may
  // take a free slot at once; every wait still ends when a slot frees up,
  // or when the request's Ctx ends.
  struct Slots {
    std::mutex mu;
    std::condition_variable cv;
    size_t free;
  };
  // Shared ownership makes copies of the handler draw on one count and keeps the mutex alive as
  // long as any copy exists.
  auto s = std::make_shared<Slots>();
  s->free = slots;
  return [s](Exchange& ex) {
    const Ctx& ctx = ex.Context();
    // Made and dropped without the lock held, as its callback takes it.
    CancelRegistration reg;
    std::unique_lock lock(s->mu);
    if (s->free == 0) {
      lock.unlock();
      reg = ctx.OnCancel([&slots = *s] {
        // Taking the lock keeps this notification from falling between a waiter's check and its
        // sleep, where it would be lost. All are woken because the condition variable cannot
        // single out the cancelled request.
        std::lock_guard l(slots.mu);
        slots.cv.notify_all();
      });
      lock.lock();
      // The condition is tested before sleeping, so a slot freed while the lock was released above
      // is noticed.
      s->cv.wait(lock, [&] { return s->free > 0 || ctx.Done(); });
    }
    // Tested even when no wait was needed, so a cancelled request never takes a slot. The notify
    // below passes on a wake-up this waiter may have used up; otherwise another could sleep beside
    // a free slot.
    if (ctx.Done()) {
      // The caller is gone: a slot freed meanwhile goes to the next waiter.
      if (s->free > 0) s->cv.notify_one();
      lock.unlock();
      ex.AbortWithStatus(503);
      return;
    }
    --s->free;
    lock.unlock();
    // A destructor returns the slot, so it comes back even when Next throws. It notifies after
    // unlocking, so the woken waiter does not at once block on the mutex.
    struct Release {
      Slots& s;
      ~Release() {
        {
          std::lock_guard l(s.mu);
          ++s.free;
        }
        s.cv.notify_one();
      }
    } release{*s};
    ex.Next();
  };
}

// Tells whether a "host:port" text names this server: the port must be present and equal, and the
// host must be localhost, a loopback address or the bind address. "[::1]:8080" splits into "::1"
// and "8080". Names are not resolved.
bool IsLocalAuthority(std::string_view authority, std::string_view bindAddress, uint16_t port) {
  std::string_view host, portText;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || authority.substr(close + 1, 1) != ":") return false;
    host = authority.substr(1, close - 1);
    portText = authority.substr(close + 2);
  } else {
    size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
    // An IPv6 address without brackets, such as "::1:8080", is refused, since its port cannot be
    // told from its last group.
    if (host.find(':') != std::string_view::npos) return false;
  }
  // Eight bytes are enough, as a uint16_t prints at most five digits. Comparing text rather than
  // numbers refuses forms such as "08080".
  char portBuf[8];
  auto printed = std::to_chars(portBuf, portBuf + sizeof portBuf, port);
  if (port == 0 || portText != std::string_view(portBuf, printed.ptr) || host.empty()) return false;
  if (host == "127.0.0.1" || common::EqualFoldAscii(host, "localhost")) return true;
  if (!bindAddress.empty() && common::EqualFoldAscii(host, bindAddress)) return true;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && addr.is_loopback();
}

// A web page whose own domain name resolves to loopback can reach this port, but its requests
// still carry that name in Host, so they end here with 403.
HandlerFunc HostCheck(std::string bindAddress) {
  return [bindAddress = std::move(bindAddress)](Exchange& ex) {
    const server::Request& req = ex.Req();
    if (!IsLocalAuthority(req.host, bindAddress, req.localPort)) {
      ex.AbortWithStatus(403);
      return;
    }
    ex.Next();
  };
}

Result<HandlerFunc> Cors(std::vector<std::string> allowedOrigins, std::string bindAddress) {
  bool allowAll = false;
  std::vector<std::string> allowed;
  for (const std::string& origin : allowedOrigins) {
    std::string o = TrimLower(origin);
    if (o == "*") {
      allowAll = true;
    } else if (o.find('*') != std::string::npos) {
      continue;  // wildcard patterns are off: such an entry never matches
    } else if (o.starts_with("http://") || o.starts_with("https://") || o == kPageOrigin) {
      allowed.push_back(std::move(o));
    } else {
      return Fail(Errorf("bad origin: origins must contain '*' or include http:// or https://, got %q", origin));
    }
  }
  return HandlerFunc([allowAll, allowed = std::move(allowed), bindAddress = std::move(bindAddress)](Exchange& ex) {
    const server::Request& req = ex.Req();
    std::string_view origin = req.header.Get("Origin");
    // Without an Origin header there is nothing to decide, and the request passes with no CORS
    // headers added.
    if (origin.empty()) return ex.Next();
    std::string lower = Lower(origin);
    for (std::string_view scheme : {"http://", "https://"}) {
      if (lower.starts_with(scheme) && IsLocalAuthority(origin.substr(scheme.size()), bindAddress, req.localPort)) {
        return ex.Next();
      }
    }
    bool admitted = allowAll || std::find(allowed.begin(), allowed.end(), lower) != allowed.end();
    if (!admitted) {
      ex.AbortWithStatus(403);
      return;
    }
    server::Headers& out = ex.Res().header;
    // For an admitted origin, OPTIONS is answered here and does not reach later handlers. The
    // requested method and headers are echoed back, and browsers may cache the answer for up to
    // 43200 seconds, which is 12 hours.
    if (req.method == "OPTIONS") {
      out.Set("Access-Control-Allow-Origin", origin);
      std::string_view method = req.header.Get("Access-Control-Request-Method");
      out.Set("Access-Control-Allow-Methods", method.empty() ? std::string_view("*") : method);
      std::string_view headers = req.header.Get("Access-Control-Request-Headers");
      if (!headers.empty()) out.Set("Access-Control-Allow-Headers", headers);
      out.Set("Access-Control-Max-Age", "43200");
      out.Add("Vary", "Origin");
      out.Add("Vary", "Access-Control-Request-Method");
      out.Add("Vary", "Access-Control-Request-Headers");
      ex.AbortWithStatus(204);
      return;
    }
    // The caller's origin is echoed even under allowAll, so Vary must tell caches not to reuse
    // this response for another origin.
    out.Set("Access-Control-Allow-Origin", origin);
    out.Add("Vary", "Origin");
    ex.Next();
  });
}

}  // namespace tessaro::launcher::restmw
