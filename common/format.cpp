/*
 * Formats text the way Go's fmt and strconv do: quoting, float conversion, and printf directives
 * with flags, width, precision and argument indexes. FormatArgs runs a Printf over the format;
 * each directive becomes an FmtSpec, and the argument's own print callback hands it to an FmtState
 * writer. The writers turn the spec into Flags, choose a primitive by verb, and append to one
 * shared output string. Mistakes in a format or its arguments are written into that output as "%!"
 * notes instead of being raised. WrapFormatted then builds an error from the finished text and the
 * argument numbers recorded for %w.
 */
#include "common/format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/utf8.h"

namespace tessaro {
namespace {

// Entry 16, after the sixteen digits, is the letter of the "0x" prefix, so a caller that picks a
// table gets digits and prefix in the same case.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";
constexpr char32_t kMaxRune = 0x10FFFF;

// Both ends belong to the range. IsPrint searches the table by halves, so its entries must be
// sorted by lo and must not overlap.
struct RuneRange {
  char32_t lo, hi;
};
constexpr RuneRange kPrintable[] = {
#include "common/printable_runes.inc"
};

// ---- UTF-8 ----

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Appends r; an invalid rune becomes U+FFFD, as Go encodes it.
void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = common::kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Runes in s; each byte of an invalid sequence counts as one.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, len = 0; i < s.size(); i += len, ++n) common::DecodeRune(s, i, len);
  return n;
}

// ---- Quoting ----

void AppendHex(std::string& out, uint32_t v, int digits) {
  // Writes exactly the given number of digits, highest first: 7 with two digits gives "07". Bits
  // above that width are dropped, so the caller must pick a width that holds v.
  for (int sh = (digits - 1) * 4; sh >= 0; sh -= 4) out += kLowerDigits[(v >> sh) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (asciiOnly ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
    return;
  }
  if (!ValidRune(r)) r = common::kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

std::string QuoteWith(std::string_view s, char quote, bool asciiOnly) {
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    char32_t r = common::DecodeRune(s, i, len);
    // A genuine U+FFFD in the text takes three bytes, so a length of one marks a byte that did not
    // decode. That byte is kept by value: 0xFF gives \xff, which a reader can tell from a real
    // replacement character.
    if (len == 1 && r == common::kRuneError) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      continue;
    }
    AppendEscapedRune(out, r, quote, asciiOnly);
  }
  out += quote;
  return out;
}

std::string QuoteRuneWith(char32_t r, bool asciiOnly) {
  std::string out = "'";
  AppendEscapedRune(out, ValidRune(r) ? r : common::kRuneError, '\'', asciiOnly);
  out += '\'';
  return out;
}

// ---- Floats ----

// Decimal digits without leading zeros: value = 0.d * 10^dp. Zero has no
// digits (Go's decimalSlice).
struct Decimal {
  std::string d;
  int dp = 0;
  int nd() const { return static_cast<int>(d.size()); }
};

