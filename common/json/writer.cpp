/*
 * Appends JSON values to one string buffer: numbers, escaped text, base64, times and ready-made
 * fragments. Text is first scanned by PlainRun; a string with nothing to escape is copied in one
 * block, while other strings go through the run-by-run loop of Escape. Commas, colons and brackets
 * are the caller's to add through the raw calls. A failing value records an error and writing goes
 * on, so callers need to check only once, when Build returns either the text or the first error.
 */
#include "common/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/format.h"
#include "common/json/utf8.h"
#include "common/time.h"

namespace tessaro::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need a look: controls, the quote, the backslash, the HTML
// characters and every byte from 0x80.
struct EscapeTable {
  // The HTML characters are marked whatever the options say; Escape decides later whether to pass
  // them through. The same set is spelled out in Special8, in PlainRun's vector mask and in
  // Escape's word loop, so a change has to reach all four places.
  bool special[256] = {};
  constexpr EscapeTable() {
    for (int i = 0; i < 0x20; ++i) special[i] = true;
    special[static_cast<unsigned char>('"')] = true;
    special[static_cast<unsigned char>('\\')] = true;
    special[static_cast<unsigned char>('<')] = true;
    special[static_cast<unsigned char>('>')] = true;
    special[static_cast<unsigned char>('&')] = true;
    for (int i = 0x80; i < 0x100; ++i) special[i] = true;
  }
};
constexpr EscapeTable kEscape;

// Whether any of the eight bytes needs a look (as kEscape.special).
inline bool Special8(uint64_t x) {
  return (swar::HasLess(x, 0x20) | swar::HasByte(x, '"') | swar::HasByte(x, '\\') | swar::HasByte(x, '<') |
          swar::HasByte(x, '>') | swar::HasByte(x, '&') | (x & swar::kHighs)) != 0;
}

// The length of the run at the start of s with no byte that needs a look.
size_t PlainRun(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i below = _mm_set1_epi8(0x20);  // signed: also every byte from 0x80
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i amp = _mm_set1_epi8('&');
    auto mask = [&](const char* at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      __m128i m = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, quote));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(v, slash));
      m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(v, amp));
      return static_cast<unsigned>(_mm_movemask_epi8(m));
    };
    for (; i + 16 <= n; i += 16) {
      // Bit k of the mask stands for byte k, so the lowest set bit is the first hit: at i = 16 a
      // mask of binary 1000 gives 16 + 3 = 19.
      if (unsigned m = mask(p + i)) return i + static_cast<size_t>(__builtin_ctz(m));
    }
    if (i == n) return n;
    // The last sixteen bytes, overlapping what was seen.
    const size_t back = n - 16;
    // The shift drops the bytes already seen, leaving bit 0 for byte i. With n = 20, i is 16 and
    // back is 4, so the mask moves right by 12 and its four remaining bits are bytes 16 to 19.
    if (unsigned m = mask(p + back) >> (i - back)) return i + static_cast<size_t>(__builtin_ctz(m));
    return n;
  }
