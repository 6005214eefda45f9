/*
 * Reads JSON tokens and values out of one string view, with pos_ as the read position. Readers
 * reach the next token through Fetch, mostly by way of Peek; Fetch skips whitespace and settles
 * the separator that WantColon or WantComma left pending, then the reader checks the token and
 * moves on. err_ holds the first failure and Fetch refuses to continue once it is set, so callers
 * may run a whole sequence and look at Ok afterwards. Returned views point into the input or into
 * the caller's scratch string, so both must outlive them.
 */
#include "common/json/lexer.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/format.h"
#include "common/json/scan.h"
#include "common/json/utf8.h"

namespace tessaro::json {
namespace {

constexpr size_t kMaxExcerpt = 13;

// A text of 13 characters is kept whole; one of 14 becomes its first 10 plus three dots, so the
// result stays within kMaxExcerpt.
std::string Cut(std::string_view s) {
  if (s.size() <= kMaxExcerpt) return std::string(s);
  return std::string(s.substr(0, kMaxExcerpt - 3)) + "...";
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A quote is not in this set, so a literal with a string glued to it, such as null"a", fails
// LiteralEnd.
bool IsTokenEnd(char c) { return IsSpace(c) || c == ',' || c == ':' || c == ']' || c == '}' || c == '[' || c == '{'; }

// The result is 0 to 15, for example 'b' - 'a' + 10 = 11, or -1 for a character that is no hex
// digit.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The excerpt is cut and copied here, so the error may outlive the input it came from.
LexerError::LexerError(std::string reason, size_t offset, std::string_view excerpt)
    : reason_(std::move(reason)), offset_(offset), excerpt_(Cut(excerpt)) {}

std::string LexerError::Text() const {
  return Sprintf("parse error: %s near offset %d of '%s'", reason_, offset_, excerpt_);
}

// A null err is ignored, so a caller can hand over another lexer's error without testing it first.
void Lexer::AddError(Error err) {
  if (!err_ && err) err_ = std::move(err);
}

// Offset and excerpt come from pos_, so pos_ must still stand at the faulty token when this is
// called.
void Lexer::AddParseError(std::string reason) {
  if (err_) return;
  err_ = MakeError<LexerError>(std::move(reason), pos_, TokenText());
}

void Lexer::SyntaxError() { AddParseError("syntax error"); }

void Lexer::InvalidToken(std::string_view expected) {
  if (err_) return;
  err_ = MakeError<LexerError>(Sprintf("expected %s", expected), pos_, TokenText());
}

std::string_view Lexer::TokenText() {
  if (pos_ >= data_.size()) return {};
  char c = data_[pos_];
  size_t end = pos_ + 1;
  if (c == '"') {
    while (end < data_.size() && data_[end] != '"') end += data_[end] == '\\' ? 2 : 1;
    // An escape at the very end can push end past the data; the min brings it back and also covers
    // a missing closing quote.
    end = std::min(end + 1, data_.size());
  } else if (c != '{' && c != '}' && c != '[' && c != ']' && c != ',' && c != ':') {
    while (end < data_.size() && !IsTokenEnd(data_[end]) && data_[end] != '"') ++end;
  }
  return data_.substr(pos_, end - pos_);
}

// True means that pos_ stands on the first byte of a token. An owed separator is consumed on the
// way, but a closing bracket may stand in for a comma: in [1] the call after the 1 finds ] and
// leaves it for Delim.
bool Lexer::Fetch() {
  if (err_) return false;
  started_ = true;
  const size_t n = data_.size();
  while (pos_ < n && IsSpace(data_[pos_])) ++pos_;
  if (want_ != 0) {
    if (pos_ >= n) {
      AddParseError("Unexpected end of data");
      return false;
    }
    char c = data_[pos_];
    if (c == want_) {
      ++pos_;
      while (pos_ < n && IsSpace(data_[pos_])) ++pos_;
      // A comma must be followed by another member or element.
      if (want_ == ',' && pos_ < n && (data_[pos_] == '}' || data_[pos_] == ']')) {
        want_ = 0;
        SyntaxError();
        return false;
      }
    } else if (!(want_ == ',' && (c == '}' || c == ']'))) {
      want_ = 0;
      SyntaxError();
      return false;
    }
    // Cleared once it is met, so a second Peek at the same token does not ask for the separator
    // again.
    want_ = 0;
  } else if (first_ && pos_ < n && data_[pos_] == ',') {
    // No comma may follow an opening bracket directly, as in [,1].
    SyntaxError();
    return false;
  }
  first_ = false;
  if (pos_ >= n) {
    AddParseError("Unexpected end of data");
    return false;
  }
  return true;
}

// Judges by the first byte and consumes nothing, so tru still counts as Bool until Bool compares
// the whole word.
Token Lexer::Peek() {
  if (!Fetch()) return Token::End;
  char c = data_[pos_];
  switch (c) {
    case 'n':
      return Token::Null;
    case 't':
    case 'f':
      return Token::Bool;
    case '"':
      return Token::String;
    case '{':
      return Token::Object;
    case '[':
      return Token::Array;
    case '}':
      return Token::EndObject;
    case ']':
      return Token::EndArray;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return Token::Number;
      SyntaxError();
      return Token::End;
  }
}

// Because this runs Fetch, it is the place in a member or element loop where the comma owed after
// the last value is checked.
bool Lexer::IsDelim(char c) {
  if (!Fetch()) return true;
  return data_[pos_] == c;
}

void Lexer::Delim(char c) {
  if (!Fetch()) return;
  if (data_[pos_] != c) {
    char want[2] = {c, 0};
    InvalidToken(want);
    return;
  }
  ++pos_;
  if (c == '{' || c == '[') {
    if (++depth_ > kMaxDepth) {
      // Steps back so that the error's offset and excerpt show the bracket that went too deep.
      --pos_;
      AddParseError("exceeded max depth");
      return;
    }
    first_ = true;
  } else {
    --depth_;
  }
}

bool Lexer::LiteralEnd(size_t at) const { return at >= data_.size() || IsTokenEnd(data_[at]); }

void Lexer::Null() {
  if (!Fetch()) return;
  if (data_.substr(pos_, 4) != "null" || !LiteralEnd(pos_ + 4)) {
    // A word that starts with n but is not null, such as nul, is a syntax error; another token
    // gives "expected null".
    if (data_[pos_] == 'n') {
      SyntaxError();
    } else {
      InvalidToken("null");
    }
    return;
  }
  pos_ += 4;
}

// False is also the result of a failure, so the caller must check Ok before storing it.
bool Lexer::Bool() {
  Token t = Peek();
  if (t != Token::Bool) {
    InvalidToken("bool");
    return false;
  }
  if (data_.substr(pos_, 4) == "true" && LiteralEnd(pos_ + 4)) {
    pos_ += 4;
    return true;
  }
  if (data_.substr(pos_, 5) == "false" && LiteralEnd(pos_ + 5)) {
    pos_ += 5;
    return false;
  }
  SyntaxError();
  return false;
}

// The end of a JSON number starting at `at`, or 0 when it is malformed.
size_t Lexer::ScanNumber(size_t at) {
  const size_t n = data_.size();
  size_t i = at;
  if (i < n && data_[i] == '-') ++i;
  if (i >= n) return 0;
  // A leading zero must stand alone: in 01 the scan stops after the 0 and LiteralEnd refuses the
  // 1.
  if (data_[i] == '0') {
    ++i;
  } else if (data_[i] >= '1' && data_[i] <= '9') {
    while (i < n && data_[i] >= '0' && data_[i] <= '9') ++i;
  } else {
    return 0;
  }
  if (i < n && data_[i] == '.') {
    ++i;
    size_t d = i;
    while (i < n && data_[i] >= '0' && data_[i] <= '9') ++i;
    // At least one digit must follow the point, so 1. is malformed; the exponent below has the
    // same rule.
    if (i == d) return 0;
  }
  if (i < n && (data_[i] == 'e' || data_[i] == 'E')) {
    ++i;
    if (i < n && (data_[i] == '+' || data_[i] == '-')) ++i;
    size_t d = i;
    while (i < n && data_[i] >= '0' && data_[i] <= '9') ++i;
    if (i == d) return 0;
  }
  if (!LiteralEnd(i)) return 0;
  return i;
}

// Moves past the number without converting it, so that each caller can parse the text at its own
// width.
std::string_view Lexer::NumberText() {
  Token t = Peek();
  if (t != Token::Number) {
    InvalidToken("number");
    return {};
  }
  size_t end = ScanNumber(pos_);
  if (end == 0) {
    SyntaxError();
    return {};
  }
  std::string_view s = data_.substr(pos_, end - pos_);
  pos_ = end;
  return s;
}

namespace {

std::string ParseIntError(std::string_view s, bool range) {
  return range ? Sprintf("strconv.ParseInt: parsing %q: value out of range", s)
               : Sprintf("strconv.ParseInt: parsing %q: invalid syntax", s);
}

}  // namespace

// from_chars stops at the first character that cannot belong to an integer, so 12.5 and 1e3 leave
// ptr short of the end and count as invalid syntax, while 9223372036854775808 is out of range.
int64_t Lexer::Int64() {
  size_t start = pos_;
  std::string_view s = NumberText();
  if (err_) return 0;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && ptr == s.data() + s.size())) {
    if (ec == std::errc()) return v;
    err_ = MakeError<LexerError>(ParseIntError(s, true), start, s);
    return 0;
  }
  err_ = MakeError<LexerError>(ParseIntError(s, false), start, s);
  return 0;
}

int32_t Lexer::Int32() {
  size_t start = pos_;
  std::string_view s = NumberText();
  if (err_) return 0;
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc() && ptr == s.data() + s.size()) return v;
  bool range = ec == std::errc::result_out_of_range;
  if (!range) {
    // A whole number too big for 32 bits is out of range, anything else
    // (a fraction, an exponent) is invalid syntax.
    int64_t w = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), w);
    range = r.ptr == s.data() + s.size() && (r.ec == std::errc::result_out_of_range || r.ec == std::errc());
  }
  err_ = MakeError<LexerError>(ParseIntError(s, range), start, s);
  return 0;
}

