/*
 * Runs a table of addresses through CheckDownloadURL, where a null error means accepted.
 */
#include "utils/download_url.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro::utils {
namespace {

TEST(CheckDownloadURL, HttpsOrPlainHttpToLoopbackOnly) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://dist.example/x", true},     {"http://127.0.0.1:47800/x", true},
      {"http://127.9.9.9/x", true},         {"http://[::1]:8080/x", true},
      {"http://LOCALHOST/x", true},         {"http://example.com/x", false},
      {"http://127.0.0.1.nip.io/x", false}, {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},        {"no address", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckDownloadURL(c.url) == nullptr, c.ok) << c.url;
}

}  // namespace
}  // namespace tessaro::utils
