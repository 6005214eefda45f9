// The account service's operations: one descriptor each (method, path,
// parameters, body, reply slots) and their parameter records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "openapi/gen/requests_PAM/launcher.h"
#include "openapi/gen/requests_PAM/user.h"
#include "openapi/gen/requests_PAM/workspace.h"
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

// The header "X-Strict-Mode" alone, sent only when set, as its text,
// unchecked (the gateway sends "true"); set after Content-Type. The
// operations that take only this header share the record.
struct StrictModeParams {
  // Unset and empty differ: an unset value drops the header line. Four operations use this one
  // type through the aliases below, so a field added here appears in all four.
  std::optional<std::string> XStrictMode{};

  // Pairs each wire name with a pointer to member. The table holds no values, so one table serves
  // every instance, and the member's type, plain or optional, shows whether the value can be left
  // out.
  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &StrictModeParams::XStrictMode)};
  }
};
using UserRefreshTokenParamsXStrictMode = std::string;
using UserRefreshTokenParams = StrictModeParams;
using UserRevokeTokensParamsXStrictMode = std::string;
using UserRevokeTokensParams = StrictModeParams;
using WorkspaceCreateFolderParamsXStrictMode = std::string;
using WorkspaceCreateFolderParams = StrictModeParams;
using WorkspaceUpdateFolderParamsXStrictMode = std::string;
using WorkspaceUpdateFolderParams = StrictModeParams;

// The e-mail verification token, always sent ("token=" when empty). It rides
// in the query, which error texts leave out.
struct UserVerifyEmailParams {
  // A plain string, not an optional, so a forgotten token still reaches the service as an empty
  // one; the client does not stop it.
  std::string Token{};

  static constexpr auto ParamTable() { return std::tuple{openapi::Query("token", &UserVerifyEmailParams::Token)}; }
};

// Always sent ("user_id=" when empty).
struct UserGetMigrationBillingUrlParams {
  // Names the user explicitly, where UserGetBillingUrl takes no parameter at all.
  std::string UserId{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("user_id", &UserGetMigrationBillingUrlParams::UserId)};
  }
};

// Always sent ("invoice_id=" when empty).
struct GetUnibeeAccountDetailsByInvoiceIdParams {
  // Plain, so leaving it unset asks for an empty invoice id and does not drop the parameter.
  std::string InvoiceId{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("invoice_id", &GetUnibeeAccountDetailsByInvoiceIdParams::InvoiceId)};
  }
};

// ---- Workspace parameter records ----

// One page of members or invitations: limit and offset are always sent
// (0 too); group_id only when set, also when empty.
struct WorkspacePageParams {
  // A default-built record asks for limit 0, so callers normally set this. {.Limit = 50} sends
  // limit 50, offset 0 and no group_id.
  int64_t Limit = 0;
  int64_t Offset = 0;
  // Unset means the parameter is absent, while an empty string is sent as an empty group_id; the
  // service can tell the two apart.
  std::optional<std::string> GroupId{};

  // Shared by WorkspaceUsers and WorkspaceInvitations through the aliases below, so an entry added
  // here changes both requests.
  static constexpr auto ParamTable() {
    using R = WorkspacePageParams;
    return std::tuple{openapi::Query("limit", &R::Limit), openapi::Query("offset", &R::Offset),
                      openapi::Query("group_id", &R::GroupId)};
  }
};
using WorkspaceUsersParams = WorkspacePageParams;
using WorkspaceInvitationsParams = WorkspacePageParams;

// All four always sent. The join token rides in the query, which error
// texts leave out.
struct WorkspaceJoinParams {
  std::string Email{};  // plain text, unchecked
  // Designated initializers must follow the declaration order: Email, WorkspaceId, Role, Token.
  // Reordering the fields breaks such callers at compile time.
  std::string WorkspaceId{};
  std::string Role{};
  std::string Token{};

  static constexpr auto ParamTable() {
    using R = WorkspaceJoinParams;
    // The fields are all strings, so the compiler cannot notice a name paired with the wrong
    // member; check each pair when editing.
    return std::tuple{openapi::Query("email", &R::Email), openapi::Query("workspace_id", &R::WorkspaceId),
                      openapi::Query("role", &R::Role), openapi::Query("token", &R::Token)};
  }
};

