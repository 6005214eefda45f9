// HttpRequestDoer over libcurl. Each call takes a transfer handle (an easy
// handle inside its own multi handle, which keeps that handle's open
// connections) from a pool and drives it on the caller's thread, so the Ctx,
// the time limits and the stall limit are checked between polls and a
// cancellation wakes the poll at once.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <boost/url.hpp>
#include <charconv>
#include <mutex>

#include "common/format.h"
#include "common/http/client.h"
#include "common/strings.h"

namespace tessaro::common::http {
namespace {

using SteadyClock = std::chrono::steady_clock;
using common::EqualFoldAscii;
using std::chrono::milliseconds;

void GlobalInit() {
  // curl_global_init is not thread-safe in every build of libcurl, so call_once lets concurrent
  // first calls to NewHttpClient wait for a single initialisation instead of racing through it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The characters of an RFC 9110 token.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  // One pass marks both cases: for 'c', c - 'a' + 'A' is 'C', so t['C'] and t['c'] are set
  // together. This relies on the letters being contiguous, as they are in ASCII.
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// An empty string is not a token. The cast to unsigned char matters because plain char may be
// signed, and a byte of 0x80 or above would then index before the start of the table.
bool IsToken(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return kTokenChars[static_cast<unsigned char>(c)]; });
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The back is trimmed of CR and LF as well as blanks, so a raw header line can be passed in with
  // its line ending; the front loses blanks only.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Trusted certificates added to every TLS context of one client.
class CaList {
 public:
  // The list owns one reference to each certificate. AddTo does not give it away, since
  // X509_STORE_add_cert takes a reference of its own, so the same list can serve many TLS
  // contexts.
  ~CaList() {
    for (X509* c : certs_) X509_free(c);
  }
  // Reads certificates one after another until PEM_read_bio_X509 returns null, which is also how
  // the end of the text shows up. Success therefore means that at least one certificate was read.
  static Result<std::shared_ptr<CaList>> Parse(const std::string& pem) {
    auto list = std::make_shared<CaList>();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return Fail(NewError("extra CA: out of memory"));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) list->certs_.push_back(cert);
    BIO_free(bio);
    ERR_clear_error();  // the read that ends the loop leaves "no start line"
    if (list->certs_.empty()) return Fail(NewError("extra CA: no PEM certificate in the text"));
    return list;
  }
  void AddTo(X509_STORE* store) const {
    for (X509* c : certs_) X509_STORE_add_cert(store, c);
    // OpenSSL keeps errors in a per-thread queue, and SSL_get_error looks at that queue. An entry
    // left by a failed add could be taken for a failure of the handshake that follows.
    ERR_clear_error();
  }