namespace {

// Go's strconv.ParseFloat over a valid JSON number: correctly rounded at
// the width; overflow is an error, underflow gives a signed zero.
template <class F>
bool ParseFloatText(std::string_view s, F* out) {
  F v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc() && ptr == s.data() + s.size()) {
    *out = v;
    return true;
  }
  // from_chars gives this one code for too large and too small alike and leaves v unset, so the
  // text itself must decide between them.
  if (ec != std::errc::result_out_of_range) return false;
  // Tell overflow from underflow by the decimal exponent of the first
  // significant digit.
  bool neg = !s.empty() && s[0] == '-';
  size_t i = neg ? 1 : 0;
  long exp10 = 0;
  bool seenDigit = false;
  long intDigits = 0;
  long leadZerosAfterPoint = 0;
  bool afterPoint = false;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      afterPoint = true;
      continue;
    }
    if (s[i] != '0') seenDigit = true;
    if (!seenDigit && afterPoint) ++leadZerosAfterPoint;
    if (seenDigit && !afterPoint) ++intDigits;
  }
  long e = 0;
  if (i < s.size()) {
    // from_chars does not take a plus sign, so it is stepped over.
    const char* from = s.data() + i + 1 + (s[i + 1] == '+');
    if (std::from_chars(from, s.data() + s.size(), e).ec != std::errc()) {
      // An exponent too long to parse is replaced by a huge one of the same sign, which still
      // outweighs the digit counts.
      e = *from == '-' ? -(1L << 40) : (1L << 40);
    }
  }
  // Writes the number as 0.d times ten to the exp10. 1e400 has one integer digit, giving 1 + 400 =
  // 401, an overflow; 0.001e-400 has two zeros after the point, giving -400 - 2 = -402, which
  // becomes zero.
  exp10 = intDigits > 0 ? intDigits + e : e - leadZerosAfterPoint;
  if (exp10 <= 0) {
    *out = neg ? -F(0) : F(0);
    return true;
  }
  return false;
}

}  // namespace

