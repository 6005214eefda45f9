// The profile data service client: Client (raw calls through
// ClientInterface), ClientWithResponses (typed calls through
// ClientWithResponsesInterface), the request builders, the reply records
// <Op>Response and their parsers. Every operation is a descriptor in
// operations.h and a row below; the shape is openapi/runtime/client.h.
//
//   auto bpds = bpdsapi::NewClientWithResponses(gatewayURL, {setDoer, bpdsapi::WithRequestEditorFn(addTenant)});
//   auto reply = (*bpds)->ProfileHashWithResponse(ctx, {.FolderId = f, .ProfileIdValue = p}, {addAuthorization});
//   if (reply && reply->StatusCode() == 200 && reply->JSONDefault) ...
//
// Every reply is decoded into JSONDefault at any status when it is JSON.
#pragma once

#include "openapi/gen/bpdsapi/operations.h"

namespace tessaro::gen::bpdsapi {

// In name order.
#define TESSARO_BPDSAPI_OPERATIONS(X) \
  X(CheckProfileLock)                 \
  X(GetNewProfileVersion)             \
  X(LockProfile)                      \
  X(LockedProfileIds)                 \
  X(ProfileDataUploaded)              \
  X(ProfileGetMigrationReadUrls)      \
  X(ProfileGetMigrationWriteUrls)     \
  X(ProfileGetReadUrls)               \
  X(ProfileGetWriteUrls)              \
  X(ProfileHash)                      \
  X(RemoveProfileLock)                \
  X(UnlockProfiles)

TESSARO_OPENAPI_CLIENT(TESSARO_BPDSAPI_OPERATIONS)

}  // namespace tessaro::gen::bpdsapi
