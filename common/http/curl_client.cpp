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
#include <cstring>
#include <mutex>

#include "common/format.h"
#include "common/http/client.h"
#include "common/http/text.h"

namespace tessaro::common::http {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using detail::EqualFold;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Trusted certificates added to every TLS context of one client.
class CaList {
 public:
  ~CaList() {
    for (X509* c : certs_) X509_free(c);
  }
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
    ERR_clear_error();
  }

 private:
  std::vector<X509*> certs_;
};

struct ProxySetting {
  std::string url;  // without user info
  long type = CURLPROXY_HTTP;
  std::string user, password;
  bool credentials = false;
};

Result<ProxySetting> ParseProxy(const std::string& text) {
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
    u.remove_userinfo();
  }
  u.set_scheme(scheme);
  u.remove_query();
  u.remove_fragment();
  out.url = std::string(u.buffer());
  return out;
}

enum class BodyMode { kNone, kHead, kBytes, kSource };

// A request checked and turned into what curl needs.
struct Prepared {
  BodyMode mode = BodyMode::kNone;
  std::string shown_url;  // for errors
  curl_slist* headers = nullptr;
  ~Prepared() { curl_slist_free_all(headers); }
  Prepared() = default;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
};

Error Prepare(const Request& req, Prepared& out) {
  if (!IsToken(req.method)) return Errorf("%w: invalid method %q", ErrInvalidRequest, req.method);
  auto parsed = boost::urls::parse_uri(req.url);
  if (!parsed) return Errorf("%w: the URL does not parse", ErrInvalidRequest);
  std::string scheme(parsed->scheme());
  if (!EqualFold(scheme, "http") && !EqualFold(scheme, "https")) {
    return Errorf("%w: unsupported URL scheme %q", ErrInvalidRequest, scheme);
  }
  if (parsed->host().empty()) return Errorf("%w: the URL has no host", ErrInvalidRequest);
  out.shown_url = RedactURL(req.url);

  // POST, PUT and PATCH always carry a length; other methods only when they
  // have a body.
  const bool always_length = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  std::optional<uint64_t> length;
  if (req.body) {
    length = req.body->size();
  } else if (req.body_source) {
    if (!req.body_source->read) return Errorf("%w: the body source has no read function", ErrInvalidRequest);
    length = req.body_source->size;
  } else {
    length = 0;
  }
  const bool has_body = req.body ? !req.body->empty() : (req.body_source && req.body_source->size != uint64_t{0});
  if (req.method == "HEAD") {
    if (has_body) return Errorf("%w: a HEAD request carries no body", ErrInvalidRequest);
    out.mode = BodyMode::kHead;
  } else if (!has_body && !always_length) {
    out.mode = BodyMode::kNone;
  } else if (req.body || !req.body_source) {
    out.mode = BodyMode::kBytes;
  } else {
    out.mode = BodyMode::kSource;
  }

  bool accept = false, expect = false, content_type = false;
  for (const auto& [name, value] : req.headers) {
    if (!IsToken(name)) return Errorf("%w: invalid header name %q", ErrInvalidHeader, name);
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Errorf("%w: the value of %q holds CR, LF or NUL", ErrInvalidHeader, name);
    }
    if (EqualFold(name, "Transfer-Encoding")) {
      return Errorf("%w: %q is set by the transport", ErrInvalidHeader, name);
    }
    if (EqualFold(name, "Content-Length")) {
      uint64_t want = out.mode == BodyMode::kNone || out.mode == BodyMode::kHead ? 0 : length.value_or(0);
      if (!length || TrimOws(value) != std::to_string(want)) {
        return Errorf("%w: Content-Length %q does not match the body", ErrInvalidHeader, value);
      }
    }
    accept |= EqualFold(name, "Accept");
    expect |= EqualFold(name, "Expect");
    content_type |= EqualFold(name, "Content-Type");
  }

  auto append = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(out.headers, line.c_str());
    if (!next) return false;
    out.headers = next;
    return true;
  };
  for (const auto& [name, value] : req.headers) {
    // curl drops "Name:" and sends "Name;" as a header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return NewError("out of memory");
  }
  // Headers curl would add on its own.
  if (!accept && !append("Accept:")) return NewError("out of memory");
  if (!expect && !append("Expect:")) return NewError("out of memory");
  if (!content_type && !append("Content-Type:")) return NewError("out of memory");
  return {};
}

// One transfer handle: an easy handle and the multi handle that drives it
// and keeps its connections.
struct Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Slot() : easy(curl_easy_init()), multi(curl_multi_init()) {}
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