#endif
  for (; i + 8 <= n; i += 8) {
    if (Special8(swar::Load(p + i))) break;
  }
  // i + 8 > n tells that the loop ran out of whole words and did not stop at a hit. With n = 13
  // and i = 8 the load covers bytes 5 to 12, of which 5 to 7 are known to be plain. If it does
  // find something, the table loop below locates it.
  if (i + 8 > n && n >= 8 && i < n && !Special8(swar::Load(p + n - 8))) return n;
  while (i < n && !kEscape.special[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

// Appends v in Go's shortest forms: 'g' (the codec) or the general
// writer's 'f'/'e' choice.
void AppendFloat(std::string& out, double v, int bits, bool general) {
  if (v == 0) {
    out += std::signbit(v) ? "-0" : "0";
    return;
  }
  char buf[48];
  // Without a precision, to_chars gives the fewest digits that read back to the same value. The
  // cast matters: 0.1f widened to double would otherwise need the digits 10000000149011612.
  std::to_chars_result r =
      bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  }
  char digits[32];
  int nd = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  int exp = 0;
  if (p < end) {
    ++p;
    bool eneg = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end; ++p) exp = exp * 10 + (*p - '0');
    if (eneg) exp = -exp;
  }
  // dp is how many digits stand before the decimal point: 1234.5 arrives as 1.2345e+03, so digits
  // is 12345, exp is 3 and dp is 4. It is zero or negative for values below 1.
  const int dp = exp + 1;
  bool eform;
  if (general) {
    double a = std::fabs(v);
    // Compared at the value's own width: the float nearest to 1e-6 lies just below the double 1e-6
    // and would wrongly get an exponent in a double comparison.
    eform = bits == 32 ? (static_cast<float>(a) < 1e-6f || static_cast<float>(a) >= 1e21f) : (a < 1e-6 || a >= 1e21);
  } else {
    eform = exp < -4 || exp >= 6;
  }
  if (neg) out += '-';
  if (eform) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(nd - 1));
    }
    out += 'e';
    int e = exp;
    out += e < 0 ? '-' : '+';
    if (e < 0) e = -e;
    // The general writer drops the leading zero of a negative exponent.
    if (e < 10 && !(general && exp < 0)) out += '0';
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, e);
    out.append(eb, er.ptr);
    return;
  }
  if (dp > 0) {
    for (int i = 0; i < dp; ++i) out += i < nd ? digits[i] : '0';
  } else {
    out += '0';
  }
  // 0.00123 has digits 123 and dp -2, hence prec 5; at runs from -2 to 2, and the two negative
  // positions give the zeros after the point.
  int prec = nd - dp;
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      int at = dp + i - 1;
      out += at >= 0 && at < nd ? digits[at] : '0';
    }
  }
}

}  // namespace

void Writer::AddError(Error err) {
  if (!err_ && err) err_ = std::move(err);
}

void Writer::Raw(std::string_view text, const Error& err) {
  if (err) {
    AddError(err);
    return;
  }
  if (text.empty()) {
    Null();
  } else {
    buf_.append(text);
  }
}

void Writer::Int64(int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  buf_.append(b, r.ptr);
}

// Formats the number first so that the buffer grows once for both parts. raw must not point into
// buf_, because the growth may move it before the copy.
void Writer::RawThenInt64(std::string_view raw, int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  const size_t digits = static_cast<size_t>(r.ptr - b);
  const size_t at = buf_.size();
  // The size handed to the callback may be the grown capacity: the new
  // size is returned as computed.
  buf_.resize_and_overwrite(at + raw.size() + digits, [&](char* d, size_t) {
    std::memcpy(d + at, raw.data(), raw.size());
    std::memcpy(d + at + raw.size(), b, digits);
    return at + raw.size() + digits;
  });
}

void Writer::Float(double v, int bits) {
  if (!std::isfinite(v)) return NonFinite(v, bits);
  AppendFloat(buf_, v, bits, false);
}

void Writer::GeneralFloat(double v, int bits) {
  if (!std::isfinite(v)) return NonFinite(v, bits);
  AppendFloat(buf_, v, bits, true);
}

// NaN and the infinities have no JSON form.
void Writer::NonFinite(double v, int bits) {
  std::string text = FormatFloat(v, 'g', -1, bits);
  AddError(Errorf("json: unsupported value: %s", text));
  buf_.append(text);
}

void Writer::RawThenString(std::string_view raw, std::string_view s, bool general) {
  const size_t n = s.size();
  if (PlainRun(s.data(), n) != n) {
    buf_.append(raw);
    Escape(s, general);
    return;
  }
  const size_t at = buf_.size();
  const size_t end = at + raw.size() + n + 2;
  buf_.resize_and_overwrite(end, [&](char* d, size_t) {
    std::memcpy(d + at, raw.data(), raw.size());
    char* q = d + at + raw.size();
    q[0] = '"';
    std::memcpy(q + 1, s.data(), n);
    q[n + 1] = '"';
    return end;
  });
}