 private:
  std::vector<X509*> certs_;
};

struct ProxySetting {
  std::string url;  // without user info
  long type = CURLPROXY_HTTP;
  std::string user, password;
  // Kept apart from the strings because user info can be present with an empty name and password;
  // SetUp hands the two to curl only when this is set.
  bool credentials = false;
};

Result<ProxySetting> ParseProxyURL(const std::string& text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return Fail(NewError("proxy URL does not parse"));
  boost::urls::url u(*parsed);
  std::string scheme(u.scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  ProxySetting out;
  if (scheme == "http") {
    out.type = CURLPROXY_HTTP;
  } else if (scheme == "https") {
    out.type = CURLPROXY_HTTPS;
  } else if (scheme == "socks5" || scheme == "socks5h") {
    // Names are always resolved at the proxy.
    out.type = CURLPROXY_SOCKS5_HOSTNAME;
    scheme = "socks5h";
  } else {
    return Fail(Errorf("unsupported proxy scheme %q", scheme));
  }
  if (u.host().empty()) return Fail(NewError("proxy URL has no host"));
  if (u.has_userinfo()) {
    out.user = u.user();
    out.password = u.password();
    out.credentials = true;
    // Must come after the credentials have been copied out, and before url is taken from the
    // buffer, so that the stored URL carries none of them.
    u.remove_userinfo();
  }
  u.set_scheme(scheme);
  u.remove_query();
  u.remove_fragment();
  out.url = std::string(u.buffer());
  return out;
}

Result<ProxySetting> ParseProxy(const std::string& text) {
  // Boost.URL reports some failures by throwing. Turning those into the ordinary parse error lets
  // NewHttpClient report a bad proxy through its Result alone.
  try {
    return ParseProxyURL(text);
  } catch (const std::exception&) {
    return Fail(NewError("proxy URL does not parse"));
  }
}

// How the request body reaches curl. kNone and kHead send none; kBytes points curl at memory and
// may be empty, as for a POST without a body; kSource has curl pull the data through OnRead.
enum class BodyMode { kNone, kHead, kBytes, kSource };

// A request checked and turned into what curl needs. The header list is
// built in place (curl only reads it), so a request costs no list allocation
// beyond one vector.
struct Prepared {
  BodyMode mode = BodyMode::kNone;
  bool progress = false;
  // The nodes point into these strings, and headers points into nodes. Once Prepare has returned,
  // neither vector may change and the struct must not be copied, or the list would refer to the
  // wrong memory.
  std::vector<std::string> lines;
  std::vector<curl_slist> nodes;  // one per line, then up to three switches
  curl_slist* headers = nullptr;
};

// An absolute http or https URL with a host, without spaces or control
// characters; curl parses the rest and refuses what it cannot.
Error CheckURL(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return Errorf("%w: the URL is not absolute", ErrInvalidRequest);
  const std::string_view scheme = url.substr(0, sep);
  if (!EqualFoldAscii(scheme, "http") && !EqualFoldAscii(scheme, "https")) {
    return Errorf("%w: unsupported URL scheme %q", ErrInvalidRequest, scheme);
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return Errorf("%w: the URL holds a space or a control character", ErrInvalidRequest);
    }
  }
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 address holds colons itself, so it is taken up to the ']' rather than the
  // first ':'. For "[::1]:8080" the ']' is at index 4, and substr(1, 3) gives "::1".
  const std::string_view host = authority.starts_with('[') ? authority.substr(1, authority.find(']') - 1)
                                                           : authority.substr(0, authority.find(':'));
  if (host.empty()) return Errorf("%w: the URL has no host", ErrInvalidRequest);
  return {};
}

// Fills out for Configure, or returns an error before a transfer handle is taken. The mode is
// settled first because the Content-Length check and the choice of header switches depend on it.
Error Prepare(const Request& req, Prepared& out) {
  if (!IsToken(req.method)) return Errorf("%w: invalid method %q", ErrInvalidRequest, req.method);
  if (Error e = CheckURL(req.url)) return e;

  // POST, PUT and PATCH always carry a length; other methods only when they
  // have a body.
  const bool alwaysLength = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  // Stays empty only for a body source that does not announce its size. When both body and
  // bodySource are set, body wins, here and in the mode below.
  std::optional<uint64_t> length;
  if (req.body) {
    length = req.body->size();
  } else if (req.bodySource) {
    if (!req.bodySource->read) return Errorf("%w: the body source has no read function", ErrInvalidRequest);
    length = req.bodySource->size;
  } else {
    length = 0;
  }
  // A source of unknown size counts as a body: an empty optional compares unequal to 0. A source
  // that announces 0 bytes, like an empty string, does not.
  const bool hasBody = req.body ? !req.body->empty() : (req.bodySource && req.bodySource->size != uint64_t{0});
  if (req.method == "HEAD") {
    if (hasBody) return Errorf("%w: a HEAD request carries no body", ErrInvalidRequest);
    out.mode = BodyMode::kHead;
  } else if (!hasBody && !alwaysLength) {
    out.mode = BodyMode::kNone;
  } else if (req.body || !req.bodySource) {
    // Also reached by POST, PUT or PATCH with neither a body nor a source; they go out as zero
    // bytes with a length of 0.
    out.mode = BodyMode::kBytes;
  } else {
    out.mode = BodyMode::kSource;
  }

  bool accept = false, expect = false, contentType = false;
  for (const auto& [name, value] : req.headers) {
    if (!IsToken(name)) return Errorf("%w: invalid header name %q", ErrInvalidHeader, name);
    // The explicit length of 3 keeps the NUL in the search set; built from the literal alone, the
    // view would end before it. A CR or LF let through would split the value into further header
    // lines.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Errorf("%w: the value of %q holds CR, LF or NUL", ErrInvalidHeader, name);
    }
    if (EqualFoldAscii(name, "Transfer-Encoding")) {
      return Errorf("%w: %q is set by the transport", ErrInvalidHeader, name);
    }
    if (EqualFoldAscii(name, "Content-Length")) {
      // A caller may state the length but not change it: with the body "hello" only "5" passes,
      // and "05" or "6" is refused. A request that sends no body accepts only "0". For a source of
      // unknown size length is empty, so whatever the caller gives is refused.
      uint64_t want = out.mode == BodyMode::kNone || out.mode == BodyMode::kHead ? 0 : length.value_or(0);
      if (!length || TrimOws(value) != std::to_string(want)) {
        return Errorf("%w: Content-Length %q does not match the body", ErrInvalidHeader, value);
      }
    }
    accept |= EqualFoldAscii(name, "Accept");
    expect |= EqualFoldAscii(name, "Expect");
    contentType |= EqualFoldAscii(name, "Content-Type");
  }

