// Request bodies of the proxy network service: claiming, checking,
// releasing and resolving ISP addresses, ordering them, and the proxy users
// with their traffic. Identifiers are plain text and no value is checked:
// empty text, zero and negative numbers pass. A list never set is written
// as null; a null element of a list of records reads as an empty record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::gen::requests_proxyNM {

// Open text types: any text is read and written unchanged.
using ClaimISPIPAssignmentProfileType = std::string;
using CreateISPOrderRequestProtocol = std::string;

// One ISP address paired with a profile.
struct ClaimISPIPAssignment {
  std::string IspIpId{};
  std::string ProfileId{};
  ClaimISPIPAssignmentProfileType ProfileType{};

  static const json::Table& JsonTable();
};

struct ClaimISPIPRequest {
  json::List<ClaimISPIPAssignment> Assignments{};
  std::string WorkspaceId{};

  static const json::Table& JsonTable();
};

// The same shape as ClaimISPIPRequest.
struct ValidateISPIPRequest {
  json::List<ClaimISPIPAssignment> Assignments{};
  std::string WorkspaceId{};

  static const json::Table& JsonTable();
};

struct ReleaseISPIPAssignment {
  std::string IspIpId{};
  std::string ProfileId{};

  static const json::Table& JsonTable();
};

struct ReleaseISPIPRequest {
  json::List<ReleaseISPIPAssignment> Assignments{};
  std::string WorkspaceId{};

  static const json::Table& JsonTable();
};

// A null among the ids is an error: they are text.
struct ResolveISPIPRequest {
  json::List<std::string> IspIpIds{};
  std::string WorkspaceId{};

  static const json::Table& JsonTable();
};

// Protocol is written only when present, between duration_days and quantity.
struct CreateISPOrderRequest {
  std::string Country{};
  int64_t DurationDays = 0;
  std::optional<CreateISPOrderRequestProtocol> Protocol{};
  int64_t Quantity = 0;

  static const json::Table& JsonTable();
};

struct CreateInternalUserRequest {
  std::string BillingId{};
  std::string NodemavenId{};
  std::string WorkspaceId{};

  static const json::Table& JsonTable();
};

struct IncreaseProxyTrafficRequest {
  int64_t Traffic = 0;

  static const json::Table& JsonTable();
};

struct DecreaseProxyTrafficRequest {
  int64_t Traffic = 0;

  static const json::Table& JsonTable();
};

struct AssignAnnualTrafficRequest {
  json::List<structs::ProxyUserWithPlan> UserPlans{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::requests_proxyNM
