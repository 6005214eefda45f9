// Shared by the tests of the local servers and the hub: settings with a
// fresh self-signed certificate and ephemeral ports, and a log catcher.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/internal/rest/log.h"
#include "launcher/internal/rest/servers.h"
#include "testing/local_client.h"
#include "testing/self_signed.h"

namespace tessaro::launcher::rest::testfixture {

inline const testing::SelfSignedCert& Cert() {
  static const testing::SelfSignedCert cert = [] {
    auto c = testing::GenerateSelfSignedCert();
    EXPECT_TRUE(c.has_value());
    return c.value_or(testing::SelfSignedCert{});
  }();
  return cert;
}

inline ServerSettings Settings() {
  ServerSettings s;
  s.Origins = {"https://app.tessaro.example", "http://localhost:3000"};
  s.CertText = testing::Base64(Cert().certPem);
  s.KeyText = testing::Base64(Cert().keyPem);
  s.ListenPorts = std::array<uint16_t, 4>{0, 0, 0, 0};
  return s;
}

inline testing::ClientOptions Tls() {
  testing::ClientOptions o;
  o.tls = true;
  o.caPem = Cert().certPem;
  return o;
}

// Collects log lines while alive.
class LogCatcher {
 public:
  explicit LogCatcher(log::Level min = log::Level::Debug) {
    log::SetSink(
        [this](log::Level level, std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(level, std::string(line));
          cv_.notify_all();
        },
        min);
  }
  ~LogCatcher() { log::SetSink(nullptr); }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.second);
    return out;
  }
  size_t Count(std::string_view needle) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.second.find(needle) != std::string::npos;
    return n;
  }
  // Waits until a line holding needle has been written n times.
  bool WaitFor(std::string_view needle, size_t n = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      size_t c = 0;
      for (const auto& l : lines_) c += l.second.find(needle) != std::string::npos;
      return c >= n;
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<log::Level, std::string>> lines_;
};

// Waits for a condition under the caller's mutex with a deadline.
template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred pred,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return cv.wait_for(lock, limit, pred);
}

}  // namespace tessaro::launcher::rest::testfixture