// State of one transfer, shared with curl's callbacks.
struct Transfer {
  const Request* req = nullptr;
  const ResponseSink* sink = nullptr;
  uint64_t max_body = 0;
  Response resp;
  bool head_given = false;
  bool too_large = false;
  Error sink_err;
  Error source_err;
  uint64_t body_bytes = 0;
  SteadyClock::time_point last_move;
  curl_off_t last_dl = -1, last_ul = -1;

  Error GiveHead() {
    head_given = true;
    if (!sink->on_head) return {};
    Response head;
    head.status = resp.status;
    head.status_text = resp.status_text;
    head.proto = resp.proto;
    head.headers = resp.headers;
    auto r = sink->on_head(head);
    return r ? Error() : r.error();
  }
};

#ifdef CURL_WRITEFUNC_ERROR
constexpr size_t kWriteError = CURL_WRITEFUNC_ERROR;
#else
constexpr size_t kWriteError = 0;
#endif

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->last_move = SteadyClock::now();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new reply head (after a 1xx reply or a followed redirect).
    t->resp.headers.clear();
    size_t sp = line.find(' ');
    t->resp.proto = std::string(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    t->resp.status_text = std::string(TrimOws(rest));
    int code = 0;
    for (size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) code = code * 10 + (rest[i] - '0');
    t->resp.status = code;
  } else if (line.empty()) {
    // End of a head.
  } else if ((line.front() == ' ' || line.front() == '\t') && !t->resp.headers.empty()) {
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
  t->last_move = SteadyClock::now();
  if (t->max_body && t->body_bytes + len > t->max_body) {
    t->too_large = true;
    return kWriteError;
  }
  t->body_bytes += len;
  if (!t->sink) {
    t->resp.body.append(data, len);
    return len;
  }
  if (!t->head_given) {
    if (Error e = t->GiveHead()) {
      t->sink_err = e;
      return kWriteError;
    }
  }
  if (len == 0) return 0;
  auto r = t->sink->write(std::string_view(data, len));
  if (!r) {
    t->sink_err = r.error();
    return kWriteError;
  }
  return len;
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow == t->last_dl && ulnow == t->last_ul) return 0;
  if (t->last_dl >= 0) t->last_move = SteadyClock::now();
  t->last_dl = dlnow;
  t->last_ul = ulnow;
  if (t->sink && t->sink->on_progress) {
    t->sink->on_progress(Progress{static_cast<uint64_t>(dlnow), static_cast<uint64_t>(dltotal),
                                  static_cast<uint64_t>(ulnow), static_cast<uint64_t>(ultotal)});
  }
  return 0;
}

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t cap = size * n;
  auto r = t->req->body_source->read(std::span<char>(buf, cap));
  if (!r) {
    t->source_err = r.error();
    return CURL_READFUNC_ABORT;
  }
  if (*r > cap) {
    t->source_err = NewError("the body source wrote more bytes than asked");
    return CURL_READFUNC_ABORT;
  }
  return *r;
}

int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  const BodySource& src = *t->req->body_source;
  if (origin != SEEK_SET || offset != 0 || !src.rewind) return CURL_SEEKFUNC_CANTSEEK;
  auto r = src.rewind();
  if (!r) {
    t->source_err = r.error();
    return CURL_SEEKFUNC_FAIL;
  }
  return CURL_SEEKFUNC_OK;
}

