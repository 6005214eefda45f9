// The profile manager client: Client (raw calls through ClientInterface),
// ClientWithResponses (typed calls through ClientWithResponsesInterface),
// the request builders New<Op>Request and New<Op>RequestWithBody, the reply
// records <Op>Response and their parsers Parse<Op>Response. Every
// operation is a descriptor in operations.h and a row below; the shape is
// openapi/runtime/client.h.
//
//   auto pm = pmapi::NewClientWithResponses(baseURL, {setDoer, pmapi::WithRequestEditorFn(addTenant)});
//   auto reply = (*pm)->ProfilePermissionCheckWithResponse(ctx, {.Action = "profile_start", .ProfileId = id},
//                                                          {addAuthorization, addProfileToken});
//   if (reply && reply->StatusCode() == 200) ...
#pragma once

#include "openapi/gen/pmapi/operations.h"

namespace tessaro::gen::pmapi {

// In name order.
#define TESSARO_PMAPI_OPERATIONS(X)  \
  X(ApproveProfileTransfer)          \
  X(Baked)                           \
  X(CreateExtensions)                \
  X(CreateProfileExportRecord)       \
  X(CreateProfileImportRecord)       \
  X(CreateProfileTransfer)           \
  X(DisableSecurity)                 \
  X(EnableSecurity)                  \
  X(GetExtensions)                   \
  X(GetNotifications)                \
  X(GetProfileExportData)            \
  X(MarkNotificationAsRead)          \
  X(NetworkCreate)                   \
  X(NetworkRemove)                   \
  X(Networks)                        \
  X(PartialProfileUpdate)            \
  X(ProfileAutoUpdateCore)           \
  X(ProfileClone)                    \
  X(ProfileCountByWorkspace)         \
  X(ProfileCreate)                   \
  X(ProfileData)                     \
  X(ProfileEmptyTrash)               \
  X(ProfileFingerprints)             \
  X(ProfileLaunched)                 \
  X(ProfileLogin)                    \
  X(ProfileMetaIDsByWorkspaceFolder) \
  X(ProfileMetas)                    \
  X(ProfileMove)                     \
  X(ProfilePermissionCheck)          \
  X(ProfileQuick)                    \
  X(ProfileRemove)                   \
  X(ProfileRestore)                  \
  X(ProfileStopped)                  \
  X(ProfileStorageUpdate)            \
  X(ProfileTransferGet)              \
  X(ProfileTransferList)             \
  X(ProfileUpdate)                   \
  X(RejectProfileTransfer)           \
  X(RemoveExtensions)                \
  X(ScreenResolution)                \
  X(SearchProfiles)                  \
  X(SearchTags)                      \
  X(SetPersonalFavorite)             \
  X(SetWorkspaceFavorite)            \
  X(StoreQuickToLocal)               \
  X(Summary)                         \
  X(TagAssign)                       \
  X(TagCreate)                       \
  X(TagRemove)                       \
  X(TagUnassign)                     \
  X(TagUpdate)                       \
  X(UpdateMachineID)                 \
  X(UpdateMigrationFlag)

TESSARO_OPENAPI_CLIENT(TESSARO_PMAPI_OPERATIONS)

}  // namespace tessaro::gen::pmapi
