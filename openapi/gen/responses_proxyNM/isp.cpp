/*
 * Maps the ISP proxy records to and from JSON and prints two of them with their secrets hidden.
 * Each record's JsonTable ties JSON keys to members and says which keys must be present, and the
 * envelopes instantiated at the end wrap those records, or lists of them, into whole replies. The
 * two GoFormat functions are a separate path for printed output and do not use the tables. A
 * member added to a record therefore needs a table row and, where there is a formatter, an entry
 * there too.
 */
#include "openapi/gen/responses_proxyNM/isp.h"

#include "openapi/gen/structs/redact.h"

namespace tessaro::gen::responses_proxyNM {

namespace d = structs::detail;

const json::Table& ISPLaunchCredentials::JsonTable() {
  using R = ISPLaunchCredentials;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Initialising a local static is thread-safe in C++, and it avoids depending on the order
  // in which globals of different files are set up.
  static const json::Table t =
      json::Table::Of<R>("ISPLaunchCredentials", {
                                                     {"host", &R::Host, json::Required, {.name = "Host"}},
                                                     {"password", &R::Password, json::Required, {.name = "Password"}},
                                                     {"port", &R::Port, json::Required, {.name = "Port"}},
                                                     {"protocol", &R::Protocol, json::Required, {.name = "Protocol"}},
                                                     {"username", &R::Username, json::Required, {.name = "Username"}},
                                                 });
  return t;
}

// Redaction happens member by member through d::Secret, so a new member prints in the clear unless
// it is wrapped here. The JSON table lists Password and Username as ordinary rows.
void GoFormat(FmtState& st, const FmtSpec& sp, const ISPLaunchCredentials& c) {
  d::FormatMembers(st, sp,
                   {{"Host", c.Host},
                    {"Password", d::Secret(c.Password)},
                    {"Port", c.Port},
                    {"Protocol", c.Protocol},
                    {"Username", d::Secret(c.Username)}});
}

const json::Table& ISPIPData::JsonTable() {
  using R = ISPIPData;
  // Every row is Required, so a details object that lacks even one of these keys is refused and
  // not partly filled.
  static const json::Table t =
      json::Table::Of<R>("ISPIPData", {
                                          {"country", &R::Country, json::Required, {.name = "Country"}},
                                          {"expires_at", &R::ExpiresAt, json::Required, {.name = "ExpiresAt"}},
                                          {"ip_address", &R::IpAddress, json::Required, {.name = "IpAddress"}},
                                          {"ip_id", &R::IpId, json::Required, {.name = "IpId"}},
                                          {"order_id", &R::OrderId, json::Required, {.name = "OrderId"}},
                                          {"password", &R::Password, json::Required, {.name = "Password"}},
                                          {"port", &R::Port, json::Required, {.name = "Port"}},
                                          {"protocol", &R::Protocol, json::Required, {.name = "Protocol"}},
                                          {"proxy_string", &R::ProxyString, json::Required, {.name = "ProxyString"}},
                                          {"status", &R::Status, json::Required, {.name = "Status"}},
                                          {"username", &R::Username, json::Required, {.name = "Username"}},
                                      });
  return t;
}

void GoFormat(FmtState& st, const FmtSpec& sp, const ISPIPData& v) {
  // Time and UUID members are turned into text first. The temporary strings live until the end of
  // this full expression, so they outlast the call that formats them. ProxyString is wrapped as a
  // secret just like Password and Username.
  d::FormatMembers(st, sp,
                   {{"Country", v.Country},
                    {"ExpiresAt", v.ExpiresAt.String()},
                    {"IpAddress", v.IpAddress},
                    {"IpId", v.IpId.String()},
                    {"OrderId", v.OrderId.String()},
                    {"Password", d::Secret(v.Password)},
                    {"Port", v.Port},
                    {"Protocol", v.Protocol},
                    {"ProxyString", d::Secret(v.ProxyString)},
                    {"Status", v.Status},
                    {"Username", d::Secret(v.Username)}});
}

const json::Table& ISPProxyListItem::JsonTable() {
  using R = ISPProxyListItem;
  // profile_id and profile_type are the two Optional rows, matched by std::optional members, so an
  // address without a profile stays distinct from one with an empty text.
  static const json::Table t = json::Table::Of<R>(
      "ISPProxyListItem", {
                              {"assignment_state", &R::AssignmentState, json::Required, {.name = "AssignmentState"}},
                              {"country", &R::Country, json::Required, {.name = "Country"}},
                              {"expires_at", &R::ExpiresAt, json::Required, {.name = "ExpiresAt"}},
                              {"ip_id", &R::IpId, json::Required, {.name = "IpId"}},
                              {"profile_id", &R::ProfileId, json::Optional, {.name = "ProfileId"}},
                              {"profile_type", &R::ProfileType, json::Optional, {.name = "ProfileType"}},
                              {"protocol", &R::Protocol, json::Required, {.name = "Protocol"}},
                              {"status", &R::Status, json::Required, {.name = "Status"}},
                          });
  return t;
}

}  // namespace tessaro::gen::responses_proxyNM

// These definitions answer the extern template declarations in the header; without them, code
// using the envelopes would fail to link. They stand outside the namespace because an explicit
// instantiation must sit in a scope that encloses the template's own.
template struct tessaro::gen::structs::Envelope<tessaro::json::List<tessaro::gen::responses_proxyNM::ISPIPData>>;
template struct tessaro::gen::structs::Envelope<tessaro::json::List<tessaro::gen::responses_proxyNM::ISPProxyListItem>>;
// Here the data is a single record, not a list as in the two envelopes above.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::ISPLaunchCredentials>;
