// The browser-type filter of a deployment.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessaro::launcher {

// True when supported is empty, or when an entry, trimmed of white space,
// equals browser regardless of letter case (Unicode simple case folding).
bool BrowserSupported(std::string_view browser, std::span<const std::string> supported);

}  // namespace tessaro::launcher