  if (!req.headers.empty()) out.lines.reserve(req.headers.size());
  for (const auto& [name, value] : req.headers) {
    // curl drops "Name:" and sends "Name;" as a header with an empty value.
    out.lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  // Headers curl would add on its own are switched off by naming them empty:
  // Accept always, Expect and Content-Type when it sends a body.
  static char kNoAccept[] = "Accept:", kNoExpect[] = "Expect:", kNoContentType[] = "Content-Type:";
  const bool posts = out.mode == BodyMode::kBytes || out.mode == BodyMode::kSource;
  out.nodes.reserve(out.lines.size() + 3);
  // The addresses are taken only now that lines is complete. A short string keeps its characters
  // inside the string object, so a reallocation of lines would leave these pointers dangling.
  for (std::string& line : out.lines) out.nodes.push_back({line.data(), nullptr});
  if (!accept) out.nodes.push_back({kNoAccept, nullptr});
  if (!expect && posts) out.nodes.push_back({kNoExpect, nullptr});
  if (!contentType && posts) out.nodes.push_back({kNoContentType, nullptr});
  // Linked in a separate pass once every node is in place, because the next pointers are addresses
  // inside the vector. The last node keeps its nullptr and ends the list.
  for (size_t i = 0; i + 1 < out.nodes.size(); ++i) out.nodes[i].next = &out.nodes[i + 1];
  out.headers = out.nodes.empty() ? nullptr : out.nodes.data();
  return {};
}

// State of one transfer, shared with curl's callbacks.
struct Transfer {
  // Borrowed from the caller of Run, like sink. Both are valid only while that call lasts, so
  // callbacks may use them during the transfer but nothing may follow them afterwards.
  const Request* req = nullptr;
  const ResponseSink* sink = nullptr;
  // 0 means no cap; EndHead and OnWrite both test for that first.
  uint64_t maxBody = 0;
  bool follow = false;  // curl follows redirects itself
  Response resp;
  bool headEnded = false;  // the final head has been read whole
  bool headGiven = false;
  bool tooLarge = false;
  Error sinkErr;
  Error sourceErr;
  uint64_t bodyBytes = 0;  // reply body bytes received
  uint64_t bodyRead = 0;   // request body bytes taken from the source
  // A request that must not be sent twice (POST, PATCH): whether it went
  // out, whether a reply head came since, and whether curl was stopped
  // from sending it again.
  bool sendOnce = false;
  bool sent = false;
  bool replied = false;
  bool resendRefused = false;
  // Start of the current stall period. OnHeader, OnWrite and OnProgress push it forward, and Run
  // adds stallTimeout to it before each poll.
  SteadyClock::time_point lastMove;
  // -1 marks that OnProgress has not been called yet for this transfer, since real counts start at
  // 0.
  curl_off_t lastDl = -1, lastUl = -1;

  Error GiveHead() {
    // Set before the sink is called, so a sink that fails here is not handed the head again by
    // OnWrite or Run.
    headGiven = true;
    if (!sink->onHead) return {};
    Response head;
    head.status = resp.status;
    head.statusText = resp.statusText;
    head.proto = resp.proto;
    head.headers = resp.headers;
    auto r = sink->onHead(head);
    return r ? Error() : r.error();
  }
};

// One transfer handle: an easy handle, the multi handle that drives it and
// keeps its connections, and the state its callbacks write to. The options
// that are the same for every request are set once.
struct Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Transfer t;
  // curl writes its error text here for as long as the easy handle exists, which is why the buffer
  // lives beside the handle. curl does not fill it for every error, so Run empties it first and
  // falls back to curl_easy_strerror.
  char errbuf[CURL_ERROR_SIZE];
  Slot() : easy(curl_easy_init()), multi(curl_multi_init()) { errbuf[0] = '\0'; }
  ~Slot() {
    // The easy handle must not be attached to the multi handle at this point; Run detaches it
    // before giving the slot back. The open connections belong to the multi handle and close with
    // it.
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  // Neither copied nor moved: SetUp gives curl the addresses of t and errbuf, and they have to
  // stay the same for the life of the handle.
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

#ifdef CURL_WRITEFUNC_ERROR
constexpr size_t kWriteError = CURL_WRITEFUNC_ERROR;
#else
// A count of 0 differs from the length of a non-empty chunk, and curl ends a transfer when the
// write callback reports fewer bytes than it was given.
constexpr size_t kWriteError = 0;
#endif

// At the blank line of a head. The final head goes to the sink at once,
// before any body byte and whether or not a body follows; a body announced
// beyond the cap is then refused unread. A 1xx head, and a redirect that
// curl is about to follow, are not final. False ends the transfer.
bool EndHead(Transfer& t) {
  const int status = t.resp.status;
  if (status < 200) return true;
  // A 3xx reply without Location gives curl nowhere to go, so it falls through and is treated as
  // final.
  if (t.follow && status >= 300 && status < 400 && FindHeader(t.resp.headers, "Location")) return true;
  t.headEnded = true;
  if (t.sink) {
    if (Error e = t.GiveHead()) {
      t.sinkErr = e;
      return false;
    }
  }
  // These replies may state the length of a body that is not sent, so their Content-Length says
  // nothing about the cap.
  const bool bodiless = t.req->method == "HEAD" || status == 204 || status == 304;
  const std::string* length = FindHeader(t.resp.headers, "Content-Length");
  if (t.maxBody && !bodiless && length) {
    uint64_t announced = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
    // With a cap of 4096, "5000" ends the transfer here. A number too big for 64 bits is over the
    // cap too, although from_chars leaves announced at 0. A value that is no number passes, and
    // OnWrite counts the bytes as they come.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && announced > t.maxBody)) {
      t.tooLarge = true;
      return false;
    }
  }
  return true;
}

// curl calls this once per header line, including the status line and the blank line that closes a
// head. Returning anything but len makes curl end the transfer, which is how a refusal by EndHead
// takes effect.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->lastMove = SteadyClock::now();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new reply head (after a 1xx reply or a followed redirect).
    t->replied = true;
    // Each head replaces the one before, so after a 100 reply or a followed redirect only the
    // headers of the latest reply remain.
    t->resp.headers.clear();
    t->resp.headers.reserve(8);
    size_t sp = line.find(' ');
    t->resp.proto = std::string(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    // The text keeps the code: "HTTP/1.1 404 Not Found" gives proto "HTTP/1.1", statusText "404
    // Not Found" and status 404.
    t->resp.statusText = std::string(TrimOws(rest));
    int code = 0;
    for (size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
      code = code * 10 + (rest[i] - '0');
    t->resp.status = code;
  } else if (line.empty()) {
    // Trailers of a chunked body come through this callback too and end with a blank line of their
    // own. headEnded keeps that line from giving the head to the sink a second time.
    if (!t->headEnded && !EndHead(*t)) return 0;
  } else if ((line.front() == ' ' || line.front() == '\t') && !t->resp.headers.empty()) {
    // A folded line continues the previous value: "X: a" followed by a line holding a tab and "b"
    // becomes "a b".
    std::string& v = t->resp.headers.back().second;
    v += ' ';
    v += TrimOws(line);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(TrimOws(line.substr(colon + 1))));
  }
  return len;
}

