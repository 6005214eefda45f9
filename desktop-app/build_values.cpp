// The one file that holds the values of cmake/build_values.cmake.
#include "build_values.inc"

#include "desktop-app/internal/service/build_values.h"
#include "desktop-app/version.h"
#include "utils/scramble.h"

namespace tessaro::desktop {

const std::string_view Version = TESSARO_BV_VERSION;
const std::string_view BuildKind = TESSARO_BV_BUILD_KIND;
const std::string_view UpcomingRelease = TESSARO_BV_UPCOMING_RELEASE;
const std::string_view LauncherVersion = TESSARO_BV_LAUNCHER_VERSION;
const std::string_view IPInfoServiceURL = TESSARO_BV_IP_INFO_SERVICE_URL;

}  // namespace tessaro::desktop

namespace tessaro::desktop::service {

const std::string_view Tenant = TESSARO_BV_TENANT;
const std::string_view AppName = TESSARO_BV_APP_NAME;
const std::string_view TLSCertPEM = TESSARO_BV_TLS_CERT_PEM;
const std::string_view TLSKeyPEM = TESSARO_BV_TLS_KEY_PEM;
const std::string_view LogsServiceAPIKey = TESSARO_BV_LOGS_SERVICE_API_KEY;
const std::string_view StoredDistURL = TESSARO_STORED(TESSARO_BV_DIST_URL);

}  // namespace tessaro::desktop::service
