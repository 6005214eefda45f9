#include "common/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessaro {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Decodes one UTF-8 rune at s[i]; returns its length, or 0 for an invalid byte.
size_t DecodeRune(std::string_view s, size_t i, char32_t& r) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    r = c;
    return 1;
  }
  size_t n;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    r = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    r = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    r = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    r = (r << 6) | (cc & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

// Runes Go's unicode.IsPrint rejects, for the ranges that occur in practice:
// controls, format characters, separators other than the space, and
// non-characters.
bool IsPrintRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if (r >= 0x600 && r <= 0x605) return false;
  if (r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x180E) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xF0000) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;
  return true;
}

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHexLower[b >> 4];
  out += kHexLower[b & 0xF];
}

void AppendQuotedRune(std::string& out, char32_t r, std::string_view raw) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (IsPrintRune(r)) {
    out.append(raw);
  } else if (r < ' ' || r == 0x7F) {
    AppendHexByte(out, static_cast<unsigned char>(r));
  } else if (r < 0x10000) {
    out += "\\u";
    for (int sh = 12; sh >= 0; sh -= 4) out += kHexLower[(r >> sh) & 0xF];
  } else {
    out += "\\U";
    for (int sh = 28; sh >= 0; sh -= 4) out += kHexLower[(r >> sh) & 0xF];
  }
}

struct Decimal {
  std::string digits;  // without leading zeros; "0" for zero
  int exp10 = 0;       // value = 0.digits * 10^exp10 (Go's "dp")
};

// Shortest decimal digits that read back to v at the given width.
Decimal ShortestDigits(double v, int bits) {
  char buf[64];
  std::to_chars_result res = bits == 32 ? std::to_chars(buf, buf + sizeof(buf), static_cast<float>(v),
                                                        std::chars_format::scientific)
                                        : std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = s.find('e');
  Decimal d;
  for (char c : s.substr(0, e)) {
    if (c >= '0' && c <= '9') d.digits += c;
  }
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  d.exp10 = exp + 1;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits == "0") d.exp10 = 1;
  return d;
}

std::string FormatE(bool neg, const Decimal& d, int prec, char fmt) {
  std::string out;
  if (neg) out += '-';
  out += d.digits.empty() ? '0' : d.digits[0];
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) out += i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0';
  }
  out += fmt;
  int exp = d.digits == "0" ? 0 : d.exp10 - 1;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
  return out;
}

std::string FormatF(bool neg, const Decimal& d, int prec) {
  std::string out;
  if (neg) out += '-';
  if (d.exp10 > 0) {
    for (int i = 0; i < d.exp10; ++i) out += i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i) {
      int j = d.exp10 + i;
      out += (j < 0 || j >= static_cast<int>(d.digits.size())) ? '0' : d.digits[j];
    }
  }
  return out;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = DecodeRune(s, i, r);
    if (n == 0) {
      AppendHexByte(out, static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    AppendQuotedRune(out, r, s.substr(i, n));
    i += n;
  }
  out += '"';
  return out;
}

std::string FormatFloat(double v, char fmt, int prec, int bits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  bool neg = std::signbit(v);
  double a = std::fabs(v);
  if (prec >= 0) {
    // A fixed precision: the C library rounds exactly, as Go does.
    char sp[8] = {'%', '.', '*', fmt, 0};
    int n = std::snprintf(nullptr, 0, sp, prec, v);
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, sp, prec, v);
    return out;
  }
  Decimal d = ShortestDigits(a, bits);
  int nd = static_cast<int>(d.digits.size());
  switch (fmt) {
    case 'e':
    case 'E':
      return FormatE(neg, d, nd - 1, fmt);
    case 'f':
      return FormatF(neg, d, std::max(nd - d.exp10, 0));
    case 'g':
    case 'G': {
      // Shortest %g switches to an exponent below 1e-4 and from 1e6 on.
      int exp = d.digits == "0" ? 0 : d.exp10 - 1;
      if (exp < -4 || exp >= 6) {
        return FormatE(neg, d, nd - 1, fmt == 'g' ? 'e' : 'E');
      }
      return FormatF(neg, d, std::max(nd - d.exp10, 0));
    }
    default:
      return FormatE(neg, d, nd - 1, 'e');
  }
}

