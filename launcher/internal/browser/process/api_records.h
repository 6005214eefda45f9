// The local API record the supervisor reads. It stands in for the generated
// local API record until that exists; its keys and presence are the local
// API's.
#pragma once

#include <optional>
#include <string>

namespace tessaro::launcher::process::api {

// The body of a cookie import: the cookies as a JSON text, for one profile.
struct CookieImport {
  std::string Cookies;                        // "cookies"
  std::optional<bool> ImportAdvancedCookies;  // "import_advanced_cookies"; not read by the supervisor
  std::string ProfileId;                      // "profile_id"
};

}  // namespace tessaro::launcher::process::api
