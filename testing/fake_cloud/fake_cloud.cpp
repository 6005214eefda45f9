// One accepting thread per listener and one thread per connection, all with
// blocking I/O. Stop() shuts the sockets down under them, which ends every
// blocking call, and joins every thread.
#include "testing/fake_cloud/fake_cloud.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "common/format.h"

namespace tessaro::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

// The first match wins when a name occurs twice. The pointer leads into headers and is valid only
// while that list is unchanged.
const std::string* Find(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return &v;
  }
  return nullptr;
}

// Empty segments are kept: "/a/b" gives "", "a", "b", and "/a/" gives "", "a", "". A trailing
// slash therefore counts when paths are matched. The views point into path, which must outlive
// them.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Beast names a status it does not know with a text in angle brackets; such a code gets the plain
// word "Status" instead.
std::string Reason(int status) {
  std::string_view r = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  return r.starts_with('<') ? std::string("Status") : std::string(r);
}

}  // namespace

std::string RecordedRequest::Path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::Query() const {
  size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

const std::string* RecordedRequest::Header(std::string_view name) const { return Find(headers, name); }

// The 4 keeps the blank line's own bytes in the result. Without a blank line the whole raw text
// comes back.
std::string RecordedRequest::Head() const {
  size_t end = raw.find("\r\n\r\n");
  return end == std::string::npos ? raw : raw.substr(0, end + 4);
}

Answer Status(int status) {
  Answer a;
  a.status = status;
  return a;
}

Answer Json(int status, std::string body) {
  Answer a = Status(status);
  a.body = std::move(body);
  return a.Header("Content-Type", "application/json");
}

Answer Text(int status, std::string body) {
  Answer a = Status(status);
  a.body = std::move(body);
  return a.Header("Content-Type", "text/plain; charset=utf-8");
}

Answer Redirect(int status, std::string location) { return Status(status).Header("Location", std::move(location)); }

Answer Stall() {
  Answer a;
  a.stall = true;
  return a;
}

// The part of a route that its copies share. mu guards the script and the hit count, while method
// and pattern are set before the route is published in On and are read without it.
struct Route::State {
  std::string method;
  std::vector<std::string> pattern;
  mutable std::mutex mu;
  std::deque<Answer> queued;
  std::optional<Answer> reply;
  Handler handler;
  size_t hits = 0;

  // Compares segment by segment and fills params only on success, so a failed try leaves nothing
  // behind for the next route. "/p/{id}" on "/p/42" gives id = "42".
  bool Match(std::string_view m, std::string_view path, std::map<std::string, std::string>& params) const {
    if (method != "*" && method != m) return false;
    std::vector<std::string_view> segs = SplitPath(path);
    std::map<std::string, std::string> found;
    for (size_t i = 0; i < pattern.size(); ++i) {
      const std::string& p = pattern[i];
      if (p == "*" && i + 1 == pattern.size()) {
        std::string rest;
        for (size_t j = i; j < segs.size(); ++j) rest += (j > i ? "/" : "") + std::string(segs[j]);
        found["*"] = rest;
        params = std::move(found);
        return true;
      }
      if (i >= segs.size()) return false;
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
        // A parameter needs at least one character, so "/p/{id}" does not match "/p/".
        if (segs[i].empty()) return false;
        found[p.substr(1, p.size() - 2)] = std::string(segs[i]);
      } else if (p != segs[i]) {
        return false;
      }
    }
    // The loop only walks the pattern; a longer request path is turned away here.
    if (segs.size() != pattern.size()) return false;
    params = std::move(found);
    return true;
  }

  // Picks the answer for one request and counts it. After FailTimes(2,
  // Status(500)).Reply(Status(200)), the first two requests get 500 and the later ones 200. A
  // route with no script at all answers an empty 200.
  Answer Next(const RecordedRequest& req) {
    std::unique_lock lock(mu);
    ++hits;
    if (!queued.empty()) {
      Answer a = std::move(queued.front());
      queued.pop_front();
      return a;
    }
    if (handler) {
      // The handler runs on a copy with the lock released, so it may script its own route or read
      // Hits without deadlock. Requests on several connections can run it at the same time, so
      // state it captures needs its own locking.
      Handler h = handler;
      lock.unlock();
      return h(req);
    }
    return reply ? *reply : Status(200);
  }
};

// Clears the handler, because Next prefers a handler to a reply and the new answer would otherwise
// not be used. Queued answers stay and still go first.
Route& Route::Reply(Answer answer) {
  std::lock_guard lock(st_->mu);
  st_->reply = std::move(answer);
  st_->handler = nullptr;
  return *this;
}

