/*
 * Reads and writes the login token by its JSON key and supplies the formatter that masks it in
 * printed output.
 */
#include "openapi/gen/responses_PM/profile_security.h"

#include "openapi/gen/structs/redact.h"

namespace tessaro::gen::responses_PM {

const json::Table& ProfileToken::JsonTable() {
  using R = ProfileToken;
  static const json::Table t =
      json::Table::Of<R>("ProfileToken", {
                                             {"token", &R::Token, json::Required, {.name = "Token"}},
                                         });
  return t;
}

void GoFormat(FmtState& st, const FmtSpec& sp, const ProfileToken& t) {
  // The list is written by hand: a new member of ProfileToken is not printed until it is added
  // here, wrapped in Secret if its value must stay hidden.
  structs::detail::FormatMembers(st, sp, {{"Token", structs::detail::Secret(t.Token)}});
}

}  // namespace tessaro::gen::responses_PM

template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ProfileToken>;
template struct tessaro::gen::structs::Envelope<tessaro::json::List<std::string>>;
