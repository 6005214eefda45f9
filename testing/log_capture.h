// A log output that keeps what is written, for tests that check log lines.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/logger.h"

namespace tessaro::testing {

class CaptureWriter final : public common::Writer {
 public:
  Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return data.size();
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  // The lines written so far, without their "\n".
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text_.size()) {
      size_t nl = text_.find('\n', start);
      if (nl == std::string::npos) nl = text_.size();
      out.push_back(text_.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    text_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// The process-wide logger of a test program, made on first use at debug
// level so that it writes here.
inline CaptureWriter& AppLog() {
  static const auto out = [] {
    auto w = std::make_shared<CaptureWriter>();
    common::GetOrCreateLoggerFromConfig(false, false, false, "console", "debug", w);
    return w;
  }();
  return *out;
}

}  // namespace tessaro::testing
