#include "utils/digest.h"

#include <openssl/evp.h>

#include "common/json/value.h"

namespace tessaro::utils {

Result<std::string> ContentMD5(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1 || len != 16) {
    return Fail(NewError("md5 digest unavailable"));
  }
  return json::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace tessaro::utils