// Reads to_chars output ("-1.2345e+06" or "-123.4500") into digits.
Decimal ReadDigits(std::string_view s) {
  Decimal dec;
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  if (e != std::string_view::npos) {
    std::string_view es = s.substr(e + 1);
    if (!es.empty() && es[0] == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
  }
  int intDigits = 0;
  bool seenPoint = false;
  for (char c : mant) {
    if (c == '.') {
      seenPoint = true;
      continue;
    }
    if (!seenPoint) ++intDigits;
    dec.d += c;
  }
  // For "1.2345e+06" there is one integer digit and the exponent is 6, so dp is 7 and 0.12345 *
  // 10^7 is the value. For "0.0012" the digits are 00012 with dp 1; dropping three leading zeros
  // leaves 12 and dp -2. Trailing zeros can go without touching dp.
  dec.dp = intDigits + exp;
  size_t lead = 0;
  while (lead < dec.d.size() && dec.d[lead] == '0') ++lead;
  dec.d.erase(0, lead);
  dec.dp -= static_cast<int>(lead);
  while (!dec.d.empty() && dec.d.back() == '0') dec.d.pop_back();
  if (dec.d.empty()) dec.dp = 0;
  return dec;
}

// F stays float for 32-bit values, because the shortest digits that read back as the same float
// are fewer than those its double would need.
template <class F>
Decimal DigitsOf(F v, std::chars_format form, int prec) {
  // The largest double has 309 digits before the point in fixed form, so 400 bytes beyond the
  // precision also cover the point and an exponent.
  std::string buf(static_cast<size_t>(std::max(prec, 0)) + 400, '\0');
  std::to_chars_result res = prec < 0 ? std::to_chars(buf.data(), buf.data() + buf.size(), v, form)
                                      : std::to_chars(buf.data(), buf.data() + buf.size(), v, form, prec);
  return ReadDigits(std::string_view(buf.data(), static_cast<size_t>(res.ptr - buf.data())));
}

// %e: -d.ddde±dd
void FmtE(std::string& out, bool neg, const Decimal& d, int prec, char fmt) {
  if (neg) out += '-';
  // Zero has no digits at all, so its leading 0 has to be supplied here and its exponent forced to
  // 0 below.
  out += d.nd() != 0 ? d.d[0] : '0';
  if (prec > 0) {
    out += '.';
    int i = 1;
    // One digit stands before the point, so at most prec + 1 are used and zeros make up the rest.
    // For 1.5 with prec 6 the digits are 15: the 5 is copied, then five zeros follow, giving
    // 1.500000e+00.
    int m = std::min(d.nd(), prec + 1);
    if (i < m) {
      out.append(d.d, 1, static_cast<size_t>(m - 1));
      i = m;
    }
    for (; i <= prec; ++i) out += '0';
  }
  out += fmt;
  // Decimal puts the point before the first digit while this form puts it after, hence one less.
  int exp = d.nd() == 0 ? 0 : d.dp - 1;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// %f: -ddddd.ddd
void FmtF(std::string& out, bool neg, const Decimal& d, int prec) {
  if (neg) out += '-';
  if (d.dp > 0) {
    int m = std::min(d.nd(), d.dp);
    out.append(d.d, 0, static_cast<size_t>(m));
    out.append(static_cast<size_t>(d.dp - m), '0');
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i) {
      // j is the place in d of the i-th digit after the point; places outside d are zeros. For
      // 0.05, d is 5 and dp is -1, so j runs -1, 0 and the result is 0.05.
      int j = d.dp + i;
      out += (j >= 0 && j < d.nd()) ? d.d[static_cast<size_t>(j)] : '0';
    }
  }
}

// %b: -ddddp±ddd, a decimal mantissa and a binary exponent.
void FmtB(std::string& out, bool neg, uint64_t mant, int exp, int mantbits) {
  if (neg) out += '-';
  out += std::to_string(mant);
  out += 'p';
  // The mantissa is printed as a whole number, not as 1.xxx, so the exponent drops by the number
  // of fraction bits: 1.0 in 64 bits prints as 4503599627370496p-52.
  exp -= mantbits;
  if (exp >= 0) out += '+';
  out += std::to_string(exp);
}

// %x: -0x1.yyyyp±dd, hexadecimal digits and a binary exponent.
void FmtX(std::string& out, int prec, char fmt, bool neg, uint64_t mant, int exp, int mantbits) {
  if (mant == 0) exp = 0;
  // The leading 1, if any, goes to bit 60.
  mant <<= 60 - mantbits;
  // Denormals arrive without their leading bit, so they are shifted up until bit 60 is set, and
  // the exponent falls by one each time. Zero would never get there, which is why it is excluded.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    // Rounds to prec hex digits. extra holds the bits cut off, and 1 << 59 is exactly half of the
    // last kept unit; or-ing in the lowest kept bit tips a tie upwards only when that bit is odd.
    // With prec 0, 1.5 is a tie on an odd 1, becomes 2, carries into bit 61, and prints as
    // 0x1p+01.
    unsigned shift = static_cast<unsigned>(prec * 4);
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;  // half to even
    mant <<= 60 - shift;
    if (mant & (uint64_t{1} << 61)) {  // carried into a new leading digit
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? kUpperDigits : kLowerDigits;
  if (neg) out += '-';
  out += '0';
  out += fmt;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  // Moves the next hex digit into bits 60 to 63 and pushes the leading 1 out at the top. Without a
  // precision the loop stops once nothing but zeros is left.
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out += '.';
    for (; mant != 0; mant <<= 4) out += hex[(mant >> 60) & 15];
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i, mant <<= 4) out += hex[(mant >> 60) & 15];
  }
  out += fmt == 'X' ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// The decimal forms from their digits, as strconv's formatDigits.
void FormatDigits(std::string& out, bool shortest, bool neg, const Decimal& d, int prec, char fmt) {
  switch (fmt) {
    case 'e':
    case 'E':
      FmtE(out, neg, d, prec, fmt);
      return;
    case 'f':
      FmtF(out, neg, d, prec);
      return;
    default: {  // 'g', 'G'
      int eprec = prec;
      // Lowers the threshold to the digits present, but only if they reach the point. 100 has the
      // single digit 1 and dp 3; without the second test %.3g would get a threshold of 1 and print
      // 1e+02 instead of 100.
      if (eprec > d.nd() && d.nd() >= d.dp) eprec = d.nd();
      // The shortest form switches to an exponent as %.6g would.
      if (shortest) eprec = 6;
      // This is the exponent %e would show. In the shortest form 123456 has exponent 5 and stays
      // plain, while 1000000 has 6 and becomes 1e+06.
      int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > d.nd()) prec = d.nd();
        FmtE(out, neg, d, prec - 1, fmt == 'g' ? 'e' : 'E');
        return;
      }
      // Asking for more digits than stand before the point must not add trailing zeros: %.5g of
      // 1.5 falls back to its two digits, one of them after the point.
      if (prec > d.dp) prec = d.nd();
      FmtF(out, neg, d, std::max(prec - d.dp, 0));
    }
  }
}

// ---- The printer's primitives (Go's fmt.fmt) ----

struct Flags {
  bool minus, plus, sharp, space, zero, plusV, sharpV;
  bool widPresent, precPresent;
  int wid, prec;
};

// Under plusV and sharpV the plain plus and sharp flags are cleared, so %+v of a number does not
// gain a sign. A negative width or precision in the spec stands for absent.
Flags FlagsOf(const FmtSpec& sp) {
  Flags f{};
  f.minus = sp.minus;
  f.plus = sp.plus && !sp.plusV;
  f.sharp = sp.sharp && !sp.sharpV;
  f.space = sp.space;
  f.zero = sp.zero && !sp.minus;  // zeros only pad on the left
  f.plusV = sp.plusV;
  f.sharpV = sp.sharpV;
  f.widPresent = sp.width >= 0;
  f.wid = std::max(sp.width, 0);
  f.precPresent = sp.prec >= 0;
  f.prec = std::max(sp.prec, 0);
  return f;
}

void WritePadding(std::string& out, int n, bool zero) {
  if (n > 0) out.append(static_cast<size_t>(n), zero ? '0' : ' ');
}

