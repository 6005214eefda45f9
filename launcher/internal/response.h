// The reply envelope of the local API:
//   {"status":{"error_code":"...","http_code":500,"message":"..."},"data":...}
// "data" is left out when there is no value.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json/record.h"
#include "launcher/internal/errors.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::launcher {

using gen::structs::ResponseStatus;

struct ResponseWithData {
  ResponseStatus Status;  // "status"
  json::RawMessage Data;  // "data": any value, as its JSON text; absent when empty

  static const json::Table& JsonTable();
};

// Puts a record or any other value of the codec into an envelope.
template <json::Codec D>
Result<ResponseWithData> NewResponseWithData(ResponseStatus status, const D& data) {
  auto text = json::Marshal(data);
  if (!text) return Fail(text.error());
  return ResponseWithData{std::move(status), json::RawMessage{std::move(*text)}};
}

// The envelope of a failure: the mapped status and, for a failed stop, the
// profile ids as data.
ResponseWithData ErrorResponse(const Error& err);

}  // namespace tessaro::launcher
