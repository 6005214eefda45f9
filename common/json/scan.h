// Whole-text JSON checks and layout, as the general JSON reader and writer
// do them: validity with their syntax error texts, compaction, and a
// token-preserving re-indenter. All iterative, nesting capped at kMaxDepth.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaro::json {

// "invalid character 'x' looking for beginning of value", "unexpected end
// of JSON input", "exceeded max depth"; Offset() counts the bytes read.
class SyntaxError final : public ErrorBase {
 public:
  SyntaxError(std::string msg, size_t offset) : msg_(std::move(msg)), offset_(offset) {}
  std::string Text() const override { return msg_; }
  std::string TypeName() const override { return "*json.SyntaxError"; }
  size_t Offset() const { return offset_; }

 private:
  std::string msg_;
  size_t offset_;
};

// Empty when text is exactly one JSON value with optional whitespace
// around it; else the SyntaxError.
Error Valid(std::string_view text);
bool IsValid(std::string_view text);

// Drops insignificant whitespace; with escapeHTML also writes <, >, & and
// U+2028/U+2029 inside strings as \u escapes.
Result<std::string> Compact(std::string_view src, bool escapeHTML);

// Lays out src with one key or element per line, prefix and depth times
// indent before each, a space after each colon; tokens are kept as they
// are, empty objects and arrays stay {} and []. Leading whitespace is
// dropped, trailing whitespace kept.
Result<std::string> Indent(std::string_view src, std::string_view prefix, std::string_view indent);

}  // namespace tessaro::json
