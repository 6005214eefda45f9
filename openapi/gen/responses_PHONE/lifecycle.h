// Reply records of the cloud-phone lifecycle: the start, stop, status and
// list envelopes, and a listed phone with its device identity, proxy and
// group. Every key below the envelopes is optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/format.h"
#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/phone.h"

namespace tessaro::gen::responses_PHONE {

using StartMobileProfilesResponse = structs::Envelope<structs::StartMobileProfilesData>;
using StopMobileProfilesResponse = structs::Envelope<structs::StopMobileProfilesData>;
using MobileProfilesStatusResp = structs::Envelope<structs::MobileProfilesStatusData>;

// The device a phone presents; the codes are the service's.
struct EquipmentInfo {
  std::optional<std::string> BluetoothMac{};
  std::optional<std::string> City{};
  std::optional<std::string> CountryName{};
  std::optional<std::string> DeviceBrand{};
  std::optional<std::string> DeviceModel{};
  std::optional<std::string> DeviceName{};
  std::optional<int64_t> EnableSim{};
  std::optional<std::string> Imei{};
  std::optional<std::string> Language{};
  std::optional<std::string> Mac{};
  std::optional<int64_t> NetType{};
  std::optional<std::string> OsVersion{};
  std::optional<std::string> PhoneNumber{};
  std::optional<std::string> Province{};
  std::optional<std::string> TimeZone{};
  std::optional<std::string> WifiBssid{};

  static const json::Table& JsonTable();
};

// A phone's proxy. The Go-style formatter never prints the password.
struct MobileProxy {
  std::optional<std::string> IspIpId{};
  std::optional<std::string> Password{};
  std::optional<int64_t> Port{};
  std::optional<std::string> Server{};
  std::optional<std::string> Type{};
  std::optional<std::string> Username{};

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const MobileProxy& proxy);

struct GroupObject {
  std::optional<std::string> Id{};
  std::optional<std::string> Name{};
  std::optional<std::string> Remark{};

  static const json::Table& JsonTable();
};

// One cloud phone. last_launched_at is always written, null when absent.
// No formatter: the proxy inside holds a password.
struct MobileProfileListItem {
  std::optional<Time> CreatedAt{};
  std::optional<responses_PHONE::EquipmentInfo> EquipmentInfo{};
  std::optional<std::string> FolderId{};
  std::optional<GroupObject> Group{};
  std::optional<std::string> Id{};
  std::optional<bool> IsPersonalFavorite{};
  std::optional<bool> IsWorkspaceFavorite{};
  std::optional<Time> LastLaunchedAt{};
  std::optional<MobileProxy> Proxy{};
  std::optional<std::string> Remark{};
  std::optional<std::string> SerialName{};
  std::optional<std::string> SerialNo{};
  std::optional<int64_t> Status{};
  std::optional<json::List<std::string>> Tags{};
  std::optional<Time> UpdatedAt{};
  std::optional<std::string> UsecaseId{};
  std::optional<std::string> UsecaseName{};

  static const json::Table& JsonTable();
};

// One page of the phone list.
struct GetMobileProfileData {
  std::optional<json::List<MobileProfileListItem>> Items{};
  std::optional<int64_t> Page{};
  std::optional<int64_t> PageSize{};
  std::optional<int64_t> Total{};

  static const json::Table& JsonTable();
};
using GetMobileProfilesResponse = structs::Envelope<GetMobileProfileData>;

// A proxy kind of the service's phone configuration.
struct ProxyType {
  std::optional<int64_t> Id{};
  std::optional<std::string> Name{};
  std::optional<std::string> Type{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::responses_PHONE

// The envelopes' tables are made once, in lifecycle.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::StartMobileProfilesData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::StopMobileProfilesData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::MobileProfilesStatusData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::GetMobileProfileData>;