Route& Route::Once(Answer answer) {
  std::lock_guard lock(st_->mu);
  st_->queued.push_back(std::move(answer));
  return *this;
}

Route& Route::FailTimes(int n, Answer failure) {
  std::lock_guard lock(st_->mu);
  for (int i = 0; i < n; ++i) st_->queued.push_back(failure);
  return *this;
}

Route& Route::Handle(Handler handler) {
  std::lock_guard lock(st_->mu);
  st_->handler = std::move(handler);
  return *this;
}

size_t Route::Hits() const {
  std::lock_guard lock(st_->mu);
  return st_->hits;
}

// The server's shared state. mu guards the route list, the recorded requests, the counters and the
// connection tables, and cv is signalled when a request arrives, when an answer ends and when the
// server stops. A connection id is in live while its descriptor may be shut down, and in finished
// once its thread can be joined.
struct FakeCloud::Impl {
  asio::io_context ioc;
  std::optional<tcp::acceptor> plain, secure;
  std::optional<asio::ssl::context> tls;
  SelfSignedCert cert;
  uint16_t port = 0, https_port = 0;
  std::thread plain_thread, secure_thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<std::unique_ptr<Route>> routes;
  std::vector<RecordedRequest> requests;
  uint64_t seq = 0, conn_seq = 0;
  size_t busy = 0;
  bool started = false, stopping = false;
  std::map<uint64_t, int> live;  // connection → socket descriptor
  std::map<uint64_t, std::thread> threads;
  std::vector<uint64_t> finished;

  void AcceptLoop(tcp::acceptor& acceptor, bool secure_port);
  void Reap();
  void Serve(uint64_t id, bool secure_port, tcp::socket sock);
  void Forget(uint64_t id);
  template <class Stream>
  void Session(Stream& s, uint64_t id, bool secure_port);
  template <class Stream>
  bool ReadRequest(Stream& s, std::string& pending, RecordedRequest& rec, bool& keep_alive);
  Answer Dispatch(RecordedRequest& rec);
  template <class Stream>
  bool Respond(Stream& s, const RecordedRequest& rec, const Answer& a, bool keep_alive);
  template <class Stream>
  void WaitClientGone(Stream& s);
  template <class Stream>
  bool SendFile(Stream& s, const std::string& path, bool chunked);
  bool Pause(std::chrono::milliseconds d);
};

void FakeCloud::Impl::AcceptLoop(tcp::acceptor& acceptor, bool secure_port) {
  for (;;) {
    tcp::socket sock(ioc);
    boost::system::error_code ec;
    acceptor.accept(sock, ec);
    // Joins the threads of ended connections at each accept, so they do not pile up until Stop. It
    // must come before the lock below, since Reap takes mu itself.
    Reap();
    // Held from the stopping check until the connection is registered. Either Stop finds the
    // descriptor in live and shuts it down, or this loop sees stopping and drops the socket. The
    // new thread also cannot reach Forget before its entry in threads exists.
    std::lock_guard lock(mu);
    if (stopping) return;
    if (ec) {
      if (ec == asio::error::connection_aborted || ec == asio::error::interrupted) continue;
      return;
    }
    uint64_t id = ++conn_seq;
    live[id] = sock.native_handle();
    threads.emplace(id, std::thread([this, id, secure_port, s = std::move(sock)]() mutable {
                      Serve(id, secure_port, std::move(s));
                    }));
  }
}

// Takes the thread objects out under the lock and joins them after releasing it, so a thread that
// is slow to end does not hold up the rest of the server.
void FakeCloud::Impl::Reap() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mu);
    for (uint64_t id : finished) {
      auto it = threads.find(id);
      if (it != threads.end()) {
        done.push_back(std::move(it->second));
        threads.erase(it);
      }
    }
    finished.clear();
  }
  for (auto& t : done) t.join();
}

void FakeCloud::Impl::Forget(uint64_t id) {
  std::lock_guard lock(mu);
  live.erase(id);
  finished.push_back(id);
}

void FakeCloud::Impl::Serve(uint64_t id, bool secure_port, tcp::socket sock) {
  boost::system::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  // Forget the descriptor before the socket closes, so Stop never shuts
  // down a number that the system has handed out again.
  if (secure_port) {
    asio::ssl::stream<tcp::socket> s(std::move(sock), *tls);
    // A failed handshake, such as a client refusing the certificate, skips the session: the
    // connection counts in Connections() but leaves no recorded request.
    s.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) Session(s, id, true);
    Forget(id);
  } else {
    Session(sock, id, false);
    Forget(id);
  }
}

