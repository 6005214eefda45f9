// The certificate and key texts of the launcher's local HTTPS listener.
// A development build made without them reads them from the development
// files (launcher/internal/tls_files.h); nothing is written anywhere.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "launcher/internal/tls_files.h"

namespace tessaro::desktop::service {

// Does nothing unless version is "development" and both texts are empty;
// then prints "start reading local certificate" on standard output and
// fills both from the files of dir. A failure is logged at error level,
// returned, and leaves both texts empty.
Error InjectCertificate(std::string_view version, std::string& certPEM, std::string& keyPEM,
                        std::string_view dir = launcher::DevelopmentTLSDir());

// Fills both texts from the two files of dir; on failure stores nothing.
Error readTLSKeyPair(std::string& certPEM, std::string& keyPEM, std::string_view dir = launcher::DevelopmentTLSDir());

}  // namespace tessaro::desktop::service