// Parsing at F's own width rounds once; a float taken by way of double could be rounded twice.
template <class F>
F Lexer::Float() {
  size_t start = pos_;
  std::string_view s = NumberText();
  if (err_) return 0;
  F v = 0;
  if (!ParseFloatText(s, &v)) {
    err_ = MakeError<LexerError>(Sprintf("strconv.ParseFloat: parsing %q: value out of range", s), start, s);
    return 0;
  }
  return v;
}

double Lexer::Float64() { return Float<double>(); }
float Lexer::Float32() { return Float<float>(); }

// Reads the string at pos_ (an opening quote). Without escapes and with
// nothing to replace, *view is set and out is untouched; else out holds the
// decoded text and *view points to it.
bool Lexer::ReadString(std::string& out, std::string_view* view, Utf8 mode) {
  // The caller must have peeked a string. pos_ moves only when the closing quote is found, so an
  // error excerpt for an unterminated string begins at its opening quote.
  const size_t n = data_.size();
  const size_t start = pos_ + 1;
  size_t i = start;
  // Fast path: plain bytes up to the closing quote, eight at a time.
  const uint64_t highMask = mode == Utf8::Replace ? swar::kHighs : 0;
  // Loads eight bytes only while they lie inside the data. A hit says that one of the eight
  // matters; the byte loop below finds which, and also covers the last few bytes.
  while (i + 8 <= n) {
    uint64_t x = swar::Load(data_.data() + i);
    if (swar::HasByte(x, '"') | swar::HasByte(x, '\\') | (x & highMask)) break;
    i += 8;
  }
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(data_[i]);
    if (c == '"' || c == '\\' || (c >= 0x80 && mode == Utf8::Replace)) break;
    ++i;
  }
  if (i >= n) {
    AddParseError("unterminated string literal");
    return false;
  }
  if (data_[i] == '"') {
    *view = data_.substr(start, i - start);
    pos_ = i + 1;
    return true;
  }
  // From here on the text needs decoding: the plain prefix is copied in one go and the rest is
  // appended piece by piece.
  out.assign(data_.data() + start, i - start);
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(data_[i]);
    if (c == '"') {
      pos_ = i + 1;
      *view = out;
      return true;
    }
    if (c == '\\') {
      // A backslash as the last byte has nothing to escape; leaving the loop reports the string as
      // unterminated.
      if (i + 1 >= n) break;
      char e = data_[i + 1];
      i += 2;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // Sets *v only when four valid digits are there, and checks the bound before it reads
          // them.
          auto hex4 = [&](size_t at, uint32_t* v) {
            if (at + 4 > n) return false;
            uint32_t r = 0;
            for (size_t k = 0; k < 4; ++k) {
              int h = HexVal(data_[at + k]);
              if (h < 0) return false;
              r = r << 4 | static_cast<uint32_t>(h);
            }
            *v = r;
            return true;
          };
          uint32_t cp = 0;
          if (!hex4(i, &cp)) {
            InvalidToken("string");
            return false;
          }
          i += 4;
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t lo = 0;
            if (i + 1 < n && data_[i] == '\\' && data_[i + 1] == 'u' && hex4(i + 2, &lo) && lo >= 0xDC00 &&
                lo < 0xE000) {
              // Joins a surrogate pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              i += 6;
            } else {
              // i stays where it is, so whatever follows the lone high half is decoded by itself.
              cp = utf8::kReplacement;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = utf8::kReplacement;
          }
          utf8::Append(out, cp);
          break;
        }
        default:
          InvalidToken("string");
          return false;
      }
      continue;
    }
    if (c >= 0x80 && mode == Utf8::Replace) {
      uint32_t cp = 0;
      int len = utf8::Decode(reinterpret_cast<const unsigned char*>(data_.data()) + i, n - i, &cp);
      if (len == 0) {
        // A byte that starts no valid sequence costs one replacement character and one step, so
        // two such bytes in a row give two replacements.
        utf8::Append(out, utf8::kReplacement);
        ++i;
      } else {
        out.append(data_.data() + i, static_cast<size_t>(len));
        i += static_cast<size_t>(len);
      }
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  AddParseError("unterminated string literal");
  return false;
}

