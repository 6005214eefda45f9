/*
 * Maps the request records of the proxy network service to and from JSON, with one table per
 * record. A row ties a JSON key to a member and says whether the key must be present; the shared
 * JSON code uses the same rows for reading and writing. Row order is behaviour: keys are written
 * in that order, and when several are missing the first of them is the one reported. Lists of
 * records lead on to the table of their element type.
 */
#include "openapi/gen/requests_proxyNM/requests.h"

namespace tessaro::gen::requests_proxyNM {

// Serves both the claim and the validate request, so a row changed here changes the two of them.
// No set of profile types is enforced: "any text" is read and written back.
const json::Table& ClaimISPIPAssignment::JsonTable() {
  using R = ClaimISPIPAssignment;
  // Built on the first call and kept until the program ends; C++ runs this initialization once
  // even when several threads arrive together. That is what lets the method return a reference.
  static const json::Table t = json::Table::Of<R>(
      "ClaimISPIPAssignment", {
                                  {"isp_ip_id", &R::IspIpId, json::Required, {.name = "IspIpId"}},
                                  {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                                  {"profile_type", &R::ProfileType, json::Required, {.name = "ProfileType"}},
                              });
  return t;
}

// With {} as input both keys are missing and 'assignments' is named, being the first row. A null
// list also counts as missing, while [] does not.
const json::Table& ClaimISPIPRequest::JsonTable() {
  using R = ClaimISPIPRequest;
  static const json::Table t = json::Table::Of<R>(
      "ClaimISPIPRequest", {
                               {"assignments", &R::Assignments, json::Required, {.name = "Assignments"}},
                               {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                           });
  return t;
}

// Has rows of its own although they match ClaimISPIPRequest, so a key added to one request does
// not appear in the other.
const json::Table& ValidateISPIPRequest::JsonTable() {
  using R = ValidateISPIPRequest;
  static const json::Table t = json::Table::Of<R>(
      "ValidateISPIPRequest", {
                                  {"assignments", &R::Assignments, json::Required, {.name = "Assignments"}},
                                  {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                              });
  return t;
}

// There is no profile_type row, so a release does not demand that key and drops it as unknown if
// it is sent.
const json::Table& ReleaseISPIPAssignment::JsonTable() {
  using R = ReleaseISPIPAssignment;
  static const json::Table t = json::Table::Of<R>(
      "ReleaseISPIPAssignment", {
                                    {"isp_ip_id", &R::IspIpId, json::Required, {.name = "IspIpId"}},
                                    {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                                });
  return t;
}

// When 'assignments' comes twice, the later list replaces the earlier one and nothing is appended.
const json::Table& ReleaseISPIPRequest::JsonTable() {
  using R = ReleaseISPIPRequest;
  static const json::Table t = json::Table::Of<R>(
      "ReleaseISPIPRequest", {
                                 {"assignments", &R::Assignments, json::Required, {.name = "Assignments"}},
                                 {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                             });
  return t;
}

const json::Table& ResolveISPIPRequest::JsonTable() {
  using R = ResolveISPIPRequest;
  static const json::Table t = json::Table::Of<R>(
      "ResolveISPIPRequest", {
                                 {"isp_ip_ids", &R::IspIpIds, json::Required, {.name = "IspIpIds"}},
                                 {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                             });
  return t;
}

const json::Table& CreateISPOrderRequest::JsonTable() {
  using R = CreateISPOrderRequest;
  // Protocol is the one optional row. A missing key or null leaves the member unset, while ""
  // counts as set and is written back.
  static const json::Table t = json::Table::Of<R>(
      "CreateISPOrderRequest", {
                                   {"country", &R::Country, json::Required, {.name = "Country"}},
                                   {"duration_days", &R::DurationDays, json::Required, {.name = "DurationDays"}},
                                   {"protocol", &R::Protocol, json::Optional, {.name = "Protocol"}},
                                   {"quantity", &R::Quantity, json::Required, {.name = "Quantity"}},
                               });
  return t;
}

// {"workspace_id":"w"} fails on 'billing_id', the first of the two missing keys.
const json::Table& CreateInternalUserRequest::JsonTable() {
  using R = CreateInternalUserRequest;
  static const json::Table t = json::Table::Of<R>(
      "CreateInternalUserRequest", {
                                       {"billing_id", &R::BillingId, json::Required, {.name = "BillingId"}},
                                       {"nodemaven_id", &R::NodemavenId, json::Required, {.name = "NodemavenId"}},
                                       {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                                   });
  return t;
}

// Takes whole JSON numbers only: "5" in quotes and 1.5 are both refused.
const json::Table& IncreaseProxyTrafficRequest::JsonTable() {
  using R = IncreaseProxyTrafficRequest;
  static const json::Table t = json::Table::Of<R>("IncreaseProxyTrafficRequest",
                                                  {
                                                      {"traffic", &R::Traffic, json::Required, {.name = "Traffic"}},
                                                  });
  return t;
}

// The JSON looks the same as for an increase, so only the choice of record type tells the two
// apart.
const json::Table& DecreaseProxyTrafficRequest::JsonTable() {
  using R = DecreaseProxyTrafficRequest;
  static const json::Table t = json::Table::Of<R>("DecreaseProxyTrafficRequest",
                                                  {
                                                      {"traffic", &R::Traffic, json::Required, {.name = "Traffic"}},
                                                  });
  return t;
}

// The elements use the table of structs::ProxyUserWithPlan. A missing 'workspace_id' reported for
// this request therefore belongs to one of the plans.
const json::Table& AssignAnnualTrafficRequest::JsonTable() {
  using R = AssignAnnualTrafficRequest;
  static const json::Table t = json::Table::Of<R>(
      "AssignAnnualTrafficRequest", {
                                        {"user_plans", &R::UserPlans, json::Required, {.name = "UserPlans"}},
                                    });
  return t;
}

}  // namespace tessaro::gen::requests_proxyNM