size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->lastMove = SteadyClock::now();
  // Tested before anything is stored or passed on, so a chunk that crosses the cap is dropped
  // whole. With a cap of 10 and 8 bytes received, 2 more are accepted and 3 are refused.
  if (t->maxBody && t->bodyBytes + len > t->maxBody) {
    t->tooLarge = true;
    return kWriteError;
  }
  t->bodyBytes += len;
  if (!t->sink) {
    t->resp.body.append(data, len);
    return len;
  }
  // Keeps the order the sink relies on, head before body, should body bytes arrive without EndHead
  // having passed the head on.
  if (!t->headGiven) {
    if (Error e = t->GiveHead()) {
      t->sinkErr = e;
      return kWriteError;
    }
  }
  if (len == 0) return 0;
  auto r = t->sink->write(std::string_view(data, len));
  if (!r) {
    t->sinkErr = r.error();
    return kWriteError;
  }
  return len;
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  // curl calls this regularly even when nothing is moving, so only a changed count is taken as
  // movement. Without this test an idle connection would keep resetting the stall limit.
  if (dlnow == t->lastDl && ulnow == t->lastUl) return 0;
  // The first call just records the starting counts. Later changes also cover uploads, which
  // matters because the bytes of a kBytes body pass through no other callback here.
  if (t->lastDl >= 0) t->lastMove = SteadyClock::now();
  t->lastDl = dlnow;
  t->lastUl = ulnow;
  if (t->sink && t->sink->onProgress) {
    t->sink->onProgress(Progress{static_cast<uint64_t>(dlnow), static_cast<uint64_t>(dltotal),
                                 static_cast<uint64_t>(ulnow), static_cast<uint64_t>(ultotal)});
  }
  return 0;
}

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t cap = size * n;
  // A result of 0 tells curl that the body is complete; an error is kept in sourceErr, because
  // curl itself reports no more than an abort by a callback.
  auto r = t->req->bodySource->read(std::span<char>(buf, cap));
  if (!r) {
    t->sourceErr = r.error();
    return CURL_READFUNC_ABORT;
  }
  const std::optional<uint64_t>& announced = t->req->bodySource->size;
  if (*r > cap || (announced && t->bodyRead + *r > *announced)) {
    t->sourceErr = NewError("the body source gave more bytes than it announced or was asked for");
    return CURL_READFUNC_ABORT;
  }
  // Ending early would leave the peer waiting for bytes the Content-Length promised. After 60 of
  // 100 announced bytes, a read of 0 fails the call; after all 100, or with no announced size, it
  // is the normal end.
  if (*r == 0 && announced && t->bodyRead < *announced) {
    t->sourceErr = Errorf("the body source ended after %d of %d bytes", t->bodyRead, *announced);
    return CURL_READFUNC_ABORT;
  }
  t->bodyRead += *r;
  return *r;
}

// curl asks for this when it has to send the body again, for instance after a redirect that keeps
// the method. Only a return to the very start is supported, and only if the source can rewind.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  const BodySource& src = *t->req->bodySource;
  if (origin != SEEK_SET || offset != 0 || !src.rewind) return CURL_SEEKFUNC_CANTSEEK;
  auto r = src.rewind();
  if (!r) {
    t->sourceErr = r.error();
    return CURL_SEEKFUNC_FAIL;
  }
  // OnRead compares this count with the announced size, so it has to restart with the source or
  // the second pass would look too long.
  t->bodyRead = 0;
  return CURL_SEEKFUNC_OK;
}