void Writer::String(std::string_view s) { Escape(s, false); }
void Writer::GeneralString(std::string_view s) { Escape(s, true); }

void Writer::Escape(std::string_view s, bool general) {
  const size_t n = s.size();
  size_t i = PlainRun(s.data(), n);
  if (i == n) {
    // Nothing to escape: the text between its quotes.
    const size_t at = buf_.size();
    // The new size is returned as computed: the size handed to the
    // callback may be the grown capacity.
    buf_.resize_and_overwrite(at + n + 2, [&](char* d, size_t) {
      d[at] = '"';
      std::memcpy(d + at + 1, s.data(), n);
      d[at + n + 1] = '"';
      return at + n + 2;
    });
    return;
  }
  buf_.reserve(buf_.size() + s.size() + 2);
  buf_.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t start = 0;
  while (i < n) {
    // Runs of plain ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t x = swar::Load(s.data() + i);
      if (swar::HasLess(x, 0x20) | swar::HasByte(x, '"') | swar::HasByte(x, '\\') | swar::HasByte(x, '<') |
          swar::HasByte(x, '>') | swar::HasByte(x, '&') | (x & swar::kHighs)) {
        break;
      }
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (!kEscape.special[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      if ((c == '<' || c == '>' || c == '&') && opts_.noEscapeHTML) {
        ++i;
        continue;
      }
      buf_.append(s.data() + start, i - start);
      switch (c) {
        case '"':
          buf_ += "\\\"";
          break;
        case '\\':
          buf_ += "\\\\";
          break;
        case '\n':
          buf_ += "\\n";
          break;
        case '\r':
          buf_ += "\\r";
          break;
        case '\t':
          buf_ += "\\t";
          break;
        default:
          if (general && c == '\b') {
            buf_ += "\\b";
          } else if (general && c == '\f') {
            buf_ += "\\f";
          } else {
            buf_ += "\\u00";
            buf_ += kHex[c >> 4];
            buf_ += kHex[c & 0xF];
          }
      }
      start = ++i;
      continue;
    }
    uint32_t cp = 0;
    int len = utf8::Decode(p + i, n - i, &cp);
    if (len == 0) {
      buf_.append(s.data() + start, i - start);
      buf_ += "\\ufffd";
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      buf_.append(s.data() + start, i - start);
      buf_ += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += static_cast<size_t>(len);
      start = i;
      continue;
    }
    i += static_cast<size_t>(len);
  }
  buf_.append(s.data() + start, n - start);
  buf_.push_back('"');
}

void Writer::Base64(std::string_view data) {
  buf_.push_back('"');
  Base64Append(buf_, data);
  buf_.push_back('"');
}

void Writer::Base64(const Bytes& b) {
  // A nil value becomes null, while an empty one that is not nil still gets its quotes.
  if (b.IsNil()) {
    Null();
    return;
  }
  Base64(b.View());
}

void Writer::Time(const tessaro::Time& t) {
  // Both checks come before the opening quote, so a rejected time leaves no half-written text.
  int y = t.Year();
  if (y < 0 || y > 9999) {
    AddError(NewError("Time.MarshalJSON: year outside of range [0,9999]"));
    return;
  }
  int off = t.OffsetSeconds();
  if (off <= -24 * 3600 || off >= 24 * 3600) {
    AddError(NewError("Time.MarshalJSON: timezone hour outside of range [0,23]"));
    return;
  }
  buf_.push_back('"');
  buf_.append(t.FormatRFC3339Nano());
  buf_.push_back('"');
}

void Writer::Uuid(const json::Uuid& u) {
  buf_.push_back('"');
  buf_.append(u.String());
  buf_.push_back('"');
}

void Writer::Email(const json::Email& e) {
  if (!EmailValid(e.value)) {
    AddError(ErrEmailValidation);
    return;
  }
  GeneralString(e.value);
}

Result<std::string> Writer::Build() && {
  // An error wins over the text. Take, in contrast, hands out the buffer without looking at err_.
  if (err_) return Fail(err_);
  return std::move(buf_);
}

}  // namespace tessaro::json
