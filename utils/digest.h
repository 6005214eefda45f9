// Content-MD5: the digest every presigned PUT carries and every write-URL
// request announces for the same bytes, so that header and URL agree.
//
//   auto md5 = ContentMD5(bytes);   // "1B2M2Y8AsgTpgAmY7PhCfg==" for no bytes
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tessaro::utils {

// Padded standard base64 of the 16-byte MD5 digest of exactly these bytes
// (always 24 characters). Fails only when the crypto library offers no MD5.
Result<std::string> ContentMD5(std::string_view bytes);

// ContentMD5 of each part, in order. Worked out on up to threads threads
// (the caller's among them) when the parts hold more than a few MiB, since
// a profile's data run to hundreds; the first failure fails the whole.
Result<std::vector<std::string>> ContentMD5Each(const std::vector<std::string_view>& parts, size_t threads = 8);

}  // namespace tessaro::utils
