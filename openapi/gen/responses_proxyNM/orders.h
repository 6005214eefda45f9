// Reply records of the ISP proxy orders: what can be ordered, an order as
// placed or renewed (complete, or accepted to complete later), the list of
// orders and one order in detail. "ips" is any JSON object, kept as read;
// "balance_after" and "workspace_id" are plain texts.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_proxyNM {

struct ISPCountryAvailability {
  std::string CountryCode{};
  std::string CountryName{};
  int64_t InStock = 0;

  static const json::Table& JsonTable();
};

struct GetISPInfoData {
  json::List<ISPCountryAvailability> AvailableCountries{};
  json::List<int64_t> AvailableDurations{};  // days
  json::List<int64_t> AvailableQuantities{};
  int64_t MinimumQuantity = 0;

  static const json::Table& JsonTable();
};

struct ISPOrderSyncData {
  std::string BalanceAfter{};
  std::string Country{};
  Time ExpiresAt{};
  json::Map<json::Any> Ips{};
  int64_t IpsAmount = 0;
  json::Uuid OrderId{};
  std::string Protocol{};
  int64_t Quantity = 0;
  std::string Status{};
  std::string WorkspaceId{};

  static const json::Table& JsonTable();
};

struct ISPOrderAsyncData {
  std::string BalanceAfter{};
  json::Uuid OrderId{};
  std::string Status{};
  std::string WorkspaceId{};

  static const json::Table& JsonTable();
};

// One order of a list: its quantity, no addresses.
struct ISPOrderSummaryData {
  std::string Country{};
  Time ExpiresAt{};
  json::Uuid OrderId{};
  std::string Protocol{};
  int64_t Quantity = 0;
  std::string Status{};

  static const json::Table& JsonTable();
};

struct PaginatedISPOrdersData {
  int64_t Count = 0;
  bool IsLastPage = false;
  json::List<ISPOrderSummaryData> Results{};

  static const json::Table& JsonTable();
};

// One order in detail: its addresses, no quantity.
struct ISPOrderDetailData {
  std::string Country{};
  Time ExpiresAt{};
  json::Map<json::Any> Ips{};
  int64_t IpsAmount = 0;
  json::Uuid OrderId{};
  std::string Protocol{};
  std::string Status{};

  static const json::Table& JsonTable();
};

using GetISPInfoResponse = structs::Envelope<GetISPInfoData>;
// Placing or renewing an order: 202 answers the async record, every other
// status the sync one.
using ISPOrderSyncResponse = structs::Envelope<ISPOrderSyncData>;
using ISPOrderAsyncResponse = structs::Envelope<ISPOrderAsyncData>;
using GetISPOrdersResponse = structs::Envelope<PaginatedISPOrdersData>;
using GetISPOrderResponse = structs::Envelope<ISPOrderDetailData>;

}  // namespace tessaro::gen::responses_proxyNM

// The envelopes' tables are made once, in orders.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetISPInfoData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::ISPOrderSyncData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::ISPOrderAsyncData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::PaginatedISPOrdersData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::ISPOrderDetailData>;