// Sent as its text, unchecked.
using WorkspaceAutomationTokenParamsXStrictMode = std::string;

struct WorkspaceAutomationTokenParams {
  // Text, not a number: the client neither parses the period nor checks it. Unset leaves the
  // parameter out.
  std::optional<std::string> ExpirationPeriod{};
  std::optional<WorkspaceAutomationTokenParamsXStrictMode> XStrictMode{};

  static constexpr auto ParamTable() {
    using R = WorkspaceAutomationTokenParams;
    // The two values travel in different places: the period in the query, strict mode as a header.
    return std::tuple{openapi::Query("expiration_period", &R::ExpirationPeriod),
                      openapi::Header("X-Strict-Mode", &R::XStrictMode)};
  }
};

// Any text: the client knows no states.
using WorkspaceListAutomationTokensParamsState = std::string;

// Each sent only when set; none set sends no query at all.
struct WorkspaceListAutomationTokensParams {
  // Optional, so no state filter is sent unless the caller names one.
  std::optional<WorkspaceListAutomationTokensParamsState> State{};
  // Unlike the limit of WorkspacePageParams this one is optional: a value of 0 that was set is
  // sent, an unset one is not.
  std::optional<int64_t> Limit{};
  std::optional<int64_t> Offset{};

  static constexpr auto ParamTable() {
    using R = WorkspaceListAutomationTokensParams;
    return std::tuple{openapi::Query("state", &R::State), openapi::Query("limit", &R::Limit),
                      openapi::Query("offset", &R::Offset)};
  }
};

// Any text: "browser" and "mobile" are the kinds the service knows.
using WorkspaceFoldersParamsFolderType = std::string;

struct WorkspaceFoldersParams {
  // Left unset, the request names no folder type; the client fills in no default kind.
  std::optional<WorkspaceFoldersParamsFolderType> FolderType{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Query("folder_type", &WorkspaceFoldersParams::FolderType)};
  }
};

using WorkspaceFoldersForUserParamsFolderType = std::string;

// The address is plain text, always sent ("email=" when empty).
struct WorkspaceFoldersForUserParams {
  std::string Email{};
  // Optional beside a required address: with just Email set the query holds the email parameter
  // alone.
  std::optional<WorkspaceFoldersForUserParamsFolderType> FolderType{};

  static constexpr auto ParamTable() {
    using R = WorkspaceFoldersForUserParams;
    return std::tuple{openapi::Query("email", &R::Email), openapi::Query("folder_type", &R::FolderType)};
  }
};

// One page of a folder's users; all three always sent.
struct FolderUsersParams {
  // The folder is named in the query, not in the path, so it needs no PathArgs and an empty id is
  // still sent.
  std::string FolderId{};
  int64_t Limit = 0;
  int64_t Offset = 0;

  static constexpr auto ParamTable() {
    using R = FolderUsersParams;
    return std::tuple{openapi::Query("folder_id", &R::FolderId), openapi::Query("limit", &R::Limit),
                      openapi::Query("offset", &R::Offset)};
  }
};

// One page of the history. Both numbers are plain integers, so they are sent even when 0, and a
// default-built record asks for limit 0.
struct GetCommissionHistoryParams {
  int64_t Limit = 0;
  int64_t Offset = 0;

  static constexpr auto ParamTable() {
    using R = GetCommissionHistoryParams;
    return std::tuple{openapi::Query("limit", &R::Limit), openapi::Query("offset", &R::Offset)};
  }
};

// ---- Operations -------------------------------------------------------------

