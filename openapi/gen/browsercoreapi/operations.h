// The browser core service's operations: one descriptor each (method, path,
// parameters, body, reply slot) and their parameter records. Every reply
// that is JSON is read into its record whatever its status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "openapi/gen/requests_BCS/core.h"
#include "openapi/gen/responses_BCS/core.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/profile_meta.h"
#include "openapi/runtime/client.h"

namespace tessaro::gen::browsercoreapi {

namespace openapi = ::tessaro::openapi;

// ---- Parameter records ------------------------------------------------------

// Both optional; the query is sent in name order (browser_type first).
struct GetLatestCoreParams {
  std::optional<structs::BrowserOSType> OsType{};
  std::optional<structs::BrowserType> BrowserType{};

  static constexpr auto ParamTable() {
    using R = GetLatestCoreParams;
    return std::tuple{openapi::Query("os_type", &R::OsType), openapi::Query("browser_type", &R::BrowserType)};
  }
};

// Sent as its text, unchecked.
using GetAvailableCoresParamsXStrictMode = std::string;

struct GetAvailableCoresParams {
  std::optional<GetAvailableCoresParamsXStrictMode> XStrictMode{};

  static constexpr auto ParamTable() {
    return std::tuple{openapi::Header("X-Strict-Mode", &GetAvailableCoresParams::XStrictMode)};
  }
};

// ---- Operations -------------------------------------------------------------

namespace ops {

using openapi::Default;
using openapi::ReplySlots;

// What the launcher asks: the newest major version, a version's download
// links and the versions offered. The two last are GETs with a JSON body.

struct GetLatestCore : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/bcs/core/latest";
  using Params = GetLatestCoreParams;
  using Replies = ReplySlots<Default<responses_BCS::GetLatestCoreResponse>>;
};

struct GetCoreDownloadLink : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/bcs/core/links";
  using Body = structs::ProfileMetaCore;
  using Replies = ReplySlots<Default<responses_BCS::GetCoreDownloadLinkResponse>>;
};

struct GetAvailableCores : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/bcs/core/list";
  using Params = GetAvailableCoresParams;
  using Body = requests_BCS::BrowserCoresListRequest;
  using Replies = ReplySlots<Default<responses_BCS::BrowserCoresListResponse>>;
};

// The service's maintenance operations.

struct AddNewCore : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/bcs/core/add";
  using Body = requests_BCS::AddCoreRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct RemoveCore : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/bcs/core/remove";
  using Body = requests_BCS::RemoveCoreRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct UpdateCoreStatus : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/bcs/core/update_status";
  using Body = requests_BCS::UpdateCoreStatusRequest;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

}  // namespace ops
}  // namespace tessaro::gen::browsercoreapi
