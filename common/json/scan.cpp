/*
 * Runs JSON text byte by byte through one state machine with a stack of open containers, and
 * builds a verdict, a compacted copy and an indented copy on it. Each entry point makes its own
 * Scanner, raises bytes before each Step, and calls Eof after the input, because a top-level
 * number ends only when something follows it. The Op given back for a byte tells the copying loops
 * whether it is token text, structure or space. The first error sticks, so a loop may simply break
 * and leave the report to Eof.
 */
#include "common/json/scan.h"

#include <cstdint>
#include <vector>

#include "common/format.h"
#include "common/json/lexer.h"
#include "common/json/utf8.h"

namespace tessaro::json {
namespace {

// What a byte did, as the general reader's scanner tells it.
enum Op {
  kContinue,
  kBeginLiteral,
  kBeginObject,
  kObjectKey,
  kObjectValue,
  kEndObject,
  kBeginArray,
  kArrayValue,
  kEndArray,
  // Compact leaves out the byte of every Op from here on, so an Op whose byte belongs in the
  // output must stand above this one.
  kSkipSpace,
  kEnd,
  kError,
};

// The four sInStringEscU states must stay consecutive and in this order: Step moves from one hex
// digit to the next by adding one.
enum State : uint8_t {
  sBeginValue,
  sBeginValueOrEmpty,
  sBeginStringOrEmpty,
  sBeginString,
  sEndValue,
  sEndTop,
  sInString,
  sInStringEsc,
  sInStringEscU,
  sInStringEscU1,
  sInStringEscU12,
  sInStringEscU123,
  sNeg,
  s1,
  s0,
  sDot,
  sDot0,
  sE,
  sESign,
  sE0,
  sT,
  sTr,
  sTru,
  sF,
  sFa,
  sFal,
  sFals,
  sN,
  sNu,
  sNul,
  sError,
};

// What the innermost open container is reading; EndValue picks the bytes it accepts by it.
enum Parse : uint8_t { pObjectKey, pObjectValue, pArrayValue };

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The byte as the general reader quotes it in errors.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s;
  // The byte is taken as a code point, not as part of a UTF-8 sequence: 0xC3 is quoted as U+00C3,
  // the two bytes C3 83.
  utf8::Append(s, c);
  std::string q = Quote(s);
  return Sprintf("'%s'", q.substr(1, q.size() - 2));
}

class Scanner {
 public:
  // Raised by the caller before Step, so an error's offset includes the offending byte: 4 for the
  // ']' in "[1,]".
  size_t bytes = 0;
  Error err;

  Op Step(unsigned char c) {
    switch (state_) {
      case sBeginValueOrEmpty:
        if (IsSpace(c)) return kSkipSpace;
        if (c == ']') return EndValue(c);
        return BeginValue(c);
      case sBeginValue:
        return BeginValue(c);
      case sBeginStringOrEmpty:
        if (IsSpace(c)) return kSkipSpace;
        if (c == '}') {
          // The top is still pObjectKey, under which EndValue takes only ':'. Switching it lets
          // the '}' of an empty object close it.
          stack_.back() = pObjectValue;
          return EndValue(c);
        }
        return BeginString(c);
      case sBeginString:
        return BeginString(c);
      case sEndValue:
        return EndValue(c);
      case sEndTop:
        // The failing byte itself still yields kEnd; the error shows as kError on the next Step or
        // in Eof, so callers must not skip Eof.
        if (!IsSpace(c)) Fail(c, "after top-level value");
        return kEnd;
      case sInString:
        if (c == '"') {
          state_ = sEndValue;
          return kContinue;
        }
        if (c == '\\') {
          state_ = sInStringEsc;
          return kContinue;
        }
        // Bytes from 0x80 up pass unchecked, so malformed UTF-8 inside a string is no error here.
        if (c < 0x20) return Fail(c, "in string literal");
        return kContinue;
      case sInStringEsc:
        switch (c) {
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
          case '\\':
          case '/':
          case '"':
            state_ = sInString;
            return kContinue;
          case 'u':
            state_ = sInStringEscU;
            return kContinue;
          default:
            return Fail(c, "in string escape code");
        }
      case sInStringEscU:
      case sInStringEscU1:
      case sInStringEscU12:
      case sInStringEscU123:
        if (!IsHex(c)) return Fail(c, "in \\u hexadecimal character escape");
        state_ = state_ == sInStringEscU123 ? sInString : static_cast<State>(state_ + 1);
        return kContinue;
      case sNeg:
        if (c == '0') {
          state_ = s0;
          return kContinue;
        }
        if (c >= '1' && c <= '9') {
          state_ = s1;
          return kContinue;
        }
        return Fail(c, "in numeric literal");
      case s1:
        if (c >= '0' && c <= '9') return kContinue;
        [[fallthrough]];
      // No digit may follow a leading zero: in "01" the 1 is handed to EndValue and fails as a
      // byte after the top-level value.
      case s0:
        if (c == '.') {
          state_ = sDot;
          return kContinue;
        }
        if (c == 'e' || c == 'E') {
          state_ = sE;
          return kContinue;
        }
        // A number has no closing byte, so the byte after it does double duty: in "[1,2]" the ','
        // ends the 1 and returns kArrayValue.
        return EndValue(c);
      case sDot:
        if (c >= '0' && c <= '9') {
          state_ = sDot0;
          return kContinue;
        }
        return Fail(c, "after decimal point in numeric literal");
      case sDot0:
        if (c >= '0' && c <= '9') return kContinue;
        if (c == 'e' || c == 'E') {
          state_ = sE;
          return kContinue;
        }
        return EndValue(c);
      case sE:
        if (c == '+' || c == '-') {
          state_ = sESign;
          return kContinue;
        }
        [[fallthrough]];
      case sESign:
        if (c >= '0' && c <= '9') {
          state_ = sE0;
          return kContinue;
        }
        return Fail(c, "in exponent of numeric literal");
      case sE0:
        if (c >= '0' && c <= '9') return kContinue;
        return EndValue(c);
      case sT:
        return Lit(c, 'r', sTr, "in literal true (expecting 'r')");
      case sTr:
        return Lit(c, 'u', sTru, "in literal true (expecting 'u')");
      case sTru:
        return Lit(c, 'e', sEndValue, "in literal true (expecting 'e')");
      case sF:
        return Lit(c, 'a', sFa, "in literal false (expecting 'a')");
      case sFa:
        return Lit(c, 'l', sFal, "in literal false (expecting 'l')");
      case sFal:
        return Lit(c, 's', sFals, "in literal false (expecting 's')");
      case sFals:
        return Lit(c, 'e', sEndValue, "in literal false (expecting 'e')");
      case sN:
        return Lit(c, 'u', sNu, "in literal null (expecting 'u')");
      case sNu:
        return Lit(c, 'l', sNul, "in literal null (expecting 'l')");
      case sNul:
        return Lit(c, 'l', sEndValue, "in literal null (expecting 'l')");
      case sError:
        return kError;
    }
    return kError;
  }

