// Reply records of the proxy network's read operations: the location
// catalogue, fresh connection addresses, the stored proxy set-up and the
// proxy users with their traffic. Every envelope has an optional "data" and
// a required "status"; every other key is required.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::gen::responses_proxyNM {

// A location by code and name: a country, or the region of a city.
struct LocationData {
  std::string Code{};
  std::string Name{};

  static const json::Table& JsonTable();
};

struct RegionData {
  std::string Code{};
  LocationData Country{};
  std::string Name{};

  static const json::Table& JsonTable();
};

// A city's region is a location, not a RegionData.
struct CityData {
  std::string Code{};
  LocationData Country{};
  std::string Name{};
  LocationData Region{};

  static const json::Table& JsonTable();
};

struct GetProxyCountriesData {
  json::List<LocationData> Countries{};

  static const json::Table& JsonTable();
};

struct GetProxyRegionsData {
  json::List<RegionData> Regions{};

  static const json::Table& JsonTable();
};

struct GetProxyCitiesData {
  json::List<CityData> Cities{};

  static const json::Table& JsonTable();
};

// The ISPs offered at one location, named by plain texts.
struct GetProxyISPsData {
  std::string City{};
  std::string Country{};
  json::List<structs::ISPModel> Isps{};
  std::string Region{};

  static const json::Table& JsonTable();
};

// Each entry reads "host:port:user:password".
struct GetProxyConnectionURLsData {
  json::List<std::string> ConnectionUrls{};

  static const json::Table& JsonTable();
};

struct GetProxyUserData {
  std::string BillingId{};
  int64_t Traffic = 0;  // remaining; zero or less stops address refreshes
  std::string WorkspaceId{};

  static const json::Table& JsonTable();
};

struct GetAllProxyUsersData {
  json::List<structs::ProxyUser> Users{};

  static const json::Table& JsonTable();
};

using GetProxyCountriesResponse = structs::Envelope<GetProxyCountriesData>;
using GetProxyRegionsResponse = structs::Envelope<GetProxyRegionsData>;
using GetProxyCitiesResponse = structs::Envelope<GetProxyCitiesData>;
using GetProxyISPsResponse = structs::Envelope<GetProxyISPsData>;
using GetProxyConnectionURLsResponse = structs::Envelope<GetProxyConnectionURLsData>;
using GetProxyProfileSetUPResponse = structs::Envelope<structs::ProxySettings>;
// The reply of both the user and the internal user lookup.
using GetProxyUserResponse = structs::Envelope<GetProxyUserData>;
using GetAllProxyUsersResponse = structs::Envelope<GetAllProxyUsersData>;

}  // namespace tessaro::gen::responses_proxyNM

// The envelopes' tables are made once, in locations.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyCountriesData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyRegionsData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyCitiesData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyISPsData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyConnectionURLsData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::structs::ProxySettings>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetProxyUserData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::GetAllProxyUsersData>;
