// The account service's operations on the road of a profile start: one
// descriptor each (method, path, parameters, body, reply slots) and their
// parameter records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "openapi/gen/requests_PAM/launcher.h"
#include "openapi/gen/responses_PAM/signin.h"
#include "openapi/gen/responses_PAM/workspace.h"
#include "openapi/runtime/client.h"

namespace tessaro::gen::pamapi {

namespace openapi = ::tessaro::openapi;

// ---- Parameter records ------------------------------------------------------

// Sent as its text, unchecked; the gateway sends "true".
using UserRefreshTokenParamsXStrictMode = std::string;

struct UserRefreshTokenParams {
  std::optional<UserRefreshTokenParamsXStrictMode> XStrictMode{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &UserRefreshTokenParams::XStrictMode)};
  }
};

// ---- Operations -------------------------------------------------------------

namespace ops {

using openapi::Default;
using openapi::ReplySlots;

// A JSON body on a GET: "{}" without a key id.
struct WorkspaceGetKey : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/pam/workspace/key";
  using Body = requests_PAM::WorkspaceGetKey;
  using Replies = ReplySlots<Default<responses_PAM::WorkspaceKeyResponse>>;
};

struct UserLauncherSignin : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/launcher_signin";
  using Body = requests_PAM::LauncherSigninRequest;
  using Replies = ReplySlots<Default<responses_PAM::SigninResponse>>;
};

struct UserRefreshToken : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/user/refresh_token";
  using Params = UserRefreshTokenParams;
  using Body = requests_PAM::RefreshToken;
  using Replies = ReplySlots<Default<responses_PAM::SigninResponse>>;
};

struct UserWorkspacesInfo : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/user/workspaces_info";
  using Replies = ReplySlots<Default<responses_PAM::UserWorkspacesInfoResponse>>;
};

struct IsFeatureEnabled : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/workspace/p/is_feature_enabled";
  using Body = requests_PAM::IsFeatureEnabledRequest;
  using Replies = ReplySlots<Default<responses_PAM::IsFeatureEnabledResponse>>;
};

struct GetWorkspaceRestrictions : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/workspace/restrictions";
  using Replies = ReplySlots<Default<responses_PAM::GetRestriction>>;
};

}  // namespace ops
}  // namespace tessaro::gen::pamapi
