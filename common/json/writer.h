// The codec's JSON writer: appends to one growing buffer, keeps the first
// error. Nothing of ours writes whitespace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json/value.h"

namespace tessaro {
class Time;
}

namespace tessaro::json {

struct WriterOptions {
  // Leave <, > and & unescaped.
  bool noEscapeHTML = false;
  // Write a list without value as [] and a map without value as {}.
  bool nilSliceAsEmpty = false;
  bool nilMapAsEmpty = false;
  friend bool operator==(const WriterOptions&, const WriterOptions&) = default;
};

class Writer {
 public:
  Writer() = default;
  explicit Writer(WriterOptions o) : opts_(o) {}

  const WriterOptions& Options() const { return opts_; }
  bool Ok() const { return !err_; }
  const Error& GetError() const { return err_; }
  void AddError(Error err);

  void RawByte(char c) { buf_.push_back(c); }
  void RawString(std::string_view s) { buf_.append(s); }
  // Ready-made JSON text: err is recorded, empty text is written as null.
  void Raw(std::string_view text, const Error& err);
  void Null() { buf_.append("null"); }
  void Bool(bool v) { buf_.append(v ? "true" : "false"); }
  void Int64(int64_t v);
  void Int32(int32_t v) { Int64(v); }
  // The codec's float forms: shortest at the width, exponent form when the
  // exponent is below -4 or 6 and more. NaN and infinities fail.
  void Float64(double v) { Float(v, 64); }
  void Float32(float v) { Float(v, 32); }
  void Float(double v, int bits);
  // The general writer's float form: plain from 1e-6 to below 1e21.
  void GeneralFloat(double v, int bits);
  // The codec's text escaping (HTML characters, U+2028/9, invalid UTF-8 as
  // U+FFFD, other controls as \u00XX).
  void String(std::string_view s);
  // The general writer's escaping: as String, but \b and \f.
  void GeneralString(std::string_view s);
  // Ready-made text (a member's "key": prefix) and then the value, as
  // RawString followed by String (general: GeneralString) or Int64.
  void RawThenString(std::string_view raw, std::string_view s, bool general);
  void RawThenInt64(std::string_view raw, int64_t v);
  void Base64(std::string_view data);
  void Base64(const Bytes& b);
  // RFC 3339 with the fraction only when non-zero; fails outside the years
  // 0 to 9999 and for offsets of 24 hours or more.
  void Time(const tessaro::Time& t);
  void Uuid(const json::Uuid& u);
  // Fails with the address pattern's error.
  void Email(const json::Email& e);
  // The general writer's form, keys sorted (iterative).
  void AnyValue(const Any& v);

  // Nesting of record writers, capped by the record codec.
  int recordDepth = 0;

  std::string& Buffer() { return buf_; }
  size_t Size() const { return buf_.size(); }
  // The text written and the first error.
  Result<std::string> Build() &&;
  std::string Take() && { return std::move(buf_); }

 private:
  void Escape(std::string_view s, bool general);
  void NonFinite(double v, int bits);

  WriterOptions opts_;
  std::string buf_;
  Error err_;
};

}  // namespace tessaro::json
