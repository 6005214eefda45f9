// The logs service's two operations: one descriptor each, both POSTs of a
// JSON record without parameters.
#pragma once

#include <string_view>

#include "openapi/gen/requests_LOGS/logs.h"
#include "openapi/gen/responses_LOGS/logs.h"
#include "openapi/runtime/client.h"

namespace tessaro::gen::logsapi {

namespace openapi = ::tessaro::openapi;

namespace ops {

using openapi::Default;
using openapi::ReplySlots;

// The workspace event search; nothing in the launcher calls it.
struct GetWorkspaceEvents : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/events/";
  using Body = requests_LOGS::LogsSearchCriteria;
  using Replies = ReplySlots<Default<responses_LOGS::GetWorkspaceLogResponse>>;
};

// Presigned upload URLs of one day's log files of one machine.
struct LogUploadGetWriteUrls : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/logs/upload/urls";
  using Body = requests_LOGS::StorageKey;
  using Replies = ReplySlots<Default<responses_LOGS::StorageUrlResponse>>;
};

}  // namespace ops
}  // namespace tessaro::gen::logsapi