void FmtState::Pad(size_t start, const FmtSpec& sp, bool numeric) {
  if (sp.width < 0) return;
  // Width counts runes.
  size_t runes = 0;
  for (size_t i = start; i < out_.size(); ++i) {
    if ((static_cast<unsigned char>(out_[i]) & 0xC0) != 0x80) ++runes;
  }
  if (runes >= static_cast<size_t>(sp.width)) return;
  size_t n = static_cast<size_t>(sp.width) - runes;
  if (sp.minus) {
    out_.append(n, ' ');
  } else if (sp.zero && numeric) {
    size_t at = start;
    if (at < out_.size() && (out_[at] == '-' || out_[at] == '+' || out_[at] == ' ')) ++at;
    out_.insert(at, n, '0');
  } else {
    out_.insert(start, n, sp.zero && !numeric ? '0' : ' ');
  }
}

void FmtState::BadVerb(const FmtSpec& sp, std::string_view type, std::string_view value) {
  out_ += "%!";
  out_ += sp.verb;
  out_ += '(';
  out_ += type;
  out_ += '=';
  out_ += value;
  out_ += ')';
}

void FmtState::WriteString(std::string_view s, const FmtSpec& sp, const char* type) {
  size_t start = out_.size();
  switch (sp.verb) {
    case 'v':
    case 's': {
      if (sp.prec >= 0) {
        // Precision limits runes.
        size_t i = 0;
        int runes = 0;
        while (i < s.size() && runes < sp.prec) {
          char32_t r;
          size_t n = DecodeRune(s, i, r);
          i += n ? n : 1;
          ++runes;
        }
        s = s.substr(0, i);
      }
      out_.append(s);
      break;
    }
    case 'q':
      if (sp.sharp && s.find('`') == std::string_view::npos) {
        out_ += '`';
        out_.append(s);
        out_ += '`';
      } else {
        out_ += Quote(s);
      }
      break;
    case 'x':
    case 'X': {
      const char* hex = sp.verb == 'x' ? kHexLower : kHexUpper;
      for (size_t i = 0; i < s.size(); ++i) {
        if (sp.space && i) out_ += ' ';
        unsigned char b = static_cast<unsigned char>(s[i]);
        out_ += hex[b >> 4];
        out_ += hex[b & 0xF];
      }
      break;
    }
    default:
      BadVerb(sp, type, s);
      return;
  }
  Pad(start, sp);
}

namespace {
void AppendUnsigned(std::string& out, uint64_t v, int base, bool upper) {
  const char* digits = upper ? kHexUpper : kHexLower;
  char buf[72];
  int w = sizeof(buf);
  if (v == 0) buf[--w] = '0';
  while (v > 0) {
    buf[--w] = digits[v % static_cast<uint64_t>(base)];
    v /= static_cast<uint64_t>(base);
  }
  out.append(buf + w, sizeof(buf) - w);
}

void WriteInteger(FmtState& st, bool neg, uint64_t mag, const FmtSpec& sp, const char* type) {
  std::string& out = st.Out();
  size_t start = out.size();
  int base;
  switch (sp.verb) {
    case 'v':
    case 'd': base = 10; break;
    case 'x':
    case 'X': base = 16; break;
    case 'o': base = 8; break;
    case 'b': base = 2; break;
    case 'c':
    case 'q': {
      std::string s;
      uint64_t r = neg ? 0xFFFD : mag;
      if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
      char32_t c = static_cast<char32_t>(r);
      if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
      if (sp.verb == 'c') {
        out += s;
      } else {
        std::string q = Quote(s);
        out += '\'';
        out.append(q, 1, q.size() - 2);
        out += '\'';
      }
      st.Pad(start, sp);
      return;
    }
    default: {
      std::string v = neg ? "-" : "";
      AppendUnsigned(v, mag, 10, false);
      st.BadVerb(sp, type, v);
      return;
    }
  }
  if (neg) {
    out += '-';
  } else if (sp.plus) {
    out += '+';
  } else if (sp.space) {
    out += ' ';
  }
  if (sp.sharp) {
    if (base == 16) out += sp.verb == 'X' ? "0X" : "0x";
    if (base == 8) out += '0';
    if (base == 2) out += "0b";
  }
  std::string digits;
  AppendUnsigned(digits, mag, base, sp.verb == 'X');
  if (sp.prec >= 0) {
    if (sp.prec == 0 && mag == 0) digits.clear();
    while (static_cast<int>(digits.size()) < sp.prec) digits.insert(digits.begin(), '0');
  }
  out += digits;
  FmtSpec pad = sp;
  if (sp.prec >= 0) pad.zero = false;
  st.Pad(start, pad, true);
}
}  // namespace

void FmtState::WriteInt(int64_t v, const FmtSpec& sp, const char* type) {
  uint64_t mag = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  WriteInteger(*this, v < 0, mag, sp, type);
}

