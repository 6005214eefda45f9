/*
 * Parses and prints UUIDs, checks e-mail addresses against a fixed pattern and converts base64 in
 * both directions. The three parts share no mutable state. UUID input is first cut down to hex
 * digits, with or without dashes, and then read byte by byte. An address is split at its last @,
 * both halves are decoded to code points, and each half goes to its own matcher. Base64 works in
 * groups of three bytes and four characters, and decoding stops at the first bad position.
 */
#include "common/json/value.h"

#include "common/format.h"
#include "common/json/utf8.h"
#include "common/strings.h"

namespace tessaro::json {

// ---- UUID ----------------------------------------------------------------

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leaves out untouched when either character is not a hex digit. '6' and 'b' give 6 << 4 | 11,
// which is 0x6b.
bool HexByte(char a, char b, uint8_t* out) {
  int h = Hex(a), l = Hex(b);
  if (h < 0 || l < 0) return false;
  *out = static_cast<uint8_t>(h << 4 | l);
  return true;
}

const Error ErrUuidFormat = NewError("invalid UUID format");

}  // namespace

// The length alone picks the form: 36 plain, 45 with the urn prefix, 38 in braces, 32 without
// dashes. Prefix and braces are cut off, so the code after the switch sees exactly 36 characters
// and its fixed indexes stay in range.
Result<Uuid> Uuid::Parse(std::string_view s) {
  Uuid u;
  switch (s.size()) {
    case 36:
      break;
    case 36 + 9:
      if (!common::EqualFoldAscii(s.substr(0, 9), "urn:uuid:")) {
        return Fail(Errorf("invalid urn prefix: %q", s.substr(0, 9)));
      }
      s.remove_prefix(9);
      break;
    case 36 + 2:
      if (s.front() != '{' || s.back() != '}') return Fail(ErrUuidFormat);
      s = s.substr(1, 36);
      break;
    // Without dashes byte i sits at i * 2, so this form returns here and must not reach the dash
    // check.
    case 32:
      for (size_t i = 0; i < 16; ++i) {
        if (!HexByte(s[i * 2], s[i * 2 + 1], &u.bytes[i])) return Fail(ErrUuidFormat);
      }
      return u;
    default:
      return Fail(Errorf("invalid UUID length: %d", s.size()));
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return Fail(ErrUuidFormat);
  // Offset of the first digit of each byte. The steps jump over the dashes at 8, 13, 18 and 23, so
  // byte 4 starts at 9 and not at 8.
  static constexpr size_t kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 16; ++i) {
    if (!HexByte(s[kAt[i]], s[kAt[i] + 1], &u.bytes[i])) return Fail(ErrUuidFormat);
  }
  return u;
}

std::string Uuid::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4 dashes
    // fill the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