// Serves the requests of one connection in order. pending lives across the rounds because a read
// may bring in the start of the next request. busy goes up in Dispatch and down here only after
// Respond returns, which makes WaitIdle cover delays and stalls.
template <class Stream>
void FakeCloud::Impl::Session(Stream& s, uint64_t id, bool secure_port) {
  std::string pending;
  for (;;) {
    RecordedRequest rec;
    bool keep_alive = true;
    if (!ReadRequest(s, pending, rec, keep_alive)) return;
    rec.connection = id;
    rec.tls = secure_port;
    Answer a = Dispatch(rec);
    bool again = Respond(s, rec, a, keep_alive);
    {
      std::lock_guard lock(mu);
      --busy;
    }
    cv.notify_all();
    if (!again) return;
  }
}

// Feeds the parser from pending and reads from the socket only when the parser needs more. Returns
// false when the connection ends or the request is malformed or over a limit; such a request never
// reaches Dispatch and is not recorded.
template <class Stream>
bool FakeCloud::Impl::ReadRequest(Stream& s, std::string& pending, RecordedRequest& rec, bool& keep_alive) {
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(512ull * 1024 * 1024);
  // Lets one put go on past the header into the body instead of stopping between them.
  parser.eager(true);
  bool continued = false;
  for (;;) {
    if (!pending.empty()) {
      beast::error_code ec;
      size_t n = parser.put(asio::buffer(pending), ec);
      // Only the n bytes the parser consumed belong to this request. The remainder stays in
      // pending, so a pipelined second request does not leak into this one's raw.
      rec.raw.append(pending, 0, n);
      pending.erase(0, n);
      if (ec && ec != bhttp::error::need_more) {
        std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        asio::write(s, asio::buffer(bad), ec);
        return false;
      }
      if (parser.is_done()) break;
      // Looked at once, when the header is complete but the body is not. A client that sent
      // Expect: 100-continue may hold its body back until it gets this interim reply, and the read
      // below would then wait for nothing.
      if (parser.is_header_done() && !continued) {
        continued = true;
        auto expect = parser.get()[bhttp::field::expect];
        if (beast::iequals(expect, "100-continue")) {
          std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
          asio::write(s, asio::buffer(cont), ec);
        }
      }
      // While the parser makes progress, what is already here goes in before the next read, which
      // could block although the request has fully arrived. With n at 0 the parser needs more
      // bytes than pending holds.
      if (n > 0 && !pending.empty()) continue;
    }
    char chunk[16 * 1024];
    beast::error_code ec;
    size_t got = s.read_some(asio::buffer(chunk), ec);
    if (ec) return false;
    pending.append(chunk, got);
  }
  auto& msg = parser.get();
  rec.method = std::string(msg.method_string());
  rec.target = std::string(msg.target());
  rec.version = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& f : msg) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  rec.body = std::move(msg.body());
  keep_alive = msg.keep_alive();
  return true;
}

// Matches, records and counts the request under one lock, then gets the answer without it, so a
// handler may call the cloud's own methods such as Requests or On.
Answer FakeCloud::Impl::Dispatch(RecordedRequest& rec) {
  std::shared_ptr<Route::State> route;
  {
    std::lock_guard lock(mu);
    rec.seq = ++seq;
    const std::string path = rec.Path();
    // Walks backwards so that the newest matching route wins, which lets a test override an
    // earlier route by adding another with the same path.
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if ((*it)->st_->Match(rec.method, path, rec.params)) {
        route = (*it)->st_;
        break;
      }
    }
    // Recorded after matching, so the copy holds the path parameters, and before answering, so a
    // test sees a request whose answer is still delayed or stalled.
    requests.push_back(rec);
    ++busy;
  }
  cv.notify_all();
  if (!route) return Text(404, Sprintf("no route for %s %s\n", rec.method, rec.Path()));
  return route->Next(rec);
}

// True when the full delay has passed, false when Stop cut it short. Requests and finished answers
// signal the same cv; the predicate ignores those wakeups.
bool FakeCloud::Impl::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, d, [&] { return stopping; });
}

// Reads and discards until an error, which comes when the client closes the connection or when
// Stop shuts the socket down.
template <class Stream>
void FakeCloud::Impl::WaitClientGone(Stream& s) {
  char sink[4096];
  beast::error_code ec;
  while (!ec) s.read_some(asio::buffer(sink), ec);
}