void PadText(std::string& out, std::string_view s, const Flags& f) {
  if (!f.widPresent || f.wid == 0) {
    out.append(s);
    return;
  }
  // Width counts runes, not bytes, so accented text still lines up. The zero flag works on text
  // too: %05s of ab gives 000ab.
  int width = f.wid - static_cast<int>(RuneCount(s));
  if (!f.minus) {
    WritePadding(out, width, f.zero);
    out.append(s);
  } else {
    out.append(s);
    WritePadding(out, width, f.zero);
  }
}

// The first prec runes of s.
std::string_view Truncate(std::string_view s, const Flags& f) {
  if (!f.precPresent) return s;
  int n = f.prec;
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    // The limit is tested before the next rune is decoded, so a cut falls between runes. %.2s of
    // "héllo" keeps "hé", which is three bytes.
    if (--n < 0) return s.substr(0, i);
    common::DecodeRune(s, i, len);
  }
  return s;
}

void FmtS(std::string& out, std::string_view s, const Flags& f) { PadText(out, Truncate(s, f), f); }

// Hex of a text's bytes: %x, % x, %#x, %# x.
void FmtSbx(std::string& out, std::string_view s, const char* digits, const Flags& f) {
  int length = static_cast<int>(s.size());
  // The precision counts input bytes, not the hex digits written.
  if (f.precPresent && f.prec < length) length = f.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f.space) {
      // The full length is worked out first so that padding can go in front. For two bytes, % x
      // takes 5 characters ("61 62"), %#x takes 6 ("0x6162") and %# x takes 9 ("0x61 0x62"),
      // because with a space every byte has its own prefix.
      if (f.sharp) width *= 2;
      width += length - 1;
    } else if (f.sharp) {
      width += 2;
    }
  } else {
    if (f.widPresent) WritePadding(out, f.wid, f.zero);
    return;
  }
  if (f.widPresent && f.wid > width && !f.minus) WritePadding(out, f.wid - width, f.zero);
  if (f.sharp) {
    out += '0';
    out += digits[16];
  }
  for (int i = 0; i < length; ++i) {
    if (f.space && i > 0) {
      out += ' ';
      if (f.sharp) {
        out += '0';
        out += digits[16];
      }
    }
    unsigned char c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  if (f.widPresent && f.wid > width && f.minus) WritePadding(out, f.wid - width, f.zero);
}

void FmtQ(std::string& out, std::string_view s, const Flags& f) {
  // Cutting comes before quoting, so the precision counts runes of the source and the closing
  // quote is kept.
  s = Truncate(s, f);
  if (f.sharp && CanBackquote(s)) {
    PadText(out, "`" + std::string(s) + "`", f);
  } else {
    PadText(out, f.plus ? QuoteToASCII(s) : Quote(s), f);
  }
}

// Compares in 64 bits before narrowing. A bare cast would turn 0x100000041 into the letter A;
// negative integers arrive here as huge values and become U+FFFD too.
char32_t RuneOf(uint64_t c) { return c > kMaxRune ? common::kRuneError : static_cast<char32_t>(c); }

void FmtC(std::string& out, uint64_t c, const Flags& f) {
  std::string s;
  AppendRune(s, RuneOf(c));
  PadText(out, s, f);
}

void FmtQc(std::string& out, uint64_t c, const Flags& f) {
  PadText(out, f.plus ? QuoteRuneToASCII(RuneOf(c)) : QuoteRune(RuneOf(c)), f);
}

// %U: "U+0078", with # "U+0078 'x'".
void FmtUnicode(std::string& out, uint64_t u, Flags f) {
  std::string digits;
  for (uint64_t v = u;; v >>= 4) {
    digits.insert(digits.begin(), kUpperDigits[v & 0xF]);
    if (v < 16) break;
  }
  // At least four digits are shown, as in U+0078; a smaller precision has no effect.
  int prec = f.precPresent && f.prec > 4 ? f.prec : 4;
  std::string s = "U+";
  if (static_cast<int>(digits.size()) < prec) s.append(static_cast<size_t>(prec) - digits.size(), '0');
  s += digits;
  if (f.sharp && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
    s += " '";
    AppendRune(s, static_cast<char32_t>(u));
    s += '\'';
  }
  f.zero = false;
  PadText(out, s, f);
}

// Builds the number backwards in buf: digits from the lowest, then zeros, then the base prefix
// reversed, then the sign, and one reverse at the end. For 255 with %#x, buf goes ff, ffx, ffx0
// and turns into 0xff. Anything added here has to be appended in reverse as well.
void FmtInteger(std::string& out, uint64_t u, int base, bool isSigned, char32_t verb, const char* digits, Flags f) {
  bool negative = isSigned && static_cast<int64_t>(u) < 0;
  // Negating as unsigned avoids overflow for the lowest int64_t, whose magnitude
  // 9223372036854775808 does not fit the signed type.
  if (negative) u = ~u + 1;
  // Two ways to ask for leading zeros, %.3d and %03d; a precision wins and
  // the width is then padded with spaces.
  int prec = 0;
  if (f.precPresent) {
    prec = f.prec;
    // An explicit precision of 0 prints the value 0 as nothing, so only the width remains, filled
    // with spaces.
    if (prec == 0 && u == 0) {
      WritePadding(out, f.wid, false);
      return;
    }
  } else if (f.zero && f.widPresent) {
    prec = f.wid;
    // %+05d of 42 asks for four digits and gives +0042. A base prefix is not allowed for, so %#06x
    // of 255 gives 0x0000ff, eight characters.
    if (negative || f.plus || f.space) --prec;  // room for the sign
  }
  std::string buf;
  buf.reserve(static_cast<size_t>(std::max(prec, 0)) + 70);
  uint64_t b = static_cast<uint64_t>(base);
  do {
    buf += digits[u % b];
    u /= b;
  } while (u != 0);
  while (static_cast<int>(buf.size()) < prec) buf += '0';
  if (f.sharp) {
    switch (base) {
      case 2:
        buf += "b0";
        break;
      case 8:
        // Octal needs only one leading zero, so none is added when a precision or the value 0
        // already supplied it.
        if (buf.back() != '0') buf += '0';
        break;
      case 16:
        buf += digits[16];
        buf += '0';
        break;
      default:
        break;
    }
  }
  if (verb == 'O') buf += "o0";
  if (negative) {
    buf += '-';
  } else if (f.plus) {
    buf += '+';
  } else if (f.space) {
    buf += ' ';
  }
  std::reverse(buf.begin(), buf.end());
  f.zero = false;  // zeros were added as digits above
  PadText(out, buf, f);
}

