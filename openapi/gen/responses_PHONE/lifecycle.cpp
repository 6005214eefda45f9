/*
 * Builds the tables that tie JSON keys to the members of the listed-phone records, and gives the
 * proxy record a Go-style printer that hides its password. The tables nest: a page holds phones,
 * and a phone's equipment, group and proxy are records with tables of their own, so decoding one
 * list reply passes through all of them. A key's place in its table is also its place in the
 * written JSON, whatever order the input had. The reply envelopes that the header declares extern
 * are instantiated at the end, where the linker finds them for every other user of the header.
 */
#include "openapi/gen/responses_PHONE/lifecycle.h"

#include "openapi/gen/structs/redact.h"

namespace tessaro::gen::responses_PHONE {

// The numeric codes, enable_sim and net_type, are kept as the integers read, with no range check
// or mapping here. The zone key is spelled "time_zone" in this record but "timezone" in
// CheckProxyData, so entries cannot be copied between the two tables unchanged.
const json::Table& EquipmentInfo::JsonTable() {
  using R = EquipmentInfo;
  // A function-local static is built once, on the first call, and the language makes concurrent
  // first callers wait for it. Later calls return a reference to the same table.
  static const json::Table t = json::Table::Of<R>(
      "EquipmentInfo", {
                           {"bluetooth_mac", &R::BluetoothMac, json::Optional, {.name = "BluetoothMac"}},
                           {"city", &R::City, json::Optional, {.name = "City"}},
                           {"country_name", &R::CountryName, json::Optional, {.name = "CountryName"}},
                           {"device_brand", &R::DeviceBrand, json::Optional, {.name = "DeviceBrand"}},
                           {"device_model", &R::DeviceModel, json::Optional, {.name = "DeviceModel"}},
                           {"device_name", &R::DeviceName, json::Optional, {.name = "DeviceName"}},
                           {"enable_sim", &R::EnableSim, json::Optional, {.name = "EnableSim"}},
                           {"imei", &R::Imei, json::Optional, {.name = "Imei"}},
                           {"language", &R::Language, json::Optional, {.name = "Language"}},
                           {"mac", &R::Mac, json::Optional, {.name = "Mac"}},
                           {"net_type", &R::NetType, json::Optional, {.name = "NetType"}},
                           {"os_version", &R::OsVersion, json::Optional, {.name = "OsVersion"}},
                           {"phone_number", &R::PhoneNumber, json::Optional, {.name = "PhoneNumber"}},
                           {"province", &R::Province, json::Optional, {.name = "Province"}},
                           {"time_zone", &R::TimeZone, json::Optional, {.name = "TimeZone"}},
                           {"wifi_bssid", &R::WifiBssid, json::Optional, {.name = "WifiBssid"}},
                       });
  return t;
}

// The password is an ordinary key here and is written back as it was read. Redaction belongs to
// GoFormat alone and does not touch JSON output.
const json::Table& MobileProxy::JsonTable() {
  using R = MobileProxy;
  static const json::Table t =
      json::Table::Of<R>("MobileProxy", {
                                            {"isp_ip_id", &R::IspIpId, json::Optional, {.name = "IspIpId"}},
                                            {"password", &R::Password, json::Optional, {.name = "Password"}},
                                            {"port", &R::Port, json::Optional, {.name = "Port"}},
                                            {"server", &R::Server, json::Optional, {.name = "Server"}},
                                            {"type", &R::Type, json::Optional, {.name = "Type"}},
                                            {"username", &R::Username, json::Optional, {.name = "Username"}},
                                        });
  return t;
}

// The members are listed by hand, so a new one appears in formatted output only once it is added
// here. Order counts as well: %v prints values without names, and position alone tells them apart.
void GoFormat(FmtState& st, const FmtSpec& sp, const MobileProxy& proxy) {
  using namespace structs::detail;
  // Secret prints a set password as [redacted] but an absent one as nil, like the other empty
  // members, so the output still tells whether a password was present.
  FormatMembers(st, sp,
                {{"IspIpId", Shown(proxy.IspIpId)},
                 {"Password", Secret(proxy.Password)},
                 {"Port", Shown(proxy.Port)},
                 {"Server", Shown(proxy.Server)},
                 {"Type", Shown(proxy.Type)},
                 {"Username", Shown(proxy.Username)}});
}

const json::Table& GroupObject::JsonTable() {
  using R = GroupObject;
  static const json::Table t =
      json::Table::Of<R>("GroupObject", {
                                            {"id", &R::Id, json::Optional, {.name = "Id"}},
                                            {"name", &R::Name, json::Optional, {.name = "Name"}},
                                            {"remark", &R::Remark, json::Optional, {.name = "Remark"}},
                                        });
  return t;
}

const json::Table& MobileProfileListItem::JsonTable() {
  using R = MobileProfileListItem;
  // last_launched_at is the one Nullable entry. With it, {"id":"p-1"} is written back as
  // {"id":"p-1","last_launched_at":null}; made Optional, the key would vanish like the other empty
  // ones. In the equipment_info row, R::EquipmentInfo is the member, not the record type of the
  // same name.
  static const json::Table t = json::Table::Of<R>(
      "MobileProfileListItem",
      {
          {"created_at", &R::CreatedAt, json::Optional, {.name = "CreatedAt"}},
          {"equipment_info", &R::EquipmentInfo, json::Optional, {.name = "EquipmentInfo"}},
          {"folder_id", &R::FolderId, json::Optional, {.name = "FolderId"}},
          {"group", &R::Group, json::Optional, {.name = "Group"}},
          {"id", &R::Id, json::Optional, {.name = "Id"}},
          {"is_personal_favorite", &R::IsPersonalFavorite, json::Optional, {.name = "IsPersonalFavorite"}},
          {"is_workspace_favorite", &R::IsWorkspaceFavorite, json::Optional, {.name = "IsWorkspaceFavorite"}},
          {"last_launched_at", &R::LastLaunchedAt, json::Nullable, {.name = "LastLaunchedAt"}},
          {"proxy", &R::Proxy, json::Optional, {.name = "Proxy"}},
          {"remark", &R::Remark, json::Optional, {.name = "Remark"}},
          {"serial_name", &R::SerialName, json::Optional, {.name = "SerialName"}},
          {"serial_no", &R::SerialNo, json::Optional, {.name = "SerialNo"}},
          {"status", &R::Status, json::Optional, {.name = "Status"}},
          {"tags", &R::Tags, json::Optional, {.name = "Tags"}},
          {"updated_at", &R::UpdatedAt, json::Optional, {.name = "UpdatedAt"}},
          {"usecase_id", &R::UsecaseId, json::Optional, {.name = "UsecaseId"}},
          {"usecase_name", &R::UsecaseName, json::Optional, {.name = "UsecaseName"}},
      });
  return t;
}

// An empty items list and an absent one stay distinct: [] is written back as [], while null reads
// as absent and the key is dropped. Nothing here compares total with the number of items.
const json::Table& GetMobileProfileData::JsonTable() {
  using R = GetMobileProfileData;
  static const json::Table t =
      json::Table::Of<R>("GetMobileProfileData", {
                                                     {"items", &R::Items, json::Optional, {.name = "Items"}},
                                                     {"page", &R::Page, json::Optional, {.name = "Page"}},
                                                     {"page_size", &R::PageSize, json::Optional, {.name = "PageSize"}},
                                                     {"total", &R::Total, json::Optional, {.name = "Total"}},
                                                 });
  return t;
}

// The id is an integer, unlike the text ids of groups and phones, so {"id":"1"} fails to decode
// while {"id":1} is accepted.
const json::Table& ProxyType::JsonTable() {
  using R = ProxyType;
  static const json::Table t = json::Table::Of<R>("ProxyType", {
                                                                   {"id", &R::Id, json::Optional, {.name = "Id"}},
                                                                   {"name", &R::Name, json::Optional, {.name = "Name"}},
                                                                   {"type", &R::Type, json::Optional, {.name = "Type"}},
                                                               });
  return t;
}

}  // namespace tessaro::gen::responses_PHONE

// These lines match the extern template declarations in the header; without them, users of the
// envelopes would fail to link. They stand outside the namespace because an explicit instantiation
// must appear in a namespace enclosing its template, and they spell out the type because an alias
// such as StartMobileProfilesResponse is not allowed here.
template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::StartMobileProfilesData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::StopMobileProfilesData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::MobileProfilesStatusData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::GetMobileProfileData>;
