/*
 * Describes in JSON terms the replies about proxy locations, connection addresses and proxy users.
 * Small records such as LocationData are nested in larger ones, those sit in lists inside the data
 * records, and the envelopes instantiated at the end turn the data records into complete replies.
 * Each table is a function-local static, built on first use, so nested records do not depend on
 * any start-up order. All rows are Required, so one incomplete entry is an error and is not filled
 * with defaults.
 */
#include "openapi/gen/responses_proxyNM/locations.h"

namespace tessaro::gen::responses_proxyNM {

// Shared by regions and cities for their nested locations, so a change to these rows alters those
// replies as well.
const json::Table& LocationData::JsonTable() {
  using R = LocationData;
  static const json::Table t =
      json::Table::Of<R>("LocationData", {
                                             {"code", &R::Code, json::Required, {.name = "Code"}},
                                             {"name", &R::Name, json::Required, {.name = "Name"}},
                                         });
  return t;
}

const json::Table& RegionData::JsonTable() {
  using R = RegionData;
  // The country is a nested object with its own required keys:
  // {"code":"r","country":{"code":"c"},"name":"R"} is refused, because the inner name is missing.
  static const json::Table t =
      json::Table::Of<R>("RegionData", {
                                           {"code", &R::Code, json::Required, {.name = "Code"}},
                                           {"country", &R::Country, json::Required, {.name = "Country"}},
                                           {"name", &R::Name, json::Required, {.name = "Name"}},
                                       });
  return t;
}

const json::Table& CityData::JsonTable() {
  using R = CityData;
  // The nested region follows the rows of LocationData and needs just code and name. Pointing it
  // at RegionData would make a country inside the region compulsory.
  static const json::Table t =
      json::Table::Of<R>("CityData", {
                                         {"code", &R::Code, json::Required, {.name = "Code"}},
                                         {"country", &R::Country, json::Required, {.name = "Country"}},
                                         {"name", &R::Name, json::Required, {.name = "Name"}},
                                         {"region", &R::Region, json::Required, {.name = "Region"}},
                                     });
  return t;
}

// The list is wrapped in an object under its own key, so data is {"countries":[...]} and not a
// bare array. Regions and cities below have the same shape.
const json::Table& GetProxyCountriesData::JsonTable() {
  using R = GetProxyCountriesData;
  static const json::Table t = json::Table::Of<R>(
      "GetProxyCountriesData", {
                                   {"countries", &R::Countries, json::Required, {.name = "Countries"}},
                               });
  return t;
}

const json::Table& GetProxyRegionsData::JsonTable() {
  using R = GetProxyRegionsData;
  static const json::Table t =
      json::Table::Of<R>("GetProxyRegionsData", {
                                                    {"regions", &R::Regions, json::Required, {.name = "Regions"}},
                                                });
  return t;
}

const json::Table& GetProxyCitiesData::JsonTable() {
  using R = GetProxyCitiesData;
  static const json::Table t =
      json::Table::Of<R>("GetProxyCitiesData", {
                                                   {"cities", &R::Cities, json::Required, {.name = "Cities"}},
                                               });
  return t;
}

const json::Table& GetProxyISPsData::JsonTable() {
  using R = GetProxyISPsData;
  // City, country and region are plain texts here, while in the city and region records the key
  // country holds an object. The two forms cannot be exchanged even though the keys look alike.
  static const json::Table t =
      json::Table::Of<R>("GetProxyISPsData", {
                                                 {"city", &R::City, json::Required, {.name = "City"}},
                                                 {"country", &R::Country, json::Required, {.name = "Country"}},
                                                 {"isps", &R::Isps, json::Required, {.name = "Isps"}},
                                                 {"region", &R::Region, json::Required, {.name = "Region"}},
                                             });
  return t;
}

const json::Table& GetProxyConnectionURLsData::JsonTable() {
  using R = GetProxyConnectionURLsData;
  // Each address is one text to the table, which neither splits it nor checks its parts.
  static const json::Table t =
      json::Table::Of<R>("GetProxyConnectionURLsData",
                         {
                             {"connection_urls", &R::ConnectionUrls, json::Required, {.name = "ConnectionUrls"}},
                         });
  return t;
}

const json::Table& GetProxyUserData::JsonTable() {
  using R = GetProxyUserData;
  // Traffic defaults to 0 in memory, and 0 has a meaning of its own for address refreshes.
  // Requiring the key keeps a reply without it from passing as a user with no traffic left.
  static const json::Table t = json::Table::Of<R>(
      "GetProxyUserData", {
                              {"billing_id", &R::BillingId, json::Required, {.name = "BillingId"}},
                              {"traffic", &R::Traffic, json::Required, {.name = "Traffic"}},
                              {"workspace_id", &R::WorkspaceId, json::Required, {.name = "WorkspaceId"}},
                          });
  return t;
}

// The entries are of type structs::ProxyUser, a shared record, and not the GetProxyUserData
// returned for a single user.
const json::Table& GetAllProxyUsersData::JsonTable() {
  using R = GetAllProxyUsersData;
  static const json::Table t =
      json::Table::Of<R>("GetAllProxyUsersData", {
                                                     {"users", &R::Users, json::Required, {.name = "Users"}},
                                                 });
  return t;
}

}  // namespace tessaro::gen::responses_proxyNM

// One definition is needed for each extern template declaration in the header. A new envelope
// takes both lines: with only the declaration, linking fails where its members are used.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyCountriesData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyRegionsData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyCitiesData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyISPsData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyConnectionURLsData>;
// ProxySettings is a shared record from structs, and only its envelope is instantiated here. A
// program may hold just one explicit instantiation definition of it, so other users must rely on
// the header's extern declaration.
template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::ProxySettings>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyUserData>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetAllProxyUsersData>;
