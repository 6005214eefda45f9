// The proxy network service client: Client (raw calls through
// ClientInterface), ClientWithResponses (typed calls through
// ClientWithResponsesInterface), the request builders New<Op>Request and
// New<Op>RequestWithBody, the reply records <Op>Response and their parsers
// Parse<Op>Response. Every operation is a descriptor in operations.h and a
// row below; the shape is openapi/runtime/client.h.
//
//   auto nm = proxynmapi::NewClientWithResponses(gatewayURL, {setDoer, WithRequestEditorFn(addTenant)});
//   auto urls = (*nm)->GetProxyConnectionURLWithResponse(
//       ctx, {.Country = "de", .Protocol = "http", .SessionType = "sticky", .Count = 1}, {addAuthorization});
//   if (urls && urls->StatusCode() == 200 && urls->JSONDefault && urls->JSONDefault->Data)
//     ... urls->JSONDefault->Data->ConnectionUrls ...
//
// Reply records such as GetProxyUserResponse here are the client's, not the
// records of the same names of the service's reply package.
#pragma once

#include "openapi/gen/proxynmapi/operations.h"

namespace tessaro::gen::proxynmapi {

// In name order.
#define TESSARO_PROXYNMAPI_OPERATIONS(X) \
  X(AssignAnnualTraffic)                 \
  X(ClaimISPIP)                          \
  X(CreateISPOrder)                      \
  X(CreateInternalUser)                  \
  X(DecreaseProxyTraffic)                \
  X(DeleteInternalUser)                  \
  X(GetAllProxyUser)                     \
  X(GetISPInfo)                          \
  X(GetISPOrder)                         \
  X(GetISPOrders)                        \
  X(GetInternalProxyUser)                \
  X(GetIspLaunchCredentials)             \
  X(GetProxyCities)                      \
  X(GetProxyConnectionURL)               \
  X(GetProxyCountries)                   \
  X(GetProxyISPs)                        \
  X(GetProxyProfileSetUP)                \
  X(GetProxyRegions)                     \
  X(GetProxyUser)                        \
  X(IncreaseProxyTraffic)                \
  X(ListIspProxies)                      \
  X(ReleaseISPIP)                        \
  X(RenewISPOrder)                       \
  X(ResolveISPIP)                        \
  X(ValidateISPIP)

TESSARO_OPENAPI_CLIENT(TESSARO_PROXYNMAPI_OPERATIONS)

}  // namespace tessaro::gen::proxynmapi