void FmtFloat(std::string& out, double v, int size, char verb, int prec, Flags f) {
  if (f.precPresent) prec = f.prec;
  std::string num = FormatFloat(v, verb, prec, size);
  // From here on num[0] is a sign or a space and num[1] the first character of the value; the code
  // below relies on that layout.
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  // A space stands in for the plus sign unless + was asked for.
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    // Infinities and NaN are not numbers to pad with zeros.
    f.zero = false;
    // The plus put in above is taken off NaN again unless a sign flag was given. An infinity keeps
    // it, so positive infinity prints as +Inf even without a flag.
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    PadText(out, num, f);
    return;
  }
  // # keeps a decimal point and, for %g and %x, the trailing zeros.
  if (f.sharp && verb != 'b') {
    // digits counts how many zeros are still owed. %#g of 1000000 starts as +1e+06: the exponent
    // is set aside in tail, 1 uses up one of six digits, and a point, five zeros and the tail give
    // 1.00000e+06. For the hex verbs e is a digit, so only p starts the tail there.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool hasPoint = false, sawNonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        hasPoint = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') sawNonzero = true;
        if (sawNonzero) --digits;  // significant digits after the first non-zero one
      }
    }
    if (!hasPoint) {
      if (num.size() == 2 && num[1] == '0') --digits;  // a lone 0 counts once
      num += '.';
    }
    if (digits > 0) num.append(static_cast<size_t>(digits), '0');
    num += tail;
  }
  if (f.plus || num[0] != '+') {
    // Zero padding goes between the sign and the digits.
    if (f.zero && f.widPresent && f.wid > static_cast<int>(num.size())) {
      // %+08.2f of 3.14 has five characters with its sign, so three zeros go in after the plus:
      // +0003.14.
      out += num[0];
      WritePadding(out, f.wid - static_cast<int>(num.size()), true);
      out.append(num, 1);
      return;
    }
    PadText(out, num, f);
    return;
  }
  // The plus was only a placeholder and nobody asked for it. What is left has no sign, so PadText
  // may put zeros in front of it.
  PadText(out, std::string_view(num).substr(1), f);
}

void AppendVerb(std::string& out, char32_t verb) { AppendRune(out, verb); }

}  // namespace

bool IsPrint(char32_t r) {
  if (r <= 0xFF) {
    if (r >= 0x20 && r <= 0x7E) return true;
    if (r >= 0xA1 && r <= 0xFF) return r != 0xAD;  // the soft hyphen is not
    return false;
  }
  const RuneRange* end = kPrintable + sizeof(kPrintable) / sizeof(kPrintable[0]);
  // Finds the first range that starts after r, so the one before it is the only range that could
  // hold r. Landing on the first entry means r lies below the whole table.
  const RuneRange* it = std::upper_bound(kPrintable, end, r, [](char32_t v, const RuneRange& g) { return v < g.lo; });
  return it != kPrintable && r <= (it - 1)->hi;
}

std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }
std::string QuoteToASCII(std::string_view s) { return QuoteWith(s, '"', true); }
std::string QuoteRune(char32_t r) { return QuoteRuneWith(r, false); }
std::string QuoteRuneToASCII(char32_t r) { return QuoteRuneWith(r, true); }

