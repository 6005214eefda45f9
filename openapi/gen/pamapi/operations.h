// The account service's operations: one descriptor each (method, path,
// parameters, body, reply slots) and their parameter records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "openapi/gen/requests_PAM/launcher.h"
#include "openapi/gen/requests_PAM/user.h"
#include "openapi/gen/responses_BILLING_UNIBEE/billing.h"
#include "openapi/gen/responses_PAM/automation.h"
#include "openapi/gen/responses_PAM/members.h"
#include "openapi/gen/responses_PAM/signin.h"
#include "openapi/gen/responses_PAM/two_factor.h"
#include "openapi/gen/responses_PAM/workspace.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/workspace.h"
#include "openapi/gen/unibee_structs/billing.h"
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

// Sent as its text, unchecked.
using UserRevokeTokensParamsXStrictMode = std::string;

struct UserRevokeTokensParams {
  std::optional<UserRevokeTokensParamsXStrictMode> XStrictMode{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &UserRevokeTokensParams::XStrictMode)};
  }
};

// Always sent ("user_id=" when empty).
struct UserGetMigrationBillingUrlParams {
  std::string UserId{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("user_id", &UserGetMigrationBillingUrlParams::UserId)};
  }
};

// Always sent ("invoice_id=" when empty).
struct GetUnibeeAccountDetailsByInvoiceIdParams {
  std::string InvoiceId{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("invoice_id", &GetUnibeeAccountDetailsByInvoiceIdParams::InvoiceId)};
  }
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

// ---- User security, tokens, settings and billing ----

// Two-factor devices and codes. The set-up's OTP address, the backup codes
// and the TOTP codes sent are secrets: none of these records is logged.

struct Add2FADevice : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/add_2fa_device";
  using Body = requests_PAM::Add2FADevice;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct Get2FADevices : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/get_2fa_devices";
  using Replies = ReplySlots<Default<responses_PAM::Get2FADevicesResponse>>;
};

struct GetBackupCodes : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/backup_codes";
  using Replies = ReplySlots<Default<responses_PAM::GetBackupCodesResponse>>;
};

struct Revoke2FADevice : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/revoke_2fa_device";
  using Body = requests_PAM::Revoke2FADevice;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct Setup2FA : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/setup_2fa";
  using Body = requests_PAM::UserSetup2FA;
  using Replies = ReplySlots<Default<responses_PAM::UserSetup2FAResponse>>;
};

// A POST without a body: no Content-Type either.
struct UserDisable2FA : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/disable_2fa";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserEnable2FA : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/enable_2fa";
  using Body = requests_PAM::UserEnable2FA;
  using Replies = ReplySlots<Default<responses_PAM::UserEnable2FAResponse>>;
};

struct UserSync2FA : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/sync_2fa";
  using Body = requests_PAM::UserSync2FA;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct Verify2FAOTP : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/verify_2fa_otp";
  using Body = requests_PAM::UserVerify2FAOTP;
  using Replies = ReplySlots<Default<responses_PAM::SigninResponse>>;
};

// Tokens. The list has no status envelope and is read at 200 only.
struct UserTokensList : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/tokens_list";
  using Replies = ReplySlots<openapi::At<200, responses_PAM::TokenListResponse>>;
};

struct UserRevokeTokens : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/revoke_tokens";
  using Params = UserRevokeTokensParams;
  using Body = requests_PAM::RevokeTokenRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Settings: one path, read with GET and written whole with POST.
struct UserSettings : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/settings";
  using Replies = ReplySlots<Default<responses_PAM::UserSettingsResponse>>;
};

struct SetUserSettings : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/settings";
  using Body = structs::Settings;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Workspaces.
struct UserSetCurrentWorkspace : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/current_workspace";
  using Body = requests_PAM::SetCurrentWorkspace;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserWorkspaces : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/workspaces";
  using Replies = ReplySlots<Default<responses_PAM::UserWorkspaceArrayResponse>>;
};

// Billing pages and the billing service's user.
struct UserGetBillingUrl : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/get_billing_url";
  using Replies = ReplySlots<Default<responses_PAM::BillingURLResponse>>;
};

struct UserGetMigrationBillingUrl : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/migration/get_billing_url";
  using Params = UserGetMigrationBillingUrlParams;
  using Replies = ReplySlots<Default<responses_PAM::BillingURLResponse>>;
};

struct GetUnibeeAccountDetailsByInvoiceId : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/unibee_account_details_by_invoice_id";
  using Params = GetUnibeeAccountDetailsByInvoiceIdParams;
  using Replies = ReplySlots<Default<responses_BILLING_UNIBEE::UnibeeAccountDetailsResponse>>;
};

// The body carries a password: it is never logged.
struct UnibeeRegisterUser : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/unibee_register_user";
  using Body = unibee_structs::UnibeeRegisterUserRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};
}  // namespace ops
}  // namespace tessaro::gen::pamapi
