// The fake cloud: a real HTTP and HTTPS server on 127.0.0.1 that a test
// fills with routes and scripted answers, and that records every request as
// it arrived.
//
//   FakeCloud cloud;
//   ASSERT_TRUE(cloud.Start());
//   cloud.On("GET", "/api/v1/profile/{id}").Reply(Json(200, R"({"status":{}})"));
//   cloud.On("PUT", "/upload").FailTimes(2, Status(500)).Reply(Status(200));
//   cloud.On("POST", "/echo").Handle([](const RecordedRequest& r) { return Text(200, r.body); });
//   ... call cloud.URL() + "/api/v1/profile/42" ...
//   auto reqs = cloud.Requests("GET", "/api/v1/profile/42");
//
// HTTPS uses a self-signed certificate for 127.0.0.1 and localhost made at
// Start; hand CertificatePEM() to the client under test as an extra trusted CA.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tessaro::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  uint64_t seq = 0;         // arrival order, from 1
  uint64_t connection = 0;  // the connection that carried it, from 1
  bool tls = false;
  std::string method{};                         // as sent
  std::string target{};                         // the raw request target, as sent
  std::string version{};                        // "HTTP/1.1"
  Headers headers{};                            // in order, names as sent
  std::string body{};                           // the body, without chunk framing
  std::string raw{};                            // every byte of the request as it arrived
  std::map<std::string, std::string> params{};  // path parameters of the matched route

  std::string Path() const;   // target before '?'
  std::string Query() const;  // target after '?', or ""
  // The first value under name (case-insensitive), or null.
  const std::string* Header(std::string_view name) const;
  // The raw header section: request line and fields, up to the blank line.
  std::string Head() const;
};

// A scripted answer.
struct Answer {
  int status = 200;
  Headers headers{};
  std::string body{};
  // Waits this long before answering.
  std::chrono::milliseconds delay{0};
  // Never answers: holds the connection until the client leaves or the server stops.
  bool stall = false;
  // Sends the head and this many body bytes (Content-Length still announces
  // the whole body), then stalls as above.
  std::optional<size_t> stallAfter{};
  // Sends the body with chunked framing, in pieces of chunkSize bytes.
  bool chunked = false;
  size_t chunkSize = 7;
  // Closes the connection after answering.
  bool close = false;
  // Sends exactly these bytes in place of a built answer, then closes.
  std::optional<std::string> raw{};
  // Sends this file's content as the body in place of body, read as it is
  // sent (large bodies are never held whole); with a Content-Length, or in
  // chunks of up to 1 MiB when chunked.
  std::string body_file{};

  Answer& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// No body, no headers of its own.
Answer Status(int status);
// Content-Type: application/json.
Answer Json(int status, std::string body);
// Content-Type: text/plain; charset=utf-8.
Answer Text(int status, std::string body);
// Location: location.
Answer Redirect(int status, std::string location);
// Never answers.
Answer Stall();

using Handler = std::function<Answer(const RecordedRequest&)>;

class FakeCloud;

// The answers of one method and path pattern. Queued answers (Once,
// FailTimes) go first, in order; then the handler, else the reply.
class Route {
 public:
  Route& Reply(Answer answer);
  Route& Once(Answer answer);
  Route& FailTimes(int n, Answer failure);
  Route& Handle(Handler handler);
  // How many requests this route answered.
  size_t Hits() const;

 private:
  friend class FakeCloud;
  struct State;
  explicit Route(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<State> st_;
};

class FakeCloud {
 public:
  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // Listens on ephemeral ports of 127.0.0.1, one plain and one TLS.
  Result<void> Start();
  // Listens on the given ports of 127.0.0.1 (0: an ephemeral one), for code
  // whose cloud address is fixed. Fails when a port is taken.
  Result<void> Start(uint16_t plainPort, uint16_t httpsPort);
  // Closes the listeners and every connection, and joins every thread.
  void Stop();

  std::string URL() const;       // "http://127.0.0.1:<port>"
  std::string HttpsURL() const;  // "https://127.0.0.1:<port>"
  uint16_t Port() const;
  uint16_t HttpsPort() const;
  // The server certificate, which is its own CA.
  const std::string& CertificatePEM() const;

  // A route for method ("*" for any) and path. A path segment "{name}"
  // matches one segment and becomes params["name"]; a final "*" matches the
  // rest. Paths match the raw target's path. The route added last wins.
  // Unrouted requests get 404 "no route".
  Route& On(std::string_view method, std::string_view path);

  std::vector<RecordedRequest> Requests() const;
  // The requests whose method and path (before '?') are these.
  std::vector<RecordedRequest> Requests(std::string_view method, std::string_view path) const;
  size_t RequestCount() const;
  void ClearRequests();
  // Waits until at least n requests have arrived.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit) const;
  // Waits until no answer is in progress (delayed, stalled or being written).
  bool WaitIdle(std::chrono::milliseconds limit) const;
  // Connections accepted so far.
  size_t Connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A self-signed certificate (its own CA) for the given DNS names and IP addresses.
struct SelfSignedCert {
  std::string cert_pem{};
  std::string key_pem{};
};
Result<SelfSignedCert> MakeSelfSignedCert(const std::vector<std::string>& dns_names,
                                          const std::vector<std::string>& ip_addresses);

}  // namespace tessaro::testing
