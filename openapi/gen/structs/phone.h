// The data parts of the cloud-phone service's start, stop, status, ADB and
// brand-list replies, with their items and the failure item they share.
// Every key is optional except those of BrandModelPair.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/format.h"
#include "common/json/record.h"
#include "common/time.h"

namespace tessaro::gen::structs {

using ADBInfoItemStatus = std::string;  // "active", "enabling", "disabled", "error"
using StatusSuccessDetailsAdbStatus = std::string;

// One phone for which an operation failed.
struct MobileProfileFailDetail {
  std::optional<int64_t> Code;
  std::optional<std::string> ErrorCode;
  std::optional<std::string> Id;
  std::optional<std::string> Msg;

  static const json::Table& JsonTable();
};

// One phone the service started: its profile id and the address handed to
// its phone-launcher process.
struct StartSuccessDetails {
  std::optional<std::string> Id;
  std::optional<bool> ProxyIpRefreshed;
  std::optional<std::string> Url;

  static const json::Table& JsonTable();
};

struct StartMobileProfilesData {
  std::optional<int64_t> FailAmount;
  std::optional<json::List<MobileProfileFailDetail>> FailDetails;
  std::optional<int64_t> SuccessAmount;
  std::optional<json::List<StartSuccessDetails>> SuccessDetails;
  std::optional<int64_t> TotalAmount;

  static const json::Table& JsonTable();

  // Phones were started: success items and a success count above 0.
  bool Started() const { return SuccessDetails && !SuccessDetails->empty() && SuccessAmount.value_or(0) > 0; }
};

struct StopMobileProfilesData {
  std::optional<int64_t> FailAmount;
  std::optional<json::List<MobileProfileFailDetail>> FailDetails;
  std::optional<int64_t> SuccessAmount;
  std::optional<int64_t> TotalAmount;

  static const json::Table& JsonTable();
};

// The state of one phone.
struct StatusSuccessDetails {
  std::optional<StatusSuccessDetailsAdbStatus> AdbStatus;
  std::optional<Time> AutoStoppedAt;
  std::optional<std::string> Id;
  std::optional<int64_t> RunningTimeSecs;
  std::optional<std::string> SerialName;
  std::optional<int64_t> Status;

  static const json::Table& JsonTable();
};

struct MobileProfilesStatusData {
  std::optional<int64_t> FailAmount;
  std::optional<json::List<MobileProfileFailDetail>> FailDetails;
  std::optional<int64_t> SuccessAmount;
  std::optional<json::List<StatusSuccessDetails>> SuccessDetails;
  std::optional<int64_t> TotalAmount;

  static const json::Table& JsonTable();
};

struct ADBSuccessDetails {
  std::optional<std::string> Id;

  static const json::Table& JsonTable();
};

struct ADBMobileProfilesData {
  std::optional<int64_t> FailAmount;
  std::optional<json::List<MobileProfileFailDetail>> FailDetails;
  std::optional<int64_t> SuccessAmount;
  std::optional<json::List<ADBSuccessDetails>> SuccessDetails;
  std::optional<int64_t> TotalAmount;

  static const json::Table& JsonTable();
};

// The ADB connection of one phone; the port is text on the wire. The
// Go-style formatter never prints the password.
struct ADBInfoItem {
  std::optional<int64_t> Code;
  std::optional<std::string> Id;
  std::optional<std::string> Ip;
  std::optional<std::string> Msg;
  std::optional<std::string> Port;
  std::optional<std::string> Pwd;
  std::optional<ADBInfoItemStatus> Status;

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const ADBInfoItem& item);

struct ADBInfoData {
  std::optional<json::List<ADBInfoItem>> Items;

  static const json::Table& JsonTable();
};

// One device brand and model the service offers.
struct BrandModelPair {
  std::string SurfaceBrandName;
  std::string SurfaceModelName;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::structs