// Called each time curl is about to send the request. A second time
// without any reply in between is curl replaying it on a fresh connection
// after a reused one died: for a POST or PATCH that the service may have
// carried out, the call fails instead. (A followed redirect comes after a
// reply and goes.)
int OnPrereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sendOnce && t->sent && !t->replied) {
    t->resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t->sent = true;
  // Cleared on each send, so that every repeat needs a reply of its own. A POST answered by a 307
  // has replied set by OnHeader and may go to the new address.
  t->replied = false;
  return CURL_PREREQFUNC_OK;
}

// curl calls this for a new TLS context before the handshake. The certificates join whatever the
// store already holds rather than replacing it.
CURLcode OnSslCtx(CURL*, void* sslCtx, void* user) {
  static_cast<const CaList*>(user)->AddTo(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx)));
  return CURLE_OK;
}

// May be used by several threads at once. A slot belongs to a single call from Acquire to Release;
// what calls share is idle_, guarded by poolMu_, the curl share, guarded by shareMu_, and members
// that are const.
class HttpClientImpl final : public HttpRequestDoer {
 public:
  HttpClientImpl(ClientOptions opts, std::optional<ProxySetting> proxy, std::shared_ptr<CaList> ca)
      : opts_(std::move(opts)), proxy_(std::move(proxy)), ca_(std::move(ca)) {
    share_ = curl_share_init();
    // The share lets separate handles reuse each other's DNS results and TLS sessions. If it could
    // not be created the client works without it, since SetUp then skips the option.
    if (share_) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpClientImpl::Lock);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpClientImpl::Unlock);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }

  ~HttpClientImpl() override {
    // The idle handles have to go first: curl_share_cleanup refuses while an easy handle is still
    // attached, and closing handles may call Lock and Unlock. No call may still be running on the
    // client at this point.
    idle_.clear();
    if (share_) curl_share_cleanup(share_);
  }

  Result<Response> Do(const Ctx& ctx, const Request& req) override { return Run(ctx, req, nullptr); }

  Result<Response> DoStream(const Ctx& ctx, const Request& req, const ResponseSink& sink) override {
    if (!sink.write) return Fail(Errorf("%w: the response sink has no write function", ErrInvalidRequest));
    return Run(ctx, req, &sink);
  }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // The requested access kind is ignored, so readers lock exclusively as well; Unlock is not
    // told the kind and could not choose between two sorts of release. DNS and TLS session data
    // have the values 3 and 4, which map to different mutexes.
    static_cast<HttpClientImpl*>(user)->shareMu_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<HttpClientImpl*>(user)->shareMu_[static_cast<size_t>(data) % kLocks].unlock();
  }

  // Hands out the most recently returned slot, whose connections are the likeliest to be still
  // open. Returns null if a handle cannot be created or set up.
  std::unique_ptr<Slot> Acquire() {
    {
      std::lock_guard lock(poolMu_);
      if (!idle_.empty()) {
        auto slot = std::move(idle_.back());
        idle_.pop_back();
        return slot;
      }
    }
    // Built outside the lock, so setting up a handle does not hold up other calls. The number of
    // slots in use is not limited; maxIdleHandles bounds only those kept.
    auto slot = std::make_unique<Slot>();
    if (!slot->easy || !slot->multi || SetUp(*slot)) return nullptr;
    return slot;
  }

  void Release(std::unique_ptr<Slot> slot) {
    std::lock_guard lock(poolMu_);
    // A slot that does not fit stays in the parameter, which is destroyed after the lock guard, so
    // its connections are closed without holding poolMu_.
    if (idle_.size() < opts_.maxIdleHandles) idle_.push_back(std::move(slot));
  }

  Error SetUp(Slot& slot) const;
  static Error Configure(Slot& slot, const Request& req, const Prepared& prep);
  Result<Response> Run(const Ctx& ctx, const Request& req, const ResponseSink* sink);

  static constexpr size_t kLocks = 8;
  const ClientOptions opts_;
  const std::optional<ProxySetting> proxy_;
  const std::shared_ptr<CaList> ca_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> shareMu_;
  std::mutex poolMu_;
  std::vector<std::unique_ptr<Slot>> idle_;
};

// Sets opt to value, keeping the first failure in rc.
template <class T>
void SetOpt(CURL* h, CURLcode& rc, CURLoption opt, T value) {
  // curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
  // expects. That is why callers write 1L or cast to long instead of passing an int or a bool.
  CURLcode r = curl_easy_setopt(h, opt, value);
  if (r != CURLE_OK && rc == CURLE_OK) rc = r;
}

