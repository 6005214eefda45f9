/*
 * Expands the shared constructor macro once, inside the statistics client's namespace.
 */
#include "openapi/gen/statisticsapi/client.h"

namespace tessaro::gen::statisticsapi {

TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()

}  // namespace tessaro::gen::statisticsapi
