/*
 * Holds the key tables for the launcher's sign-in, token refresh, workspace key and feature check
 * requests. Reading and writing share a table, so changing a row's key or its required flag
 * changes both directions at once.
 */
#include "openapi/gen/requests_PAM/launcher.h"

namespace tessaro::gen::requests_PAM {

const json::Table& IsFeatureEnabledRequest::JsonTable() {
  using R = IsFeatureEnabledRequest;
  static const json::Table t = json::Table::Of<R>("IsFeatureEnabledRequest",
                                                  {
                                                      {"features", &R::Features, json::Required, {.name = "Features"}},
                                                  });
  return t;
}

const json::Table& LauncherSigninRequest::JsonTable() {
  using R = LauncherSigninRequest;
  static const json::Table t = json::Table::Of<R>(
      "LauncherSigninRequest", {
                                   {"machine_id", &R::MachineId, json::Optional, {.name = "MachineId"}},
                               });
  return t;
}

// The alias needs the namespace in front: inside this method the bare name RefreshToken finds the
// string member, which hides the record's own name. With the qualified name, &R::RefreshToken
// below is the member of the right type.
const json::Table& RefreshToken::JsonTable() {
  using R = requests_PAM::RefreshToken;
  static const json::Table t = json::Table::Of<R>(
      "RefreshToken", {
                          {"email", &R::Email, json::Required, {.name = "Email"}},
                          {"refresh_token", &R::RefreshToken, json::Required, {.name = "RefreshToken"}},
                          {"workspace_id", &R::WorkspaceId, json::Optional, {.name = "WorkspaceId"}},
                      });
  return t;
}

const json::Table& WorkspaceGetKey::JsonTable() {
  using R = WorkspaceGetKey;
  static const json::Table t =
      json::Table::Of<R>("WorkspaceGetKey", {
                                                {"key_id", &R::KeyId, json::Optional, {.name = "KeyId"}},
                                            });
  return t;
}

}  // namespace tessaro::gen::requests_PAM
