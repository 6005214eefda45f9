// Request bodies of phone management: creating phones in bulk, changing
// one phone and its proxy, switching its network type, deleting phones,
// testing a proxy, listing device brands and reading or switching ADB
// access. Nothing in them is checked beyond the required keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/format.h"
#include "common/json/record.h"

namespace tessaro::gen::requests_PHONE {

// One entry of a creation batch. net_type is a number here (a text in
// UpdateMobileNetworkReq). The Go-style formatter never prints the proxy.
struct CreateMobileProfileData {
  std::optional<std::string> IspIpId{};
  std::optional<std::string> MobileCity{};
  std::optional<std::string> MobileLanguage{};
  std::optional<std::string> MobileProvince{};
  std::optional<std::string> MobileRegion{};
  std::optional<int64_t> NetType{};
  std::optional<std::string> PhoneName{};
  std::optional<std::string> PhoneNumber{};
  std::optional<std::string> ProfileName{};
  std::optional<std::string> ProfileNote{};
  std::optional<std::string> ProxyInformation{};
  std::optional<int64_t> Quantity{};
  std::optional<std::string> SurfaceBrandName{};
  std::optional<std::string> SurfaceModelName{};
  std::optional<json::List<std::string>> Tags{};
  std::optional<std::string> UsecaseId{};

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const CreateMobileProfileData& d);

// No formatter: the entries hold proxies.
struct CreateMobileProfilesRequest {
  json::List<CreateMobileProfileData> Data{};
  std::optional<std::string> FolderId{};
  std::string MobileType{};

  static const json::Table& JsonTable();
};

// A phone's proxy given field by field. The Go-style formatter never
// prints the password.
struct MobileProxyConfig {
  std::optional<std::string> City{};
  std::optional<std::string> Country{};
  std::optional<std::string> Password{};
  std::optional<int64_t> Port{};
  std::optional<int64_t> Protocol{};
  std::optional<std::string> Region{};
  std::optional<std::string> Server{};
  int64_t TypeId = 0;
  bool UseProxyCfg = false;
  std::optional<std::string> Username{};

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const MobileProxyConfig& c);

// tags is always written: null when absent, [] when empty. No formatter:
// the proxy inside holds a password.
struct UpdateMobileProfileRequest {
  std::optional<std::string> FolderId{};
  std::string Id{};
  std::optional<std::string> IspIpId{};
  std::optional<std::string> Name{};
  std::optional<std::string> PhoneNumber{};
  std::optional<MobileProxyConfig> ProxyConfig{};
  std::optional<std::string> ProxyId{};
  std::optional<std::string> Remark{};
  std::optional<json::List<std::string>> Tags{};
  std::optional<std::string> UsecaseId{};

  static const json::Table& JsonTable();
};

// Sent as its text, unchecked.
using UpdateMobileNetworkReqNetType = std::string;

struct UpdateMobileNetworkReq {
  std::string Id{};
  UpdateMobileNetworkReqNetType NetType{};

  static const json::Table& JsonTable();
};

struct DeleteMobileProfilesRequest {
  json::List<std::string> Ids{};

  static const json::Table& JsonTable();
};

// The Go-style formatter never prints the password.
struct CheckProxyRequest {
  std::string DetectType{};
  std::optional<std::string> IspIpId{};
  std::optional<std::string> Password{};
  std::optional<int64_t> Port{};
  std::optional<std::string> ProxyType{};
  std::optional<std::string> Server{};
  std::optional<std::string> Username{};

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const CheckProxyRequest& r);

struct BrandListRequest {
  int64_t AndroidVersion = 0;

  static const json::Table& JsonTable();
};

struct ADBInfoRequest {
  json::List<std::string> Ids{};

  static const json::Table& JsonTable();
};

struct ADBMobileProfilesRequest {
  bool Enabled = false;
  json::List<std::string> Ids{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_PHONE
