/*
 * Describes how the account service's replies map to JSON, one table for each data record. A read
 * enters through an envelope, which checks the status and hands data to the record's table; list
 * members lead on to the table of their item type. Commission entries are the exception in origin,
 * since their record comes from the shared structs. The tables are function-local statics, built
 * at first use and shared by later readers and writers, so they must stay constant.
 */
#include "openapi/gen/responses_PAM/automation.h"

namespace tessaro::gen::responses_PAM {

const json::Table& AutomationToken::JsonTable() {
  using R = AutomationToken;
  // The member pointers tie each key to a field at compile time, so a renamed field breaks the
  // build here, whereas a misspelt key would show up just at run time.
  static const json::Table t =
      json::Table::Of<R>("AutomationToken", {
                                                {"token", &R::Token, json::Required, {.name = "Token"}},
                                            });
  return t;
}

// The five keys are required, so a creation reply cannot yield a token without its id or expiry.
// Times must be JSON strings: a created_at of 1704164645 fails instead of being taken as Unix
// seconds.
const json::Table& CreateAutomationTokenResponseData::JsonTable() {
  using R = CreateAutomationTokenResponseData;
  static const json::Table t = json::Table::Of<R>(
      "CreateAutomationTokenResponseData", {
                                               {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
                                               {"expires_at", &R::ExpiresAt, json::Required, {.name = "ExpiresAt"}},
                                               {"name", &R::Name, json::Required, {.name = "Name"}},
                                               {"token", &R::Token, json::Required, {.name = "Token"}},
                                               {"token_id", &R::TokenId, json::Required, {.name = "TokenId"}},
                                           });
  return t;
}

// Counts are whole, unquoted JSON numbers: 5 is read, while "5" is an error and not converted.
const json::Table& CreateAutomationTokenLimitExceededData::JsonTable() {
  using R = CreateAutomationTokenLimitExceededData;
  static const json::Table t =
      json::Table::Of<R>("CreateAutomationTokenLimitExceededData",
                         {
                             {"active_count", &R::ActiveCount, json::Required, {.name = "ActiveCount"}},
                             {"active_limit", &R::ActiveLimit, json::Required, {.name = "ActiveLimit"}},
                         });
  return t;
}

// Repeats the two counts of the refusal record but adds a required plan_name, so the two replies
// cannot share one table. A fractional count such as 1.5 fails the read.
const json::Table& GetAutomationTokenLimitsResponseData::JsonTable() {
  using R = GetAutomationTokenLimitsResponseData;
  static const json::Table t =
      json::Table::Of<R>("GetAutomationTokenLimitsResponseData",
                         {
                             {"active_count", &R::ActiveCount, json::Required, {.name = "ActiveCount"}},
                             {"active_limit", &R::ActiveLimit, json::Required, {.name = "ActiveLimit"}},
                             {"plan_name", &R::PlanName, json::Required, {.name = "PlanName"}},
                         });
  return t;
}

// An absent or null revoked_at leaves RevokedAt empty, and the key is then omitted on writing.
// State is required but may hold any text.
const json::Table& ListAutomationTokensResponseDataTokens::JsonTable() {
  using R = ListAutomationTokensResponseDataTokens;
  static const json::Table t =
      json::Table::Of<R>("ListAutomationTokensResponseDataTokens",
                         {
                             {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
                             {"expires_at", &R::ExpiresAt, json::Required, {.name = "ExpiresAt"}},
                             {"name", &R::Name, json::Required, {.name = "Name"}},
                             {"revoked_at", &R::RevokedAt, json::Optional, {.name = "RevokedAt"}},
                             {"state", &R::State, json::Required, {.name = "State"}},
                             {"token_id", &R::TokenId, json::Required, {.name = "TokenId"}},
                         });
  return t;
}

// An empty list is a valid answer; a missing tokens key is an error, so callers can tell "no
// tokens" from a malformed reply.
const json::Table& ListAutomationTokensResponseData::JsonTable() {
  using R = ListAutomationTokensResponseData;
  static const json::Table t = json::Table::Of<R>("ListAutomationTokensResponseData",
                                                  {
                                                      {"tokens", &R::Tokens, json::Required, {.name = "Tokens"}},
                                                  });
  return t;
}

// Optional applies to the key, not to the list's length: without revoked_ids the member has no
// value, while [] gives it an empty list, and each form is written back as it came.
const json::Table& RevokeAutomationTokensResponseData::JsonTable() {
  using R = RevokeAutomationTokensResponseData;
  static const json::Table t =
      json::Table::Of<R>("RevokeAutomationTokensResponseData",
                         {
                             {"revoked_count", &R::RevokedCount, json::Required, {.name = "RevokedCount"}},
                             {"revoked_ids", &R::RevokedIds, json::Optional, {.name = "RevokedIds"}},
                         });
  return t;
}

// A null url counts as missing and fails the read.
const json::Table& BillingURL::JsonTable() {
  using R = BillingURL;
  static const json::Table t = json::Table::Of<R>("BillingURL", {
                                                                    {"url", &R::Url, json::Required, {.name = "Url"}},
                                                                });
  return t;
}

// The entries are checked by their own table. Nothing here compares total_count with the number of
// entries, which may differ as the list is one page.
const json::Table& CommissionHistoryArray::JsonTable() {
  using R = CommissionHistoryArray;
  static const json::Table t = json::Table::Of<R>(
      "CommissionHistoryArray", {
                                    {"commissions", &R::Commissions, json::Required, {.name = "Commissions"}},
                                    {"total_count", &R::TotalCount, json::Required, {.name = "TotalCount"}},
                                });
  return t;
}

}  // namespace tessaro::gen::responses_PAM

// These lines stand outside responses_PAM because an explicit instantiation must appear in a
// namespace that encloses its template, and the envelope belongs to structs. A new envelope needs
// a line here and its extern twin in the header.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::AutomationToken>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::CreateAutomationTokenResponseData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::CreateAutomationTokenLimitExceededData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::GetAutomationTokenLimitsResponseData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::ListAutomationTokensResponseData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::RevokeAutomationTokensResponseData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::BillingURL>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::CommissionHistoryArray>;
