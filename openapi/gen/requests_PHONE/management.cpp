/*
 * Gives the requests for creating, changing, checking and deleting phones their JSON form, and
 * three of them a printed form as well. JsonTable lists the keys that the common JSON code writes
 * and parses, in row order. GoFormat lists labelled member texts and hands them to FormatMembers,
 * passing proxy credentials through Secret and other members through Shown or ShownList. The two
 * lists of a type are independent: a new member has to be added to both, or it will be missing
 * from one of the forms.
 */
#include "openapi/gen/requests_PHONE/management.h"

#include <vector>

#include "openapi/gen/structs/redact.h"

namespace tessaro::gen::requests_PHONE {
namespace {

// Turns an optional list into text for GoFormat, which uses it for Tags. An unset optional gives
// the shared kNil text, so it does not look like a list that was set.
std::string ShownList(const std::optional<json::List<std::string>>& v) {
  // The optional is tested before it is dereferenced. The cast hands Sprintf a plain vector of
  // strings in place of the json::List, and the explicit std::string gives the nil branch a string
  // type.
  return v ? Sprintf("%v", static_cast<const std::vector<std::string>&>(*v)) : std::string(structs::detail::kNil);
}

}  // namespace

// All rows are optional, so {} is a valid body when nothing is set and reading reports no missing
// key. The member pointers tie a row to its member at compile time, but nothing compares the key
// strings with the labels in GoFormat below.
const json::Table& CreateMobileProfileData::JsonTable() {
  using R = CreateMobileProfileData;
  static const json::Table t =
      json::Table::Of<R>("CreateMobileProfileData",
                         {
                             {"isp_ip_id", &R::IspIpId, json::Optional, {.name = "IspIpId"}},
                             {"mobile_city", &R::MobileCity, json::Optional, {.name = "MobileCity"}},
                             {"mobile_language", &R::MobileLanguage, json::Optional, {.name = "MobileLanguage"}},
                             {"mobile_province", &R::MobileProvince, json::Optional, {.name = "MobileProvince"}},
                             {"mobile_region", &R::MobileRegion, json::Optional, {.name = "MobileRegion"}},
                             {"net_type", &R::NetType, json::Optional, {.name = "NetType"}},
                             {"phone_name", &R::PhoneName, json::Optional, {.name = "PhoneName"}},
                             {"phone_number", &R::PhoneNumber, json::Optional, {.name = "PhoneNumber"}},
                             {"profile_name", &R::ProfileName, json::Optional, {.name = "ProfileName"}},
                             {"profile_note", &R::ProfileNote, json::Optional, {.name = "ProfileNote"}},
                             {"proxy_information", &R::ProxyInformation, json::Optional, {.name = "ProxyInformation"}},
                             {"quantity", &R::Quantity, json::Optional, {.name = "Quantity"}},
                             {"surface_brand_name", &R::SurfaceBrandName, json::Optional, {.name = "SurfaceBrandName"}},
                             {"surface_model_name", &R::SurfaceModelName, json::Optional, {.name = "SurfaceModelName"}},
                             {"tags", &R::Tags, json::Optional, {.name = "Tags"}},
                             {"usecase_id", &R::UsecaseId, json::Optional, {.name = "UsecaseId"}},
                         });
  return t;
}

// Affects printing only. The JSON table above still maps proxy_information to the member itself,
// so a sent request carries the real value while the printed one carries whatever Secret returns.
void GoFormat(FmtState& st, const FmtSpec& sp, const CreateMobileProfileData& d) {
  using namespace structs::detail;
  // The labels are C++ member names, not JSON keys: the member sent as isp_ip_id is printed as
  // IspIpId. A member that can hold credentials belongs in Secret, as ProxyInformation does, and a
  // list of strings in ShownList.
  FormatMembers(st, sp,
                {{"IspIpId", Shown(d.IspIpId)},
                 {"MobileCity", Shown(d.MobileCity)},
                 {"MobileLanguage", Shown(d.MobileLanguage)},
                 {"MobileProvince", Shown(d.MobileProvince)},
                 {"MobileRegion", Shown(d.MobileRegion)},
                 {"NetType", Shown(d.NetType)},
                 {"PhoneName", Shown(d.PhoneName)},
                 {"PhoneNumber", Shown(d.PhoneNumber)},
                 {"ProfileName", Shown(d.ProfileName)},
                 {"ProfileNote", Shown(d.ProfileNote)},
                 {"ProxyInformation", Secret(d.ProxyInformation)},
                 {"Quantity", Shown(d.Quantity)},
                 {"SurfaceBrandName", Shown(d.SurfaceBrandName)},
                 {"SurfaceModelName", Shown(d.SurfaceModelName)},
                 {"Tags", ShownList(d.Tags)},
                 {"UsecaseId", Shown(d.UsecaseId)}});
}

// Both data and mobile_type must be present on reading. With {} the error names data, since it is
// the earlier required row; folder_id between them is skipped when absent.
const json::Table& CreateMobileProfilesRequest::JsonTable() {
  using R = CreateMobileProfilesRequest;
  static const json::Table t = json::Table::Of<R>(
      "CreateMobileProfilesRequest", {
                                         {"data", &R::Data, json::Required, {.name = "Data"}},
                                         {"folder_id", &R::FolderId, json::Optional, {.name = "FolderId"}},
                                         {"mobile_type", &R::MobileType, json::Required, {.name = "MobileType"}},
                                     });
  return t;
}

// Only type_id and use_proxy_cfg are required, so a body without server, port or login still
// parses. Any rule that ties those keys to the chosen type has to be applied elsewhere, as the
// table checks rows one by one.
const json::Table& MobileProxyConfig::JsonTable() {
  using R = MobileProxyConfig;
  static const json::Table t = json::Table::Of<R>(
      "MobileProxyConfig", {
                               {"city", &R::City, json::Optional, {.name = "City"}},
                               {"country", &R::Country, json::Optional, {.name = "Country"}},
                               {"password", &R::Password, json::Optional, {.name = "Password"}},
                               {"port", &R::Port, json::Optional, {.name = "Port"}},
                               {"protocol", &R::Protocol, json::Optional, {.name = "Protocol"}},
                               {"region", &R::Region, json::Optional, {.name = "Region"}},
                               {"server", &R::Server, json::Optional, {.name = "Server"}},
                               {"type_id", &R::TypeId, json::Required, {.name = "TypeId"}},
                               {"use_proxy_cfg", &R::UseProxyCfg, json::Required, {.name = "UseProxyCfg"}},
                               {"username", &R::Username, json::Optional, {.name = "Username"}},
                           });
  return t;
}

// Password is the one member here that goes through Secret. The others, Server and Username
// included, are printed with Shown, so their values should be expected in the output.
void GoFormat(FmtState& st, const FmtSpec& sp, const MobileProxyConfig& c) {
  using namespace structs::detail;
  FormatMembers(st, sp,
                {{"City", Shown(c.City)},
                 {"Country", Shown(c.Country)},
                 {"Password", Secret(c.Password)},
                 {"Port", Shown(c.Port)},
                 {"Protocol", Shown(c.Protocol)},
                 {"Region", Shown(c.Region)},
                 {"Server", Shown(c.Server)},
                 {"TypeId", Shown(c.TypeId)},
                 {"UseProxyCfg", Shown(c.UseProxyCfg)},
                 {"Username", Shown(c.Username)}});
}

// Only id is required, so a change can name a single field and leave the rest out. The tags row is
// marked Nullable, unlike the Optional rows around it and unlike tags in CreateMobileProfileData.
// Keep that difference when copying rows between the tables, since the mark decides how an unset
// or null value is treated.
const json::Table& UpdateMobileProfileRequest::JsonTable() {
  using R = UpdateMobileProfileRequest;
  static const json::Table t = json::Table::Of<R>(
      "UpdateMobileProfileRequest", {
                                        {"folder_id", &R::FolderId, json::Optional, {.name = "FolderId"}},
                                        {"id", &R::Id, json::Required, {.name = "Id"}},
                                        {"isp_ip_id", &R::IspIpId, json::Optional, {.name = "IspIpId"}},
                                        {"name", &R::Name, json::Optional, {.name = "Name"}},
                                        {"phone_number", &R::PhoneNumber, json::Optional, {.name = "PhoneNumber"}},
                                        {"proxy_config", &R::ProxyConfig, json::Optional, {.name = "ProxyConfig"}},
                                        {"proxy_id", &R::ProxyId, json::Optional, {.name = "ProxyId"}},
                                        {"remark", &R::Remark, json::Optional, {.name = "Remark"}},
                                        {"tags", &R::Tags, json::Nullable, {.name = "Tags"}},
                                        {"usecase_id", &R::UsecaseId, json::Optional, {.name = "UsecaseId"}},
                                    });
  return t;
}

// Both keys are required, so a body with just the id is refused for net_type.
const json::Table& UpdateMobileNetworkReq::JsonTable() {
  using R = UpdateMobileNetworkReq;
  static const json::Table t =
      json::Table::Of<R>("UpdateMobileNetworkReq", {
                                                       {"id", &R::Id, json::Required, {.name = "Id"}},
                                                       {"net_type", &R::NetType, json::Required, {.name = "NetType"}},
                                                   });
  return t;
}

// As the only row is required, {} is an error, whereas {"ids":[]} passes the key check; an empty
// list is not caught here.
const json::Table& DeleteMobileProfilesRequest::JsonTable() {
  using R = DeleteMobileProfilesRequest;
  static const json::Table t =
      json::Table::Of<R>("DeleteMobileProfilesRequest", {
                                                            {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                                        });
  return t;
}

// Just detect_type is required, which lets one type describe a check by isp_ip_id or by server,
// port and login. The table does not enforce a choice: both sets may be present, or neither.
const json::Table& CheckProxyRequest::JsonTable() {
  using R = CheckProxyRequest;
  static const json::Table t = json::Table::Of<R>(
      "CheckProxyRequest", {
                               {"detect_type", &R::DetectType, json::Required, {.name = "DetectType"}},
                               {"isp_ip_id", &R::IspIpId, json::Optional, {.name = "IspIpId"}},
                               {"password", &R::Password, json::Optional, {.name = "Password"}},
                               {"port", &R::Port, json::Optional, {.name = "Port"}},
                               {"proxy_type", &R::ProxyType, json::Optional, {.name = "ProxyType"}},
                               {"server", &R::Server, json::Optional, {.name = "Server"}},
                               {"username", &R::Username, json::Optional, {.name = "Username"}},
                           });
  return t;
}

// Password is masked in the printed form alone; the table above still sends it as it is. A further
// credential added to this request needs its own Secret entry here, because members are listed by
// hand.
void GoFormat(FmtState& st, const FmtSpec& sp, const CheckProxyRequest& r) {
  using namespace structs::detail;
  FormatMembers(st, sp,
                {{"DetectType", Shown(r.DetectType)},
                 {"IspIpId", Shown(r.IspIpId)},
                 {"Password", Secret(r.Password)},
                 {"Port", Shown(r.Port)},
                 {"ProxyType", Shown(r.ProxyType)},
                 {"Server", Shown(r.Server)},
                 {"Username", Shown(r.Username)}});
}

// The one key is required, so an absent android_version is reported as an error and not taken as a
// request for every version.
const json::Table& BrandListRequest::JsonTable() {
  using R = BrandListRequest;
  static const json::Table t = json::Table::Of<R>(
      "BrandListRequest", {
                              {"android_version", &R::AndroidVersion, json::Required, {.name = "AndroidVersion"}},
                          });
  return t;
}

// Holds the same single ids row as DeleteMobileProfilesRequest, but through its own type and
// table.
const json::Table& ADBInfoRequest::JsonTable() {
  using R = ADBInfoRequest;
  static const json::Table t =
      json::Table::Of<R>("ADBInfoRequest", {
                                               {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                           });
  return t;
}

// When both keys are absent, enabled is the one reported, because its row comes first. Being
// required, the flag has to be stated on reading even to turn the setting off.
const json::Table& ADBMobileProfilesRequest::JsonTable() {
  using R = ADBMobileProfilesRequest;
  static const json::Table t =
      json::Table::Of<R>("ADBMobileProfilesRequest", {
                                                         {"enabled", &R::Enabled, json::Required, {.name = "Enabled"}},
                                                         {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                                     });
  return t;
}

}  // namespace tessaro::gen::requests_PHONE