void FmtState::WriteUint(uint64_t v, const FmtSpec& sp, const char* type) {
  WriteInteger(*this, false, v, sp, type);
}

void FmtState::WriteFloat(double v, int bits, const FmtSpec& sp) {
  size_t start = out_.size();
  char verb = sp.verb;
  std::string text;
  switch (verb) {
    case 'v':
      text = FormatFloat(v, 'g', sp.prec, bits);
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': {
      char f = verb == 'F' ? 'f' : verb;
      int prec = sp.prec;
      if (prec < 0 && (f == 'e' || f == 'E' || f == 'f')) prec = 6;
      text = FormatFloat(v, f, prec, bits);
      break;
    }
    default:
      BadVerb(sp, bits == 32 ? "float32" : "float64", FormatFloat(v, 'g', -1, bits));
      return;
  }
  if (sp.plus && !text.empty() && text[0] != '-' && text[0] != '+') {
    text.insert(text.begin(), '+');
  } else if (sp.space && !text.empty() && text[0] != '-' && text[0] != '+') {
    text.insert(text.begin(), ' ');
  }
  out_ += text;
  Pad(start, sp, std::isfinite(v));
}

void FmtState::WriteBool(bool v, const FmtSpec& sp) {
  if (sp.verb != 'v' && sp.verb != 't') {
    BadVerb(sp, "bool", v ? "true" : "false");
    return;
  }
  size_t start = out_.size();
  out_ += v ? "true" : "false";
  Pad(start, sp);
}

void FmtState::WriteError(const Error& err, const FmtSpec& sp) {
  if (!err) {
    if (sp.verb == 'v') {
      size_t start = out_.size();
      out_ += "<nil>";
      Pad(start, sp);
    } else {
      out_ += "%!";
      out_ += sp.verb;
      out_ += "(<nil>)";
    }
    return;
  }
  FmtSpec s = sp;
  if (s.verb == 'w') s.verb = 'v';
  WriteString(err.Text(), s, "error");
}

void FmtState::WriteDuration(std::chrono::nanoseconds d, const FmtSpec& sp) {
  if (sp.verb == 'd' || sp.verb == 'x' || sp.verb == 'X' || sp.verb == 'o' || sp.verb == 'b') {
    WriteInt(d.count(), sp, "time.Duration");
    return;
  }
  WriteString(FormatDuration(d), sp, "time.Duration");
}

namespace detail {

std::string FormatArgs(std::string_view format, std::span<const FmtArg> args, std::vector<int>* wrapped) {
  FmtState st;
  std::string& out = st.Out();
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    FmtSpec sp;
    for (; i < format.size(); ++i) {
      char c = format[i];
      if (c == '+') sp.plus = true;
      else if (c == '-') sp.minus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == ' ') sp.space = true;
      else if (c == '0') sp.zero = !sp.minus;
      else break;
    }
    if (sp.minus) sp.zero = false;
    if (i < format.size() && format[i] == '*') {
      ++i;
      sp.width = -1;
    } else {
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        sp.width = (sp.width < 0 ? 0 : sp.width * 10) + (format[i] - '0');
        ++i;
      }
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      sp.prec = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        sp.prec = sp.prec * 10 + (format[i] - '0');
        ++i;
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // Verbs are ASCII in every format we use.
    sp.verb = format[i++];
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += sp.verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& arg = args[next];
    if (sp.verb == 'T') {
      size_t start = out.size();
      out += arg.type_name(arg.obj);
      st.Pad(start, sp);
    } else if (sp.verb == 'w') {
      if (wrapped && arg.as_error(arg.obj)) {
        wrapped->push_back(static_cast<int>(next));
        st.WriteError(*arg.as_error(arg.obj), sp);
      } else if (arg.as_error(arg.obj)) {
        // %w outside Errorf prints like Go's Sprintf does.
        out += "%!w(";
        out += arg.type_name(arg.obj);
        out += "=";
        out += arg.as_error(arg.obj)->Text();
        out += ")";
      } else {
        FmtSpec v = sp;
        v.verb = 'v';
        std::string value;
        {
          FmtState tmp;
          arg.print(tmp, v, arg.obj);
          value = tmp.Out();
        }
        st.BadVerb(sp, arg.type_name(arg.obj), value);
      }
    } else {
      arg.print(st, sp, arg.obj);
    }
    ++next;
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k].type_name(args[k].obj);
      out += '=';
      FmtSpec v;
      args[k].print(st, v, args[k].obj);
    }
    out += ')';
  }
  return std::move(out);
}

}  // namespace detail
}  // namespace tessaro
