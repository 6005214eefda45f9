// The browser core service client: Client (raw calls through
// ClientInterface), ClientWithResponses (typed calls through
// ClientWithResponsesInterface), the request builders New<Op>Request and
// New<Op>RequestWithBody, the reply records <Op>Response and their parsers
// Parse<Op>Response. Every operation is a descriptor in operations.h and a
// row below; the shape is openapi/runtime/client.h.
//
//   auto bcs = browsercoreapi::NewClientWithResponses(baseURL, {setDoer, WithRequestEditorFn(addTenant)});
//   auto latest = (*bcs)->GetLatestCoreWithResponse(
//       ctx, {.OsType = "linux_amd64", .BrowserType = "verdin"}, {addAuthorization});
//   if (latest && latest->StatusCode() == 200 && latest->JSONDefault && latest->JSONDefault->Data) ...
//
// GetLatestCoreResponse and GetCoreDownloadLinkResponse here are reply
// records; their JSONDefault holds the record of the same name in
// responses_BCS.
#pragma once

#include "openapi/gen/browsercoreapi/operations.h"

namespace tessaro::gen::browsercoreapi {

// In name order.
#define TESSARO_BROWSERCOREAPI_OPERATIONS(X) \
  X(AddNewCore)                              \
  X(GetAvailableCores)                       \
  X(GetCoreDownloadLink)                     \
  X(GetLatestCore)                           \
  X(RemoveCore)                              \
  X(UpdateCoreStatus)

TESSARO_OPENAPI_CLIENT(TESSARO_BROWSERCOREAPI_OPERATIONS)

}  // namespace tessaro::gen::browsercoreapi
