/*
 * Answers the account service's operations with ready-made JSON. InstallAccountRoutes puts six
 * routes on a FakeCloud and returns their handles; five reply with text built once at install
 * time, while the feature check runs AllFeaturesEnabled for each request, since its answer depends
 * on the names asked for. The text builders keep no state, so a test can call one and pass the
 * result to Reply or Once on a returned route.
 */
#include "testing/fake_cloud/account.h"

#include "common/format.h"
#include "common/json/any_json.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::testing {

std::string SigninJson(const AccountTokens& tokens) {
  return EnvelopeJson(200, "", "", Sprintf(R"({"refresh_token":%q,"token":%q})", tokens.refreshToken, tokens.token));
}

std::string WorkspacesInfoJson(std::string_view currentWorkspaceId) {
  // The optional member brings its own trailing comma, so leaving it out leaves no stray comma
  // behind: "w1" gives "current_workspace_id":"w1", and an empty id gives nothing.
  std::string current = currentWorkspaceId.empty() ? "" : Sprintf(R"("current_workspace_id":%q,)", currentWorkspaceId);
  return EnvelopeJson(
      200, "", "",
      Sprintf(R"({"created_at":"2024-01-02T03:04:05Z",%s"is_had_2fa":false,"total_count":1,"user_id":%q,)"
              R"("workspaces":[{"mfa_enabled":false,"name":"Main","plan_name":"Team","role":%q,"workspace_id":%q}]})",
              current, kAccountUserId, kAccountWorkspaceRole, kAccountWorkspaceId));
}

// Bare data without an envelope, unlike the two builders above; InstallAccountRoutes wraps it, and
// a test that scripts a variation must do the same.
std::string RestrictionsJson() {
  return Sprintf(
      R"({"billing_system":"stripe","features":[{"enabled":true,"name":"browsers:quick"}],"mfa_enabled":false,)"
      R"("workspace_id":%q,"active_profiles_count":3,"allowed_browser_types":["verdin","tarsier"],)"
      R"("allowed_object_size":104857600,"automation_available":true,"canceled":false,"cloud_profiles_count":100,)"
      R"("expires_at":1767225600000,"folders_count":10,"internal_name":"team","is_bookmarks_enabled":true,)"
      R"("is_profile_password_enabled":true,"is_profile_transfer_enabled":true,"local_profiles_count":50,)"
      R"("max_phone_count":5,"plan_name":"Team","ratelimit":[{"limit_size":60,"operation":"all","window_size":"1m"}],)"
      R"("team_members_count":10})",
      kAccountWorkspaceId);
}

Answer AllFeaturesEnabled(const RecordedRequest& req) {
  auto body = json::Any::Parse(req.body);
  if (!body || !body->Json().is_object() || !body->Json().contains("features") ||
      !body->Json()["features"].is_array()) {
    return Json(400, EnvelopeJson(400, "BAD_REQUEST", "features expected"));
  }
  std::string features;
  for (const auto& name : body->Json()["features"]) {
    // One name that is not text fails the whole request, so no partial map is sent. Otherwise
    // ["a","b"] becomes {"a":true,"b":true}, and an empty list becomes {}.
    if (!name.is_string()) return Json(400, EnvelopeJson(400, "BAD_REQUEST", "feature names are text"));
    if (!features.empty()) features += ",";
    features += Sprintf("%q:true", name.get<std::string>());
  }
  return Json(200, EnvelopeJson(200, "", "", Sprintf(R"({"features":{%s}})", features)));
}

AccountRoutes InstallAccountRoutes(FakeCloud& cloud, std::string_view basePath, const AccountTokens& tokens) {
  // The paths below start with a slash, so "/gw/" is cut to "/gw" and "/" to "". A doubled slash
  // would put an empty segment in the pattern, which ordinary request paths do not match.
  std::string base(basePath);
  while (base.ends_with('/')) base.pop_back();
  auto on = [&](std::string_view method, std::string_view path) -> Route& {
    return cloud.On(method, base + std::string(path));
  };
  const Answer signin = Json(200, SigninJson(tokens));
  // The members are copies of the cloud's Route objects, but a copy shares its state, so scripting
  // a member changes what the server answers.
  return AccountRoutes{
      .GetWorkspaceRestrictions =
          on("GET", "/workspace/restrictions").Reply(Json(200, EnvelopeJson(200, "", "", RestrictionsJson()))),
      .IsFeatureEnabled = on("POST", "/workspace/p/is_feature_enabled").Handle(AllFeaturesEnabled),
      .UserLauncherSignin = on("POST", "/user/launcher_signin").Reply(signin),
      .UserRefreshToken = on("POST", "/user/refresh_token").Reply(signin),
      .UserWorkspacesInfo = on("GET", "/user/workspaces_info").Reply(Json(200, WorkspacesInfoJson())),
      .WorkspaceGetKey =
          on("GET", "/pam/workspace/key")
              .Reply(Json(200, EnvelopeJson(200, "", "",
                                            Sprintf(R"({"key_type":"server_generated","prv":%q,"pub":%q})",
                                                    kAccountKeyPrv, kAccountKeyPub)))),
  };
}

}  // namespace tessaro::testing
