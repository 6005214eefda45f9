// The rule for addresses that code or objects are downloaded from: https
// with certificate checks, plain http only to a loopback address (tests).
//
//   if (Error err = CheckDownloadURL(url)) return err;   // before connecting
#pragma once

#include <string_view>

#include "common/error.h"

namespace tessaro::common::http {

// Refuses, before any connection, an address that is neither https nor
// plain http to a loopback address ("127.x.x.x", "[::1]", "localhost").
// The error names the address without user info, query or fragment.
Error CheckDownloadURL(std::string_view url);

}  // namespace tessaro::common::http
