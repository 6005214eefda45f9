/*
 * Describes the start, launch-report and quick-profile requests to the shared JSON code. Each
 * JsonTable() builds its table once and returns it by reference, and nested members such as the
 * proxy, the parameters or the items of a list are handled through their own types. Required
 * members are written even when empty, optional ones when they are set.
 */
#include "openapi/gen/requests_PM/profile_start.h"

namespace tessaro::gen::requests_PM {

const json::Table& ProfilePermissionCheck::JsonTable() {
  using R = ProfilePermissionCheck;
  static const json::Table t = json::Table::Of<R>(
      "ProfilePermissionCheck", {
                                    {"action", &R::Action, json::Required, {.name = "Action"}},
                                    {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                                });
  return t;
}

const json::Table& ProfileLaunched::JsonTable() {
  using R = ProfileLaunched;
  static const json::Table t = json::Table::Of<R>(
      "ProfileLaunched", {
                             {"last_launched_at", &R::LastLaunchedAt, json::Required, {.name = "LastLaunchedAt"}},
                         });
  return t;
}

const json::Table& QuickProfile::JsonTable() {
  using R = QuickProfile;
  // The required browser_type carries a default text as well, but that does not fill the member:
  // the caller has to set BrowserType, or its empty value is what gets written.
  static const json::Table t = json::Table::Of<R>(
      "QuickProfile", {
                          {"allowed_screen_resolutions",
                           &R::AllowedScreenResolutions,
                           json::Optional,
                           {.name = "AllowedScreenResolutions"}},
                          {"browser_type", &R::BrowserType, json::Required, {.name = "BrowserType", .def = "verdin"}},
                          {"core_minor_version", &R::CoreMinorVersion, json::Optional, {.name = "CoreMinorVersion"}},
                          {"core_version", &R::CoreVersion, json::Optional, {.name = "CoreVersion"}},
                          {"os_type", &R::OsType, json::Required, {.name = "OsType"}},
                          {"parameters", &R::Parameters, json::Required, {.name = "Parameters"}},
                          {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
                      });
  return t;
}

const json::Table& QuickToLocal::JsonTable() {
  using R = QuickToLocal;
  // The two byte members are written as base64 text, so the bytes "ab" become "YWI="; set but
  // empty gives "", never set gives null.
  static const json::Table t = json::Table::Of<R>(
      "QuickToLocal",
      {
          {"name", &R::Name, json::Required, {.name = "Name"}},
          {"original_fingerprint", &R::OriginalFingerprint, json::Required, {.name = "OriginalFingerprint"}},
          {"original_profile_meta", &R::OriginalProfileMeta, json::Required, {.name = "OriginalProfileMeta"}},
          {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
          {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
      });
  return t;
}

const json::Table& QuickToLocalArray::JsonTable() {
  using R = QuickToLocalArray;
  // Data tells two empty states apart: a never-set list is written as null, json::List's Empty()
  // as [].
  static const json::Table t =
      json::Table::Of<R>("QuickToLocalArray", {
                                                  {"data", &R::Data, json::Required, {.name = "Data"}},
                                              });
  return t;
}

}  // namespace tessaro::gen::requests_PM
