/*
 * Expands the runtime's client constructor macro for the proxy network client.
 */
#include "openapi/gen/proxynmapi/client.h"

namespace tessaro::gen::proxynmapi {

TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()

}  // namespace tessaro::gen::proxynmapi
