// The IP lookup service's one operation: GET "proxy/ip" below the base URL,
// without parameters or body. Its JSON reply is read whatever its status.
#pragma once

#include <string_view>

#include "openapi/gen/responses_PROXY/ip.h"
#include "openapi/runtime/client.h"

namespace tessaro::gen::proxyapi {

namespace openapi = ::tessaro::openapi;

namespace ops {

struct ConnectionIp : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/proxy/ip";
  using Replies = openapi::ReplySlots<openapi::Default<responses_PROXY::IpResponse>>;
};

}  // namespace ops
}  // namespace tessaro::gen::proxyapi