namespace ops {

using openapi::Default;
using openapi::ReplySlots;

// A JSON body on a GET: "{}" without a key id.
struct WorkspaceGetKey : openapi::Op {
  // The path is joined to the client's base URL: a base ending in /gw gives /gw/pam/workspace/key.
  // Inside this struct the bare name WorkspaceGetKey means the descriptor itself, so the body type
  // needs its requests_PAM qualifier.
  static constexpr std::string_view kMethod = "GET", kPath = "/pam/workspace/key";
  using Body = requests_PAM::WorkspaceGetKey;
  using Replies = ReplySlots<Default<responses_PAM::WorkspaceKeyResponse>>;
};

// The struct's name has to match its row in client.h, since the client's methods are made from it:
// UserLauncherSignin gives UserLauncherSigninWithResponse.
struct UserLauncherSignin : openapi::Op {
  // SigninResponse is also the reply of UserRefreshToken, UserMigrationSignIn, UserSignin and
  // Verify2FAOTP, so one piece of caller code can take the tokens from all five.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/launcher_signin";
  using Body = requests_PAM::LauncherSigninRequest;
  using Replies = ReplySlots<Default<responses_PAM::SigninResponse>>;
};

// Has both Params and Body; the typed call takes them in that order, after the context and before
// the editors.
struct UserRefreshToken : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/refresh_token";
  using Params = UserRefreshTokenParams;
  using Body = requests_PAM::RefreshToken;
  using Replies = ReplySlots<Default<responses_PAM::SigninResponse>>;
};

// Without a Body type the call takes just the context and editors, and neither Content-Type nor
// Content-Length is sent.
struct UserWorkspacesInfo : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/workspaces_info";
  using Replies = ReplySlots<Default<responses_PAM::UserWorkspacesInfoResponse>>;
};

struct IsFeatureEnabled : openapi::Op {
  // The "p" is a literal segment, not a placeholder, so no Path type is needed. The feature names
  // go out in the caller's order, and the reply maps each name to a bool.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/p/is_feature_enabled";
  using Body = requests_PAM::IsFeatureEnabledRequest;
  using Replies = ReplySlots<Default<responses_PAM::IsFeatureEnabledResponse>>;
};

// No argument selects a workspace; whatever identifies the caller has to come from headers set by
// the editors.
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

// A Default slot is read at any status, so a refused change with a JSON answer still returns a
// reply and no error. Callers have to look at StatusCode(). The same holds for the other Default
// operations below.
struct UserChangePassword : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/change_password";
  using Body = requests_PAM::ChangePassword;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserCognitoRegister : openapi::Op {
  // UserPostRegistration sends the same body type to another path, so a change to
  // CognitoRegisterRequest affects both.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/cognito_register";
  using Body = requests_PAM::CognitoRegisterRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserForgotPassword : openapi::Op {
  // Has no Params: the input travels in the body and stays out of the URL.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/forgot_password";
  using Body = requests_PAM::ForgotPassword;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// A lookup made with POST, which puts the address in the body. WorkspaceFoldersForUser, by
// contrast, sends its address in the query.
struct UserGetByEmail : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/p/get_by_email";
  using Body = requests_PAM::GetUserByEmail;
  using Replies = ReplySlots<Default<responses_PAM::UserByEmailResponse>>;
};

// Takes no user id. The request itself says nothing about whose identity is meant, so the editors
// must add the caller's credentials.
struct UserIdentity : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/identity";
  using Replies = ReplySlots<Default<responses_PAM::UserIdentityResponse>>;
};

