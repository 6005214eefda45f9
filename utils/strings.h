// Small text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaro::utils {

// Splits text at every sep, trims white space from both ends of each piece,
// turns it to lower case (ASCII) and drops empty pieces; the others keep
// their order.
std::vector<std::string> SplitTrimLower(std::string_view text, char sep = ',');

}  // namespace tessaro::utils
