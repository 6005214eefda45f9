/*
 * Expands the shared macro that defines the cloud-phone client's constructors once.
 */
#include "openapi/gen/phoneapi/client.h"

namespace tessaro::gen::phoneapi {

TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()

}  // namespace tessaro::gen::phoneapi
