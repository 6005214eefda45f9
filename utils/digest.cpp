/*
 * Turns bytes into base64 MD5 text, singly or for many parts at once. The batch form sizes its
 * result vector up front, lets workers fill it by index, waits for them, and then gathers the sums
 * in input order.
 */
#include "utils/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <utility>

#include "common/json/value.h"
#include "common/sync/task_group.h"

namespace tessaro::utils {

Result<std::string> ContentMD5(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1 || len != 16) {
    return Fail(NewError("md5 digest unavailable"));
  }
  return json::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

Result<std::vector<std::string>> ContentMD5Each(const std::vector<std::string_view>& parts, size_t threads) {
  // Below this the threads cost more than they save.
  constexpr size_t kSpreadFrom = 4 << 20;
  size_t total = 0;
  for (std::string_view p : parts) total += p.size();
  // No parts means a total of 0, so clamp never sees an upper bound below 1.
  const size_t workers = total < kSpreadFrom ? 1 : std::clamp<size_t>(threads, 1, parts.size());

  std::vector<Result<std::string>> sums(parts.size());
  auto share = [&](size_t first) {
    // With 7 workers, worker 2 takes parts 2, 9, 16 and so on; no slot is shared, so no lock is
    // needed.
    for (size_t i = first; i < parts.size(); i += workers) sums[i] = ContentMD5(parts[i]);
  };
  {
    common::TaskGroup group("content-md5");
    // Worker 0 is this thread; one that cannot be started does its share here.
    for (size_t w = 1; w < workers; ++w) {
      if (group.Go([&share, w](const Ctx&) { share(w); })) share(w);
    }
    share(0);
    group.Wait();
  }
  std::vector<std::string> out;
  out.reserve(parts.size());
  for (auto& sum : sums) {
    if (!sum) return Fail(sum.error());
    out.push_back(std::move(*sum));
  }
  return out;
}

}  // namespace tessaro::utils