struct UserMarkAsSocial : openapi::Op {
  // Paths are written out and not derived from the struct's name, which is why this one can read
  // mark_user_as_social.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/p/mark_user_as_social";
  using Body = requests_PAM::MarkUserAsSocial;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Takes its own credentials record, not the UserCreds of UserSignin, but answers with the same
// sign-in reply.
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
  // A GET whose path names an action, so repeating it asks for that action again; do not treat it
  // as a plain read.
  static constexpr std::string_view kMethod = "GET", kPath = "/user/resend_verification";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserResetPassword : openapi::Op {
  // The new password's request has its own body type; nothing of it appears in the path or query.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/reset_password";
  using Body = requests_PAM::ResetPassword;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Differs from SSOSignin in path and reply: the decoded data here holds a token and a refresh
// token.
struct UserSignin : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/signin";
  using Body = requests_PAM::UserCreds;
  using Replies = ReplySlots<Default<responses_PAM::SigninResponse>>;
};

// The answer is not read as a SigninResponse, so obtaining tokens after a sign-up takes a separate
// sign-in call.
struct UserSignup : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/signup";
  using Body = requests_PAM::ComplexSignup;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserSignupAndJoinWorkspace : openapi::Op {
  // One request covers both steps. Its input goes in the body, where WorkspaceJoin puts its four
  // values in the query.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/signup_join_workspace";
  using Body = requests_PAM::ComplexSignupAndJoinWorkspace;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserUpdateIdpUserId : openapi::Op {
  // The mapping is changed through a body alone; the path has no id segment.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/p/update_idp_user_id";
  using Body = requests_PAM::UpdateIdpUserId;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UserVerifyEmail : openapi::Op {
  // A GET without a body: the token is the whole input.
  static constexpr std::string_view kMethod = "GET", kPath = "/user/verify_email";
  using Params = UserVerifyEmailParams;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// ---- User security, tokens, settings and billing ----

// Two-factor devices and codes. The set-up's OTP address, the backup codes
// and the TOTP codes sent are secrets: none of these records is logged.

struct Add2FADevice : openapi::Op {
  // The request record has the same name as this descriptor, so it must stay qualified.
  // Revoke2FADevice, UserEnable2FA and UserSync2FA below follow the same pattern.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/add_2fa_device";
  using Body = requests_PAM::Add2FADevice;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Takes no paging parameters, unlike the workspace user list, so the devices arrive in one reply.
struct Get2FADevices : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/get_2fa_devices";
  using Replies = ReplySlots<Default<responses_PAM::Get2FADevicesResponse>>;
};

struct GetBackupCodes : openapi::Op {
  // The reply keeps its raw Body beside the decoded record, so the codes are present in both;
  // leave both out of any output.
  static constexpr std::string_view kMethod = "GET", kPath = "/user/backup_codes";
  using Replies = ReplySlots<Default<responses_PAM::GetBackupCodesResponse>>;
};

struct Revoke2FADevice : openapi::Op {
  // Uses POST with the device described in the body, not a DELETE with an id in the path.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/revoke_2fa_device";
  using Body = requests_PAM::Revoke2FADevice;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct Setup2FA : openapi::Op {
  // As with the backup codes, the OTP address sits in the raw Body as well as in the decoded
  // record.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/setup_2fa";
  using Body = requests_PAM::UserSetup2FA;
  using Replies = ReplySlots<Default<responses_PAM::UserSetup2FAResponse>>;
};

// A POST without a body: no Content-Type either.
struct UserDisable2FA : openapi::Op {
  // Nothing in the request confirms the step or names a user; the call acts on whoever the
  // editors' headers identify.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/disable_2fa";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Has a reply record of its own, where UserDisable2FA and UserSync2FA use the general one, so
// callers should read its data and not just the status.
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

// The reply is a full sign-in record, so a caller can continue from here exactly as after
// UserSignin.
struct Verify2FAOTP : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/verify_2fa_otp";
  using Body = requests_PAM::UserVerify2FAOTP;
  using Replies = ReplySlots<Default<responses_PAM::SigninResponse>>;
};

// Tokens. The list has no status envelope and is read at 200 only.
struct UserTokensList : openapi::Op {
  // With At<200> a 401 leaves the slot unset and gives no error. Check the slot before reading it;
  // a successful call alone does not mean there is a list.
  static constexpr std::string_view kMethod = "GET", kPath = "/user/tokens_list";
  using Replies = ReplySlots<openapi::At<200, responses_PAM::TokenListResponse>>;
};

struct UserRevokeTokens : openapi::Op {
  // Strict mode is a header and the tokens' selection is in the body, so a caller fills two
  // records, as for UserRefreshToken.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/revoke_tokens";
  using Params = UserRevokeTokensParams;
  using Body = requests_PAM::RevokeTokenRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Settings: one path, read with GET and written whole with POST.
struct UserSettings : openapi::Op {
  // The GET reply is an envelope record, not the bare structs::Settings that SetUserSettings
  // sends.
  static constexpr std::string_view kMethod = "GET", kPath = "/user/settings";
  using Replies = ReplySlots<Default<responses_PAM::UserSettingsResponse>>;
};

// Since the settings are written whole, change one by reading them with UserSettings, editing that
// copy and sending all of it back. A record built from scratch would send defaults for the rest.
struct SetUserSettings : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/settings";
  using Body = structs::Settings;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Workspaces.
struct UserSetCurrentWorkspace : openapi::Op {
  // The choice can be seen again in CurrentWorkspaceId of the UserWorkspacesInfo reply.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/current_workspace";
  using Body = requests_PAM::SetCurrentWorkspace;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Not the same as UserWorkspacesInfo: that reply's data is one record with the user's id, the
// current workspace and a list, while this one is read as an array response.
struct UserWorkspaces : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/workspaces";
  using Replies = ReplySlots<Default<responses_PAM::UserWorkspaceArrayResponse>>;
};

// Billing pages and the billing service's user.
struct UserGetBillingUrl : openapi::Op {
  // Takes no user id, so the page is that of the caller the headers identify.
  // UserGetMigrationBillingUrl names the user in the query and shares the reply type.
  static constexpr std::string_view kMethod = "GET", kPath = "/user/get_billing_url";
  using Replies = ReplySlots<Default<responses_PAM::BillingURLResponse>>;
};

struct UserGetMigrationBillingUrl : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/migration/get_billing_url";
  using Params = UserGetMigrationBillingUrlParams;
  using Replies = ReplySlots<Default<responses_PAM::BillingURLResponse>>;
};

// The one operation here whose reply record comes from responses_BILLING_UNIBEE and not from
// responses_PAM or structs.
struct GetUnibeeAccountDetailsByInvoiceId : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/unibee_account_details_by_invoice_id";
  using Params = GetUnibeeAccountDetailsByInvoiceIdParams;
  using Replies = ReplySlots<Default<responses_BILLING_UNIBEE::UnibeeAccountDetailsResponse>>;
};

// The body carries a password: it is never logged.
struct UnibeeRegisterUser : openapi::Op {
  // The request record comes from unibee_structs, so a change to the billing types reaches this
  // request too.
  static constexpr std::string_view kMethod = "POST", kPath = "/user/unibee_register_user";
  using Body = unibee_structs::UnibeeRegisterUserRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// ---- Workspace members, groups and invitations ----

// Group and member ids are plain text, each styled into one path segment
// ("a b/c" as a%20b%2Fc; "." and ".." are refused and nothing is sent).
struct WorkspaceGroupCopy : openapi::Op {
  // The group to copy is described in the body; this path has no placeholder.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/group_copy";
  using Body = requests_PAM::WorkspaceGroupCopyRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct WorkspaceGroupList : openapi::Op {
  // Takes no paging parameters, unlike WorkspaceUsers, so the client cannot ask for a part of the
  // list.
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/groups";
  using Replies = ReplySlots<Default<responses_PAM::WorkspaceGroupListResponse>>;
};

// A DELETE without a body or its type.
struct WorkspaceGroupDelete : openapi::Op {
  // PathArgs lists one type per placeholder, so the two must change together. The id "g1" gives
  // /workspace/groups/g1.
  static constexpr std::string_view kMethod = "DELETE", kPath = "/workspace/groups/{group_id}";
  using Path = openapi::PathArgs<std::string>;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Shares its path with WorkspaceGroupDelete and WorkspaceGroupUpdate. The method alone tells the
// three apart, so a mistake in kMethod here could turn a read into a deletion.
struct WorkspaceGroupDetail : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/groups/{group_id}";
  using Path = openapi::PathArgs<std::string>;
  using Replies = ReplySlots<Default<responses_PAM::WorkspaceGroupDetailResponse>>;
};

struct WorkspaceGroupUpdate : openapi::Op {
  // The id travels in the path and the new values in the body; the typed call needs both.
  static constexpr std::string_view kMethod = "PUT", kPath = "/workspace/groups/{group_id}";
  using Path = openapi::PathArgs<std::string>;
  using Body = requests_PAM::WorkspaceGroupUpdateRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Read side of the pair on this path; WorkspaceGroupFoldersUpdate writes with PUT. The literal
// /folders follows the placeholder, so the id has to stay within one segment.
struct WorkspaceGroupFolders : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/groups/{group_id}/folders";
  using Path = openapi::PathArgs<std::string>;
  using Replies = ReplySlots<Default<responses_PAM::WorkspaceGroupFoldersResponse>>;
};

struct WorkspaceGroupFoldersUpdate : openapi::Op {
  // Answers with the general reply, not with the folder list, so read the list again with
  // WorkspaceGroupFolders when the result is needed.
  static constexpr std::string_view kMethod = "PUT", kPath = "/workspace/groups/{group_id}/folders";
  using Path = openapi::PathArgs<std::string>;
  using Body = requests_PAM::WorkspaceGroupFoldersRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct WorkspaceInvitations : openapi::Op {
  // Takes the same page record as WorkspaceUsers, including the optional group filter.
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/invitations";
  using Params = WorkspaceInvitationsParams;
  using Replies = ReplySlots<Default<responses_PAM::WorkspaceInvitationsArrayResponse>>;
};

struct WorkspaceJoin : openapi::Op {
  // A GET that carries a token and names an action, so it should not be repeated or fetched ahead
  // as if it were a read.
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/join";
  using Params = WorkspaceJoinParams;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// The leaving request has a body, so the workspace is not implied by the path.
struct WorkspaceLeave : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/leave";
  using Body = requests_PAM::LeaveWorkspace;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct WorkspaceRemoveMemberGroup : openapi::Op {
  // The placeholder is the member's id; no group id is sent. WorkspaceSetMemberGroup uses the same
  // path with PUT and a body.
  static constexpr std::string_view kMethod = "DELETE", kPath = "/workspace/members/{user_id}/group";
  using Path = openapi::PathArgs<std::string>;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct WorkspaceSetMemberGroup : openapi::Op {
  static constexpr std::string_view kMethod = "PUT", kPath = "/workspace/members/{user_id}/group";
  using Path = openapi::PathArgs<std::string>;
  using Body = requests_PAM::WorkspaceSetMemberGroupRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// The typed forms refuse an address that is not e-mail text before sending.
struct RevokeMemberInvitation : openapi::Op {
  // Takes a body of its own, and no invitation id appears in the path.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/p/revoke_invitation";
  using Body = requests_PAM::RevokeMemberInvitation;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Needs no input; the reply is read through the Default slot, so an error answer in JSON fills the
// same record type.
struct WorkspacePermissionMap : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/permission_map";
  using Replies = ReplySlots<Default<responses_PAM::WorkspacePermissionMapResponse>>;
};

struct WorkspaceSendInvite : openapi::Op {
  // Counterpart of RevokeMemberInvitation, with a separate body type; pending invitations are
  // listed by WorkspaceInvitations.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/send_invite";
  using Body = requests_PAM::WorkspaceSendInvite;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct WorkspaceStats : openapi::Op {
  // The path says statistics although the operation is named WorkspaceStats; use the path text
  // when searching service logs.
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/statistics";
  using Replies = ReplySlots<Default<responses_PAM::WorkspaceStatsResponse>>;
};

struct WorkspaceAddUser : openapi::Op {
  // The body type is shared with WorkspaceChangeUserRole, so a field added for one is sent by
  // both.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/user_add";
  using Body = requests_PAM::AddUserToWorkspace;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct WorkspaceUserBalance : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/user_balance";
  using Replies = ReplySlots<Default<responses_PAM::WorkspaceUserBalanceResponse>>;
};

// The same body as WorkspaceAddUser.
struct WorkspaceChangeUserRole : openapi::Op {
  // Since the body matches WorkspaceAddUser, the path alone decides whether a member is added or
  // has the role changed.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/user_change_role";
  using Body = requests_PAM::AddUserToWorkspace;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct WorkspaceRemoveUser : openapi::Op {
  // A POST with a smaller purpose-made body, not a DELETE on a member path as
  // WorkspaceRemoveMemberGroup uses.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/user_remove";
  using Body = requests_PAM::RemoveUserFromWorkspace;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct WorkspaceUsers : openapi::Op {
  // Next pages are fetched by raising Offset while Limit stays the same, for example offsets 0, 50
  // and 100 with a limit of 50.
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/users";
  using Params = WorkspaceUsersParams;
  using Replies = ReplySlots<Default<responses_PAM::WorkspaceUserArrayResponse>>;
};

// ---- Workspace life cycle, folders and automation tokens ----

// The automation-token replies other than WorkspaceAutomationToken's are
// read at their one status only (201 or 409 for a creation); at another
// status nothing is decoded and no error arises.
struct GetWorkspaceAllowedFeatures : openapi::Op {
  // The reply record has this descriptor's name, so without the responses_PAM qualifier the slot
  // would name the descriptor itself.
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/allowed_features";
  using Replies = ReplySlots<Default<responses_PAM::GetWorkspaceAllowedFeatures>>;
};

struct WorkspaceAutomationToken : openapi::Op {
  // Read with GET on the path that WorkspaceCreateAutomationToken posts to. Its Default slot is
  // read at any status, so this reply can hold a record for an error answer.
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/automation_token";
  using Params = WorkspaceAutomationTokenParams;
  using Replies = ReplySlots<Default<responses_PAM::AutomationTokenResponse>>;
};

// Two statuses have two different records, and one reply fills at most one of them. A 400 fills
// neither and still returns without an error, so decide by StatusCode() before using a slot.
struct WorkspaceCreateAutomationToken : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/automation_token";
  using Body = requests_PAM::CreateAutomationTokenRequest;
  using Replies = ReplySlots<openapi::At<201, responses_PAM::CreateAutomationTokenResponse>,
                             openapi::At<409, responses_PAM::CreateAutomationTokenLimitExceeded>>;
};

struct WorkspaceGetAutomationTokenLimits : openapi::Op {
  // Lets a caller see the limits beforehand; running into one at creation is the 409 case above.
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/automation_token_limits";
  using Replies = ReplySlots<openapi::At<200, responses_PAM::GetAutomationTokenLimitsResponse>>;
};

struct WorkspaceListAutomationTokens : openapi::Op {
  // A default-built Params record is valid and gives the bare path without a question mark.
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/automation_tokens";
  using Params = WorkspaceListAutomationTokensParams;
  using Replies = ReplySlots<openapi::At<200, responses_PAM::ListAutomationTokensResponse>>;
};

// The tokens to revoke are listed in the body. Unlike UserRevokeTokens it takes no strict-mode
// header and has a reply record of its own.
struct WorkspaceRevokeAutomationTokens : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/automation_tokens/revoke";
  using Body = requests_PAM::RevokeAutomationTokensRequest;
  using Replies = ReplySlots<openapi::At<200, responses_PAM::RevokeAutomationTokensResponse>>;
};

// POSTs without a body: no Content-Type either.
struct WorkspaceCreate : openapi::Op {
  // No name or other setting can be passed. The reply type is shared with WorkspaceCreateFolder.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/create";
  using Replies = ReplySlots<Default<structs::CreateSingleObjectResponse>>;
};

// The caller cannot name or limit the workspaces: the request has no input, so which ones are due
// is decided by the service.
struct DeleteDueWorkspaces : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/delete_due";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Strict mode goes in a header and the folder in the body; with an unset header the request
// differs just by that missing line.
struct WorkspaceCreateFolder : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/folder_create";
  using Params = WorkspaceCreateFolderParams;
  using Body = requests_PAM::CreateFolder;
  using Replies = ReplySlots<Default<structs::CreateSingleObjectResponse>>;
};

struct WorkspaceMergeFolder : openapi::Op {
  // Unlike creating and updating a folder, merging takes no Params, so strict mode could be set
  // here just through an editor.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/folder_merge";
  using Body = requests_PAM::MergeFolder;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Uses the same strict-mode record as WorkspaceCreateFolder but answers with the general reply,
// not with a created object.
struct WorkspaceUpdateFolder : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/folder_update";
  using Params = WorkspaceUpdateFolderParams;
  using Body = requests_PAM::UpdateFolder;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Replies with the same record type as WorkspaceFoldersForUser, so both lists can be handled by
// the same code; this one takes no address.
struct WorkspaceFolders : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/folders";
  using Params = WorkspaceFoldersParams;
  using Replies = ReplySlots<Default<responses_PAM::UserFolderArrayResponse>>;
};

struct WorkspaceFoldersForUser : openapi::Op {
  // The address is in the query, so it becomes part of the request URL.
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/folders_for_user";
  using Params = WorkspaceFoldersForUserParams;
  using Replies = ReplySlots<Default<responses_PAM::UserFolderArrayResponse>>;
};

struct WorkspaceRemoveFolders : openapi::Op {
  // The folders are given in the body of a POST, so one request needs no id in its path.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/folders_remove";
  using Body = requests_PAM::RemoveFolder;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Names its target through the body, unlike DeleteDueWorkspaces, which has no input.
struct WorkspaceRemove : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/remove";
  using Body = requests_PAM::RemoveWorkspace;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct WorkspaceThirdPartyMeta : openapi::Op {
  // Sends the metadata as a JSON body; the general reply does not return it as a record of its
  // own.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/third_party_metadata";
  using Body = requests_PAM::ThirdPartyMetadataRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UpdateWorkspace2FA : openapi::Op {
  // Concerns the workspace path; a user's own two-factor state is changed by UserEnable2FA and
  // UserDisable2FA.
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/update_2fa";
  using Body = requests_PAM::Update2FA;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// ---- Folder sharing, phone profiles, referral commissions and e-mail ----

struct RenderEmail : openapi::Op {
  // Answers with a record of its own, so the rendered result comes back in the reply.
  static constexpr std::string_view kMethod = "POST", kPath = "/email/render";
  using Body = requests_PAM::RenderEmailRequest;
  using Replies = ReplySlots<Default<responses_PAM::RenderEmailResponse>>;
};

struct TransferMobileProfiles : openapi::Op {
  // The path says phone where the operation says mobile; both words belong to this one call.
  static constexpr std::string_view kMethod = "POST", kPath = "/folder/phone/transfer";
  using Body = requests_PAM::TransferMobileProfilesRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// Adding and removing have separate body types here, so a field added to one does not show up in
// the other.
struct FolderAddUser : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/folder/user_add";
  using Body = requests_PAM::AddUserToFolder;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct FolderRemoveUser : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/folder/user_remove";
  using Body = requests_PAM::RemoveUserFromFolder;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct FolderUsers : openapi::Op {
  // A page request with the folder in the query; a default-built record sends an empty folder_id
  // with limit 0 and offset 0.
  static constexpr std::string_view kMethod = "GET", kPath = "/folder/users";
  using Params = FolderUsersParams;
  using Replies = ReplySlots<Default<responses_PAM::FolderUserArrayResponse>>;
};

// The profiles' passwords are secrets: the body is never logged.
struct MobileProfileMove : openapi::Op {
  // Because the body must not be logged, error reports about this call should name the operation
  // and not print its request.
  static constexpr std::string_view kMethod = "POST", kPath = "/mobile_profile/move";
  using Body = requests_PAM::MoveMobileProfile;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct GetCommissionHistory : openapi::Op {
  // Paged with limit and offset, so a caller has to ask again with a larger offset to see more
  // than one page.
  static constexpr std::string_view kMethod = "GET", kPath = "/referral/commissions/history";
  using Params = GetCommissionHistoryParams;
  using Replies = ReplySlots<Default<responses_PAM::CommissionHistoryArrayResponse>>;
};

// A POST without a body or its type.
struct ReferralCommissionsReconciliation : openapi::Op {
  // No period or account can be given, so the caller cannot narrow the run.
  static constexpr std::string_view kMethod = "POST", kPath = "/referral/commissions/reconciliation";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};
}  // namespace ops
}  // namespace tessaro::gen::pamapi
