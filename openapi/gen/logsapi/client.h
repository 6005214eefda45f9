// The logs service client: Client, ClientWithResponses, their interfaces,
// the request builders, the reply records and their parsers, made from the
// descriptors in operations.h by openapi/runtime/client.h.
//
//   auto logs = logsapi::NewClientWithResponses(gatewayURL, {setDoer, logsapi::WithRequestEditorFn(addTenant)});
//   auto reply = (*logs)->LogUploadGetWriteUrlsWithResponse(ctx, key);  // no Authorization: the body names the machine
//   if (reply && reply->StatusCode() == 200 && reply->JSONDefault && reply->JSONDefault->Data) ...
#pragma once

#include "openapi/gen/logsapi/operations.h"

namespace tessaro::gen::logsapi {

// In name order.
#define TESSARO_LOGSAPI_OPERATIONS(X) \
  X(GetWorkspaceEvents)               \
  X(LogUploadGetWriteUrls)

TESSARO_OPENAPI_CLIENT(TESSARO_LOGSAPI_OPERATIONS)

}  // namespace tessaro::gen::logsapi
