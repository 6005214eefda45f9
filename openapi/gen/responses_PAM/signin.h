// Reply records of the account service's sign-in, identity, settings,
// token-list and e-mail operations. The envelopes hold "data" (optional)
// and "status"; the token list has no envelope.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/workspace.h"

namespace tessaro::gen::responses_PAM {

// The token pair of a sign-in, a refresh or a two-factor check. Both are
// secrets: the record has no Go-style formatter, so it cannot be logged.
struct Signin {
  std::string RefreshToken;
  std::string Token;  // the access token, a JWT

  static const json::Table& JsonTable();
};
using SigninResponse = structs::Envelope<Signin>;

// The result of a single-sign-on sign-in.
struct SSO {
  std::string UserId;
  bool Verified = false;

  static const json::Table& JsonTable();
};
using SSOResponse = structs::Envelope<SSO>;

struct UserIdentity {
  std::string Identity;

  static const json::Table& JsonTable();
};
using UserIdentityResponse = structs::Envelope<UserIdentity>;

// A user found by e-mail address.
struct UserByEmail {
  Time CreatedAt;
  std::string Email;
  std::optional<std::string> IdpUserId;
  std::string UserId;

  static const json::Table& JsonTable();
};
using UserByEmailResponse = structs::Envelope<UserByEmail>;

using UserSettingsResponse = structs::Envelope<structs::Settings>;

// One entry of the user's token list; "expired_at" is plain text. The
// token is a secret: no Go-style formatter.
struct Item {
  std::optional<std::string> ExpiredAt;
  std::optional<std::string> Token;

  static const json::Table& JsonTable();
};

// The user's token list, without a status envelope.
struct TokenListResponse {
  std::optional<json::List<Item>> Tokens;

  static const json::Table& JsonTable();
};

struct RenderedEmailAddress {
  std::string Email;
  std::optional<std::string> Name;

  static const json::Table& JsonTable();
};

// An e-mail the service rendered from a template; its keys are camel case.
// The template data is any JSON, written with sorted keys.
struct RenderedEmail {
  json::Map<json::Any> DynamicTemplateData;
  RenderedEmailAddress From;
  std::string TemplateId;
  std::string To;

  static const json::Table& JsonTable();
};
using RenderEmailResponse = structs::Envelope<RenderedEmail>;

}  // namespace tessaro::gen::responses_PAM

// The envelopes' tables are made once, in signin.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::Signin>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::SSO>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserIdentity>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserByEmail>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::RenderedEmail>;
