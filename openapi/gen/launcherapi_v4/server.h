// The route binding of the local API, version 4: the quick start whose body
// carries strict mode, so no header is bound. Made as in
// launcherapi/server.h (header only; include it where the handler object is
// compiled). The REST server registers it under "/api/v4".
#pragma once

#include "openapi/gen/launcherapi_v4/records.h"
#include "openapi/runtime/server.h"

namespace tessaro::gen::launcherapi_v4 {

namespace openapi = ::tessaro::openapi;

#define TESSARO_LAUNCHERAPI_V4_ROUTES(X) X(StartQuickBrowserProfileV4, "POST", "/profile/quick", (), openapi::NoParams)

TESSARO_OPENAPI_SERVER(TESSARO_LAUNCHERAPI_V4_ROUTES)

}  // namespace tessaro::gen::launcherapi_v4
