/*
 * Expands the client constructor macro inside the namespace that client.h fills.
 */
#include "openapi/gen/browsercoreapi/client.h"

namespace tessaro::gen::browsercoreapi {

TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()

}  // namespace tessaro::gen::browsercoreapi