// Nothing can be escaped between backquotes, so the text has to be readable as it stands: control
// characters other than tab, DEL, a backquote, a byte order mark or a broken byte all rule it out.
// A newline counts as a control character here.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    char32_t r = common::DecodeRune(s, i, len);
    if (len > 1) {
      if (r == 0xFEFF) return false;  // a byte order mark is invisible
      continue;
    }
    if (r == common::kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

std::string FormatFloat(double v, char fmt, int prec, int bits) {
  const int mantbits = bits == 32 ? 23 : 52;
  const int expbits = bits == 32 ? 8 : 11;
  const int bias = bits == 32 ? -127 : -1023;
  // With 32 bits the value is narrowed first and all later steps work on the float, so 0.1f prints
  // as 0.1 and not as 0.10000000149011612.
  const float f32 = static_cast<float>(v);
  const uint64_t raw = bits == 32 ? std::bit_cast<uint32_t>(f32) : std::bit_cast<uint64_t>(v);
  // The sign comes from the bit, not from a comparison, so negative zero prints as -0.
  const bool neg = (raw >> (expbits + mantbits)) != 0;
  int exp = static_cast<int>((raw >> mantbits) & ((uint64_t{1} << expbits) - 1));
  uint64_t mant = raw & ((uint64_t{1} << mantbits) - 1);
  // An exponent field of all ones marks the special values: NaN if any mantissa bit is set,
  // otherwise an infinity. They must leave before digits are asked for.
  if (exp == (1 << expbits) - 1) {
    if (mant != 0) return "NaN";
    return neg ? "-Inf" : "+Inf";
  }
  // Normal numbers have an unstored leading 1, which is put back here. Denormals have none and
  // share the exponent of the smallest normal number, hence field value 1 instead of 0.
  if (exp == 0) {
    ++exp;  // denormal
  } else {
    mant |= uint64_t{1} << mantbits;
  }
  exp += bias;

  std::string out;
  if (fmt == 'b') {
    FmtB(out, neg, mant, exp, mantbits);
    return out;
  }
  if (fmt == 'x' || fmt == 'X') {
    FmtX(out, prec, fmt, neg, mant, exp, mantbits);
    return out;
  }
  if (fmt != 'e' && fmt != 'E' && fmt != 'f' && fmt != 'g' && fmt != 'G') return std::string("%") + fmt;

  const double a = std::fabs(v);
  const float a32 = std::fabs(f32);
  auto digits = [&](std::chars_format form, int p) {
    return bits == 32 ? DigitsOf(a32, form, p) : DigitsOf(a, form, p);
  };
  const bool shortest = prec < 0;
  Decimal d;
  // The shortest digits are found once in scientific form, then prec is set so that the chosen
  // layout shows all of them. 1234.5 has five digits and dp 4, so f gets one place after the point
  // and e gets four.
  if (shortest) {
    d = digits(std::chars_format::scientific, -1);
    switch (fmt) {
      case 'e':
      case 'E':
        prec = std::max(d.nd() - 1, 0);
        break;
      case 'f':
        prec = std::max(d.nd() - d.dp, 0);
        break;
      default:
        prec = d.nd();
        break;
    }
  } else if (fmt == 'f') {
    d = digits(std::chars_format::fixed, prec);
  } else {
    // A fixed number of significant digits, rounded exactly (half to even).
    if ((fmt == 'g' || fmt == 'G') && prec == 0) prec = 1;
    // to_chars counts only the digits after the point. %.3g wants three significant digits and
    // passes 2; %.3e wants four and passes 3.
    int significant = (fmt == 'e' || fmt == 'E') ? prec + 1 : prec;
    d = digits(std::chars_format::scientific, significant - 1);
  }
  FormatDigits(out, shortest, neg, d, prec, fmt);
  return out;
}

// ---- FmtState ----

void FmtState::Pad(size_t start, const FmtSpec& sp, bool numeric) {
  // Pads text already written from start onwards, so the caller must note the output's size before
  // writing and append nothing unrelated after it.
  if (sp.width <= 0) return;
  size_t runes = RuneCount(std::string_view(out_).substr(start));
  if (runes >= static_cast<size_t>(sp.width)) return;
  size_t n = static_cast<size_t>(sp.width) - runes;
  bool zero = sp.zero && !sp.minus;
  if (sp.minus) {
    out_.append(n, ' ');
  } else if (zero && numeric) {
    size_t at = start;
    // Zeros for a number go behind its sign: -5 in a width of 4 becomes -005.
    if (at < out_.size() && (out_[at] == '-' || out_[at] == '+' || out_[at] == ' ')) ++at;
    out_.insert(at, n, '0');
  } else {
    out_.insert(start, n, zero ? '0' : ' ');
  }
}

// A verb that does not suit its argument shows up as %!d(string=hi): verb, type, then the value as
// already formatted by the caller.
void FmtState::BadVerb(const FmtSpec& sp, std::string_view type, std::string_view value) {
  out_ += "%!";
  AppendVerb(out_, sp.verb);
  out_ += '(';
  out_ += type;
  out_ += '=';
  out_ += value;
  out_ += ')';
}

namespace {
// The value of a bad verb prints as %v with the directive's other flags.
template <class Print>
void BadVerbWith(FmtState& st, const FmtSpec& sp, std::string_view type, Print print) {
  // Only the verb changes; plusV and sharpV stay unset if they were, so plus and sharp keep their
  // plain meaning. The value 5 of type int under %+z gives %!z(int=+5).
  FmtSpec v = sp;
  v.verb = 'v';
  std::string value;
  print(value, FlagsOf(v));
  st.BadVerb(sp, type, value);
}

void IntegerVerb(FmtState& st, uint64_t u, bool isSigned, const FmtSpec& sp, std::string_view type) {
  std::string& out = st.Out();
  Flags f = FlagsOf(sp);
  switch (sp.verb) {
    case 'v':
      // %#v shows unsigned numbers in hex with a prefix and signed ones in decimal. FlagsOf
      // cleared sharp for sharpV, so it has to be set again to get the 0x.
      if (f.sharpV && !isSigned) {
        f.sharp = true;
        FmtInteger(out, u, 16, false, 'v', kLowerDigits, f);
      } else {
        FmtInteger(out, u, 10, isSigned, 'v', kLowerDigits, f);
      }
      return;
    case 'd':
      FmtInteger(out, u, 10, isSigned, 'd', kLowerDigits, f);
      return;
    case 'b':
      FmtInteger(out, u, 2, isSigned, 'b', kLowerDigits, f);
      return;
    case 'o':
    case 'O':
      FmtInteger(out, u, 8, isSigned, sp.verb, kLowerDigits, f);
      return;
    case 'x':
      FmtInteger(out, u, 16, isSigned, 'x', kLowerDigits, f);
      return;
    case 'X':
      FmtInteger(out, u, 16, isSigned, 'X', kUpperDigits, f);
      return;
    case 'c':
      FmtC(out, u, f);
      return;
    case 'q':
      FmtQc(out, u, f);
      return;
    case 'U':
      FmtUnicode(out, u, f);
      return;
    default:
      BadVerbWith(st, sp, type,
                  [&](std::string& o, const Flags& vf) { FmtInteger(o, u, 10, isSigned, 'v', kLowerDigits, vf); });
  }
}
}  // namespace

void FmtState::WriteString(std::string_view s, const FmtSpec& sp, std::string_view type) {
  Flags f = FlagsOf(sp);
  switch (sp.verb) {
    case 'v':
      // %#v quotes the text. As FlagsOf has cleared sharp, FmtQ uses double quotes here, whereas
      // %#q may choose backquotes.
      if (f.sharpV) {
        FmtQ(out_, s, f);
      } else {
        FmtS(out_, s, f);
      }
      return;
    case 's':
      FmtS(out_, s, f);
      return;
    case 'x':
      FmtSbx(out_, s, kLowerDigits, f);
      return;
    case 'X':
      FmtSbx(out_, s, kUpperDigits, f);
      return;
    case 'q':
      FmtQ(out_, s, f);
      return;
    default:
      BadVerbWith(*this, sp, type, [&](std::string& o, const Flags& vf) { FmtS(o, s, vf); });
  }
}

void FmtState::WriteBytes(std::string_view bytes, const FmtSpec& sp, std::string_view type) {
  Flags f = FlagsOf(sp);
  switch (sp.verb) {
    case 's':
      FmtS(out_, bytes, f);
      return;
    case 'x':
      FmtSbx(out_, bytes, kLowerDigits, f);
      return;
    case 'X':
      FmtSbx(out_, bytes, kUpperDigits, f);
      return;
    case 'q':
      FmtQ(out_, bytes, f);
      return;
    case 'v':
    case 'd':
      if (f.sharpV) {
        // Go names a top-level byte slice "[]byte".
        out_ += type == "[]uint8" ? std::string_view("[]byte") : type;
        out_ += '{';
        Flags hex = f;
        hex.sharp = true;
        for (size_t i = 0; i < bytes.size(); ++i) {
          if (i) out_ += ", ";
          FmtInteger(out_, static_cast<unsigned char>(bytes[i]), 16, false, 'v', kLowerDigits, hex);
        }
        out_ += '}';
        return;
      }
      out_ += '[';
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out_ += ' ';
        // Width and flags apply to each element, not to the whole list: %3d of the bytes of ab
        // gives [ 97  98].
        FmtInteger(out_, static_cast<unsigned char>(bytes[i]), 10, false, sp.verb, kLowerDigits, f);
      }
      out_ += ']';
      return;
    default:
      // Any other verb applies to each byte as a number.
      out_ += '[';
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out_ += ' ';
        // A verb no integer knows is reported once per byte, inside the brackets.
        IntegerVerb(*this, static_cast<unsigned char>(bytes[i]), false, sp, "uint8");
      }
      out_ += ']';
  }
}