template <class Stream>
bool FakeCloud::Impl::SendFile(Stream& s, const std::string& path, bool chunked) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> piece(1 << 20);
  beast::error_code ec;
  while (in) {
    // The last read usually hits the end of the file and fails the stream, yet gcount still tells
    // what it got. A file of 2.5 MiB goes out as 1, 1 and 0.5 MiB, the chunk sizes being 100000,
    // 100000 and 80000 in hex.
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    // A file whose size is an exact multiple of the piece ends with an empty read. Sent as a
    // chunk, its size 0 would be the end marker, which is written once below the loop.
    if (n == 0) break;
    if (chunked) {
      asio::write(s, asio::buffer(Sprintf("%x\r\n", n)), ec);
      if (ec) return false;
    }
    asio::write(s, asio::buffer(piece.data(), n), ec);
    if (ec) return false;
    if (chunked) {
      asio::write(s, asio::buffer(std::string_view("\r\n")), ec);
      if (ec) return false;
    }
  }
  if (chunked) asio::write(s, asio::buffer(std::string_view("0\r\n\r\n")), ec);
  return !ec;
}

// Writes one answer and returns whether the connection can carry another request. False ends the
// session, and with it the connection.
template <class Stream>
bool FakeCloud::Impl::Respond(Stream& s, const RecordedRequest& rec, const Answer& a, bool keep_alive) {
  beast::error_code ec;
  // Raw bytes come before everything else, so delay, stall, status and headers have no effect on
  // such an answer.
  if (a.raw) {
    asio::write(s, asio::buffer(*a.raw), ec);
    return false;
  }
  if (a.delay.count() > 0 && !Pause(a.delay)) return false;
  if (a.stall) {
    WaitClientGone(s);
    return false;
  }
  // These answers have no body in HTTP; bytes after the head would be taken for the start of the
  // next answer. A HEAD answer still announces the length its body would have.
  const bool no_body = rec.method == "HEAD" || a.status / 100 == 1 || a.status == 204 || a.status == 304;
  const bool close = a.close || !keep_alive;
  std::string out = Sprintf("HTTP/1.1 %d %s\r\n", a.status, Reason(a.status));
  for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
  if (a.chunked) {
    if (!Find(a.headers, "Transfer-Encoding")) out += "Transfer-Encoding: chunked\r\n";
  } else if (!a.body_file.empty()) {
    std::error_code size_ec;
    out += Sprintf("Content-Length: %d\r\n", std::filesystem::file_size(a.body_file, size_ec));
  } else if (!Find(a.headers, "Content-Length") && a.status / 100 != 1 && a.status != 204 && a.status != 304) {
    out += Sprintf("Content-Length: %d\r\n", a.body.size());
  }
  if (close && !Find(a.headers, "Connection")) out += "Connection: close\r\n";
  out += "\r\n";
  if (!no_body && !a.body_file.empty()) {
    asio::write(s, asio::buffer(out), ec);
    if (ec) return false;
    return SendFile(s, a.body_file, a.chunked) && !close;
  }
  if (!no_body) {
    if (a.chunked) {
      // At least 1, since a step of 0 would loop forever. With pieces of 7, "hello world" becomes
      // the chunks "hello w" and "orld", followed by the end marker.
      const size_t piece = std::max<size_t>(1, a.chunkSize);
      for (size_t off = 0; off < a.body.size(); off += piece) {
        std::string_view part = std::string_view(a.body).substr(off, piece);
        out += Sprintf("%x\r\n", part.size());
        out += part;
        out += "\r\n";
      }
      out += "0\r\n\r\n";
    } else {
      // With stallAfter 3 and the body "abcdef", the head says 6 but only "abc" is sent. 0 sends
      // the head alone, and a value past the end sends the whole body.
      out += a.stallAfter ? a.body.substr(0, *a.stallAfter) : a.body;
    }
  }
  asio::write(s, asio::buffer(out), ec);
  if (ec) return false;
  if (a.stallAfter) {
    WaitClientGone(s);
    return false;
  }
  return !close;
}

FakeCloud::FakeCloud() : impl_(std::make_unique<Impl>()) {}

FakeCloud::~FakeCloud() { Stop(); }

Result<void> FakeCloud::Start() { return Start(0, 0); }

