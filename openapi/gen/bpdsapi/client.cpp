/*
 * Expands the client constructor macro inside the namespace that client.h fills.
 */
#include "openapi/gen/bpdsapi/client.h"

namespace tessaro::gen::bpdsapi {

TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()

}  // namespace tessaro::gen::bpdsapi