bool Uuid::IsNil() const {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

// ---- E-mail --------------------------------------------------------------

const Error ErrEmailValidation = NewError("email: failed to pass regex validation");

namespace {

// Non-ASCII code points the pattern admits. The first range ends at 0xD7FF, just below the
// surrogates; U+00E9 is inside it.
bool InU(uint32_t c) {
  return (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFEF);
}
bool IsAsciiLetter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }

bool IsAtomChar(uint32_t c) {
  if (IsAsciiLetter(c) || IsDigit(c) || InU(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

// Code points of s, or false when s is not UTF-8.
bool Runes(std::string_view s, std::vector<uint32_t>* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = 0;
    int n = utf8::Decode(p + i, s.size() - i, &cp);
    // A zero length means malformed input. Going on would leave i where it is and loop forever.
    if (n == 0) return false;
    out->push_back(cp);
    i += static_cast<size_t>(n);
  }
  return true;
}

bool DotAtom(const std::vector<uint32_t>& r) {
  if (r.empty()) return false;
  bool needAtom = true;  // at the start and after each dot
  for (uint32_t c : r) {
    if (c == '.') {
      if (needAtom) return false;
      needAtom = true;
    } else if (IsAtomChar(c)) {
      needAtom = false;
    } else {
      return false;
    }
  }
  // A trailing dot leaves needAtom set, so "a." fails here, while ".a" and "a..b" fail inside the
  // loop.
  return !needAtom;
}

bool QuotedString(const std::vector<uint32_t>& r) {
  if (r.size() < 2 || r.front() != '"' || r.back() != '"') return false;
  // Items are U+0001..U+007F except line feed, or U; a line feed only in
  // folding white space: after a carriage return and before a space or tab.
  for (size_t i = 1; i + 1 < r.size(); ++i) {
    uint32_t c = r[i];
    if (c == '\n') {
      if (r[i - 1] != '\r' || i == 1) return false;
      // The space or tab must come before the closing quote, hence the bound of two characters
      // after the line feed.
      if (i + 2 >= r.size() || (r[i + 1] != ' ' && r[i + 1] != '\t')) return false;
      continue;
    }
    if ((c >= 0x01 && c <= 0x7F) || InU(c)) continue;
    return false;
  }
  return true;
}

// Labels each followed by ".", then a last label that does not start or end
// with a digit, then an optional final ".". Labels may hold dots, so this
// runs the pattern as a small automaton over sets of states.
bool Domain(const std::vector<uint32_t>& r) {
  // Each state is one bit, so st can hold several readings of the same text at once.
  enum : unsigned {
    kStart = 1,        // expecting the first label
    kLabelCan = 2,     // in a label that may end here
    kLabelCannot = 4,  // in a label that may not end here
    kNext = 8,         // after "label." expecting a label or the last label
    kLastCan = 16,
    kLastCannot = 32,
    kFinalDot = 64,
  };
  auto isC = [](uint32_t c) { return IsAsciiLetter(c) || IsDigit(c) || InU(c); };
  auto isL = [](uint32_t c) { return IsAsciiLetter(c) || InU(c); };
  auto isM = [](uint32_t c) { return IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '.' || c == '~' || InU(c); };
  unsigned st = kStart;
  for (uint32_t c : r) {
    unsigned nx = 0;
    if ((st & (kStart | kNext)) && isC(c)) nx |= kLabelCan;
    if ((st & kNext) && isL(c)) nx |= kLastCan;
    if (st & (kLabelCan | kLabelCannot)) {
      // A dot counts as a label character too. After "example." st is kLabelCannot | kNext: either
      // the label goes on, or a new one starts.
      if (isM(c)) nx |= isC(c) ? kLabelCan : kLabelCannot;
    }
    if ((st & kLabelCan) && c == '.') nx |= kNext;
    if (st & (kLastCan | kLastCannot)) {
      if (isM(c)) nx |= isL(c) ? kLastCan : kLastCannot;
    }
    if ((st & kLastCan) && c == '.') nx |= kFinalDot;
    st = nx;
    if (st == 0) return false;
  }
  // "localhost" never leaves the label states and fails. "example.co1" ends in kLabelCan |
  // kLastCannot and fails as well, because the last label may not end in a digit.
  return (st & (kLastCan | kFinalDot)) != 0;
}

}  // namespace

bool EmailValid(std::string_view s) {
  // The last @ splits the address, so a quoted local part may hold one itself, as in
  // "a@b"@example.com with its quotes.
  size_t at = s.rfind('@');
  if (at == std::string_view::npos) return false;
  std::vector<uint32_t> local, domain;
  if (!Runes(s.substr(0, at), &local) || !Runes(s.substr(at + 1), &domain)) return false;
  if (!DotAtom(local) && !QuotedString(local)) return false;
  return Domain(domain);
}

// ---- Base64 --------------------------------------------------------------

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kB64. Real values stop at 63, so 0xFF can mark characters outside the alphabet.
struct DecodeMap {
  uint8_t v[256];
  constexpr DecodeMap() : v() {
    for (int i = 0; i < 256; ++i) v[i] = 0xFF;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kB64[i])] = static_cast<uint8_t>(i);
  }
};
constexpr DecodeMap kDecode;

