/*
 * Decides from the text of a URL alone whether it may be downloaded from. The address is parsed,
 * its authority is compared with the one written, then scheme and host type settle the answer. An
 * empty Error means accepted; each refusal passes the address through RedactURL first.
 */
#include "common/http/download_url.h"

#include <boost/url/parse.hpp>
#include <string>

#include "common/format.h"
#include "common/http/client.h"

namespace tessaro::common::http {

Error CheckDownloadURL(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return Errorf("refusing to download %q: not an absolute address", RedactURL(url));
  std::string scheme(u->scheme());
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (u->host().empty()) return Errorf("refusing to download %q: no host", RedactURL(url));
  // The authority as written must be the one parsed: the URL parser takes
  // the leading address of "127.0.0.1.example.com" for the whole host.
  const size_t start = url.find("://");
  // Without a '/', '?' or '#' after the authority, find_first_of gives npos; the count is then
  // huge and substr stops at the end of url.
  const std::string_view written = start == std::string_view::npos
                                       ? std::string_view()
                                       : url.substr(start + 3, url.find_first_of("/?#", start + 3) - start - 3);
  if (written != std::string_view(u->encoded_authority())) {
    return Errorf("refusing to download %q: the host cannot be read", RedactURL(url));
  }
  if (scheme == "https") return {};
  if (scheme != "http") return Errorf("refusing to download %q: only https is allowed", RedactURL(url));
  bool loopback = false;
  switch (u->host_type()) {
    case boost::urls::host_type::ipv4:
      loopback = u->host_ipv4_address().to_bytes()[0] == 127;
      break;
    case boost::urls::host_type::ipv6:
      loopback = u->host_ipv6_address().is_loopback();
      break;
    case boost::urls::host_type::name: {
      std::string host(u->encoded_host());
      for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      loopback = host == "localhost";
      break;
    }
    default:
      break;
  }
  if (!loopback) {
    return Errorf("refusing to download %q: plain http is allowed only to a loopback address", RedactURL(url));
  }
  return {};
}

}  // namespace tessaro::common::http