void FmtState::WriteInt(int64_t v, const FmtSpec& sp, std::string_view type) {
  IntegerVerb(*this, static_cast<uint64_t>(v), true, sp, type);
}

void FmtState::WriteUint(uint64_t v, const FmtSpec& sp, std::string_view type) {
  IntegerVerb(*this, v, false, sp, type);
}

// The number passed on is only the default precision, -1 for the shortest digits or 6 for the e
// and f forms. FmtFloat replaces it when the directive has its own.
void FmtState::WriteFloat(double v, int bits, const FmtSpec& sp) {
  Flags f = FlagsOf(sp);
  switch (sp.verb) {
    case 'v':
      FmtFloat(out_, v, bits, 'g', -1, f);
      return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      FmtFloat(out_, v, bits, static_cast<char>(sp.verb), -1, f);
      return;
    case 'f':
    case 'e':
    case 'E':
      FmtFloat(out_, v, bits, static_cast<char>(sp.verb), 6, f);
      return;
    case 'F':
      FmtFloat(out_, v, bits, 'f', 6, f);
      return;
    default:
      BadVerbWith(*this, sp, bits == 32 ? "float32" : "float64",
                  [&](std::string& o, const Flags& vf) { FmtFloat(o, v, bits, 'g', -1, vf); });
  }
}

void FmtState::WriteBool(bool v, const FmtSpec& sp) {
  const char* text = v ? "true" : "false";
  if (sp.verb == 'v' || sp.verb == 't') {
    PadText(out_, text, FlagsOf(sp));
  } else {
    BadVerbWith(*this, sp, "bool", [&](std::string& o, const Flags& vf) { PadText(o, text, vf); });
  }
}

// Only %v and %T accept nil and honour the width; any other verb gives a note such as %!d(<nil>).
void FmtState::WriteNil(const FmtSpec& sp) {
  if (sp.verb == 'v' || sp.verb == 'T') {
    PadText(out_, "<nil>", FlagsOf(sp));
    return;
  }
  out_ += "%!";
  AppendVerb(out_, sp.verb);
  out_ += "(<nil>)";
}

// The value counts as text here, so %d does not reach a number underneath but prints a bad-verb
// note holding the text.
void FmtState::WriteStringer(std::string_view text, const FmtSpec& sp, std::string_view type) {
  switch (sp.verb) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q':
      WriteString(text, sp, type);
      return;
    default:
      BadVerbWith(*this, sp, type, [&](std::string& o, const Flags& vf) { FmtS(o, text, vf); });
  }
}

void FmtState::WriteError(const Error& err, const FmtSpec& sp) {
  // Has to come first, because the text and type name below are read from the error itself.
  if (!err) {
    WriteNil(sp);
    return;
  }
  std::string text = err.Text();
  std::string type = err.Get()->TypeName();
  if (sp.verb == 'w') {
    if (!wrapErrs_) {
      // %w outside Errorf is a bad verb, as in Go's Sprintf.
      BadVerb(sp, type, text);
      return;
    }
    FmtSpec v = sp;
    v.verb = 'v';
    WriteStringer(text, v, type);
    return;
  }
  WriteStringer(text, sp, type);
}