Error HttpClientImpl::SetUp(Slot& slot) const {
  CURL* h = slot.easy;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) { SetOpt(h, rc, opt, value); };
  set(CURLOPT_ERRORBUFFER, slot.errbuf);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &slot.t);
  set(CURLOPT_WRITEFUNCTION, &OnWrite);
  set(CURLOPT_WRITEDATA, &slot.t);
  set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  set(CURLOPT_XFERINFODATA, &slot.t);
  set(CURLOPT_READFUNCTION, &OnRead);
  set(CURLOPT_READDATA, &slot.t);
  set(CURLOPT_SEEKFUNCTION, &OnSeek);
  set(CURLOPT_SEEKDATA, &slot.t);
  set(CURLOPT_PREREQFUNCTION, &OnPrereq);
  set(CURLOPT_PREREQDATA, &slot.t);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_FOLLOWLOCATION, opts_.followRedirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(opts_.maxRedirects));
  // With no limit configured, the option is left alone and curl's own default connect limit
  // applies.
  if (opts_.connectTimeout.count() > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connectTimeout.count()));
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // curl keeps this raw pointer without owning it; ca_ is held by the client, which outlives its
  // slots.
  if (ca_) {
    set(CURLOPT_SSL_CTX_FUNCTION, &OnSslCtx);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(ca_.get()));
  }
  if (share_) set(CURLOPT_SHARE, share_);
  switch (opts_.proxyMode) {
    case ProxyMode::kNone:
      set(CURLOPT_PROXY, "");
      break;
    case ProxyMode::kUrl:
      set(CURLOPT_PROXY, proxy_->url.c_str());
      set(CURLOPT_PROXYTYPE, proxy_->type);
      set(CURLOPT_NOPROXY, "");
      if (proxy_->credentials) {
        set(CURLOPT_PROXYUSERNAME, proxy_->user.c_str());
        set(CURLOPT_PROXYPASSWORD, proxy_->password.c_str());
      }
      break;
    // The proxy options stay unset, which makes curl look at its proxy environment variables.
    case ProxyMode::kEnvironment:
      break;
  }
  if (rc != CURLE_OK) return Errorf("set up transfer handle: %s", curl_easy_strerror(rc));
  return {};
}

// The options that change from request to request; each sets every one of
// them, so nothing of the previous request is left over.
Error HttpClientImpl::Configure(Slot& slot, const Request& req, const Prepared& prep) {
  // curl copies the URL and the method but not the header nodes or the body bytes, so prep and req
  // must outlive the transfer.
  CURL* h = slot.easy;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) { SetOpt(h, rc, opt, value); };
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_HTTPHEADER, prep.headers);
  // Progress calls serve the stall limit and a sink's progress only.
  set(CURLOPT_NOPROGRESS, prep.progress ? 0L : 1L);
  // The body first: setting POSTFIELDS makes the request a POST, which the
  // method options below then correct.
  const void* fields = nullptr;
  // For a source without an announced size, -1 tells curl that the length is unknown, and the body
  // goes out chunked.
  curl_off_t size = -1;
  if (prep.mode == BodyMode::kBytes) {
    // The pointer is non-null even without a body. With null, curl would ask OnRead for the data,
    // and OnRead needs a bodySource.
    fields = req.body ? req.body->data() : "";
    size = static_cast<curl_off_t>(req.body ? req.body->size() : 0);
  } else if (prep.mode == BodyMode::kSource && req.bodySource->size) {
    size = static_cast<curl_off_t>(*req.bodySource->size);
  }
  set(CURLOPT_POSTFIELDS, fields);
  set(CURLOPT_POSTFIELDSIZE_LARGE, size);
  switch (prep.mode) {
    case BodyMode::kHead:
      set(CURLOPT_NOBODY, 1L);
      break;
    // Setting HTTPGET also turns NOBODY off again, which matters when the handle's previous
    // request was a HEAD.
    case BodyMode::kNone:
      set(CURLOPT_HTTPGET, 1L);
      break;
    case BodyMode::kBytes:
    case BodyMode::kSource:
      set(CURLOPT_POST, 1L);
      break;
  }
  // True where the mode alone makes curl use the right method. Otherwise CUSTOMREQUEST replaces
  // just the method word: a DELETE without a body is driven as a GET, a PUT with bytes as a POST.
  // Passing nullptr clears the word left by an earlier request.
  const bool plain = (req.method == "POST" && (prep.mode == BodyMode::kBytes || prep.mode == BodyMode::kSource)) ||
                     (req.method == "GET" && prep.mode == BodyMode::kNone) || prep.mode == BodyMode::kHead;
  set(CURLOPT_CUSTOMREQUEST, plain ? nullptr : req.method.c_str());
  if (rc != CURLE_OK) return Errorf("configure transfer: %s", curl_easy_strerror(rc));
  return {};
}

