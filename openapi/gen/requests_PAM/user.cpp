/*
 * Defines the JSON key tables of the user requests, from sign-up and passwords to two-factor codes
 * and token revocation. A record's method hands back one static table, made on its first call,
 * whose rows bind a key to a member and say whether the key must be present. Members of type
 * std::optional go with optional rows and plain members with required ones, and the two must be
 * changed together. Sign-up records nest UserCreds instead of listing its keys again, so its table
 * governs that part of their text.
 */
#include "openapi/gen/requests_PAM/user.h"

namespace tessaro::gen::requests_PAM {

// Has the same two keys as UserEnable2FA but its own table, so a change to one does not reach the
// other.
const json::Table& Add2FADevice::JsonTable() {
  using R = Add2FADevice;
  static const json::Table t =
      json::Table::Of<R>("Add2FADevice", {
                                             {"device_id", &R::DeviceId, json::Required, {.name = "DeviceId"}},
                                             {"totp_code", &R::TotpCode, json::Required, {.name = "TotpCode"}},
                                         });
  return t;
}

// Both members are strings, so crossing the two pointers would compile and send the old password
// as the new one.
const json::Table& ChangePassword::JsonTable() {
  using R = ChangePassword;
  static const json::Table t = json::Table::Of<R>(
      "ChangePassword", {
                            {"new_password", &R::NewPassword, json::Required, {.name = "NewPassword"}},
                            {"password", &R::Password, json::Required, {.name = "Password"}},
                        });
  return t;
}

// Four of the six keys are optional and vanish when unset. For is_social, unset and false differ:
// unset leaves no key, while a set false is written as false.
const json::Table& CognitoRegisterRequest::JsonTable() {
  using R = CognitoRegisterRequest;
  static const json::Table t = json::Table::Of<R>(
      "CognitoRegisterRequest", {
                                    {"email", &R::Email, json::Required, {.name = "Email"}},
                                    {"idp_user_id", &R::IdpUserId, json::Required, {.name = "IdpUserId"}},
                                    {"invoice_id", &R::InvoiceId, json::Optional, {.name = "InvoiceId"}},
                                    {"is_social", &R::IsSocial, json::Optional, {.name = "IsSocial"}},
                                    {"metadata", &R::Metadata, json::Optional, {.name = "Metadata"}},
                                    {"sso_provider", &R::SsoProvider, json::Optional, {.name = "SsoProvider"}},
                                });
  return t;
}

// The credentials form a nested object and are not merged into the top level. A record with
// nothing set is written as {"creds":{"email":"","password":""}}, without "settings".
const json::Table& ComplexSignup::JsonTable() {
  using R = ComplexSignup;
  static const json::Table t =
      json::Table::Of<R>("ComplexSignup", {
                                              {"creds", &R::Creds, json::Required, {.name = "Creds"}},
                                              {"settings", &R::Settings, json::Optional, {.name = "Settings"}},
                                          });
  return t;
}

// Here "settings" is the one key that may be absent; it falls between "role" and "token" when set.
// The workspace id is a plain string, so it gets no UUID check, unlike the one in
// SetCurrentWorkspace.
const json::Table& ComplexSignupAndJoinWorkspace::JsonTable() {
  using R = ComplexSignupAndJoinWorkspace;
  static const json::Table t = json::Table::Of<R>(
      "ComplexSignupAndJoinWorkspace", {
                                           {"creds", &R::Creds, json::Required, {.name = "Creds"}},
                                           {"role", &R::Role, json::Required, {.name = "Role"}},
                                           {"settings", &R::Settings, json::Optional, {.name = "Settings"}},
                                           {"token", &R::Token, json::Required, {.name = "Token"}},
                                           {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                                       });
  return t;
}

// The address is a plain string here, so text that is not an e-mail address is still written.
const json::Table& ForgotPassword::JsonTable() {
  using R = ForgotPassword;
  static const json::Table t =
      json::Table::Of<R>("ForgotPassword", {
                                               {"email", &R::Email, json::Required, {.name = "Email"}},
                                           });
  return t;
}

// Same key as ForgotPassword, but the member is a json::Email, so writing can fail and callers
// must be ready for that.
const json::Table& GetUserByEmail::JsonTable() {
  using R = GetUserByEmail;
  static const json::Table t =
      json::Table::Of<R>("GetUserByEmail", {
                                               {"email", &R::Email, json::Required, {.name = "Email"}},
                                           });
  return t;
}

// Without a provider the text is just the user id, as in {"idp_user_id":"u"}.
const json::Table& MarkUserAsSocial::JsonTable() {
  using R = MarkUserAsSocial;
  static const json::Table t = json::Table::Of<R>(
      "MarkUserAsSocial", {
                              {"idp_user_id", &R::IdpUserId, json::Required, {.name = "IdpUserId"}},
                              {"sso_provider", &R::SsoProvider, json::Optional, {.name = "SsoProvider"}},
                          });
  return t;
}

// The code is text, not a number, so leading zeros survive: "012345" keeps its six characters.
const json::Table& MigrationUserCreds::JsonTable() {
  using R = MigrationUserCreds;
  static const json::Table t =
      json::Table::Of<R>("MigrationUserCreds", {
                                                   {"otp", &R::Otp, json::Required, {.name = "Otp"}},
                                                   {"user_id", &R::UserId, json::Required, {.name = "UserId"}},
                                               });
  return t;
}

// All three keys are required. Reading {} reports 'email', the first in table order, and not the
// whole set.
const json::Table& ResetPassword::JsonTable() {
  using R = ResetPassword;
  static const json::Table t =
      json::Table::Of<R>("ResetPassword", {
                                              {"email", &R::Email, json::Required, {.name = "Email"}},
                                              {"password", &R::Password, json::Required, {.name = "Password"}},
                                              {"reset_token", &R::ResetToken, json::Required, {.name = "ResetToken"}},
                                          });
  return t;
}

// The device id alone makes up the request; reading {} fails with "key 'device_id' is required".
const json::Table& Revoke2FADevice::JsonTable() {
  using R = Revoke2FADevice;
  static const json::Table t =
      json::Table::Of<R>("Revoke2FADevice", {
                                                {"device_id", &R::DeviceId, json::Required, {.name = "DeviceId"}},
                                            });
  return t;
}

// Nothing is required, so an empty record is valid and is written as {}. A set but empty token
// still writes its key, as "token":"".
const json::Table& RevokeTokenRequest::JsonTable() {
  using R = RevokeTokenRequest;
  static const json::Table t = json::Table::Of<R>(
      "RevokeTokenRequest", {
                                {"is_automation", &R::IsAutomation, json::Optional, {.name = "IsAutomation"}},
                                {"token", &R::Token, json::Optional, {.name = "Token"}},
                            });
  return t;
}

// The id is a json::Uuid, so reading checks it: "abc" fails for its length of 3, and 32 digits
// without dashes are written back in the dashed form.
const json::Table& SetCurrentWorkspace::JsonTable() {
  using R = SetCurrentWorkspace;
  static const json::Table t = json::Table::Of<R>(
      "SetCurrentWorkspace", {
                                 {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                             });
  return t;
}

// "force" sorts between the two required keys, so setting it puts it in the middle of the text and
// not at the end. The address is a json::Email and can make writing fail.
const json::Table& UpdateIdpUserId::JsonTable() {
  using R = UpdateIdpUserId;
  static const json::Table t =
      json::Table::Of<R>("UpdateIdpUserId", {
                                                {"email", &R::Email, json::Required, {.name = "Email"}},
                                                {"force", &R::Force, json::Optional, {.name = "Force"}},
                                                {"idp_user_id", &R::IdpUserId, json::Required, {.name = "IdpUserId"}},
                                            });
  return t;
}

// Both sign-up records embed this one, so a key added or renamed here changes their "creds" object
// too.
const json::Table& UserCreds::JsonTable() {
  using R = UserCreds;
  static const json::Table t =
      json::Table::Of<R>("UserCreds", {
                                          {"email", &R::Email, json::Required, {.name = "Email"}},
                                          {"password", &R::Password, json::Required, {.name = "Password"}},
                                      });
  return t;
}

// Takes the device by its id together with a code, whereas UserSetup2FA gives only a name for the
// device.
const json::Table& UserEnable2FA::JsonTable() {
  using R = UserEnable2FA;
  static const json::Table t =
      json::Table::Of<R>("UserEnable2FA", {
                                              {"device_id", &R::DeviceId, json::Required, {.name = "DeviceId"}},
                                              {"totp_code", &R::TotpCode, json::Required, {.name = "TotpCode"}},
                                          });
  return t;
}

// The key is "device_name", not the "device_id" used by the other device requests.
const json::Table& UserSetup2FA::JsonTable() {
  using R = UserSetup2FA;
  static const json::Table t =
      json::Table::Of<R>("UserSetup2FA", {
                                             {"device_name", &R::DeviceName, json::Required, {.name = "DeviceName"}},
                                         });
  return t;
}

// The flag is a plain bool, so a record left untouched writes {"enabled":false}; the text cannot
// show whether the caller ever set it. On reading, a missing key is an error and does not count as
// false.
const json::Table& UserSync2FA::JsonTable() {
  using R = UserSync2FA;
  static const json::Table t =
      json::Table::Of<R>("UserSync2FA", {
                                            {"enabled", &R::Enabled, json::Required, {.name = "Enabled"}},
                                        });
  return t;
}

// "is_backup" is required although it is a flag: it is written even when false, and reading a text
// without it fails. The token and the code are both strings, so the compiler would not notice
// their pointers being swapped.
const json::Table& UserVerify2FAOTP::JsonTable() {
  using R = UserVerify2FAOTP;
  static const json::Table t =
      json::Table::Of<R>("UserVerify2FAOTP", {
                                                 {"is_backup", &R::IsBackup, json::Required, {.name = "IsBackup"}},
                                                 {"temp_token", &R::TempToken, json::Required, {.name = "TempToken"}},
                                                 {"totp_code", &R::TotpCode, json::Required, {.name = "TotpCode"}},
                                             });
  return t;
}

}  // namespace tessaro::gen::requests_PAM
