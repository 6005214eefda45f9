// The reply envelope of the local API:
//   {"status":{"error_code":"...","http_code":500,"message":"..."},"data":...}
// "data" is left out when there is no value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "launcher/internal/errors.h"

namespace tessaro::launcher {

// The status record of every reply envelope.
struct ResponseStatus {
  std::string ErrorCode;  // "error_code"
  int64_t HttpCode = 0;   // "http_code"
  std::string Message;    // "message"
  friend bool operator==(const ResponseStatus&, const ResponseStatus&) = default;
};

struct ResponseWithData {
  ResponseStatus Status;            // "status"
  std::optional<std::string> Data;  // "data": the value's JSON text; absent when there is none
};

// The envelope's JSON text, keys in the order above.
std::string WriteResponseWithData(const ResponseWithData& r);
// Reads an envelope; "status" and its three keys are required, unknown keys
// and null values are skipped.
Result<ResponseWithData> ReadResponseWithData(std::string_view body);

// {"profile_ids":[...]}
std::string WriteProfileStopFailedData(const ProfileStopFailedData& d);

// The envelope of a failure: the mapped status and, for a failed stop, the
// stopped profiles' ids as data.
ResponseWithData ErrorResponse(const Error& err);

// The "status" record of a body; nullopt when the body is no JSON object,
// or its status is absent, null or lacks one of its three keys.
std::optional<ResponseStatus> ReadEnvelopeStatus(std::string_view body);

}  // namespace tessaro::launcher
