// The rule for addresses that executable code is downloaded from: https with
// certificate checks, or plain http only to the loopback machine (tests).
#pragma once

#include <string_view>

#include "common/error.h"

namespace tessaro::utils {

// Refuses, before any connection, an address that is neither https nor
// plain http to a loopback address.
Error CheckDownloadURL(std::string_view url);

}  // namespace tessaro::utils
