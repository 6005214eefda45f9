// The route bindings of the local API, version 2: the profile start that
// answers the start result, and the quick start of version 1's body. Made as
// in launcherapi/server.h (header only; include it where the handler object
// is compiled). The REST server registers them under "/api/v2".
#pragma once

#include <string>

#include "openapi/gen/launcherapi_v2/records.h"
#include "openapi/runtime/server.h"

namespace tessaro::gen::launcherapi_v2 {

#define TESSARO_LAUNCHERAPI_V2_ROUTES(X)                                                                   \
  X(StartBrowserProfileV2, "GET", "/profile/f/:folder_id/p/:profile_id/start", (std::string, std::string), \
    StartBrowserProfileV2Params)                                                                           \
  X(StartQuickBrowserProfileV2, "POST", "/profile/quick", (), openapi::NoParams)

TESSARO_OPENAPI_SERVER(TESSARO_LAUNCHERAPI_V2_ROUTES)

}  // namespace tessaro::gen::launcherapi_v2
