/*
 * Expands the runtime's client constructor macro for the IP lookup client.
 */
#include "openapi/gen/proxyapi/client.h"

namespace tessaro::gen::proxyapi {

TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()

}  // namespace tessaro::gen::proxyapi
