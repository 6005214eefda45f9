// Reply records of the account service's automation-token, billing-page
// and referral-commission operations. Envelopes hold "data" (optional,
// written first) and "status".
//
// The data records that the service declares inside their envelopes have
// flat names here (<Envelope>Data, its token entry <Envelope>DataTokens):
// a nested type beside the member Data could not be named from outside.
//
// Automation tokens are secrets: these records have no Go-style formatter,
// so they cannot be logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/members.h"

namespace tessaro::gen::responses_PAM {

struct AutomationToken {
  std::string Token;

  static const json::Table& JsonTable();
};
using AutomationTokenResponse = structs::Envelope<AutomationToken>;

// The token just created (status 201).
struct CreateAutomationTokenResponseData {
  Time CreatedAt;
  Time ExpiresAt;
  std::string Name;
  std::string Token;
  std::string TokenId;

  static const json::Table& JsonTable();
};
using CreateAutomationTokenResponse = structs::Envelope<CreateAutomationTokenResponseData>;

// A creation refused over the limit (status 409).
struct CreateAutomationTokenLimitExceededData {
  int64_t ActiveCount = 0;
  int64_t ActiveLimit = 0;

  static const json::Table& JsonTable();
};
using CreateAutomationTokenLimitExceeded = structs::Envelope<CreateAutomationTokenLimitExceededData>;

struct GetAutomationTokenLimitsResponseData {
  int64_t ActiveCount = 0;
  int64_t ActiveLimit = 0;
  std::string PlanName;

  static const json::Table& JsonTable();
};
using GetAutomationTokenLimitsResponse = structs::Envelope<GetAutomationTokenLimitsResponseData>;

// Any text: the client knows no values and passes the service's words on.
using ListAutomationTokensResponseDataTokensState = std::string;

// One listed token (its text is not listed).
struct ListAutomationTokensResponseDataTokens {
  Time CreatedAt;
  Time ExpiresAt;
  std::string Name;
  std::optional<Time> RevokedAt;
  ListAutomationTokensResponseDataTokensState State;
  std::string TokenId;

  static const json::Table& JsonTable();
};

struct ListAutomationTokensResponseData {
  json::List<ListAutomationTokensResponseDataTokens> Tokens;

  static const json::Table& JsonTable();
};
using ListAutomationTokensResponse = structs::Envelope<ListAutomationTokensResponseData>;

// RevokedIds absent and empty differ; each id must be JSON text.
struct RevokeAutomationTokensResponseData {
  int64_t RevokedCount = 0;
  std::optional<json::List<std::string>> RevokedIds;

  static const json::Table& JsonTable();
};
using RevokeAutomationTokensResponse = structs::Envelope<RevokeAutomationTokensResponseData>;

struct BillingURL {
  std::string Url;

  static const json::Table& JsonTable();
};
using BillingURLResponse = structs::Envelope<BillingURL>;

// One page of the referral commission history and the total count.
struct CommissionHistoryArray {
  json::List<structs::CommissionHistoryRecord> Commissions;
  int64_t TotalCount = 0;

  static const json::Table& JsonTable();
};
using CommissionHistoryArrayResponse = structs::Envelope<CommissionHistoryArray>;

}  // namespace tessaro::gen::responses_PAM

// The envelopes' tables are made once, in automation.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::AutomationToken>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::CreateAutomationTokenResponseData>;
extern template struct tessaro::gen::structs::Envelope<
    tessaro::gen::responses_PAM::CreateAutomationTokenLimitExceededData>;
extern template struct tessaro::gen::structs::Envelope<
    tessaro::gen::responses_PAM::GetAutomationTokenLimitsResponseData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::ListAutomationTokensResponseData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::RevokeAutomationTokensResponseData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::BillingURL>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::CommissionHistoryArray>;