Result<Response> HttpClientImpl::Run(const Ctx& ctx, const Request& req, const ResponseSink* sink) {
  // Declared in Run's outermost scope because curl reads the header nodes in it until the handle
  // is removed below.
  Prepared prep;
  if (Error e = Prepare(req, prep)) return Fail(e);
  prep.progress = opts_.stallTimeout.count() > 0 || (sink && sink->onProgress);
  auto fail = [&](TransportKind kind, std::string detail, Error cause = {}, bool timedOut = false) {
    return Fail(
        MakeError<TransportError>(kind, req.method, RedactURL(req.url), std::move(detail), std::move(cause), timedOut));
  };
  auto ctxFail = [&](const Error& why) {
    return fail(Is(why, DeadlineExceeded) ? TransportKind::kDeadline : TransportKind::kCanceled, why.Text(), why);
  };
  if (Error e = ctx.Err()) return ctxFail(e);

  std::unique_ptr<Slot> slot = Acquire();
  if (!slot) return fail(TransportKind::kOther, "cannot create a transfer handle");
  CURL* h = slot->easy;
  CURLM* m = slot->multi;
  const char* errbuf = slot->errbuf;
  slot->errbuf[0] = '\0';

  const auto start = SteadyClock::now();
  Transfer& t = slot->t;
  // Clears what the previous request left, such as sinkErr or tooLarge, which would otherwise be
  // reported as this call's failure. It assigns in place because curl holds the address of t.
  t = Transfer{};
  t.req = &req;
  t.sink = sink;
  t.maxBody = opts_.maxBodyBytes;
  t.follow = opts_.followRedirects;
  t.lastMove = start;
  // PUT is left out because repeating it has the same effect as sending it once, so curl may
  // replay it.
  t.sendOnce = req.method == "POST" || req.method == "PATCH";
  if (Error e = Configure(*slot, req, prep)) {
    Release(std::move(slot));
    return fail(TransportKind::kOther, e.Text());
  }
  if (CURLMcode mc = curl_multi_add_handle(m, h); mc != CURLM_OK) {
    Release(std::move(slot));
    return fail(TransportKind::kOther, curl_multi_strerror(mc));
  }

  // An absent limit becomes the latest possible time, so the comparisons and std::min below need
  // no special case for it.
  constexpr auto kNever = SteadyClock::time_point::max();
  const auto deadline = ctx.Deadline().value_or(kNever);
  const auto timeoutAt = opts_.timeout.count() > 0 ? start + opts_.timeout : kNever;
  std::optional<TransportKind> stopped;  // set when we end the transfer ourselves
  Error ctxErr;
  std::string multiErr;
  CURLcode result = CURLE_OK;
  {
    // curl_multi_wakeup is the one multi function that may be called from another thread. The
    // block ends the life of wake before Release, so that m is no longer tied to this Ctx when
    // another call takes the slot.
    CancelRegistration wake = ctx.OnCancel([m] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
        stopped = TransportKind::kOther;
        multiErr = curl_multi_strerror(mc);
        break;
      }
      bool done = false;
      int left = 0;
      // Completion is looked at before the Ctx and the limits, so a transfer that finished in this
      // round keeps its result even if the call was cancelled or ran out of time meanwhile.
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      if ((ctxErr = ctx.Err())) {
        stopped = Is(ctxErr, DeadlineExceeded) ? TransportKind::kDeadline : TransportKind::kCanceled;
        break;
      }
      const auto now = SteadyClock::now();
      // Computed anew each round, because the callbacks run by curl_multi_perform may have moved
      // lastMove.
      const auto stallAt = opts_.stallTimeout.count() > 0 ? t.lastMove + opts_.stallTimeout : kNever;
      // When several limits have passed by the same check, the caller's deadline is reported
      // before the client timeout, and that before a stall.
      if (now >= deadline) {
        stopped = TransportKind::kDeadline;
        ctxErr = DeadlineExceeded;
        break;
      }
      if (now >= timeoutAt) {
        stopped = TransportKind::kTimeout;
        break;
      }
      if (now >= stallAt) {
        stopped = TransportKind::kStalled;
        break;
      }
      const auto wakeAt = std::min({deadline, timeoutAt, stallAt, now + milliseconds(1000)});
      // Rounded up because a limit 0.4 ms away would otherwise give a wait of 0 and the loop would
      // spin until it passed. With the nearest limit 2.3 s away, the cap above makes the wait 1000
      // ms.
      const auto wait = std::chrono::ceil<milliseconds>(wakeAt - now);
      if (CURLMcode mc = curl_multi_poll(m, nullptr, 0, static_cast<int>(std::max<int64_t>(1, wait.count())), nullptr);
          mc != CURLM_OK) {
        stopped = TransportKind::kOther;
        multiErr = curl_multi_strerror(mc);
        break;
      }
    }
    // Removing an unfinished transfer closes its connection.
    curl_multi_remove_handle(m, h);
  }

  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // Nothing of the slot may be read once another call can take it.
  Transfer out = std::move(t);
  const std::string detail = result == CURLE_OK ? std::string()
                             : errbuf[0]        ? std::string(errbuf)
                                                : std::string(curl_easy_strerror(result));
  Release(std::move(slot));

  // Comes before result, which is still CURLE_OK when Run itself broke off the transfer.
  if (stopped) {
    switch (*stopped) {
      case TransportKind::kDeadline:
      case TransportKind::kCanceled:
        return ctxFail(ctxErr);
      case TransportKind::kTimeout:
        return fail(*stopped, Sprintf("request timed out after %v (client timeout)", opts_.timeout));
      case TransportKind::kStalled:
        return fail(*stopped, Sprintf("no byte moved for %v", opts_.stallTimeout));
      default:
        return fail(*stopped, multiErr);
    }
  }
  if (result != CURLE_OK) {
    // The causes recorded by the callbacks are checked before curl's code, since curl describes a
    // callback's refusal only in general terms, such as a write error or an abort.
    if (out.resendRefused) {
      return fail(TransportKind::kReceive,
                  "the connection closed before the reply; the request is not sent a second time");
    }
    if (out.sourceErr)
      return fail(TransportKind::kBodySource, Sprintf("read request body: %v", out.sourceErr), out.sourceErr);
    if (out.sinkErr) return fail(TransportKind::kSink, Sprintf("write response body: %v", out.sinkErr), out.sinkErr);
    if (out.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
      return fail(TransportKind::kBodyTooLarge, Sprintf("response body exceeds %d bytes", opts_.maxBodyBytes));
    }
    switch (result) {
      case CURLE_URL_MALFORMAT:
        // Refused before anything was sent.
        return Fail(Errorf("%w: the URL does not parse", ErrInvalidRequest));
      case CURLE_COULDNT_RESOLVE_HOST:
        return fail(TransportKind::kResolve, detail);
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_PROXY:
        return fail(TransportKind::kProxy, detail);
      case CURLE_COULDNT_CONNECT:
        return fail(TransportKind::kConnect, detail);
      case CURLE_OPERATION_TIMEDOUT:
        // Only the connect limit is curl's own; it also covers the TLS handshake.
        if (detail.find("SSL") != std::string::npos) {
          // The last argument marks this as a timeout. kTlsHandshake is also used for handshakes
          // that fail outright, so the kind alone would not tell a caller which it was.
          return fail(TransportKind::kTlsHandshake,
                      Sprintf("TLS handshake timeout after %v: %s", opts_.connectTimeout, detail), {}, true);
        }
        return fail(TransportKind::kConnectTimeout,
                    Sprintf("connect timed out after %v: %s", opts_.connectTimeout, detail));
      case CURLE_SSL_CONNECT_ERROR:
        return fail(TransportKind::kTlsHandshake, "TLS handshake failed: " + detail);
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return fail(TransportKind::kTlsCertificate, "tls: failed to verify certificate: " + detail);
      case CURLE_SEND_ERROR:
        return fail(TransportKind::kSend, detail);
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
      case CURLE_WEIRD_SERVER_REPLY:
        return fail(TransportKind::kReceive, detail);
      case CURLE_TOO_MANY_REDIRECTS:
        return fail(TransportKind::kTooManyRedirects, detail);
      default:
        return fail(TransportKind::kOther, detail);
    }
  }

  out.resp.status = static_cast<int>(code);
  if (out.resp.statusText.empty()) out.resp.statusText = std::to_string(code);
  // Covers a reply that succeeded without EndHead or OnWrite passing on its head, so a streaming
  // caller still gets one head. It runs on out, not on the slot, which may already serve another
  // call.
  if (sink && !out.headGiven) {
    if (Error e = out.GiveHead()) return fail(TransportKind::kSink, Sprintf("write response body: %v", e), e);
  }
  // The explicit move is needed: out.resp is a member, not a local variable, and would otherwise
  // be copied along with its body.
  return std::move(out.resp);
}

}  // namespace

