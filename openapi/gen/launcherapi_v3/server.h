// The route binding of the local API, version 3: the quick start with
// optional body members and the "X-Strict-Mode" header. Made as in
// launcherapi/server.h (header only; include it where the handler object is
// compiled). The REST server registers it under "/api/v3".
#pragma once

#include "openapi/gen/launcherapi_v3/records.h"
#include "openapi/runtime/server.h"

namespace tessaro::gen::launcherapi_v3 {

#define TESSARO_LAUNCHERAPI_V3_ROUTES(X) \
  X(StartQuickBrowserProfileV3, "POST", "/profile/quick", (), StartQuickBrowserProfileV3Params)

TESSARO_OPENAPI_SERVER(TESSARO_LAUNCHERAPI_V3_ROUTES)

}  // namespace tessaro::gen::launcherapi_v3
