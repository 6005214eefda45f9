// The object storage service client: Client (raw calls through
// ClientInterface), ClientWithResponses (typed calls through
// ClientWithResponsesInterface), the request builders New<Op>Request and
// New<Op>RequestWithBody, the reply records <Op>Response and their parsers
// Parse<Op>Response. Every operation is a descriptor in operations.h and a
// row below; the shape is openapi/runtime/client.h.
//
//   auto os = objectstorageapi::NewClientWithResponses(gatewayURL + "/api/v1",
//                                                      {setDoer, WithRequestEditorFn(addTenant)});
//   auto types = (*os)->GetObjectTypesWithResponse(ctx, {addAuthorization});
//   if (types && types->JSONDefault && types->JSONDefault->Data) ... types->JSONDefault->Data->Types ...
//
// The four usage operations fill JSON200, the others JSONDefault. The reply
// record StatisticsResponse here is the client's; the record it holds is
// responses_object_storage::StatisticsResponse.
#pragma once

#include "openapi/gen/objectstorageapi/operations.h"

namespace tessaro::gen::objectstorageapi {

// In name order.
#define TESSARO_OBJECTSTORAGEAPI_OPERATIONS(X) \
  X(BulkDelete)                                \
  X(ConfirmCloudToLocal)                       \
  X(ConfirmLocalToCloud)                       \
  X(ConfirmUploadCompletedByObjectID)          \
  X(DeleteObjectByID)                          \
  X(DisableObjectForMobileProfiles)            \
  X(DisableObjectForProfiles)                  \
  X(EnableObjectForMobileProfiles)             \
  X(EnableObjectForProfiles)                   \
  X(GetBuiltinList)                            \
  X(GetBuiltinObjectDownloadURL)               \
  X(GetDefaultObject)                          \
  X(GetDownloadURLByObjectID)                  \
  X(GetEncryptionData)                         \
  X(GetList)                                   \
  X(GetMobileProfileObjectUsages)              \
  X(GetMobileProfilesByObject)                 \
  X(GetObjectMetaByID)                         \
  X(GetObjectTypes)                            \
  X(GetProfileObjectUsages)                    \
  X(GetProfilesByObject)                       \
  X(PrepareCloudToLocal)                       \
  X(PrepareLocalToCloud)                       \
  X(RestoreObjectByID)                         \
  X(SetDefaultObject)                          \
  X(StartGracePeriod)                          \
  X(Statistics)                                \
  X(UploadObject)

TESSARO_OPENAPI_CLIENT(TESSARO_OBJECTSTORAGEAPI_OPERATIONS)

}  // namespace tessaro::gen::objectstorageapi
