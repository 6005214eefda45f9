// Values of the service package fixed when the program is built
// (cmake/build_values.cmake); never changed at run time.
#pragma once

#include <string_view>

namespace tessaro::desktop::service {

extern const std::string_view Tenant;   // the tenant word, "qvx"
extern const std::string_view AppName;  // the product name: window, dialog and notification titles
// Built-in defaults of secret settings (AppConfig holds the values in use).
// Base64 of the PEM certificate and key of the local HTTPS listener; both
// empty in a "development" build, which reads the development files.
extern const std::string_view TLSCertPEM;
extern const std::string_view TLSKeyPEM;
extern const std::string_view LogsServiceAPIKey;
// The distribution address template, scrambled (see utils::Unscramble);
// manager.h reads it.
extern const std::string_view StoredDistURL;

}  // namespace tessaro::desktop::service