CURLcode OnSslCtx(CURL*, void* ssl_ctx, void* user) {
  static_cast<const CaList*>(user)->AddTo(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
  return CURLE_OK;
}

class HttpClientImpl final : public HttpRequestDoer {
 public:
  HttpClientImpl(ClientOptions opts, std::optional<ProxySetting> proxy, std::shared_ptr<CaList> ca)
      : opts_(std::move(opts)), proxy_(std::move(proxy)), ca_(std::move(ca)) {
    share_ = curl_share_init();
    if (share_) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpClientImpl::Lock);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpClientImpl::Unlock);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }

  ~HttpClientImpl() override {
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
    static_cast<HttpClientImpl*>(user)->share_mu_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<HttpClientImpl*>(user)->share_mu_[static_cast<size_t>(data) % kLocks].unlock();
  }

  std::unique_ptr<Slot> Acquire() {
    {
      std::lock_guard lock(pool_mu_);
      if (!idle_.empty()) {
        auto slot = std::move(idle_.back());
        idle_.pop_back();
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    if (!slot->easy || !slot->multi) return nullptr;
    return slot;
  }

  void Release(std::unique_ptr<Slot> slot) {
    std::lock_guard lock(pool_mu_);
    if (idle_.size() < opts_.max_idle_handles) idle_.push_back(std::move(slot));
  }

  Error Configure(CURL* h, const Request& req, Prepared& prep, Transfer& t, char* errbuf) const;
  Result<Response> Run(const Ctx& ctx, const Request& req, const ResponseSink* sink);

  static constexpr size_t kLocks = 8;
  const ClientOptions opts_;
  const std::optional<ProxySetting> proxy_;
  const std::shared_ptr<CaList> ca_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> share_mu_;
  std::mutex pool_mu_;
  std::vector<std::unique_ptr<Slot>> idle_;
};

Error HttpClientImpl::Configure(CURL* h, const Request& req, Prepared& prep, Transfer& t, char* errbuf) const {
  CURLcode first = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    CURLcode rc = curl_easy_setopt(h, opt, value);
    if (rc != CURLE_OK && first == CURLE_OK) first = rc;
  };
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &OnWrite);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  set(CURLOPT_XFERINFODATA, &t);
  set(CURLOPT_HTTPHEADER, prep.headers);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_FOLLOWLOCATION, opts_.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(opts_.max_redirects));
  if (opts_.connect_timeout.count() > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connect_timeout.count()));
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (ca_) {
    set(CURLOPT_SSL_CTX_FUNCTION, &OnSslCtx);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(ca_.get()));
  }
  if (share_) set(CURLOPT_SHARE, share_);
  if (opts_.max_body_bytes) set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opts_.max_body_bytes));

  switch (opts_.proxy_mode) {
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
    case ProxyMode::kEnvironment:
      break;
  }

  const bool custom = !(req.method == "POST" && (prep.mode == BodyMode::kBytes || prep.mode == BodyMode::kSource)) &&
                      !(req.method == "GET" && prep.mode == BodyMode::kNone) && prep.mode != BodyMode::kHead;
  switch (prep.mode) {
    case BodyMode::kHead:
      set(CURLOPT_NOBODY, 1L);
      break;
    case BodyMode::kNone:
      set(CURLOPT_HTTPGET, 1L);
      break;
    case BodyMode::kBytes: {
      static const char kEmpty[] = "";
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body ? req.body->size() : 0));
      set(CURLOPT_POSTFIELDS, req.body ? req.body->data() : kEmpty);
      break;
    }
    case BodyMode::kSource:
      set(CURLOPT_POST, 1L);
      set(CURLOPT_READFUNCTION, &OnRead);
      set(CURLOPT_READDATA, &t);
      set(CURLOPT_SEEKFUNCTION, &OnSeek);
      set(CURLOPT_SEEKDATA, &t);
      set(CURLOPT_POSTFIELDSIZE_LARGE,
          req.body_source->size ? static_cast<curl_off_t>(*req.body_source->size) : curl_off_t{-1});
      break;
  }
  if (custom) set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (first != CURLE_OK) return Errorf("configure transfer: %s", curl_easy_strerror(first));
  return {};
}