// Text verbs print the written-out duration. All others treat it as a count of nanoseconds, so %d
// of 1.5 seconds gives 1500000000.
void FmtState::WriteDuration(std::chrono::nanoseconds d, const FmtSpec& sp) {
  switch (sp.verb) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q':
      WriteString(FormatDuration(d), sp, "time.Duration");
      return;
    default:
      WriteInt(d.count(), sp, "time.Duration");
  }
}

namespace detail {
namespace {

// Widths and precisions above a million are refused, as in Go.
bool TooLarge(int64_t x) { return x > 1000000 || x < -1000000; }

// A decimal number at format[start, end): its value, whether there was one,
// and where it ends. A number too large ends the whole format.
struct Number {
  int num = 0;
  bool isNum = false;
  size_t next = 0;
};
Number ParseNum(std::string_view s, size_t start, size_t end) {
  Number n;
  if (start >= end) {
    n.next = end;
    return n;
  }
  int64_t v = 0;
  size_t i = start;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before each further digit is added, so v stays far below the int limit however long
    // the run of digits is. Returning end as the next position leaves no verb to find, and
    // Directive then prints %!(NOVERB).
    if (TooLarge(v)) return Number{0, false, end};
    v = v * 10 + (s[i] - '0');
    n.isNum = true;
  }
  n.num = static_cast<int>(v);
  n.next = i;
  return n;
}

struct Printf {
  std::string_view format;
  std::span<const FmtArg> args;
  std::vector<int>* wrapped;
  FmtState& st;
  // The next argument to use. A plain directive moves it on by one, and "[n]" sets it, so the
  // directives that follow count on from there.
  int argNum = 0;
  // Stays set for the rest of the format once any "[" index is met, even a bad one, and turns off
  // the report of unused arguments.
  bool reordered = false;
  // Run sets this before each directive, so a bad index spoils only its own directive.
  bool goodArgNum = true;

  int NumArgs() const { return static_cast<int>(args.size()); }

  // "[n]" at format[i]: moves to argument n.
  size_t ArgNumber(size_t i, bool& found) {
    found = false;
    if (i >= format.size() || format[i] != '[') return i;
    reordered = true;
    std::string_view rest = format.substr(i);
    // Without a closing bracket only the "[" itself is skipped, and parsing goes on right after
    // it.
    size_t consumed = 1;
    bool ok = false;
    int index = 0;
    if (rest.size() >= 3) {
      for (size_t k = 1; k < rest.size(); ++k) {
        if (rest[k] == ']') {
          Number n = ParseNum(rest, 1, k);
          consumed = k + 1;
          if (n.isNum && n.next == k) {
            ok = true;
            // Indexes in the format count from 1, argNum from 0. "[0]" gives -1 and fails the
            // range test below.
            index = n.num - 1;
          }
          break;
        }
      }
    }
    if (ok && index >= 0 && index < NumArgs()) {
      argNum = index;
      found = true;
      return i + consumed;
    }
    goodArgNum = false;
    found = ok;
    return i + consumed;
  }

  // The integer argument of a "*".
  bool IntFromArg(int& out) {
    out = 0;
    if (argNum >= NumArgs()) return false;
    const FmtArg& a = args[static_cast<size_t>(argNum)];
    // The argument is used up even when it is not a usable integer. "%*d" with a text and 5
    // therefore prints %!(BADWIDTH)5 and does not try to print the text as the number.
    ++argNum;
    int64_t v = 0;
    if (!a.as_int(a.obj, v) || TooLarge(v)) return false;
    out = static_cast<int>(v);
    return true;
  }

  void PrintArg(const FmtArg& a, const FmtSpec& sp) {
    std::string& out = st.Out();
    // Nil is handled before any callback that needs the value, and it holds for every verb, %T
    // included.
    if (a.is_nil(a.obj)) {
      st.WriteNil(sp);
      return;
    }
    if (sp.verb == 'T') {
      FmtS(out, a.type_name(a.obj), FlagsOf(sp));
      return;
    }
    if (sp.verb == 'w' && a.as_error(a.obj) == nullptr) {
      // Only errors wrap.
      FmtSpec v = sp;
      v.verb = 'v';
      v.plusV = v.sharpV = false;
      // The value is printed into a separate state because BadVerb wants it as finished text to
      // set between the parentheses.
      FmtState tmp;
      a.print(tmp, v, a.obj);
      st.BadVerb(sp, a.type_name(a.obj), tmp.Out());
      return;
    }
    a.print(st, sp, a.obj);
  }

  // One directive after its '%'; returns where the format goes on, or npos
  // when it ended without a verb.
  size_t Directive(size_t i) {
    // Parts are read in a fixed order: flags, index, width, precision, index, verb. An index must
    // stand right before a "*" or the verb; afterIndex remembers that one was just read, so that a
    // width number or a point after it can be marked as a bad index.
    const size_t end = format.size();
    FmtSpec sp;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        sp.sharp = true;
      } else if (c == '0') {
        sp.zero = true;
      } else if (c == '+') {
        sp.plus = true;
      } else if (c == '-') {
        sp.minus = true;
      } else if (c == ' ') {
        sp.space = true;
      } else {
        break;
      }
    }
    if (sp.minus) sp.zero = false;
    bool afterIndex = false;
    i = ArgNumber(i, afterIndex);

