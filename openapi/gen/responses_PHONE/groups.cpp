/*
 * Ties the JSON keys of these reply records to their members. A record's JsonTable() builds its
 * table on the first call and hands the same one to later callers for the rest of the program. The
 * order of the entries decides the order in which keys are written and which missing key is
 * reported first. DataReply and Envelope wrap the records as "data" beside a "status", and the end
 * of the file instantiates them for the replies declared in the header.
 */
#include "openapi/gen/responses_PHONE/groups.h"

namespace tessaro::gen::responses_PHONE {

// Both keys are required, so an object with only "id" fails on "name" and does not yield a group
// with an empty name.
const json::Table& GroupData::JsonTable() {
  using R = GroupData;
  static const json::Table t = json::Table::Of<R>("GroupData", {
                                                                   {"id", &R::Id, json::Required, {.name = "Id"}},
                                                                   {"name", &R::Name, json::Required, {.name = "Name"}},
                                                               });
  return t;
}

// remaining_limit is read from the reply like the other keys; nothing here derives it from
// metric_limit and current_used_value or checks that the three agree.
const json::Table& LimitStat::JsonTable() {
  using R = LimitStat;
  static const json::Table t = json::Table::Of<R>(
      "LimitStat", {
                       {"current_used_value", &R::CurrentUsedValue, json::Required, {.name = "CurrentUsedValue"}},
                       {"metric_code", &R::MetricCode, json::Required, {.name = "MetricCode"}},
                       {"metric_limit", &R::MetricLimit, json::Required, {.name = "MetricLimit"}},
                       {"remaining_limit", &R::RemainingLimit, json::Required, {.name = "RemainingLimit"}},
                   });
  return t;
}

const json::Table& CheckReadyMadeAccountData::JsonTable() {
  using R = CheckReadyMadeAccountData;
  static const json::Table t = json::Table::Of<R>(
      "CheckReadyMadeAccountData", {
                                       {"available", &R::Available, json::Required, {.name = "Available"}},
                                       {"count", &R::Count, json::Required, {.name = "Count"}},
                                   });
  return t;
}

// A platform left out of the reply is an error and not a count of 0: the members are plain
// integers, with no state that could mean absent.
const json::Table& ReadyMadeAccountsCount::JsonTable() {
  using R = ReadyMadeAccountsCount;
  static const json::Table t = json::Table::Of<R>(
      "ReadyMadeAccountsCount", {
                                    {"instagram", &R::Instagram, json::Required, {.name = "Instagram"}},
                                    {"reddit", &R::Reddit, json::Required, {.name = "Reddit"}},
                                    {"tiktok", &R::Tiktok, json::Required, {.name = "Tiktok"}},
                                    {"youtube", &R::Youtube, json::Required, {.name = "Youtube"}},
                                });
  return t;
}

const json::Table& StatesByCountryData::JsonTable() {
  using R = StatesByCountryData;
  static const json::Table t =
      json::Table::Of<R>("StatesByCountryData", {
                                                    {"country", &R::Country, json::Optional, {.name = "Country"}},
                                                    {"states", &R::States, json::Optional, {.name = "States"}},
                                                });
  return t;
}

const json::Table& CitiesByStateData::JsonTable() {
  using R = CitiesByStateData;
  static const json::Table t =
      json::Table::Of<R>("CitiesByStateData", {
                                                  {"cities", &R::Cities, json::Optional, {.name = "Cities"}},
                                                  {"state", &R::State, json::Optional, {.name = "State"}},
                                              });
  return t;
}

// This reply carries "status" and no "data", so it has a table of its own where the others use an
// envelope.
const json::Table& SyncCountriesResponse::JsonTable() {
  using R = SyncCountriesResponse;
  static const json::Table t =
      json::Table::Of<R>("SyncCountriesResponse", {
                                                      {"status", &R::Status, json::Required, {.name = "Status"}},
                                                  });
  return t;
}

const json::Table& Country::JsonTable() {
  using R = Country;
  static const json::Table t =
      json::Table::Of<R>("Country", {
                                        {"id", &R::Id, json::Optional, {.name = "Id"}},
                                        {"value", &R::Value, json::Optional, {.name = "Value"}},
                                    });
  return t;
}

}  // namespace tessaro::gen::responses_PHONE

// These definitions answer the extern template declarations in groups.h. Sources that include the
// header rely on them for the envelopes' code, so a reply type given an extern line there needs
// its line here too, or linking can fail.
template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::GroupData>;
template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::LimitStat>;
template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::CheckReadyMadeAccountData>;
template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::ReadyMadeAccountsCount>;
// The location replies use Envelope, where "data" is optional: a reply with "status" alone
// decodes, which the DataReply types above refuse.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::StatesByCountryData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::CitiesByStateData>;
