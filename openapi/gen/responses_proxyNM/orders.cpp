/*
 * Describes in JSON terms the replies about ISP proxy stock and orders. An order appears in
 * several shapes: the sync and async replies to placing one, a short summary, and a detail record
 * with its addresses. Each shape has its own table, and they share key names but no rows, so a key
 * added to one is not added to the others. The envelopes at the end wrap the data records that are
 * replies by themselves. All rows are Required, so a reply lacking any listed key is refused.
 */
#include "openapi/gen/responses_proxyNM/orders.h"

namespace tessaro::gen::responses_proxyNM {

// Has no envelope at the end of the file, so by itself it is not a reply here but a record for use
// inside another.
const json::Table& ISPCountryAvailability::JsonTable() {
  using R = ISPCountryAvailability;
  // The static is built once, on the first call, and is never destroyed before the program ends,
  // so callers may keep the reference.
  static const json::Table t = json::Table::Of<R>(
      "ISPCountryAvailability", {
                                    {"country_code", &R::CountryCode, json::Required, {.name = "CountryCode"}},
                                    {"country_name", &R::CountryName, json::Required, {.name = "CountryName"}},
                                    {"in_stock", &R::InStock, json::Required, {.name = "InStock"}},
                                });
  return t;
}

const json::Table& GetISPInfoData::JsonTable() {
  using R = GetISPInfoData;
  // The three lists and the minimum are separate keys, and the table does not compare them: a
  // quantity on offer below minimum_quantity would still be read without error.
  static const json::Table t = json::Table::Of<R>(
      "GetISPInfoData",
      {
          {"available_countries", &R::AvailableCountries, json::Required, {.name = "AvailableCountries"}},
          {"available_durations", &R::AvailableDurations, json::Required, {.name = "AvailableDurations"}},
          {"available_quantities", &R::AvailableQuantities, json::Required, {.name = "AvailableQuantities"}},
          {"minimum_quantity", &R::MinimumQuantity, json::Required, {.name = "MinimumQuantity"}},
      });
  return t;
}

const json::Table& ISPOrderSyncData::JsonTable() {
  using R = ISPOrderSyncData;
  // Both ips_amount and quantity must be present next to the ips list. Nothing here checks the
  // numbers against the length of the list, so code that needs them to agree has to compare them
  // itself.
  static const json::Table t = json::Table::Of<R>(
      "ISPOrderSyncData", {
                              {"balance_after", &R::BalanceAfter, json::Required, {.name = "BalanceAfter"}},
                              {"country", &R::Country, json::Required, {.name = "Country"}},
                              {"expires_at", &R::ExpiresAt, json::Required, {.name = "ExpiresAt"}},
                              {"ips", &R::Ips, json::Required, {.name = "Ips"}},
                              {"ips_amount", &R::IpsAmount, json::Required, {.name = "IpsAmount"}},
                              {"order_id", &R::OrderId, json::Required, {.name = "OrderId"}},
                              {"protocol", &R::Protocol, json::Required, {.name = "Protocol"}},
                              {"quantity", &R::Quantity, json::Required, {.name = "Quantity"}},
                              {"status", &R::Status, json::Required, {.name = "Status"}},
                              {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                          });
  return t;
}

// The four keys here also appear in the sync record, which adds the addresses, country, protocol,
// expiry and amounts. A sync reply therefore has every key this record needs, but an async reply
// read as ISPOrderSyncData would fail on the missing ones.
const json::Table& ISPOrderAsyncData::JsonTable() {
  using R = ISPOrderAsyncData;
  static const json::Table t = json::Table::Of<R>(
      "ISPOrderAsyncData", {
                               {"balance_after", &R::BalanceAfter, json::Required, {.name = "BalanceAfter"}},
                               {"order_id", &R::OrderId, json::Required, {.name = "OrderId"}},
                               {"status", &R::Status, json::Required, {.name = "Status"}},
                               {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                           });
  return t;
}

const json::Table& ISPOrderSummaryData::JsonTable() {
  using R = ISPOrderSummaryData;
  // Gives a quantity but no addresses, so code that needs the addresses must use the detail
  // record. Like the country record, it gets no envelope of its own below.
  static const json::Table t = json::Table::Of<R>(
      "ISPOrderSummaryData", {
                                 {"country", &R::Country, json::Required, {.name = "Country"}},
                                 {"expires_at", &R::ExpiresAt, json::Required, {.name = "ExpiresAt"}},
                                 {"order_id", &R::OrderId, json::Required, {.name = "OrderId"}},
                                 {"protocol", &R::Protocol, json::Required, {.name = "Protocol"}},
                                 {"quantity", &R::Quantity, json::Required, {.name = "Quantity"}},
                                 {"status", &R::Status, json::Required, {.name = "Status"}},
                             });
  return t;
}

const json::Table& PaginatedISPOrdersData::JsonTable() {
  using R = PaginatedISPOrdersData;
  // All three keys are needed even on the last page. The end of the listing is stated by
  // is_last_page, so a reader need not work it out from count or from the size of results.
  static const json::Table t = json::Table::Of<R>(
      "PaginatedISPOrdersData", {
                                    {"count", &R::Count, json::Required, {.name = "Count"}},
                                    {"is_last_page", &R::IsLastPage, json::Required, {.name = "IsLastPage"}},
                                    {"results", &R::Results, json::Required, {.name = "Results"}},
                                });
  return t;
}

// Carries ips and ips_amount where the summary has quantity. Neither record can stand in for the
// other: a summary lacks the two address keys, and a detail lacks quantity.
const json::Table& ISPOrderDetailData::JsonTable() {
  using R = ISPOrderDetailData;
  static const json::Table t =
      json::Table::Of<R>("ISPOrderDetailData", {
                                                   {"country", &R::Country, json::Required, {.name = "Country"}},
                                                   {"expires_at", &R::ExpiresAt, json::Required, {.name = "ExpiresAt"}},
                                                   {"ips", &R::Ips, json::Required, {.name = "Ips"}},
                                                   {"ips_amount", &R::IpsAmount, json::Required, {.name = "IpsAmount"}},
                                                   {"order_id", &R::OrderId, json::Required, {.name = "OrderId"}},
                                                   {"protocol", &R::Protocol, json::Required, {.name = "Protocol"}},
                                                   {"status", &R::Status, json::Required, {.name = "Status"}},
                                               });
  return t;
}

}  // namespace tessaro::gen::responses_proxyNM

// Explicit instantiations come after the tables and outside the namespace, in a scope that
// encloses the template. Each one emits the envelope's members in this object file, so a given
// envelope must be defined like this in one source file only.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetISPInfoData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::ISPOrderSyncData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::ISPOrderAsyncData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::PaginatedISPOrdersData>;
// The envelope takes one detail record directly, while lists of orders travel inside
// PaginatedISPOrdersData.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::ISPOrderDetailData>;