    if (i < end && format[i] == '*') {
      ++i;
      int wid = 0;
      if (IntFromArg(wid)) {
        sp.width = wid;
      } else {
        st.Out() += "%!(BADWIDTH)";
      }
      // "%*d" with -5 and 42 gives 42 followed by three spaces. After a failed read wid is 0, so
      // this is skipped.
      if (wid < 0) {  // a negative width pads on the right
        sp.width = -wid;
        sp.minus = true;
        sp.zero = false;
      }
      afterIndex = false;
    } else {
      Number n = ParseNum(format, i, end);
      i = n.next;
      if (n.isNum) {
        sp.width = n.num;
        if (afterIndex) goodArgNum = false;  // "%[3]2d"
      }
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (afterIndex) goodArgNum = false;  // "%[3].2d"
      i = ArgNumber(i, afterIndex);
      if (i < end && format[i] == '*') {
        ++i;
        int prec = 0;
        bool ok = IntFromArg(prec);
        if (prec < 0) ok = false;
        if (ok) {
          sp.prec = prec;
        } else {
          st.Out() += "%!(BADPREC)";
        }
        afterIndex = false;
      } else {
        Number n = ParseNum(format, i, end);
        i = n.next;
        // A point without a number means precision 0, not none: %.f of 2.5 prints 2.
        sp.prec = n.isNum ? n.num : 0;
      }
    }
    if (!afterIndex) i = ArgNumber(i, afterIndex);

    if (i >= end) {
      st.Out() += "%!(NOVERB)";
      return std::string_view::npos;
    }
    size_t len = 1;
    // The verb is decoded as a whole rune, so a non-ASCII one appears intact in a note.
    sp.verb = common::DecodeRune(format, i, len);
    i += len;

    if (sp.verb == '%') {  // takes no argument and ignores width and precision
      st.Out() += '%';
    } else if (!goodArgNum) {
      st.Out() += "%!";
      AppendVerb(st.Out(), sp.verb);
      st.Out() += "(BADINDEX)";
    } else if (argNum >= NumArgs()) {
      st.Out() += "%!";
      AppendVerb(st.Out(), sp.verb);
      st.Out() += "(MISSING)";
    } else {
      // Records the argument number even if the argument turns out not to be an error;
      // WrapFormatted skips those.
      if (sp.verb == 'w' && wrapped) wrapped->push_back(argNum);
      if (sp.verb == 'v' || sp.verb == 'w') {
        // For %v and %w the plus and sharp flags change meaning, and FlagsOf then hides them from
        // the number and text primitives.
        sp.plusV = sp.plus;
        sp.sharpV = sp.sharp;
      }
      PrintArg(args[static_cast<size_t>(argNum)], sp);
      ++argNum;
    }
    return i;
  }

  // Lists the arguments from argNum on, separated by commas. The format "hi" with one nil argument
  // gives hi%!(EXTRA <nil>).
  void Extra() {
    std::string& out = st.Out();
    out += "%!(EXTRA ";
    for (size_t k = static_cast<size_t>(argNum); k < args.size(); ++k) {
      if (k > static_cast<size_t>(argNum)) out += ", ";
      const FmtArg& a = args[k];
      if (a.is_nil(a.obj)) {
        out += "<nil>";
        continue;
      }
      out += a.type_name(a.obj);
      out += '=';
      a.print(st, FmtSpec{}, a.obj);
    }
    out += ')';
  }

  void Run() {
    const size_t end = format.size();
    for (size_t i = 0; i < end;) {
      goodArgNum = true;
      size_t pct = format.find('%', i);
      if (pct == std::string_view::npos) {
        st.Out().append(format.substr(i));
        break;
      }
      st.Out().append(format.substr(i, pct - i));
      // When the format ended without a verb this is npos, which is past end and so stops the
      // loop.
      i = Directive(pct + 1);
    }
    // With argument indexes, unused arguments are not reported (as in Go).
    if (!reordered && argNum < NumArgs()) Extra();
  }
};

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const FmtArg> args, std::vector<int>* wrapped,
                       bool* reordered) {
  FmtState st;
  // A list for wrapped arguments is what makes %w legal; without one WriteError reports it as a
  // bad verb.
  st.wrapErrs_ = wrapped != nullptr;
  st.out_.reserve(format.size() + 16 * args.size());
  Printf p{format, args, wrapped, st};
  p.Run();
  // Handed back because WrapFormatted needs to know whether the recorded numbers may be out of
  // order.
  if (reordered) *reordered = p.reordered;
  return std::move(st.out_);
}

Error WrapFormatted(std::string text, std::span<const FmtArg> args, std::vector<int> wrapped, bool reordered) {
  if (wrapped.empty()) return NewError(std::move(text));
  auto errorAt = [&](int i) -> Error {
    const FmtArg& a = args[static_cast<size_t>(i)];
    const Error* e = a.as_error(a.obj);
    return e ? *e : Error();
  };
  if (wrapped.size() == 1) {
    Error cause = errorAt(wrapped[0]);
    std::vector<Error> causes;
    // A %w whose argument is nil or no error adds no cause, but the result is still built as a
    // wrapping error.
    if (cause) causes.push_back(std::move(cause));
    return NewWrapped(std::move(text), std::move(causes), false);
  }
  // Indexes can record arguments out of order or twice: "%[2]w %[1]w %[2]w" gives 1, 0, 1. Sorting
  // makes equal numbers neighbours, which the loop needs to drop repeats, leaving arguments 0 and
  // 1. Without indexes the numbers already rise.
  if (reordered) std::sort(wrapped.begin(), wrapped.end());
  std::vector<Error> causes;
  for (size_t k = 0; k < wrapped.size(); ++k) {
    if (k > 0 && wrapped[k - 1] == wrapped[k]) continue;
    if (Error e = errorAt(wrapped[k])) causes.push_back(std::move(e));
  }
  return NewWrapped(std::move(text), std::move(causes), true);
}

}  // namespace detail
}  // namespace tessaro
