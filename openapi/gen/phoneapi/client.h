// The cloud-phone client: Client (raw calls through ClientInterface),
// ClientWithResponses (typed calls through ClientWithResponsesInterface),
// the request builders New<Op>Request and New<Op>RequestWithBody, the reply
// records <Op>Response and their parsers Parse<Op>Response. Every
// operation is a descriptor in operations.h and a row below; the shape is
// openapi/runtime/client.h. The client keeps no state beyond construction,
// logs nothing and serves concurrent calls.
//
//   auto phones = phoneapi::NewClientWithResponses(baseURL, {setDoer, phoneapi::WithRequestEditorFn(addTenant)});
//   auto reply = (*phones)->StopMobileProfilesWithResponse(ctx, {.Ids = {id}}, {addAuthorization});
//   if (reply && reply->StatusCode() < 400 && reply->JSONDefault) ...
#pragma once

#include "openapi/gen/phoneapi/operations.h"

namespace tessaro::gen::phoneapi {

// In name order within each block.
#define TESSARO_PHONEAPI_OPERATIONS(X) \
  X(CheckProxy)                        \
  X(CheckReadyMadePlatformAccount)     \
  X(CountReadyMadeAccounts)            \
  X(CreateMobileProfiles)              \
  X(DeleteMobileProfiles)              \
  X(GetBrandList)                      \
  X(GetCitiesByState)                  \
  X(GetLimits)                         \
  X(GetMobileConfig)                   \
  X(GetMobileProfileStatuses)          \
  X(GetMobileProfiles)                 \
  X(GetMobileProfilesADBInfo)          \
  X(GetOrCreateGroup)                  \
  X(GetStatesByCountry)                \
  X(HeartbeatMobileProfiles)           \
  X(ReceiveCallback)                   \
  X(SetMobileProfilesADB)              \
  X(StartMobileProfiles)               \
  X(StopMobileProfiles)                \
  X(SyncMobileProfileCountries)        \
  X(TransferReadyMadePlatformAccount)  \
  X(UpdateMobileNetwork)               \
  X(UpdateMobileProfile)               \
  X(ConfirmMobileProfilesImport)       \
  X(ExportMobileProfiles)              \
  X(GetApplications)                   \
  X(GetInstallableApps)                \
  X(ImportMobileProfilesTemplate)      \
  X(InstallApplications)               \
  X(MigrateProfileNames)               \
  X(SetMobilePersonalFavorite)         \
  X(SetMobileWorkspaceFavorite)        \
  X(TagAssign)                         \
  X(TagUnassign)                       \
  X(ValidateMobileProfilesImport)      \
  X(DeleteMobileProfilesByWorkspaces)  \
  X(FileUpload)                        \
  X(FilesDelete)                       \
  X(FilesList)                         \
  X(FilesTagAssign)                    \
  X(FilesTagUnassign)                  \
  X(GetAutoStopConfig)                 \
  X(GetInactiveMobileWorkspaces)       \
  X(GetStorage)                        \
  X(ListUseCases)                      \
  X(SyncUseCases)                      \
  X(TransferMobileProfiles)            \
  X(UpdateAutoStopConfig)

TESSARO_OPENAPI_CLIENT(TESSARO_PHONEAPI_OPERATIONS)

}  // namespace tessaro::gen::phoneapi
