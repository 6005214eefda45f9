// The IP lookup client: Client (the raw ConnectionIp through
// ClientInterface), ClientWithResponses (ConnectionIpWithResponse), the
// builder NewConnectionIpRequest, the reply record ConnectionIpResponse and
// its parser ParseConnectionIpResponse. The shape is
// openapi/runtime/client.h.
//
//   // The direct check: the gateway's doer and tenant editor.
//   auto ip = proxyapi::NewClientWithResponses(gatewayURL, {setDoer, WithRequestEditorFn(addTenant)});
//   // Through a user's proxy: one option, a doer through that proxy; no TenantID.
//   auto via = proxyapi::NewClientWithResponses(ipCheckURL, {setProxyDoer});
//   auto r = (*via)->ConnectionIpWithResponse(ctx, {addAuthorization});
//   if (r && r->StatusCode() == 200 && r->JSONDefault && r->JSONDefault->Data) ... r->JSONDefault->Data->Ip ...
#pragma once

#include "openapi/gen/proxyapi/operations.h"

namespace tessaro::gen::proxyapi {

#define TESSARO_PROXYAPI_OPERATIONS(X) X(ConnectionIp)

TESSARO_OPENAPI_CLIENT(TESSARO_PROXYAPI_OPERATIONS)

}  // namespace tessaro::gen::proxyapi
