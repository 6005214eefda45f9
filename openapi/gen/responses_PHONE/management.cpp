/*
 * Builds the key tables for the replies to creating, updating, deleting and configuring phones and
 * to testing a proxy, then instantiates their envelopes. Several tables lean on records defined
 * elsewhere: created and updated phones reuse the equipment and list-item records of lifecycle.h,
 * so a change to those tables also changes these replies. The record keys are all optional, which
 * leaves the required-key checks to the envelopes and to a few nested records such as the brand
 * pair. Each table is built on first use and shared after that.
 */
#include "openapi/gen/responses_PHONE/management.h"

namespace tessaro::gen::responses_PHONE {

// Describes one entry of a batch through its own code and msg, so a reply can carry a separate
// outcome for each phone. The serial number key is "env_serial_no" here, not the "serial_no" of a
// listed phone.
const json::Table& CreateMobileProfileDetail::JsonTable() {
  using R = CreateMobileProfileDetail;
  static const json::Table t = json::Table::Of<R>(
      "CreateMobileProfileDetail", {
                                       {"code", &R::Code, json::Optional, {.name = "Code"}},
                                       {"env_serial_no", &R::EnvSerialNo, json::Optional, {.name = "EnvSerialNo"}},
                                       {"equipment_info", &R::EquipmentInfo, json::Optional, {.name = "EquipmentInfo"}},
                                       {"id", &R::Id, json::Optional, {.name = "Id"}},
                                       {"index", &R::Index, json::Optional, {.name = "Index"}},
                                       {"msg", &R::Msg, json::Optional, {.name = "Msg"}},
                                       {"profile_name", &R::ProfileName, json::Optional, {.name = "ProfileName"}},
                                       {"tags", &R::Tags, json::Optional, {.name = "Tags"}},
                                   });
  return t;
}

// The amounts are 64-bit and independent of each other and of details: a total of 3000000000
// beside one success and no failures decodes without complaint. A caller that relies on the sums
// must check them itself.
const json::Table& CreateMobileProfileResult::JsonTable() {
  using R = CreateMobileProfileResult;
  static const json::Table t = json::Table::Of<R>(
      "CreateMobileProfileResult", {
                                       {"details", &R::Details, json::Optional, {.name = "Details"}},
                                       {"fail_amount", &R::FailAmount, json::Optional, {.name = "FailAmount"}},
                                       {"success_amount", &R::SuccessAmount, json::Optional, {.name = "SuccessAmount"}},
                                       {"total_amount", &R::TotalAmount, json::Optional, {.name = "TotalAmount"}},
                                   });
  return t;
}

// The profile is a full MobileProfileListItem, so an updated phone is written with
// "last_launched_at":null when it has no launch time, although the other empty keys are left out.
const json::Table& UpdateMobileProfileData::JsonTable() {
  using R = UpdateMobileProfileData;
  static const json::Table t = json::Table::Of<R>(
      "UpdateMobileProfileData", {
                                     {"fail_details", &R::FailDetails, json::Optional, {.name = "FailDetails"}},
                                     {"profile", &R::Profile, json::Optional, {.name = "Profile"}},
                                 });
  return t;
}

// Unlike the creation result, which lists its phones under "details", this one has only
// "fail_details", so successful deletions show up as a count and not by id.
const json::Table& DeleteMobileProfileData::JsonTable() {
  using R = DeleteMobileProfileData;
  static const json::Table t = json::Table::Of<R>(
      "DeleteMobileProfileData", {
                                     {"fail_amount", &R::FailAmount, json::Optional, {.name = "FailAmount"}},
                                     {"fail_details", &R::FailDetails, json::Optional, {.name = "FailDetails"}},
                                     {"success_amount", &R::SuccessAmount, json::Optional, {.name = "SuccessAmount"}},
                                     {"total_amount", &R::TotalAmount, json::Optional, {.name = "TotalAmount"}},
                                 });
  return t;
}

// The keys are optional, so {} is a valid value. The reply around it is stricter: DataReply
// insists that "data" itself is there.
const json::Table& CheckProxyData::JsonTable() {
  using R = CheckProxyData;
  // Row order fixes the output order: input that starts with "timezone" and ends with "city" is
  // written back with "city" first and "timezone" last.
  static const json::Table t = json::Table::Of<R>(
      "CheckProxyData", {
                            {"city", &R::City, json::Optional, {.name = "City"}},
                            {"country_code", &R::CountryCode, json::Optional, {.name = "CountryCode"}},
                            {"country_name", &R::CountryName, json::Optional, {.name = "CountryName"}},
                            {"detect_status", &R::DetectStatus, json::Optional, {.name = "DetectStatus"}},
                            {"isp", &R::Isp, json::Optional, {.name = "Isp"}},
                            {"message", &R::Message, json::Optional, {.name = "Message"}},
                            {"outbound_ip", &R::OutboundIp, json::Optional, {.name = "OutboundIp"}},
                            {"subdivision", &R::Subdivision, json::Optional, {.name = "Subdivision"}},
                            {"timezone", &R::Timezone, json::Optional, {.name = "Timezone"}},
                        });
  return t;
}

// Countries and proxy types are lists of records, the other lists plain strings. A bad nested
// value fails the whole decode, for instance a proxy type whose id is the text "1".
const json::Table& MobileConfigData::JsonTable() {
  using R = MobileConfigData;
  static const json::Table t = json::Table::Of<R>(
      "MobileConfigData", {
                              {"adb_available", &R::AdbAvailable, json::Optional, {.name = "AdbAvailable"}},
                              {"android_versions", &R::AndroidVersions, json::Optional, {.name = "AndroidVersions"}},
                              {"countries", &R::Countries, json::Optional, {.name = "Countries"}},
                              {"languages", &R::Languages, json::Optional, {.name = "Languages"}},
                              {"proxy_types", &R::ProxyTypes, json::Optional, {.name = "ProxyTypes"}},
                          });
  return t;
}

}  // namespace tessaro::gen::responses_PHONE

// One instantiation for each extern template declaration in the header; the two lists must change
// together, or users of a missing envelope will not link.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::CreateMobileProfileResult>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::UpdateMobileProfileData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::DeleteMobileProfileData>;
// The only DataReply in this list. Using Envelope here would make "data" optional and let a proxy
// test reply with status alone decode.
template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::CheckProxyData>;
// The data of this envelope is a JSON array and not a record, so an empty brand list is written as
// "data":[] and stays distinct from absent data.
template struct tessaro::gen::structs::Envelope<tessaro::json::List<tessaro::gen::structs::BrandModelPair>>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::MobileConfigData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::ADBInfoData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::ADBMobileProfilesData>;
