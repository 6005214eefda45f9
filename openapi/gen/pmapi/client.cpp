/*
 * Compiles the constructors of this API's clients, through the shared macro.
 */
#include "openapi/gen/pmapi/client.h"

namespace tessaro::gen::pmapi {

TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()

}  // namespace tessaro::gen::pmapi