// The view may point into scratch and then holds only until scratch is used again. An empty view
// can mean a failure or the key "", and Ok tells them apart.
std::string_view Lexer::Key(std::string& scratch) {
  if (Peek() != Token::String) {
    InvalidToken("string");
    return {};
  }
  std::string_view v;
  if (!ReadString(scratch, &v, Utf8::PassThrough)) return {};
  return v;
}

std::string_view Lexer::StringView(std::string& scratch, Utf8 mode) {
  if (Peek() != Token::String) {
    InvalidToken("string");
    return {};
  }
  std::string_view v;
  if (!ReadString(scratch, &v, mode)) return {};
  return v;
}

void Lexer::StringInto(std::string& out, Utf8 mode) {
  if (Peek() != Token::String) {
    InvalidToken("string");
    return;
  }
  std::string_view v;
  // Decoding into tmp keeps out's old value when the string turns out to be broken.
  std::string tmp;
  if (!ReadString(tmp, &v, mode)) return;
  // Equal pointers mean that ReadString had to decode into tmp, which can be moved; otherwise v is
  // a view of the input and must be copied.
  if (v.data() == tmp.data()) {
    out = std::move(tmp);
  } else {
    out.assign(v);
  }
}

std::string Lexer::String(Utf8 mode) {
  std::string s;
  StringInto(s, mode);
  return s;
}

