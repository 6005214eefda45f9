// A self-signed certificate made at test start, for servers under test on
// loopback. Clients trust it as an extra CA; checks are never turned off.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace tessaro::testing {

struct SelfSignedCert {
  std::string certPem;
  std::string keyPem;
};

// An EC P-256 key and a certificate valid from an hour ago for a day,
// naming the given DNS names and IP addresses.
Result<SelfSignedCert> GenerateSelfSignedCert(const std::vector<std::string>& dnsNames = {"localhost"},
                                              const std::vector<std::string>& ipAddresses = {"127.0.0.1", "::1"});

// Standard base64 with padding.
std::string Base64(std::string_view data);

}  // namespace tessaro::testing
