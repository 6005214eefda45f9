// The account service on a fake cloud: one route per operation of the
// launcher's account client, each answering a success until a test scripts
// another answer.
//
//   auto account = InstallAccountRoutes(cloud, "/gw", {.token = signedJwt, .refreshToken = "r1"});
//   account.UserRefreshToken.Reply(Json(401, EnvelopeJson(401, "TOKEN_EXPIRED", "expired")));
//   ... calls to cloud.URL() + "/gw" ...
//   cloud.Requests("POST", "/gw/user/refresh_token");
#pragma once

#include <string>
#include <string_view>

#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::testing {

// The user and the one workspace of the default workspace information.
inline constexpr std::string_view kAccountUserId = "6f1c2a7e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
inline constexpr std::string_view kAccountWorkspaceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr std::string_view kAccountWorkspaceRole = "owner";
// The default key pair's halves.
inline constexpr std::string_view kAccountKeyPrv = "prv-key";
inline constexpr std::string_view kAccountKeyPub = "pub-key";

// The pair that sign-in and refresh answer with.
struct AccountTokens {
  std::string token{};
  std::string refreshToken{};
};

// The routes, named after the operations they serve.
struct AccountRoutes {
  Route GetWorkspaceRestrictions;  // GET  /workspace/restrictions         (complete restrictions)
  Route IsFeatureEnabled;          // POST /workspace/p/is_feature_enabled (every asked feature true)
  Route UserLauncherSignin;        // POST /user/launcher_signin           (the tokens)
  Route UserRefreshToken;          // POST /user/refresh_token             (the tokens)
  Route UserWorkspacesInfo;        // GET  /user/workspaces_info           (one workspace)
  Route WorkspaceGetKey;           // GET  /pam/workspace/key              ("server_generated" pair)
};

// Installs the routes below basePath (the service's base path, "" for none).
// Each answers 200 with a JSON envelope whose status is empty, with data.
AccountRoutes InstallAccountRoutes(FakeCloud& cloud, std::string_view basePath, const AccountTokens& tokens);

// The answers' texts, for tests that script a variation.
// The envelope of a sign-in or a refresh.
std::string SigninJson(const AccountTokens& tokens);
// The envelope of the workspace information: kAccountUserId in the one
// workspace kAccountWorkspaceId with role kAccountWorkspaceRole; an empty
// currentWorkspaceId leaves "current_workspace_id" out.
std::string WorkspacesInfoJson(std::string_view currentWorkspaceId = kAccountWorkspaceId);
// The complete restrictions record ("data" of the restrictions reply).
std::string RestrictionsJson();
// {"features":{...}} with each name of the request's "features" true; an
// unreadable request gives 400.
Answer AllFeaturesEnabled(const RecordedRequest& req);

}  // namespace tessaro::testing