  // At the end of input.
  Op Eof() {
    if (err) return kError;
    if (state_ == sEndTop) return kEnd;
    // A space ends a pending number, so "12" reaches sEndTop. It also fails inside "tru" or "1.",
    // whose errors therefore name ' '. Where a space is harmless, as after "[", the text below is
    // used.
    Step(' ');
    if (state_ == sEndTop) return kEnd;
    if (!err) err = MakeError<SyntaxError>("unexpected end of JSON input", bytes);
    state_ = sError;
    return kError;
  }

 private:
  Op BeginValue(unsigned char c) {
    if (IsSpace(c)) return kSkipSpace;
    switch (c) {
      case '{':
        // Set before Push, which overwrites it with sError when the nesting is too deep.
        state_ = sBeginStringOrEmpty;
        return Push(pObjectKey, kBeginObject);
      case '[':
        state_ = sBeginValueOrEmpty;
        return Push(pArrayValue, kBeginArray);
      case '"':
        state_ = sInString;
        return kBeginLiteral;
      case '-':
        state_ = sNeg;
        return kBeginLiteral;
      case '0':
        state_ = s0;
        return kBeginLiteral;
      case 't':
        state_ = sT;
        return kBeginLiteral;
      case 'f':
        state_ = sF;
        return kBeginLiteral;
      case 'n':
        state_ = sN;
        return kBeginLiteral;
      default:
        if (c >= '1' && c <= '9') {
          state_ = s1;
          return kBeginLiteral;
        }
        return Fail(c, "looking for beginning of value");
    }
  }

  // Keys share the string states with values; the pObjectKey on the stack is what makes EndValue
  // ask for ':' afterwards.
  Op BeginString(unsigned char c) {
    if (IsSpace(c)) return kSkipSpace;
    if (c == '"') {
      state_ = sInString;
      return kBeginLiteral;
    }
    return Fail(c, "looking for beginning of object key string");
  }

  Op EndValue(unsigned char c) {
    if (stack_.empty()) {
      // Nothing is open, so the top-level value is complete and the same byte is judged again as
      // one that follows it.
      state_ = sEndTop;
      return Step(c);
    }
    if (IsSpace(c)) {
      // A number arrives here still in its digit state. Without this change the 2 in "[1 2]" would
      // continue the 1 instead of failing.
      state_ = sEndValue;
      return kSkipSpace;
    }
    switch (stack_.back()) {
      case pObjectKey:
        if (c == ':') {
          stack_.back() = pObjectValue;
          state_ = sBeginValue;
          return kObjectKey;
        }
        return Fail(c, "after object key");
      case pObjectValue:
        if (c == ',') {
          stack_.back() = pObjectKey;
          state_ = sBeginString;
          return kObjectValue;
        }
        if (c == '}') {
          stack_.pop_back();
          state_ = sEndValue;
          return kEndObject;
        }
        return Fail(c, "after object key:value pair");
      case pArrayValue:
        if (c == ',') {
          state_ = sBeginValue;
          return kArrayValue;
        }
        if (c == ']') {
          stack_.pop_back();
          state_ = sEndValue;
          return kEndArray;
        }
        return Fail(c, "after array element");
    }
    return kError;
  }

