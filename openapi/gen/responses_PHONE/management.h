// Reply records of phone management: creation batches, the update, the
// deletion batch, the proxy test, the brand list, the service's phone
// configuration and ADB access. Only the envelopes have required keys;
// the proxy test's reply also requires "data".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/responses_PHONE/envelope.h"
#include "openapi/gen/responses_PHONE/groups.h"
#include "openapi/gen/responses_PHONE/lifecycle.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/phone.h"

namespace tessaro::gen::responses_PHONE {

// One phone of a creation batch.
struct CreateMobileProfileDetail {
  std::optional<int64_t> Code{};
  std::optional<std::string> EnvSerialNo{};
  std::optional<responses_PHONE::EquipmentInfo> EquipmentInfo{};
  std::optional<std::string> Id{};
  std::optional<int64_t> Index{};
  std::optional<std::string> Msg{};
  std::optional<std::string> ProfileName{};
  std::optional<json::List<std::string>> Tags{};

  static const json::Table& JsonTable();
};

struct CreateMobileProfileResult {
  std::optional<json::List<CreateMobileProfileDetail>> Details{};
  std::optional<int64_t> FailAmount{};
  std::optional<int64_t> SuccessAmount{};
  std::optional<int64_t> TotalAmount{};

  static const json::Table& JsonTable();
};
// The reply of the creation and of the import's confirmation.
using CreateMobileProfilesResponse = structs::Envelope<CreateMobileProfileResult>;

struct UpdateMobileProfileData {
  std::optional<json::List<structs::MobileProfileFailDetail>> FailDetails{};
  std::optional<MobileProfileListItem> Profile{};

  static const json::Table& JsonTable();
};
using UpdateMobileProfileResponse = structs::Envelope<UpdateMobileProfileData>;

struct DeleteMobileProfileData {
  std::optional<int64_t> FailAmount{};
  std::optional<json::List<structs::MobileProfileFailDetail>> FailDetails{};
  std::optional<int64_t> SuccessAmount{};
  std::optional<int64_t> TotalAmount{};

  static const json::Table& JsonTable();
};
using DeleteMobileProfilesResponse = structs::Envelope<DeleteMobileProfileData>;

// What a proxy test found of the proxy's outbound address.
struct CheckProxyData {
  std::optional<std::string> City{};
  std::optional<std::string> CountryCode{};
  std::optional<std::string> CountryName{};
  std::optional<bool> DetectStatus{};
  std::optional<std::string> Isp{};
  std::optional<std::string> Message{};
  std::optional<std::string> OutboundIp{};
  std::optional<std::string> Subdivision{};
  std::optional<std::string> Timezone{};

  static const json::Table& JsonTable();
};
// "data" is required, and tested before "status".
using CheckProxyResponse = DataReply<CheckProxyData>;

using BrandListResponse = structs::Envelope<json::List<structs::BrandModelPair>>;

// The service's choices for phones.
struct MobileConfigData {
  std::optional<bool> AdbAvailable{};
  std::optional<json::List<std::string>> AndroidVersions{};
  std::optional<json::List<Country>> Countries{};
  std::optional<json::List<std::string>> Languages{};
  std::optional<json::List<ProxyType>> ProxyTypes{};

  static const json::Table& JsonTable();
};
using GetMobileConfigResponse = structs::Envelope<MobileConfigData>;

using ADBInfoResponse = structs::Envelope<structs::ADBInfoData>;
using ADBMobileProfilesResponse = structs::Envelope<structs::ADBMobileProfilesData>;

}  // namespace tessaro::gen::responses_PHONE

// The envelopes' tables are made once, in management.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::CreateMobileProfileResult>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::UpdateMobileProfileData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::DeleteMobileProfileData>;
extern template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::CheckProxyData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::json::List<tessaro::gen::structs::BrandModelPair>>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::MobileConfigData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::ADBInfoData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::ADBMobileProfilesData>;