// out is touched only after the whole text has been decoded.
void Lexer::BytesInto(Bytes& out) {
  size_t start = pos_;
  std::string scratch;
  std::string_view s = StringView(scratch, Utf8::PassThrough);
  if (err_) return;
  auto dec = Base64Decode(s);
  if (!dec) {
    err_ = MakeError<LexerError>(dec.error().Text(), start, s);
    return;
  }
  out.MakeEmpty();
  out.assign(dec->begin(), dec->end());
}

void Lexer::Skip() {
  Token t = Peek();
  switch (t) {
    case Token::End:
      return;
    case Token::Null:
      Null();
      return;
    case Token::Bool:
      Bool();
      return;
    case Token::Number:
      NumberText();
      return;
    case Token::String: {
      std::string scratch;
      std::string_view v;
      ReadString(scratch, &v, Utf8::PassThrough);
      return;
    }
    case Token::EndObject:
    case Token::EndArray:
      SyntaxError();
      return;
    case Token::Object:
    case Token::Array:
      break;
  }
  // Match brackets outside strings, then check the text as a whole.
  const size_t n = data_.size();
  const size_t start = pos_;
  size_t i = pos_;
  int level = 0;
  bool inString = false;
  for (; i < n; ++i) {
    char c = data_[i];
    if (inString) {
      if (c == '\\') {
        // Jumps over the escaped character, so that an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++level;
    } else if (c == '}' || c == ']') {
      // Both bracket kinds share one counter, so [1} also reaches zero here; IsValid below refuses
      // it.
      if (--level == 0) break;
    }
  }
  if (i >= n) {
    err_ = MakeError<LexerError>("EOF reached while skipping array/object or token", start, data_.substr(start));
    return;
  }
  std::string_view text = data_.substr(start, i + 1 - start);
  if (!IsValid(text)) {
    err_ = MakeError<LexerError>("skipped array/object json value is invalid", start, text);
    return;
  }
  pos_ = i + 1;
}

// Peeks before noting start, so the text begins past the whitespace and separator in front of the
// value.
std::string_view Lexer::Raw() {
  if (Peek() == Token::End) return {};
  size_t start = pos_;
  Skip();
  if (err_) return {};
  return data_.substr(start, pos_ - start);
}

void Lexer::Consumed() {
  if (err_) return;
  for (size_t i = pos_; i < data_.size(); ++i) {
    char c = data_[i];
    if (!IsSpace(c)) {
      std::string ch;
      // The byte is shown as the code point of the same number, so 0xE9 appears as U+00E9 and not
      // as a broken sequence.
      utf8::Append(ch, static_cast<unsigned char>(c));
      err_ = MakeError<LexerError>(Sprintf("invalid character '%s' after top-level value", ch), i, data_.substr(i));
      return;
    }
  }
}

}  // namespace tessaro::json