  // Allows kMaxDepth open containers and fails on the next one, which bounds the stack.
  Op Push(Parse p, Op op) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      err = MakeError<SyntaxError>("exceeded max depth", bytes);
      state_ = sError;
      return kError;
    }
    stack_.push_back(p);
    return op;
  }

  Op Lit(unsigned char c, unsigned char want, State next, const char* context) {
    if (c == want) {
      state_ = next;
      return kContinue;
    }
    return Fail(c, context);
  }

  Op Fail(unsigned char c, const char* context) {
    state_ = sError;
    if (!err) err = MakeError<SyntaxError>(Sprintf("invalid character %s %s", QuoteChar(c), context), bytes);
    return kError;
  }

  State state_ = sBeginValue;
  std::vector<Parse> stack_;
};

}  // namespace

Error Valid(std::string_view text) {
  Scanner s;
  for (unsigned char c : text) {
    ++s.bytes;
    if (s.Step(c) == kError) return s.err;
  }
  if (s.Eof() == kError) return s.err;
  return nullptr;
}

bool IsValid(std::string_view text) { return !Valid(text); }

// Copies in runs: start is the first source byte not yet written. A run is flushed when a byte is
// dropped or escaped, and the rest after the loop.
Result<std::string> Compact(std::string_view src, bool escapeHTML) {
  static const char* hex = "0123456789abcdef";
  std::string dst;
  dst.reserve(src.size());
  Scanner s;
  size_t start = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    if (escapeHTML && (c == '<' || c == '>' || c == '&')) {
      dst.append(src.substr(start, i - start));
      dst += "\\u00";
      dst += hex[c >> 4];
      dst += hex[c & 0xF];
      start = i + 1;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; the mask accepts both last bytes, whose low
    // digit ends the escape. The two remaining bytes are still stepped, with start already past
    // them.
    if (escapeHTML && c == 0xE2 && i + 2 < src.size() && static_cast<unsigned char>(src[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(src[i + 2]) & ~1u) == 0xA8) {
      dst.append(src.substr(start, i - start));
      dst += "\\u202";
      dst += hex[static_cast<unsigned char>(src[i + 2]) & 0xF];
      start = i + 3;
    }
    ++s.bytes;
    Op v = s.Step(c);
    if (v >= kSkipSpace) {
      if (v == kError) break;
      // start equals i after another dropped byte and lies past it when an escaped character
      // follows the top-level value; i - start would then wrap around.
      if (start < i) dst.append(src.substr(start, i - start));
      start = i + 1;
    }
  }
  if (s.Eof() == kError) return Fail(s.err);
  if (start < src.size()) dst.append(src.substr(start));
  return dst;
}

Result<std::string> Indent(std::string_view src, std::string_view prefix, std::string_view indent) {
  std::string dst;
  dst.reserve(src.size() * 2);
  Scanner s;
  // True between an opening bracket and the next token. The line break and the deeper level wait
  // for that token, so an empty container gets neither.
  bool needIndent = false;
  int depth = 0;
  auto newline = [&](int d) {
    dst += '\n';
    dst.append(prefix);
    for (int i = 0; i < d; ++i) dst.append(indent);
  };
  for (unsigned char c : src) {
    ++s.bytes;
    Op v = s.Step(c);
    // Skipped before needIndent is looked at, so "{ }" still comes out as "{}".
    if (v == kSkipSpace) continue;
    if (v == kError) break;
    if (needIndent && v != kEndObject && v != kEndArray) {
      needIndent = false;
      ++depth;
      newline(depth);
    }
    // Copied before the switch, so brackets, commas and colons inside strings are never laid out.
    if (v == kContinue) {
      dst += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        needIndent = true;
        dst += static_cast<char>(c);
        break;
      case ',':
        dst += ',';
        newline(depth);
        break;
      case ':':
        dst += ": ";
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;
        } else {
          --depth;
          newline(depth);
        }
        dst += static_cast<char>(c);
        break;
      default:
        // The first byte of a literal, or whitespace after the top-level value, which arrives as
        // kEnd and not kSkipSpace and is therefore kept.
        dst += static_cast<char>(c);
    }
  }
  if (s.Eof() == kError) return Fail(s.err);
  return dst;
}

}  // namespace tessaro::json