Error Corrupt(size_t at) { return Errorf("illegal base64 data at input byte %d", at); }

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  Base64Append(out, data);
  return out;
}

// Existing content of out is kept. data must not view out, since the resize may move its buffer.
// Four bytes take (4 + 2) / 3 * 4 = 8 characters.
void Base64Append(std::string& out, std::string_view data) {
  size_t o = out.size();
  out.resize(o + (data.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size(), i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
    out[o++] = kB64[v >> 18 & 0x3F];
    out[o++] = kB64[v >> 12 & 0x3F];
    out[o++] = kB64[v >> 6 & 0x3F];
    out[o++] = kB64[v & 0x3F];
  }
  // One or two bytes are left. "ab" gives v = 0x616200 and so "YWI=", with the third character
  // padded too when there is only one byte.
  if (i < n) {
    uint32_t v = uint32_t(p[i]) << 16;
    if (i + 1 < n) v |= uint32_t(p[i + 1]) << 8;
    out[o++] = kB64[v >> 18 & 0x3F];
    out[o++] = kB64[v >> 12 & 0x3F];
    out[o++] = i + 1 < n ? kB64[v >> 6 & 0x3F] : '=';
    out[o++] = '=';
  }
}

// Go's base64.StdEncoding.Decode, quantum by quantum, with its error
// positions.
Result<std::string> Base64Decode(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 4 * 3 + 3);
  size_t si = 0;
  const size_t n = src.size();
  auto isNL = [&](size_t i) { return src[i] == '\n' || src[i] == '\r'; };
  while (si < n) {
    uint8_t dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    Error err;
    for (int j = 0; j < 4; ++j) {
      if (si == n) {
        if (j == 0) return out;
        // The text ended inside a group. The position goes back by the characters already taken:
        // "YWI" reports 3 - 3 = 0.
        return Fail(Corrupt(si - static_cast<size_t>(j)));
      }
      unsigned char in = static_cast<unsigned char>(src[si]);
      ++si;
      uint8_t v = kDecode.v[in];
      if (v != 0xFF) {
        dbuf[j] = v;
        continue;
      }
      if (in == '\n' || in == '\r') {
        // Cancels the loop's increment, so a line break does not use up a place in the group.
        --j;
        continue;
      }
      if (in != '=') return Fail(Corrupt(si - 1));
      // Padding: only after two or three characters of a quantum.
      if (j == 0 || j == 1) return Fail(Corrupt(si - 1));
      if (j == 2) {
        while (si < n && isNL(si)) ++si;
        if (si == n) return Fail(Corrupt(n));
        if (src[si] != '=') return Fail(Corrupt(si - 1));
        ++si;
      }
      while (si < n && isNL(si)) ++si;
      // Nothing but line breaks may follow padding. The error is held until this group is decoded
      // and returned at the end of the round; "YWI=x" reports 4.
      if (si < n) err = Corrupt(si);
      dlen = j;
      break;
    }
    uint32_t val = uint32_t(dbuf[0]) << 18 | uint32_t(dbuf[1]) << 12 | uint32_t(dbuf[2]) << 6 | dbuf[3];
    uint8_t b0 = static_cast<uint8_t>(val >> 16), b1 = static_cast<uint8_t>(val >> 8), b2 = static_cast<uint8_t>(val);
    // A group of dlen characters yields dlen - 1 bytes. Spare low bits are dropped unchecked, so
    // "YWJ=" decodes to "ab" just as "YWI=" does.
    if (dlen >= 2) out += static_cast<char>(b0);
    if (dlen >= 3) out += static_cast<char>(b1);
    if (dlen >= 4) out += static_cast<char>(b2);
    if (err) return Fail(err);
  }
  return out;
}

}  // namespace tessaro::json
