/*
 * Describes the wire form of a proxy and of the records around it, one JsonTable per type, each
 * built on its first call and then returned by reference. Proxy is the shared piece: ProxySearch
 * takes its keys in at its own level, while Network keeps it under a key. Proxy also has a
 * GoFormat, which does not use the table but lists the members again, so a member added to one has
 * to be added to the other.
 */
#include "openapi/gen/structs/proxy.h"

#include "openapi/gen/structs/redact.h"

namespace tessaro::gen::structs {

const json::Table& Proxy::JsonTable() {
  using R = Proxy;
  static const json::Table t =
      json::Table::Of<R>("Proxy",
                         {
                             {"host", &R::Host, json::Required, {.name = "Host"}},
                             {"isp_ip_id", &R::IspIpId, json::Optional, {.name = "IspIpId"}},
                             {"password", &R::Password, json::Optional, {.name = "Password"}},
                             {"port", &R::Port, json::Optional, {.name = "Port"}},
                             {"save_traffic", &R::SaveTraffic, json::Optional, {.name = "SaveTraffic"}},
                             {"type", &R::Type, json::Optional, {.name = "Type", .def = "http"}},
                             {"username", &R::Username, json::Optional, {.name = "Username"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// Formats a proxy for text output, apart from the JSON path. The format spec is handed on
// unchanged, so FormatMembers decides how it affects the layout.
void GoFormat(FmtState& st, const FmtSpec& sp, const Proxy& p) {
  using namespace detail;
  // Password and Username go through Secret, the other optional keys through Shown, and Host goes
  // in as it is. Choose between the two wrappers with care when adding a member, for this list is
  // the only place where the choice is made. The order follows the JSON table.
  FormatMembers(st, sp,
                {{"Host", p.Host},
                 {"IspIpId", Shown(p.IspIpId)},
                 {"Password", Secret(p.Password)},
                 {"Port", Shown(p.Port)},
                 {"SaveTraffic", Shown(p.SaveTraffic)},
                 {"Type", Shown(p.Type)},
                 {"Username", Secret(p.Username)}});
}

// Both keys are required, so a template without its meta_info object is refused as a whole.
const json::Table& ProxyTemplateMeta::JsonTable() {
  using R = ProxyTemplateMeta;
  static const json::Table t = json::Table::Of<R>("ProxyTemplateMeta",
                                                  {
                                                      {"id", &R::Id, json::Required, {.name = "Id"}},
                                                      {"meta_info", &R::MetaInfo, json::Required, {.name = "MetaInfo"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& ProxySearch::JsonTable() {
  using R = ProxySearch;
  // Inline puts the seven proxy keys beside template, as in {"host":"h","template":...}. There is
  // no "proxy" key on this level, and one sent by mistake would be dropped as unknown.
  static const json::Table t = json::Table::Of<R>("ProxySearch",
                                                  {
                                                      json::Inline(&R::Proxy, {.name = "Proxy"}),
                                                      {"template", &R::Template, json::Optional, {.name = "Template"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

// Three of the eight keys are required: country, protocol and session_type. With all three
// missing, the error names country, the first of them in the table.
const json::Table& ProxySettings::JsonTable() {
  using R = ProxySettings;
  static const json::Table t =
      json::Table::Of<R>("ProxySettings",
                         {
                             {"city", &R::City, json::Optional, {.name = "City"}},
                             {"connection_type", &R::ConnectionType, json::Optional, {.name = "ConnectionType"}},
                             {"country", &R::Country, json::Required, {.name = "Country"}},
                             {"ip_ttl", &R::IpTtl, json::Optional, {.name = "IpTtl"}},
                             {"isp", &R::Isp, json::Optional, {.name = "Isp"}},
                             {"protocol", &R::Protocol, json::Required, {.name = "Protocol"}},
                             {"region", &R::Region, json::Optional, {.name = "Region"}},
                             {"session_type", &R::SessionType, json::Required, {.name = "SessionType"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// All four keys are required, so a user cannot be read in part.
const json::Table& ProxyUser::JsonTable() {
  using R = ProxyUser;
  static const json::Table t =
      json::Table::Of<R>("ProxyUser",
                         {
                             {"billing_id", &R::BillingId, json::Required, {.name = "BillingId"}},
                             {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
                             {"nodemaven_id", &R::NodemavenId, json::Required, {.name = "NodemavenId"}},
                             {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// Not a superset of ProxyUser: it shares only billing_id and workspace_id with it. Text written
// from a ProxyUser cannot be read here, because plan is missing.
const json::Table& ProxyUserWithPlan::JsonTable() {
  using R = ProxyUserWithPlan;
  static const json::Table t =
      json::Table::Of<R>("ProxyUserWithPlan",
                         {
                             {"billing_id", &R::BillingId, json::Required, {.name = "BillingId"}},
                             {"plan", &R::Plan, json::Required, {.name = "Plan"}},
                             {"traffic", &R::Traffic, json::Optional, {.name = "Traffic"}},
                             {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

// The availability may be left out, and an absent value stays absent, so a reader can tell "not
// given" from zero.
const json::Table& ISPModel::JsonTable() {
  using R = ISPModel;
  static const json::Table t = json::Table::Of<R>(
      "ISPModel",
      {
          {"code", &R::Code, json::Required, {.name = "Code"}},
          {"effective_availability", &R::EffectiveAvailability, json::Optional, {.name = "EffectiveAvailability"}},
          {"name", &R::Name, json::Required, {.name = "Name"}},
      },
      {.mergeRepeated = true});
  return t;
}

// Here the proxy is nested, as in {"proxy":{"host":"h"}}, unlike in ProxySearch. The network's own
// id and name therefore cannot clash with a key of the proxy.
const json::Table& Network::JsonTable() {
  using R = Network;
  static const json::Table t =
      json::Table::Of<R>("Network",
                         {
                             {"id", &R::Id, json::Required, {.name = "Id"}},
                             {"name", &R::Name, json::Required, {.name = "Name"}},
                             {"proxy", &R::Proxy, json::Required, {.name = "Proxy"}},
                             {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

}  // namespace tessaro::gen::structs
