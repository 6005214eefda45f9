/*
 * Splits a text into trimmed, lower-case pieces in one pass.
 */
#include "utils/strings.h"

#include <cctype>

namespace tessaro::utils {

std::vector<std::string> SplitTrimLower(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <=, the empty piece after a closing separator is visited as well, then dropped like the
  // others.
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    if (!piece.empty()) {
      std::string lower(piece);
      // The cast matters: tolower is undefined for negative char values.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.push_back(std::move(lower));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace tessaro::utils
