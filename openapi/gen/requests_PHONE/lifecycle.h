// Request bodies of the cloud-phone lifecycle: the phones to start, stop,
// keep alive or report on. "ids" is required: written as null when the list
// was never set, as [] when it is empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"

namespace tessaro::gen::requests_PHONE {

// The gateway sends center 0, display_timer true, hide_library true and
// hide_side_bar false, with the two last keys absent.
struct StartMobileProfilesRequest {
  std::optional<int64_t> Center{};
  std::optional<bool> DisplayTimer{};
  std::optional<bool> HideLibrary{};
  std::optional<bool> HideSideBar{};
  json::List<std::string> Ids{};
  std::optional<json::List<std::string>> MaterialTagIds{};
  std::optional<int64_t> Width{};

  static const json::Table& JsonTable();
};

struct StopMobileProfilesRequest {
  json::List<std::string> Ids{};

  static const json::Table& JsonTable();
};

struct HeartbeatMobileProfilesRequest {
  json::List<std::string> Ids{};

  static const json::Table& JsonTable();
};

struct MobileProfilesStatusReq {
  json::List<std::string> Ids{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PHONE
