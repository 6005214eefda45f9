// The account and workspace client: Client (raw calls through
// ClientInterface), ClientWithResponses (typed calls through
// ClientWithResponsesInterface), the request builders New<Op>Request and
// New<Op>RequestWithBody, the reply records <Op>Response and their parsers
// Parse<Op>Response. Every operation is a descriptor in operations.h and a
// row below; the shape is openapi/runtime/client.h.
//
// Reply records share names with records of responses_PAM (and operations
// with records of requests_PAM): code that uses both qualifies them.
//
//   auto pam = pamapi::NewClientWithResponses(baseURL, {setDoer, pamapi::WithRequestEditorFn(addTenant)});
//   auto reply = (*pam)->UserRefreshTokenWithResponse(ctx, {.XStrictMode = "true"}, body, {addMachineID});
//   if (reply && reply->StatusCode() == 200 && reply->JSONDefault) ...
#pragma once

#include "openapi/gen/pamapi/operations.h"

namespace tessaro::gen::pamapi {

// In name order.
#define TESSARO_PAMAPI_OPERATIONS(X)    \
  X(Add2FADevice)                       \
  X(DeleteDueWorkspaces)                \
  X(FolderAddUser)                      \
  X(FolderRemoveUser)                   \
  X(FolderUsers)                        \
  X(Get2FADevices)                      \
  X(GetBackupCodes)                     \
  X(GetCommissionHistory)               \
  X(GetUnibeeAccountDetailsByInvoiceId) \
  X(GetWorkspaceAllowedFeatures)        \
  X(GetWorkspaceRestrictions)           \
  X(IsFeatureEnabled)                   \
  X(MobileProfileMove)                  \
  X(ReferralCommissionsReconciliation)  \
  X(RenderEmail)                        \
  X(Revoke2FADevice)                    \
  X(RevokeMemberInvitation)             \
  X(SSOSignin)                          \
  X(SetUserSettings)                    \
  X(Setup2FA)                           \
  X(TransferMobileProfiles)             \
  X(UnibeeRegisterUser)                 \
  X(UpdateWorkspace2FA)                 \
  X(UserChangePassword)                 \
  X(UserCognitoRegister)                \
  X(UserDisable2FA)                     \
  X(UserEnable2FA)                      \
  X(UserForgotPassword)                 \
  X(UserGetBillingUrl)                  \
  X(UserGetByEmail)                     \
  X(UserGetMigrationBillingUrl)         \
  X(UserIdentity)                       \
  X(UserLauncherSignin)                 \
  X(UserMarkAsSocial)                   \
  X(UserMigrationSignIn)                \
  X(UserPostRegistration)               \
  X(UserRefreshToken)                   \
  X(UserResendVerification)             \
  X(UserResetPassword)                  \
  X(UserRevokeTokens)                   \
  X(UserSetCurrentWorkspace)            \
  X(UserSettings)                       \
  X(UserSignin)                         \
  X(UserSignup)                         \
  X(UserSignupAndJoinWorkspace)         \
  X(UserSync2FA)                        \
  X(UserTokensList)                     \
  X(UserUpdateIdpUserId)                \
  X(UserVerifyEmail)                    \
  X(UserWorkspaces)                     \
  X(UserWorkspacesInfo)                 \
  X(Verify2FAOTP)                       \
  X(WorkspaceAddUser)                   \
  X(WorkspaceAutomationToken)           \
  X(WorkspaceChangeUserRole)            \
  X(WorkspaceCreate)                    \
  X(WorkspaceCreateAutomationToken)     \
  X(WorkspaceCreateFolder)              \
  X(WorkspaceFolders)                   \
  X(WorkspaceFoldersForUser)            \
  X(WorkspaceGetAutomationTokenLimits)  \
  X(WorkspaceGetKey)                    \
  X(WorkspaceGroupCopy)                 \
  X(WorkspaceGroupDelete)               \
  X(WorkspaceGroupDetail)               \
  X(WorkspaceGroupFolders)              \
  X(WorkspaceGroupFoldersUpdate)        \
  X(WorkspaceGroupList)                 \
  X(WorkspaceGroupUpdate)               \
  X(WorkspaceInvitations)               \
  X(WorkspaceJoin)                      \
  X(WorkspaceLeave)                     \
  X(WorkspaceListAutomationTokens)      \
  X(WorkspaceMergeFolder)               \
  X(WorkspacePermissionMap)             \
  X(WorkspaceRemove)                    \
  X(WorkspaceRemoveFolders)             \
  X(WorkspaceRemoveMemberGroup)         \
  X(WorkspaceRemoveUser)                \
  X(WorkspaceRevokeAutomationTokens)    \
  X(WorkspaceSendInvite)                \
  X(WorkspaceSetMemberGroup)            \
  X(WorkspaceStats)                     \
  X(WorkspaceThirdPartyMeta)            \
  X(WorkspaceUpdateFolder)              \
  X(WorkspaceUserBalance)               \
  X(WorkspaceUsers)

TESSARO_OPENAPI_CLIENT(TESSARO_PAMAPI_OPERATIONS)

using ClientOptionFn = ClientOption;

}  // namespace tessaro::gen::pamapi
