// Request bodies of the user operations: sign-in and sign-up, registration
// at the identity provider, passwords, two-factor devices and codes, the
// current workspace and token revocation.
//
// Records that carry a password, a one-time code, a reset or join token have
// no Go-style formatter, so they cannot be logged.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/workspace.h"
#include "openapi/gen/unibee_structs/billing.h"

namespace tessaro::gen::requests_PAM {

struct Add2FADevice {
  std::string DeviceId;
  std::string TotpCode;

  static const json::Table& JsonTable();
};

struct ChangePassword {
  std::string NewPassword;
  std::string Password;

  static const json::Table& JsonTable();
};

// Sent by both the identity-provider registration and the post-registration
// step. Writing fails on an address that is not e-mail text.
struct CognitoRegisterRequest {
  json::Email Email;
  std::string IdpUserId;
  std::optional<std::string> InvoiceId;
  std::optional<bool> IsSocial;
  std::optional<unibee_structs::UnibeeRegisterUserMetadata> Metadata;
  std::optional<std::string> SsoProvider;

  static const json::Table& JsonTable();
};

// An account's e-mail address (plain text) and password.
struct UserCreds {
  std::string Email;
  std::string Password;

  static const json::Table& JsonTable();
};

struct ComplexSignup {
  UserCreds Creds;
  std::optional<structs::Settings> Settings;

  static const json::Table& JsonTable();
};

struct ComplexSignupAndJoinWorkspace {
  UserCreds Creds;
  std::string Role;
  std::optional<structs::Settings> Settings;
  std::string Token;
  std::string WorkspaceId;  // plain text here

  static const json::Table& JsonTable();
};

struct ForgotPassword {
  std::string Email;

  static const json::Table& JsonTable();
};

// Writing fails on an address that is not e-mail text.
struct GetUserByEmail {
  json::Email Email;

  static const json::Table& JsonTable();
};

struct MarkUserAsSocial {
  std::string IdpUserId;
  std::optional<std::string> SsoProvider;

  static const json::Table& JsonTable();
};

struct MigrationUserCreds {
  std::string Otp;
  std::string UserId;

  static const json::Table& JsonTable();
};

struct ResetPassword {
  std::string Email;
  std::string Password;
  std::string ResetToken;

  static const json::Table& JsonTable();
};

struct Revoke2FADevice {
  std::string DeviceId;

  static const json::Table& JsonTable();
};

struct RevokeTokenRequest {
  std::optional<bool> IsAutomation;
  std::optional<std::string> Token;

  static const json::Table& JsonTable();
};

struct SetCurrentWorkspace {
  json::Uuid WorkspaceId;

  static const json::Table& JsonTable();
};

// Writing fails on an address that is not e-mail text.
struct UpdateIdpUserId {
  json::Email Email;
  std::optional<bool> Force;
  std::string IdpUserId;

  static const json::Table& JsonTable();
};

struct UserEnable2FA {
  std::string DeviceId;
  std::string TotpCode;

  static const json::Table& JsonTable();
};

struct UserSetup2FA {
  std::string DeviceName;

  static const json::Table& JsonTable();
};

struct UserSync2FA {
  bool Enabled = false;

  static const json::Table& JsonTable();
};

struct UserVerify2FAOTP {
  bool IsBackup = false;
  std::string TempToken;
  std::string TotpCode;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PAM
