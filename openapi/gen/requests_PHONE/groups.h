// Request bodies of the callback and ready-made account operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"

namespace tessaro::gen::requests_PHONE {

// An event for the service's callback endpoint; the codes and the unit of
// event_time are the service's.
struct CallbackRequest {
  std::optional<std::string> AppVersionId{};
  std::optional<int64_t> EventTime{};
  std::string Id{};
  std::optional<std::string> PackageName{};
  std::optional<int64_t> Result{};
  int64_t Type = 0;

  static const json::Table& JsonTable();
};

struct TransferReadyMadeAccountRequest {
  std::string Platform{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PHONE
