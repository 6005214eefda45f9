// Shared by the tests of the local servers and the hub: settings with a
// fresh self-signed certificate and ephemeral ports, a log catcher, and
// requests whose answers must agree with their body's http_code.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/format.h"
#include "common/json/value.h"
#include "common/logger.h"
#include "launcher/internal/rest/servers.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/local_client.h"
#include "testing/log_capture.h"
#include "testing/wait.h"

namespace tessaro::launcher::rest::testfixture {

inline const testing::SelfSignedCert& Cert() {
  static const testing::SelfSignedCert cert = [] {
    auto c = testing::MakeSelfSignedCert({"localhost"}, {"127.0.0.1", "::1"});
    EXPECT_TRUE(c.has_value());
    return c.value_or(testing::SelfSignedCert{});
  }();
  return cert;
}

inline ServerSettings Settings() {
  ServerSettings s;
  s.Origins = {"https://app.tessaro.example", "http://localhost:3000"};
  s.CertText = json::Base64Encode(Cert().cert_pem);
  s.KeyText = json::Base64Encode(Cert().key_pem);
  s.ListenPorts = std::array<uint16_t, 4>{0, 0, 0, 0};
  return s;
}

inline testing::ClientOptions Tls() {
  testing::ClientOptions o;
  o.tls = true;
  o.caPem = Cert().cert_pem;
  return o;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Connects fd to 127.0.0.1:port.
inline bool ConnectLoopback(const common::Fd& fd, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// A TCP socket, connected to 127.0.0.1:port unless port is 0; invalid when
// that failed. One descriptor, nothing sent.
inline common::Fd TcpSocket(uint16_t port = 0) {
  common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || port == 0 || ConnectLoopback(fd, port)) return fd;
  return {};
}

// A JSON answer with a status must carry the same http_code.
inline void ExpectStatusAgrees(const testing::HttpReply& r) {
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_object() && j.contains("status")) {
    EXPECT_EQ(j["status"]["http_code"], r.status) << r.body;
  }
}

// One request on a fresh connection; an empty reply when it failed.
inline testing::HttpReply Request(uint16_t port, std::string_view method, std::string_view target,
                                  const Headers& headers = {}, std::string body = "") {
  testing::ClientOptions options;
  options.timeout = std::chrono::seconds(60);
  auto r = testing::HttpDo(port, method, target, headers, options, std::move(body));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
  if (!r) return {};
  ExpectStatusAgrees(*r);
  return *r;
}

// A request that declares no body at all (neither Content-Length nor chunks).
inline testing::HttpReply RequestWithoutBody(uint16_t port, std::string_view method, std::string_view target,
                                             const Headers& headers) {
  auto c = testing::HttpClient::Connect(port);
  EXPECT_TRUE(c.has_value());
  if (!c) return {};
  std::string raw = Sprintf("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n", method, target, port);
  for (const auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
  raw += "Connection: close\r\n\r\n";
  EXPECT_TRUE(c->WriteRaw(raw));
  auto r = c->ReadReply(method);
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  ExpectStatusAgrees(*r);
  return *r;
}

// The process-wide logger of the test program writes, at debug level, into
// one capture; a catcher sees the lines written while it is alive.
inline testing::CaptureWriter& Captured() {
  static testing::CaptureWriter* w = [] {
    auto writer = std::make_shared<testing::CaptureWriter>();
    common::GetOrCreateLoggerFromConfig(false, false, false, "console", "debug", writer);
    static std::shared_ptr<testing::CaptureWriter> keep = writer;
    return writer.get();
  }();
  return *w;
}

class LogCatcher {
 public:
  LogCatcher() : start_(Captured().Lines().size()) {}

  std::vector<std::string> Lines() const {
    std::vector<std::string> all = Captured().Lines();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(start_, all.size())), all.end());
  }
  size_t Count(std::string_view needle) const {
    size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(needle) != std::string::npos;
    return n;
  }
  // Waits until a line holding needle has been written n times.
  bool WaitFor(std::string_view needle, size_t n = 1) const {
    return testing::Eventually([&] { return Count(needle) >= n; }, std::chrono::seconds(10));
  }

 private:
  size_t start_;
};

// What the slow route lets through: a handler waits for a token.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, inside = 0, maxInside = 0, tokens = 0, finished = 0;

  void Arrive() {
    std::lock_guard lock(mu);
    ++arrived;
    cv.notify_all();
  }

  void Pass() {
    std::unique_lock lock(mu);
    ++inside;
    maxInside = std::max(maxInside, inside);
    cv.notify_all();
    cv.wait(lock, [&] { return tokens > 0; });
    --tokens;
    --inside;
    ++finished;
    cv.notify_all();
  }
  void Release(int n) {
    std::lock_guard lock(mu);
    tokens += n;
    cv.notify_all();
  }
  template <class Pred>
  bool Wait(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  }
};

// Waits for a condition under the caller's mutex with a deadline.
template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred pred,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return cv.wait_for(lock, limit, pred);
}

}  // namespace tessaro::launcher::rest::testfixture