Result<Response> HttpClientImpl::Run(const Ctx& ctx, const Request& req, const ResponseSink* sink) {
  Prepared prep;
  if (Error e = Prepare(req, prep)) return Fail(e);
  auto fail = [&](TransportKind kind, std::string detail, Error cause = {}) {
    return Fail(MakeError<TransportError>(kind, req.method, prep.shown_url, std::move(detail), std::move(cause)));
  };
  auto ctx_fail = [&](const Error& why) {
    return fail(Is(why, DeadlineExceeded) ? TransportKind::kDeadline : TransportKind::kCanceled, why.Text(), why);
  };
  if (Error e = ctx.Err()) return ctx_fail(e);

  std::unique_ptr<Slot> slot = Acquire();
  if (!slot) return fail(TransportKind::kOther, "cannot create a transfer handle");
  CURL* h = slot->easy;
  CURLM* m = slot->multi;
  curl_easy_reset(h);

  const auto start = SteadyClock::now();
  Transfer t;
  t.req = &req;
  t.sink = sink;
  t.max_body = opts_.max_body_bytes;
  t.last_move = start;
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  if (Error e = Configure(h, req, prep, t, errbuf)) {
    Release(std::move(slot));
    return fail(TransportKind::kOther, e.Text());
  }
  if (CURLMcode mc = curl_multi_add_handle(m, h); mc != CURLM_OK) {
    Release(std::move(slot));
    return fail(TransportKind::kOther, curl_multi_strerror(mc));
  }

  constexpr auto kNever = SteadyClock::time_point::max();
  const auto deadline = ctx.Deadline().value_or(kNever);
  const auto timeout_at = opts_.timeout.count() > 0 ? start + opts_.timeout : kNever;
  std::optional<TransportKind> stopped;  // set when we end the transfer ourselves
  Error ctx_err;
  std::string multi_err;
  CURLcode result = CURLE_OK;
  {
    CancelRegistration wake = ctx.OnCancel([m] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
        stopped = TransportKind::kOther;
        multi_err = curl_multi_strerror(mc);
        break;
      }
      bool done = false;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      if ((ctx_err = ctx.Err())) {
        stopped = Is(ctx_err, DeadlineExceeded) ? TransportKind::kDeadline : TransportKind::kCanceled;
        break;
      }
      const auto now = SteadyClock::now();
      const auto stall_at = opts_.stall_timeout.count() > 0 ? t.last_move + opts_.stall_timeout : kNever;
      if (now >= deadline) {
        stopped = TransportKind::kDeadline;
        ctx_err = DeadlineExceeded;
        break;
      }
      if (now >= timeout_at) {
        stopped = TransportKind::kTimeout;
        break;
      }
      if (now >= stall_at) {
        stopped = TransportKind::kStalled;
        break;
      }
      const auto wake_at = std::min({deadline, timeout_at, stall_at, now + milliseconds(1000)});
      const auto wait = std::chrono::ceil<milliseconds>(wake_at - now);
      curl_multi_poll(m, nullptr, 0, static_cast<int>(std::max<int64_t>(1, wait.count())), nullptr);
    }
    // Removing an unfinished transfer closes its connection.
    curl_multi_remove_handle(m, h);
  }

  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  Release(std::move(slot));

  if (stopped) {
    switch (*stopped) {
      case TransportKind::kDeadline:
      case TransportKind::kCanceled:
        return ctx_fail(ctx_err);
      case TransportKind::kTimeout:
        return fail(*stopped, Sprintf("request timed out after %v (client timeout)", opts_.timeout));
      case TransportKind::kStalled:
        return fail(*stopped, Sprintf("no byte moved for %v", opts_.stall_timeout));
      default:
        return fail(*stopped, multi_err);
    }
  }
  const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
  if (result != CURLE_OK) {
    if (t.source_err) return fail(TransportKind::kBodySource, Sprintf("read request body: %v", t.source_err), t.source_err);
    if (t.sink_err) return fail(TransportKind::kSink, Sprintf("write response body: %v", t.sink_err), t.sink_err);
    if (t.too_large || result == CURLE_FILESIZE_EXCEEDED) {
      return fail(TransportKind::kBodyTooLarge, Sprintf("response body exceeds %d bytes", opts_.max_body_bytes));
    }
    switch (result) {
      case CURLE_COULDNT_RESOLVE_HOST:
        return fail(TransportKind::kResolve, detail);
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_PROXY:
        return fail(TransportKind::kProxy, detail);
      case CURLE_COULDNT_CONNECT:
        return fail(TransportKind::kConnect, detail);
      case CURLE_OPERATION_TIMEDOUT:
        return fail(TransportKind::kConnectTimeout,
                    Sprintf("connect timed out after %v: %s", opts_.connect_timeout, detail));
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

  t.resp.status = static_cast<int>(code);
  if (t.resp.status_text.empty()) t.resp.status_text = std::to_string(code);
  if (sink && !t.head_given) {
    if (Error e = t.GiveHead()) return fail(TransportKind::kSink, Sprintf("write response body: %v", e), e);
  }
  return std::move(t.resp);
}

}  // namespace

Result<std::shared_ptr<HttpRequestDoer>> NewHttpClient(const ClientOptions& options) {
  GlobalInit();
  std::optional<ProxySetting> proxy;
  if (options.proxy_mode == ProxyMode::kUrl) {
    auto p = ParseProxy(options.proxy_url);
    if (!p) return Fail(Wrap(p.error(), "http client"));
    proxy = std::move(*p);
  }
  std::shared_ptr<CaList> ca;
  if (!options.extra_ca_pem.empty()) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info->ssl_version || !std::string_view(info->ssl_version).starts_with("OpenSSL")) {
      return Fail(NewError("http client: an extra CA needs libcurl built with OpenSSL"));
    }
    auto c = CaList::Parse(options.extra_ca_pem);
    if (!c) return Fail(Wrap(c.error(), "http client"));
    ca = std::move(*c);
  }
  if (options.max_redirects < 0) return Fail(NewError("http client: max_redirects is negative"));
  return std::shared_ptr<HttpRequestDoer>(std::make_shared<HttpClientImpl>(options, std::move(proxy), std::move(ca)));
}

}  // namespace tessaro::common::http
