// The codec's JSON lexer: one pass over one input, the first error kept.
// After an error nothing more is read: IsDelim answers true so loops end,
// readers return zero values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json/value.h"

namespace tessaro {
class Time;
}

namespace tessaro::json {

// "parse error: %s near offset %d of '%s'"; the excerpt is cut to 10
// characters and "..." when longer than 13.
class LexerError final : public ErrorBase {
 public:
  LexerError(std::string reason, size_t offset, std::string_view excerpt);
  std::string Text() const override;
  std::string TypeName() const override { return "*json.LexerError"; }
  const std::string& Reason() const { return reason_; }
  size_t Offset() const { return offset_; }
  const std::string& Excerpt() const { return excerpt_; }

 private:
  std::string reason_;
  size_t offset_;
  std::string excerpt_;
};

// Kinds of the next token.
enum class Token : uint8_t { End, Null, Bool, Number, String, Object, Array, EndObject, EndArray };

// How text is decoded: the codec passes bytes that are not UTF-8 through;
// the general reader replaces them with U+FFFD.
enum class Utf8 : uint8_t { PassThrough, Replace };

// Deepest nesting of objects and arrays the lexer accepts.
inline constexpr int kMaxDepth = 10000;

class Lexer {
 public:
  explicit Lexer(std::string_view data) : data_(data) {}

  // True while nothing of the input has been read.
  bool IsStart() const { return pos_ == 0 && !started_; }
  bool Ok() const { return !err_; }
  const Error& GetError() const { return err_; }
  // Records err unless an error is recorded already.
  void AddError(Error err);
  // Records a LexerError at the current position.
  void AddParseError(std::string reason);
  size_t Offset() const { return pos_; }
  std::string_view Data() const { return data_; }

  // Kind of the next token, after a pending separator; End on error or at
  // the end of input.
  Token Peek();
  bool IsNull() { return Peek() == Token::Null; }
  // Tests for c ('{', '[', '}' or ']') without consuming it; true on error.
  bool IsDelim(char c);
  // Consumes c or records "expected c".
  void Delim(char c);
  // The separators come lazily: checked when the next token is fetched.
  void WantColon() { want_ = ':'; }
  void WantComma() { want_ = ','; }

  // A key as decoded text (a view into the input or into scratch).
  std::string_view Key(std::string& scratch);
  // A string value; "expected string" for another token.
  std::string String(Utf8 mode = Utf8::PassThrough);
  void StringInto(std::string& out, Utf8 mode = Utf8::PassThrough);
  std::string_view StringView(std::string& scratch, Utf8 mode = Utf8::PassThrough);
  int64_t Int64();
  int32_t Int32();
  double Float64();
  float Float32();
  bool Bool();
  void Null();
  // The text of a number token, "expected number" for another token.
  std::string_view NumberText();
  // Padded standard base64 in a string.
  void BytesInto(Bytes& out);
  // The exact text of the next value.
  std::string_view Raw();
  // The next value as an arbitrary JSON value (iterative): numbers become
  // 64-bit floats.
  void AnyInto(Any& out, Utf8 mode = Utf8::PassThrough);
  // Skips the next value: a scalar as one token, an object or array by its
  // brackets, which must then be well-formed.
  void Skip();
  // At the top level: only whitespace may follow.
  void Consumed();

  // Nesting of record readers, capped by the record codec.
  int recordDepth = 0;

 private:
  bool Fetch();  // positions at the next token's first byte
  void SyntaxError();
  void InvalidToken(std::string_view expected);
  std::string_view TokenText();  // the next token's text, for errors
  bool ReadString(std::string& out, std::string_view* view, Utf8 mode);
  size_t ScanNumber(size_t at);
  bool LiteralEnd(size_t at) const;
  template <class F>
  F Float();

  std::string_view data_;
  size_t pos_ = 0;
  Error err_;
  char want_ = 0;       // separator owed before the next token
  bool first_ = false;  // just after an opening bracket
  bool started_ = false;
  int depth_ = 0;
};

}  // namespace tessaro::json
