#include "openapi/gen/logsapi/client.h"

namespace tessaro::gen::logsapi {

TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()

}  // namespace tessaro::gen::logsapi