// Checks the options that can be wrong as a whole before building the client, so a bad proxy,
// certificate text or redirect limit fails here and not on the first request.
Result<std::shared_ptr<HttpRequestDoer>> NewHttpClient(const ClientOptions& options) {
  GlobalInit();
  std::optional<ProxySetting> proxy;
  if (options.proxyMode == ProxyMode::kUrl) {
    auto p = ParseProxy(options.proxyUrl);
    if (!p) return Fail(Wrap(p.error(), "http client"));
    proxy = std::move(*p);
  }
  std::shared_ptr<CaList> ca;
  if (!options.extraCaPem.empty()) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // OnSslCtx casts curl's context to SSL_CTX, which holds only for the OpenSSL backend.
    // ssl_version is null when curl was built without TLS.
    if (!info->ssl_version || !std::string_view(info->ssl_version).starts_with("OpenSSL")) {
      return Fail(NewError("http client: an extra CA needs libcurl built with OpenSSL"));
    }
    auto c = CaList::Parse(options.extraCaPem);
    if (!c) return Fail(Wrap(c.error(), "http client"));
    ca = std::move(*c);
  }
  // curl reads a limit of -1 as unlimited redirects, so negative values are refused rather than
  // passed on.
  if (options.maxRedirects < 0) return Fail(NewError("http client: maxRedirects is negative"));
  return std::shared_ptr<HttpRequestDoer>(std::make_shared<HttpClientImpl>(options, std::move(proxy), std::move(ca)));
}

}  // namespace tessaro::common::http
