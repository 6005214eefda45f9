/*
 * Expands the runtime's client constructor macro once, inside this service's namespace.
 */
#include "openapi/gen/objectstorageapi/client.h"

namespace tessaro::gen::objectstorageapi {

TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()

}  // namespace tessaro::gen::objectstorageapi
