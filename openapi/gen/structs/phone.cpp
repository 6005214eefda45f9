/*
 * Defines, for each record of the cloud-phone replies, the table that ties JSON keys to members,
 * and a Go-style formatter for the one record that holds a password. The JSON code works from
 * these tables in both directions, so a member without a row is neither read nor written. Reply
 * records hold counts and lists, and the list elements are records with tables of their own. The
 * tables are independent of one another and share no mutable state, so they can be asked for in
 * any order.
 */
#include "openapi/gen/structs/phone.h"

#include "openapi/gen/structs/redact.h"

namespace tessaro::gen::structs {

// The start, stop, status and ADB switch replies all use this item in "fail_details", so a change
// to a row here changes four replies. With no required key, an empty object is a valid item, and a
// null element in the list is read as one and written back as {}.
const json::Table& MobileProfileFailDetail::JsonTable() {
  using R = MobileProfileFailDetail;
  // A function-local static is built on the first call, once even if several threads arrive
  // together, and lives until the program ends. Callers can therefore hold on to the returned
  // reference. The other tables here follow the same pattern.
  static const json::Table t =
      json::Table::Of<R>("MobileProfileFailDetail",
                         {
                             {"code", &R::Code, json::Optional, {.name = "Code"}},
                             {"error_code", &R::ErrorCode, json::Optional, {.name = "ErrorCode"}},
                             {"id", &R::Id, json::Optional, {.name = "Id"}},
                             {"msg", &R::Msg, json::Optional, {.name = "Msg"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// The members are optionals, so "proxy_ip_refreshed":false is kept and written back as false,
// while a missing key stays missing. Code that reads the member must tell these two states apart.
const json::Table& StartSuccessDetails::JsonTable() {
  using R = StartSuccessDetails;
  static const json::Table t =
      json::Table::Of<R>("StartSuccessDetails",
                         {
                             {"id", &R::Id, json::Optional, {.name = "Id"}},
                             {"proxy_ip_refreshed", &R::ProxyIpRefreshed, json::Optional, {.name = "ProxyIpRefreshed"}},
                             {"url", &R::Url, json::Optional, {.name = "Url"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// A null list is read as absent and not written again, but an empty list stays:
// {"fail_details":null,"success_details":[]} becomes {"success_details":[]}. Nothing here compares
// the counts with the lengths of the lists, which is why Started() tests both the success count
// and the success items.
const json::Table& StartMobileProfilesData::JsonTable() {
  using R = StartMobileProfilesData;
  static const json::Table t =
      json::Table::Of<R>("StartMobileProfilesData",
                         {
                             {"fail_amount", &R::FailAmount, json::Optional, {.name = "FailAmount"}},
                             {"fail_details", &R::FailDetails, json::Optional, {.name = "FailDetails"}},
                             {"success_amount", &R::SuccessAmount, json::Optional, {.name = "SuccessAmount"}},
                             {"success_details", &R::SuccessDetails, json::Optional, {.name = "SuccessDetails"}},
                             {"total_amount", &R::TotalAmount, json::Optional, {.name = "TotalAmount"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// Has no row for "success_details", unlike the start, status and ADB switch replies. If the key
// arrives it is skipped without an error and is lost on writing:
// {"success_details":[{"id":"m1"}],"success_amount":1} becomes {"success_amount":1}.
const json::Table& StopMobileProfilesData::JsonTable() {
  using R = StopMobileProfilesData;
  static const json::Table t =
      json::Table::Of<R>("StopMobileProfilesData",
                         {
                             {"fail_amount", &R::FailAmount, json::Optional, {.name = "FailAmount"}},
                             {"fail_details", &R::FailDetails, json::Optional, {.name = "FailDetails"}},
                             {"success_amount", &R::SuccessAmount, json::Optional, {.name = "SuccessAmount"}},
                             {"total_amount", &R::TotalAmount, json::Optional, {.name = "TotalAmount"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// "status" is a number and "adb_status" a text, and neither is converted: "status":"2" fails with
// "expected number". "auto_stopped_at" keeps the offset it came with, so 10:00:00+02:00 is written
// back in that form and not as 08:00:00Z.
const json::Table& StatusSuccessDetails::JsonTable() {
  using R = StatusSuccessDetails;
  static const json::Table t =
      json::Table::Of<R>("StatusSuccessDetails",
                         {
                             {"adb_status", &R::AdbStatus, json::Optional, {.name = "AdbStatus"}},
                             {"auto_stopped_at", &R::AutoStoppedAt, json::Optional, {.name = "AutoStoppedAt"}},
                             {"id", &R::Id, json::Optional, {.name = "Id"}},
                             {"running_time_secs", &R::RunningTimeSecs, json::Optional, {.name = "RunningTimeSecs"}},
                             {"serial_name", &R::SerialName, json::Optional, {.name = "SerialName"}},
                             {"status", &R::Status, json::Optional, {.name = "Status"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// Has the same five keys as the start reply, but its success items are StatusSuccessDetails, so
// the two records cannot stand in for each other.
const json::Table& MobileProfilesStatusData::JsonTable() {
  using R = MobileProfilesStatusData;
  static const json::Table t =
      json::Table::Of<R>("MobileProfilesStatusData",
                         {
                             {"fail_amount", &R::FailAmount, json::Optional, {.name = "FailAmount"}},
                             {"fail_details", &R::FailDetails, json::Optional, {.name = "FailDetails"}},
                             {"success_amount", &R::SuccessAmount, json::Optional, {.name = "SuccessAmount"}},
                             {"success_details", &R::SuccessDetails, json::Optional, {.name = "SuccessDetails"}},
                             {"total_amount", &R::TotalAmount, json::Optional, {.name = "TotalAmount"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// Even the single key is optional, so {} passes as a success item; check Id before using it.
const json::Table& ADBSuccessDetails::JsonTable() {
  using R = ADBSuccessDetails;
  static const json::Table t = json::Table::Of<R>("ADBSuccessDetails",
                                                  {
                                                      {"id", &R::Id, json::Optional, {.name = "Id"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& ADBMobileProfilesData::JsonTable() {
  using R = ADBMobileProfilesData;
  static const json::Table t =
      json::Table::Of<R>("ADBMobileProfilesData",
                         {
                             {"fail_amount", &R::FailAmount, json::Optional, {.name = "FailAmount"}},
                             {"fail_details", &R::FailDetails, json::Optional, {.name = "FailDetails"}},
                             {"success_amount", &R::SuccessAmount, json::Optional, {.name = "SuccessAmount"}},
                             {"success_details", &R::SuccessDetails, json::Optional, {.name = "SuccessDetails"}},
                             {"total_amount", &R::TotalAmount, json::Optional, {.name = "TotalAmount"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// "port" is a text: "5555" is read and an unquoted 5555 fails with "expected string". "status"
// accepts any word, including ones outside the list next to its alias, such as "rebooting". The
// "pwd" row reads and writes the password as it is, so JSON made from this record contains it;
// only GoFormat hides it.
const json::Table& ADBInfoItem::JsonTable() {
  using R = ADBInfoItem;
  static const json::Table t = json::Table::Of<R>("ADBInfoItem",
                                                  {
                                                      {"code", &R::Code, json::Optional, {.name = "Code"}},
                                                      {"id", &R::Id, json::Optional, {.name = "Id"}},
                                                      {"ip", &R::Ip, json::Optional, {.name = "Ip"}},
                                                      {"msg", &R::Msg, json::Optional, {.name = "Msg"}},
                                                      {"port", &R::Port, json::Optional, {.name = "Port"}},
                                                      {"pwd", &R::Pwd, json::Optional, {.name = "Pwd"}},
                                                      {"status", &R::Status, json::Optional, {.name = "Status"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

// Hides the password by passing Pwd through Secret, which puts [redacted] in its place. Shown
// prints an optional's value, or <nil> if it is unset.
void GoFormat(FmtState& st, const FmtSpec& sp, const ADBInfoItem& item) {
  using namespace detail;
  // The list is kept by hand and separately from the table above. A new member needs an entry here
  // too or it will be missing from printed output, and one that holds a secret must go through
  // Secret. The order of the entries is the order of printing.
  FormatMembers(st, sp,
                {{"Code", Shown(item.Code)},
                 {"Id", Shown(item.Id)},
                 {"Ip", Shown(item.Ip)},
                 {"Msg", Shown(item.Msg)},
                 {"Port", Shown(item.Port)},
                 {"Pwd", Secret(item.Pwd)},
                 {"Status", Shown(item.Status)}});
}

const json::Table& ADBInfoData::JsonTable() {
  using R = ADBInfoData;
  static const json::Table t = json::Table::Of<R>("ADBInfoData",
                                                  {
                                                      {"items", &R::Items, json::Optional, {.name = "Items"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

// Both keys are required, and null counts as missing. If both are absent the error names
// "surface_brand_name", the first row, so swapping the rows would change which key gets reported.
const json::Table& BrandModelPair::JsonTable() {
  using R = BrandModelPair;
  static const json::Table t =
      json::Table::Of<R>("BrandModelPair",
                         {
                             {"surface_brand_name", &R::SurfaceBrandName, json::Required, {.name = "SurfaceBrandName"}},
                             {"surface_model_name", &R::SurfaceModelName, json::Required, {.name = "SurfaceModelName"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

}  // namespace tessaro::gen::structs
