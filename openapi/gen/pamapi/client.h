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
#define TESSARO_PAMAPI_OPERATIONS(X) \
  X(GetWorkspaceRestrictions)      \
  X(IsFeatureEnabled)              \
  X(SSOSignin)                     \
  X(UserChangePassword)            \
  X(UserCognitoRegister)           \
  X(UserForgotPassword)            \
  X(UserGetByEmail)                \
  X(UserIdentity)                  \
  X(UserLauncherSignin)            \
  X(UserMarkAsSocial)              \
  X(UserMigrationSignIn)           \
  X(UserPostRegistration)          \
  X(UserRefreshToken)              \
  X(UserResendVerification)        \
  X(UserResetPassword)             \
  X(UserSignin)                    \
  X(UserSignup)                    \
  X(UserSignupAndJoinWorkspace)    \
  X(UserUpdateIdpUserId)           \
  X(UserVerifyEmail)               \
  X(UserWorkspacesInfo)            \
  X(WorkspaceGetKey)

TESSARO_OPENAPI_CLIENT(TESSARO_PAMAPI_OPERATIONS)

using ClientOptionFn = ClientOption;

}  // namespace tessaro::gen::pamapi
