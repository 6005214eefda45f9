/*
 * Gives the login, protection and favourites records their JSON tables, and the two records that
 * hold passwords a printed form of their own. A record leaves by two separate paths: the JSON path
 * follows JsonTable() and carries passwords as they are, while Sprintf goes through GoFormat,
 * which replaces them. The member lists of both paths are kept by hand, so a new member of a
 * password record has to be entered in each.
 */
#include "openapi/gen/requests_PM/profile_security.h"

#include "openapi/gen/structs/redact.h"

namespace tessaro::gen::requests_PM {

const json::Table& ProfileLogin::JsonTable() {
  using R = ProfileLogin;
  static const json::Table t =
      json::Table::Of<R>("ProfileLogin", {
                                             {"password", &R::Password, json::Required, {.name = "Password"}},
                                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                                         });
  return t;
}

void GoFormat(FmtState& st, const FmtSpec& sp, const ProfileLogin& login) {
  using namespace structs::detail;
  // Secret replaces the password's text and Shown lets the id through: "hunter2" and "p" print as
  // {Password:[redacted] ProfileId:p} under %+v.
  FormatMembers(st, sp, {{"Password", Secret(login.Password)}, {"ProfileId", Shown(login.ProfileId)}});
}

const json::Table& EnableSecurityProfile::JsonTable() {
  using R = EnableSecurityProfile;
  static const json::Table t =
      json::Table::Of<R>("EnableSecurityProfile",
                         {
                             {"confirm_password", &R::ConfirmPassword, json::Required, {.name = "ConfirmPassword"}},
                             {"password", &R::Password, json::Required, {.name = "Password"}},
                             {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                             {"restricted", &R::Restricted, json::Optional, {.name = "Restricted"}},
                         });
  return t;
}

void GoFormat(FmtState& st, const FmtSpec& sp, const EnableSecurityProfile& p) {
  using namespace structs::detail;
  // Starts as the nil text, so an unset Restricted prints as <nil>.
  std::string restricted(kNil);
  // The cast picks the plain vector of strings, so that the actions print as a bracketed list,
  // such as [profile_start].
  if (p.Restricted) restricted = Sprintf("%v", static_cast<const std::vector<std::string>&>(*p.Restricted));
  FormatMembers(st, sp,
                {{"ConfirmPassword", Secret(p.ConfirmPassword)},
                 {"Password", Secret(p.Password)},
                 {"ProfileId", Shown(p.ProfileId)},
                 {"Restricted", restricted}});
}

const json::Table& EnableSecurity::JsonTable() {
  using R = EnableSecurity;
  // Items follow EnableSecurityProfile's own table: an item with just a password fails with "key
  // 'confirm_password' is required".
  static const json::Table t =
      json::Table::Of<R>("EnableSecurity", {
                                               {"profiles", &R::Profiles, json::Required, {.name = "Profiles"}},
                                           });
  return t;
}

const json::Table& DisableSecurity::JsonTable() {
  using R = DisableSecurity;
  static const json::Table t =
      json::Table::Of<R>("DisableSecurity", {
                                                {"profile_ids", &R::ProfileIds, json::Required, {.name = "ProfileIds"}},
                                            });
  return t;
}

const json::Table& SetFavoritesRequest::JsonTable() {
  using R = SetFavoritesRequest;
  // Missing keys are reported in table order, so reading {} names is_favorite, not profile_ids.
  static const json::Table t = json::Table::Of<R>(
      "SetFavoritesRequest", {
                                 {"is_favorite", &R::IsFavorite, json::Required, {.name = "IsFavorite"}},
                                 {"profile_ids", &R::ProfileIds, json::Required, {.name = "ProfileIds"}},
                             });
  return t;
}

}  // namespace tessaro::gen::requests_PM
