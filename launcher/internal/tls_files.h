// The development key pair of the local HTTPS listener. A development build
// made without certificate texts reads them from two files, "tls_cert.pem"
// and "tls_key.pem", in a folder fixed when the program was built (the build
// tree's, where the configure step makes the pair). Both the desktop program
// and the listener read them through here.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaro::launcher {

// The two texts as the files hold them: base64 of the PEM blocks.
struct TLSKeyPairTexts {
  std::string certPEM;
  std::string keyPEM;
};

// The folder recorded at build time; empty when the build recorded none.
std::string_view DevelopmentTLSDir();

// Only version "development" with both texts empty reads the files.
bool UsesDevelopmentTLSFiles(std::string_view version, std::string_view certPEM, std::string_view keyPEM);

// Reads "tls_cert.pem", then "tls_key.pem", from dir, whole and unchanged.
// An empty dir logs "Failed to get source file path" at error level and
// reads from the working folder. The first read error is returned.
Result<TLSKeyPairTexts> ReadTLSKeyPairFiles(std::string_view dir = DevelopmentTLSDir());

}  // namespace tessaro::launcher