Result<void> FakeCloud::Start(uint16_t plainPort, uint16_t httpsPort) {
  Impl& m = *impl_;
  // started stays set after Stop, so a stopped cloud cannot be started again; a test needs a new
  // one.
  if (m.started) return Fail(NewError("fake cloud: already started"));
  auto cert = MakeSelfSignedCert({"localhost"}, {"127.0.0.1"});
  if (!cert) return Fail(cert.error());
  m.cert = std::move(*cert);
  try {
    m.tls.emplace(asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(m.tls->native_handle(), TLS1_2_VERSION);
    m.tls->use_certificate_chain(asio::buffer(m.cert.cert_pem));
    m.tls->use_private_key(asio::buffer(m.cert.key_pem), asio::ssl::context::pem);

    const auto loopback = asio::ip::make_address_v4("127.0.0.1");
    for (auto [acc, port] : {std::pair{&m.plain, plainPort}, std::pair{&m.secure, httpsPort}}) {
      acc->emplace(m.ioc);
      (*acc)->open(tcp::v4());
      // Lets a fixed port be bound again while old connections to it linger in TIME_WAIT, as after
      // an earlier test. An ephemeral port does not need this.
      if (port != 0) (*acc)->set_option(asio::socket_base::reuse_address(true));
      (*acc)->bind(tcp::endpoint(loopback, port));
      (*acc)->listen(asio::socket_base::max_listen_connections);
    }
    // Asks the sockets for their ports, because with port 0 the system chose them during bind.
    m.port = m.plain->local_endpoint().port();
    m.https_port = m.secure->local_endpoint().port();
  } catch (const std::exception& e) {
    // Closes whichever listener was opened. started is still false, so Start may be tried again,
    // perhaps with other ports.
    m.plain.reset();
    m.secure.reset();
    return Fail(Errorf("fake cloud: %s", e.what()));
  }
  m.started = true;
  m.plain_thread = std::thread([&m] { m.AcceptLoop(*m.plain, false); });
  m.secure_thread = std::thread([&m] { m.AcceptLoop(*m.secure, true); });
  return {};
}

void FakeCloud::Stop() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    // Makes a second call harmless, such as the destructor's after an explicit Stop, and covers a
    // cloud that never started.
    if (!m.started || m.stopping) return;
    m.stopping = true;
    ::shutdown(m.plain->native_handle(), SHUT_RDWR);
    ::shutdown(m.secure->native_handle(), SHUT_RDWR);
    for (const auto& [id, fd] : m.live) ::shutdown(fd, SHUT_RDWR);
  }
  m.cv.notify_all();
  // The accepting threads go first: once they have ended, no connection thread can be added to the
  // map taken below.
  m.plain_thread.join();
  m.secure_thread.join();
  std::map<uint64_t, std::thread> rest;
  {
    std::lock_guard lock(m.mu);
    // Joined from a local map without the lock, because each connection thread still needs mu in
    // Forget before it can end.
    rest.swap(m.threads);
    m.finished.clear();
  }
  for (auto& [id, t] : rest) t.join();
  boost::system::error_code ec;
  m.plain->close(ec);
  m.secure->close(ec);
}

// The port is 0 until Start has succeeded, so build addresses only after it.
std::string FakeCloud::URL() const { return Sprintf("http://127.0.0.1:%d", impl_->port); }
std::string FakeCloud::HttpsURL() const { return Sprintf("https://127.0.0.1:%d", impl_->https_port); }
uint16_t FakeCloud::Port() const { return impl_->port; }
uint16_t FakeCloud::HttpsPort() const { return impl_->https_port; }
const std::string& FakeCloud::CertificatePEM() const { return impl_->cert.cert_pem; }

Route& FakeCloud::On(std::string_view method, std::string_view path) {
  auto st = std::make_shared<Route::State>();
  st->method = std::string(method);
  for (std::string_view seg : SplitPath(path)) st->pattern.emplace_back(seg);
  std::lock_guard lock(impl_->mu);
  // Each Route has its own allocation, so the returned reference stays valid when later calls make
  // the vector grow.
  impl_->routes.push_back(std::unique_ptr<Route>(new Route(std::move(st))));
  return *impl_->routes.back();
}

std::vector<RecordedRequest> FakeCloud::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Compares the exact method and the undecoded path; a path given here with a query finds nothing.
std::vector<RecordedRequest> FakeCloud::Requests(std::string_view method, std::string_view path) const {
  std::vector<RecordedRequest> out;
  std::lock_guard lock(impl_->mu);
  for (const auto& r : impl_->requests) {
    if (r.method == method && r.Path() == path) out.push_back(r);
  }
  return out;
}

size_t FakeCloud::RequestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

// Leaves seq, the routes' hits and Connections() running: after three requests and a clear, the
// next one has seq 4, yet WaitForRequests(1) waits for it.
void FakeCloud::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

bool FakeCloud::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->requests.size() >= n; });
}

// Also true at once when no request has come in yet, so wait for the expected requests first.
// Dispatch records a request and raises busy under one lock, so none slips through between the two
// waits.
bool FakeCloud::WaitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->busy == 0; });
}

size_t FakeCloud::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conn_seq;
}

}  // namespace tessaro::testing
