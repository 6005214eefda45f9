/*
 * Decides whether a browser name passes a list of supported names. Each entry is trimmed of white
 * space at both ends and compared rune by rune with the name, ignoring case, until one matches.
 * The name itself is not trimmed. Case mapping beyond ASCII uses a fixed locale of its own, so the
 * locale set for the process does not change the result.
 */
#include "launcher/internal/browser.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "common/utf8.h"

namespace tessaro::launcher {
namespace {

using common::DecodeRune;
using common::IsSpace;

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    char32_t r = DecodeRune(s, start, len);
    if (!IsSpace(r)) break;
    start += len;
  }
  s.remove_prefix(start);
  // Trailing: walk back to the start of each rune.
  while (!s.empty()) {
    // A UTF-8 rune has at most four bytes, so at most three continuation bytes are stepped over.
    // For U+3000 (E3 80 80) this goes back two bytes to E3.
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
    size_t len;
    char32_t r = DecodeRune(s, i, len);
    // A rune that does not end exactly at the end of the string means malformed bytes there, and
    // trimming stops.
    if (i + len != s.size() || !IsSpace(r)) break;
    s.remove_suffix(len);
  }
  return s;
}

locale_t FoldLocale() {
  // Created once on first use and kept for the life of the process. If creation fails it is null,
  // and Lower and Upper then return runes beyond ASCII unchanged.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

char32_t Lower(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
  locale_t loc = FoldLocale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc)) : r;
}

char32_t Upper(char32_t r) {
  if (r < 0x80) return r >= 'a' && r <= 'z' ? r - 32 : r;
  locale_t loc = FoldLocale();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc)) : r;
}

// Equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la, lb;
    char32_t ra = DecodeRune(a, i, la), rb = DecodeRune(b, j, lb);
    i += la;
    j += lb;
    if (ra == rb) continue;
    // Both directions are needed: σ and final ς differ in lower case but share the upper case Σ.
    if (Lower(ra) == Lower(rb) || Upper(ra) == Upper(rb)) continue;
    return false;
  }
  // Both must be used up, or "chrom" would match "chrome".
  return i == a.size() && j == b.size();
}

}  // namespace

bool BrowserSupported(std::string_view browser, std::span<const std::string> supported) {
  if (supported.empty()) return true;
  for (const std::string& entry : supported) {
    if (EqualFold(TrimSpace(entry), browser)) return true;
  }
  return false;
}

}  // namespace tessaro::launcher
