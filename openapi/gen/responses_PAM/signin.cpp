/*
 * Ties the JSON keys of the sign-in, identity, token-list and e-mail replies to the members of
 * their C++ records. Each JsonTable builds its table once, in a function-local static on the first
 * call, and later calls return a reference to that same object. A row gives the wire key, the
 * member pointer, whether the key must be present, and the member's own C++ spelling. A nested
 * record is described by its own table, so a rule for an inner object belongs there. The
 * instantiations at the end supply the envelopes that the header declares extern.
 */
#include "openapi/gen/responses_PAM/signin.h"

namespace tessaro::gen::responses_PAM {

const json::Table& Signin::JsonTable() {
  using R = Signin;
  // The language makes this initialisation run once even when several threads make the first call
  // together, so callers need no lock.
  static const json::Table t =
      json::Table::Of<R>("Signin", {
                                       {"refresh_token", &R::RefreshToken, json::Required, {.name = "RefreshToken"}},
                                       {"token", &R::Token, json::Required, {.name = "Token"}},
                                   });
  return t;
}

const json::Table& SSO::JsonTable() {
  using R = SSO;
  // Since "verified" is required, an object without it is an error and does not pass as the
  // member's default, false.
  static const json::Table t =
      json::Table::Of<R>("SSO", {
                                    {"user_id", &R::UserId, json::Required, {.name = "UserId"}},
                                    {"verified", &R::Verified, json::Required, {.name = "Verified"}},
                                });
  return t;
}

const json::Table& UserIdentity::JsonTable() {
  using R = UserIdentity;
  static const json::Table t =
      json::Table::Of<R>("UserIdentity", {
                                             {"identity", &R::Identity, json::Required, {.name = "Identity"}},
                                         });
  return t;
}

const json::Table& UserByEmail::JsonTable() {
  using R = UserByEmail;
  // Only "idp_user_id" may be absent; the member is then an empty optional, which a caller must
  // test before using it.
  static const json::Table t =
      json::Table::Of<R>("UserByEmail", {
                                            {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
                                            {"email", &R::Email, json::Required, {.name = "Email"}},
                                            {"idp_user_id", &R::IdpUserId, json::Optional, {.name = "IdpUserId"}},
                                            {"user_id", &R::UserId, json::Required, {.name = "UserId"}},
                                        });
  return t;
}

const json::Table& Item::JsonTable() {
  using R = Item;
  static const json::Table t =
      json::Table::Of<R>("Item", {
                                     {"expired_at", &R::ExpiredAt, json::Optional, {.name = "ExpiredAt"}},
                                     {"token", &R::Token, json::Optional, {.name = "Token"}},
                                 });
  return t;
}

const json::Table& TokenListResponse::JsonTable() {
  using R = TokenListResponse;
  // The optional wraps the whole list, so test Tokens itself before walking it: an absent key and
  // an empty list are different states.
  static const json::Table t =
      json::Table::Of<R>("TokenListResponse", {
                                                  {"tokens", &R::Tokens, json::Optional, {.name = "Tokens"}},
                                              });
  return t;
}

const json::Table& RenderedEmailAddress::JsonTable() {
  using R = RenderedEmailAddress;
  static const json::Table t =
      json::Table::Of<R>("RenderedEmailAddress", {
                                                     {"email", &R::Email, json::Required, {.name = "Email"}},
                                                     {"name", &R::Name, json::Optional, {.name = "Name"}},
                                                 });
  return t;
}

const json::Table& RenderedEmail::JsonTable() {
  using R = RenderedEmail;
  // The camel-case keys are the wire spelling and must not be changed to match the snake-case keys
  // of the other tables. "from" is a record while "to" is plain text, so a "from" of {} satisfies
  // this table's row but then lacks the "email" that the address table requires.
  static const json::Table t = json::Table::Of<R>(
      "RenderedEmail",
      {
          {"dynamicTemplateData", &R::DynamicTemplateData, json::Required, {.name = "DynamicTemplateData"}},
          {"from", &R::From, json::Required, {.name = "From"}},
          {"templateId", &R::TemplateId, json::Required, {.name = "TemplateId"}},
          {"to", &R::To, json::Required, {.name = "To"}},
      });
  return t;
}

}  // namespace tessaro::gen::responses_PAM

// These stand outside the namespace because an explicit instantiation must be in a namespace that
// encloses its template, and responses_PAM does not enclose structs. Keep them in step with the
// header's extern lines.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::Signin>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::SSO>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserIdentity>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserByEmail>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::RenderedEmail>;
