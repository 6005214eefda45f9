// The account service's operations: one descriptor each (method, path,
// parameters, body, reply slots) and their parameter records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "openapi/gen/requests_PAM/launcher.h"
#include "openapi/gen/requests_PAM/user.h"
#include "openapi/gen/responses_PAM/signin.h"
#include "openapi/gen/responses_PAM/workspace.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/runtime/client.h"

namespace tessaro::gen::pamapi {

namespace openapi = ::tessaro::openapi;

// ---- Parameter records ------------------------------------------------------

// Sent as its text, unchecked; the gateway sends "true".
using UserRefreshTokenParamsXStrictMode = std::string;

struct UserRefreshTokenParams {
  std::optional<UserRefreshTokenParamsXStrictMode> XStrictMode{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &UserRefreshTokenParams::XStrictMode)};
  }
};

// The e-mail verification token, always sent ("token=" when empty). It rides
// in the query, which error texts leave out.
struct UserVerifyEmailParams {
  std::string Token{};

  static constexpr auto ParamTable() { return std::tuple{openapi::Query("token", &UserVerifyEmailParams::Token)}; }
};

// ---- Operations -------------------------------------------------------------

namespace ops {

using openapi::Default;
using openapi::ReplySlots;

// A JSON body on a GET: "{}" without a key id.
struct WorkspaceGetKey : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/pam/workspace/key";
  using Body = requests_PAM::WorkspaceGetKey;
  using Replies = ReplySlots<Default<responses_PAM::WorkspaceKeyResponse>>;
};

struct UserLauncherSignin : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/launcher_signin";
  using Body = requests_PAM::LauncherSigninRequest;
  using Replies = ReplySlots<Default<responses_PAM::SigninResponse>>;
};

struct UserRefreshToken : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/refresh_token";
  using Params = UserRefreshTokenParams;
  using Body = requests_PAM::RefreshToken;
  using Replies = ReplySlots<Default<responses_PAM::SigninResponse>>;
};

struct UserWorkspacesInfo : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/workspaces_info";
  using Replies = ReplySlots<Default<responses_PAM::UserWorkspacesInfoResponse>>;
};

struct IsFeatureEnabled : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/p/is_feature_enabled";
  using Body = requests_PAM::IsFeatureEnabledRequest;
  using Replies = ReplySlots<Default<responses_PAM::IsFeatureEnabledResponse>>;
};

struct GetWorkspaceRestrictions : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/restrictions";
  using Replies = ReplySlots<Default<responses_PAM::GetRestriction>>;
};


// ---- User sign-up, sign-in and passwords ----

// The typed forms of UserCognitoRegister, UserPostRegistration,
// UserGetByEmail and UserUpdateIdpUserId refuse an address that is not
// e-mail text before sending; their body forms send the caller's bytes.

// The same credentials as UserSignin; the reply carries no token.
struct SSOSignin : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/sso/signin";
  using Body = requests_PAM::UserCreds;
  using Replies = ReplySlots<Default<responses_PAM::SSOResponse>>;
};

struct UserChangePassword : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/change_password";
  using Body = requests_PAM::ChangePassword;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserCognitoRegister : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/cognito_register";
  using Body = requests_PAM::CognitoRegisterRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserForgotPassword : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/forgot_password";
  using Body = requests_PAM::ForgotPassword;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserGetByEmail : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/p/get_by_email";
  using Body = requests_PAM::GetUserByEmail;
  using Replies = ReplySlots<Default<responses_PAM::UserByEmailResponse>>;
};

struct UserIdentity : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/identity";
  using Replies = ReplySlots<Default<responses_PAM::UserIdentityResponse>>;
};

struct UserMarkAsSocial : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/p/mark_user_as_social";
  using Body = requests_PAM::MarkUserAsSocial;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserMigrationSignIn : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/internal/signin";
  using Body = requests_PAM::MigrationUserCreds;
  using Replies = ReplySlots<Default<responses_PAM::SigninResponse>>;
};

struct UserPostRegistration : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/p/post_registration";
  using Body = requests_PAM::CognitoRegisterRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserResendVerification : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/resend_verification";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserResetPassword : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/reset_password";
  using Body = requests_PAM::ResetPassword;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserSignin : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/signin";
  using Body = requests_PAM::UserCreds;
  using Replies = ReplySlots<Default<responses_PAM::SigninResponse>>;
};

struct UserSignup : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/signup";
  using Body = requests_PAM::ComplexSignup;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserSignupAndJoinWorkspace : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/signup_join_workspace";
  using Body = requests_PAM::ComplexSignupAndJoinWorkspace;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserUpdateIdpUserId : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/p/update_idp_user_id";
  using Body = requests_PAM::UpdateIdpUserId;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserVerifyEmail : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/verify_email";
  using Params = UserVerifyEmailParams;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};
}  // namespace ops
}  // namespace tessaro::gen::pamapi
