/*
 * Instantiates the client constructors in one translation unit through the macro.
 */
#include "openapi/gen/pamapi/client.h"

namespace tessaro::gen::pamapi {

TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()

}  // namespace tessaro::gen::pamapi
