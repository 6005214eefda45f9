/*
 * Parses version texts into numbers and identifier lists, prints them back and orders them.
 * ParseVersion cuts the text from the right, build metadata first, then the pre-release, then the
 * numeric core, and a failure in one part rejects the whole text. Compare relies on the parser's
 * ban on leading zeros, so versions filled in by hand must keep to it as well.
 */
#include "desktop-app/internal/service/semver.h"

#include <limits>

#include "common/format.h"

namespace tessaro::desktop::service {

const Error ErrInvalidSemVersion = NewError("invalid semantic version");

namespace {

bool IsDigits(std::string_view s) {
  // Empty text is not a number; without this the loop would accept it.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsIdentChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number of the core: digits, no leading zero, fits 64 bits.
bool ParseNumber(std::string_view s, uint64_t& out) {
  // "0" passes, "01" does not.
  if (!IsDigits(s) || (s.size() > 1 && s[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With v at
    // 1844674407370955161 a final digit 5 still fits the 64-bit maximum, while 6 lowers the bound
    // to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Dot-separated identifiers; numeric pre-release identifiers have no
// leading zero.
bool ParseIdents(std::string_view s, bool numericRule, std::vector<std::string>& out) {
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches empty text, "a..b" and a dot at either end.
    if (id.empty()) return false;
    for (char c : id) {
      if (!IsIdentChar(c)) return false;
    }
    // Pre-release "01" is refused but "01a" is not, being no number; build metadata skips this
    // rule.
    if (numericRule && IsDigits(id) && id.size() > 1 && id[0] == '0') return false;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

int CompareIdent(const std::string& a, const std::string& b) {
  const bool an = IsDigits(a), bn = IsDigits(b);
  if (an && bn) {
    // Without leading zeros the longer number is the larger, so "9" comes before "10" and numbers
    // of any length compare without conversion.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // A numeric identifier ranks below one with letters or hyphens.
  if (an != bn) return an ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string JoinIdents(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
  return out;
}

}  // namespace

Result<SemVersion> ParseVersion(std::string_view text) {
  auto bad = [&] { return std::unexpected(Errorf("%w: %q", ErrInvalidSemVersion, std::string(text))); };
  std::string_view s = text;
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  SemVersion v;
  // The plus goes first because build metadata may contain "-": in "1.0.0+a-b" that hyphen must
  // not start a pre-release.
  const size_t plus = s.find('+');
  if (plus != std::string_view::npos) {
    if (!ParseIdents(s.substr(plus + 1), false, v.build)) return bad();
    s = s.substr(0, plus);
  }
  const size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    if (!ParseIdents(s.substr(dash + 1), true, v.pre)) return bad();
    s = s.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  size_t n = 0, start = 0;
  for (;;) {
    // Stops a fourth number before it could index past the three parts.
    if (n == 3) return bad();
    const size_t dot = s.find('.', start);
    std::string_view num = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!ParseNumber(num, *parts[n++])) return bad();
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return v;
}

std::string SemVersion::String() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + JoinIdents(pre);
  if (!build.empty()) out += "+" + JoinIdents(build);
  return out;
}

int SemVersion::Compare(const SemVersion& o) const {
  for (auto [a, b] : {std::pair{major, o.major}, {minor, o.minor}, {patch, o.patch}}) {
    if (a != b) return a < b ? -1 : 1;
  }
  // A release ranks above its own pre-releases: 1.2.0 is greater than 1.2.0-beta.1.
  if (pre.empty() || o.pre.empty()) {
    if (pre.empty() == o.pre.empty()) return 0;
    return pre.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
    if (int c = CompareIdent(pre[i], o.pre[i])) return c;
  }
  // All shared identifiers are equal, so the longer list wins: beta is less than beta.1.
  if (pre.size() == o.pre.size()) return 0;
  return pre.size() < o.pre.size() ? -1 : 1;
}

}  // namespace tessaro::desktop::service
