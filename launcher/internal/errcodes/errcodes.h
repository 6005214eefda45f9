// The text type in which the runtime status registry keeps an error code.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace tessaro::launcher::errcodes {

class ErrorCode {
 public:
  ErrorCode() = default;
  explicit ErrorCode(std::string code) : value_(std::move(code)) {}

  const std::string& String() const { return value_; }
  bool empty() const { return value_.empty(); }
  operator std::string_view() const { return value_; }  // NOLINT: a text type

  friend bool operator==(const ErrorCode&, const ErrorCode&) = default;
  friend auto operator<=>(const ErrorCode&, const ErrorCode&) = default;
  friend bool operator==(const ErrorCode& a, std::string_view b) { return a.value_ == b; }

 private:
  std::string value_;
};

}  // namespace tessaro::launcher::errcodes
