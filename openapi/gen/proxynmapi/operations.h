// The proxy network service's operations: one descriptor each (method,
// path, parameters, body) and their parameter records. Every path lies
// under "/proxynm"; the one path parameter is an ISP order's UUID, sent
// canonical and lower case. A JSON reply of any status fills JSONDefault;
// placing and renewing an order also have their 200 and 202 slots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "openapi/gen/requests_proxyNM/requests.h"
#include "openapi/gen/responses_proxyNM/isp.h"
#include "openapi/gen/responses_proxyNM/locations.h"
#include "openapi/gen/responses_proxyNM/orders.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/proxy.h"
#include "openapi/runtime/client.h"

namespace tessaro::gen::proxynmapi {

namespace openapi = ::tessaro::openapi;
using openapi::Header;
using openapi::Query;

// ---- Parameter records ------------------------------------------------------
// Required members are always sent (empty text, 0 and negative numbers
// too), optional ones only when set; the query goes out with its names in
// byte order, whatever the order below.

struct GetProxyConnectionURLParams {
  // Country, Protocol and SessionType are plain members with no unset state, so a record left as
  // constructed still sends their three keys, country with an empty value. Fill them in before the
  // call.
  std::string Country{};
  std::optional<std::string> Region{};
  std::optional<std::string> City{};
  structs::ProxyProtocol Protocol{};
  structs::ProxySessionType SessionType{};
  // A TTL of 0 held in the optional counts as set and goes out as ip_ttl=0; to leave the key out,
  // keep the member empty.
  std::optional<int64_t> IpTtl{};
  std::optional<int64_t> Count{};
  std::optional<structs::ProxyConnectionType> ConnectionType{};
  std::optional<std::string> Isp{};

  // Ties each wire name to a member through a pointer to member, so the table is a compile-time
  // constant that holds no values and fits every record of this type. A new member without a row
  // here still compiles but is not part of the request.
  static constexpr auto ParamTable() {
    using R = GetProxyConnectionURLParams;
    // With Country, Protocol, City and Count set, the names go out as city, count, country,
    // protocol, session_type. SessionType joins them because it is required, and count sorts
    // before country because it is a prefix of it.
    return std::tuple{Query("country", &R::Country),
                      Query("region", &R::Region),
                      Query("city", &R::City),
                      Query("protocol", &R::Protocol),
                      Query("session_type", &R::SessionType),
                      Query("ip_ttl", &R::IpTtl),
                      Query("count", &R::Count),
                      Query("connection_type", &R::ConnectionType),
                      Query("isp", &R::Isp)};
  }
};

// The workspace of an internal proxy user (also of its lookup).
struct DeleteInternalUserParams {
  // An empty id is not dropped: the key goes out with an empty value. GetInternalProxyUserParams
  // is an alias and not a copy, so a member added here changes the lookup as well as the delete.
  std::string WorkspaceId{};

  static constexpr auto ParamTable() {
    return std::tuple{Query("workspace_id", &DeleteInternalUserParams::WorkspaceId)};
  }
};

using GetInternalProxyUserParams = DeleteInternalUserParams;

// With both members empty the request has no query at all. Limit = 0 is sent as limit=0, which is
// not the same as leaving it out.
struct GetISPOrdersParams {
  std::optional<int64_t> Limit{};
  std::optional<int64_t> Offset{};

  static constexpr auto ParamTable() {
    using R = GetISPOrdersParams;
    return std::tuple{Query("limit", &R::Limit), Query("offset", &R::Offset)};
  }
};

// A Country that is set but empty is still sent, with an empty value; this differs from sending no
// key.
struct ListIspProxiesParams {
  std::optional<std::string> Country{};

  static constexpr auto ParamTable() { return std::tuple{Query("country", &ListIspProxiesParams::Country)}; }
};

// ProfileId may be absent, while IspIpId always goes out. In the query isp_ip_id comes before
// profile_id, the reverse of the order here.
struct GetIspLaunchCredentialsParams {
  std::optional<std::string> ProfileId{};
  std::string IspIpId{};

  static constexpr auto ParamTable() {
    using R = GetIspLaunchCredentialsParams;
    return std::tuple{Query("profile_id", &R::ProfileId), Query("isp_ip_id", &R::IspIpId)};
  }
};

// Every filter is optional, so a default record sends the bare path. Set filters share one query:
// CountryCode "US", Limit 20 and Search "new" become country_code=US, limit=20 and search=new.
struct GetProxyCitiesParams {
  std::optional<std::string> CountryCode{};
  std::optional<std::string> RegionCode{};
  std::optional<std::string> Code{};
  std::optional<std::string> Name{};
  std::optional<std::string> Ordering{};
  std::optional<int64_t> Limit{};
  std::optional<int64_t> Offset{};
  std::optional<std::string> Search{};
  std::optional<structs::ProxyConnectionType> ConnectionType{};

  static constexpr auto ParamTable() {
    using R = GetProxyCitiesParams;
    // Names and members are paired by hand. Two members of the same type swapped between rows,
    // such as Code and Name, would still compile and send each value under the other's key.
    return std::tuple{Query("country_code", &R::CountryCode),
                      Query("region_code", &R::RegionCode),
                      Query("code", &R::Code),
                      Query("name", &R::Name),
                      Query("ordering", &R::Ordering),
                      Query("limit", &R::Limit),
                      Query("offset", &R::Offset),
                      Query("search", &R::Search),
                      Query("connection_type", &R::ConnectionType)};
  }
};

// The filters of the cities without the two parent codes, country_code and region_code.
struct GetProxyCountriesParams {
  std::optional<std::string> Code{};
  std::optional<std::string> Name{};
  std::optional<std::string> Ordering{};
  std::optional<int64_t> Limit{};
  std::optional<int64_t> Offset{};
  std::optional<std::string> Search{};
  std::optional<structs::ProxyConnectionType> ConnectionType{};

  static constexpr auto ParamTable() {
    using R = GetProxyCountriesParams;
    return std::tuple{Query("code", &R::Code),
                      Query("name", &R::Name),
                      Query("ordering", &R::Ordering),
                      Query("limit", &R::Limit),
                      Query("offset", &R::Offset),
                      Query("search", &R::Search),
                      Query("connection_type", &R::ConnectionType)};
  }
};

// Paging and country are required here, unlike in the records for cities, countries and regions. A
// default record therefore sends an empty country_code, limit=0 and offset=0, so the caller has to
// choose a Limit. There is no ordering or search key.
struct GetProxyISPsParams {
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::string CountryCode{};
  std::optional<std::string> RegionCode{};
  std::optional<std::string> CityCode{};
  std::optional<std::string> Name{};
  std::optional<std::string> Code{};
  std::optional<structs::ProxyConnectionType> ConnectionType{};

  static constexpr auto ParamTable() {
    using R = GetProxyISPsParams;
    return std::tuple{Query("limit", &R::Limit),
                      Query("offset", &R::Offset),
                      Query("country_code", &R::CountryCode),
                      Query("region_code", &R::RegionCode),
                      Query("city_code", &R::CityCode),
                      Query("name", &R::Name),
                      Query("code", &R::Code),
                      Query("connection_type", &R::ConnectionType)};
  }
};

// The filters of the cities without region_code. CountryCode may be left out here, whereas
// GetProxyISPsParams always sends it.
struct GetProxyRegionsParams {
  std::optional<std::string> CountryCode{};
  std::optional<std::string> Code{};
  std::optional<std::string> Name{};
  std::optional<std::string> Ordering{};
  std::optional<int64_t> Limit{};
  std::optional<int64_t> Offset{};
  std::optional<std::string> Search{};
  std::optional<structs::ProxyConnectionType> ConnectionType{};

  static constexpr auto ParamTable() {
    using R = GetProxyRegionsParams;
    return std::tuple{Query("country_code", &R::CountryCode),
                      Query("code", &R::Code),
                      Query("name", &R::Name),
                      Query("ordering", &R::Ordering),
                      Query("limit", &R::Limit),
                      Query("offset", &R::Offset),
                      Query("search", &R::Search),
                      Query("connection_type", &R::ConnectionType)};
  }
};

struct GetProxyProfileSetUPParams {
  std::string Username{};

  static constexpr auto ParamTable() { return std::tuple{Query("username", &GetProxyProfileSetUPParams::Username)}; }
};

// Sent as one "Idempotency-Key" header, unchanged, only when set (also for
// the decrease).
struct IncreaseProxyTrafficParams {
  // The record makes no key of its own. To repeat a request whose outcome is unknown, pass the key
  // of the first attempt again; a fresh key marks the call as a new request.
  std::optional<std::string> IdempotencyKey{};

  static constexpr auto ParamTable() {
    // Header in place of Query keeps the key out of the URL and out of the sorted query names.
    return std::tuple{Header("Idempotency-Key", &IncreaseProxyTrafficParams::IdempotencyKey)};
  }
};

using DecreaseProxyTrafficParams = IncreaseProxyTrafficParams;

// ---- Operations -------------------------------------------------------------

namespace ops {

namespace req = requests_proxyNM;
namespace res = responses_proxyNM;
using openapi::At;
using openapi::Default;
using openapi::ReplySlots;

// Placing and renewing an order: complete at 200, accepted at 202.
using OrderReplies = ReplySlots<At<200, res::ISPOrderSyncResponse>, At<202, res::ISPOrderAsyncResponse>,
                                Default<res::ISPOrderSyncResponse>>;

// Base of the descriptors without a body: it fixes the verb and the parameter record. The derived
// struct adds kPath, Replies and, where the path has a placeholder, Path.
template <class P>
struct Get : openapi::Op {
  static constexpr std::string_view kMethod = "GET";
  using Params = P;
};
// Counterpart for requests with a body record. It sets no Params, so a POST that also sends a
// header, such as IncreaseProxyTraffic, declares its own.
template <class Record>
struct Post : openapi::Op {
  static constexpr std::string_view kMethod = "POST";
  using Body = Record;
};

struct GetProxyConnectionURL : Get<GetProxyConnectionURLParams> {
  static constexpr std::string_view kPath = "/proxynm/connection_url";
  using Replies = ReplySlots<Default<res::GetProxyConnectionURLsResponse>>;
};
// Claim, release and validate share the general QVXResponse; of the four internal ISP calls,
// ResolveISPIP alone has a reply record of its own.
struct ClaimISPIP : Post<req::ClaimISPIPRequest> {
  static constexpr std::string_view kPath = "/proxynm/internal/isp/claim";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};
struct ReleaseISPIP : Post<req::ReleaseISPIPRequest> {
  static constexpr std::string_view kPath = "/proxynm/internal/isp/release";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};
struct ResolveISPIP : Post<req::ResolveISPIPRequest> {
  static constexpr std::string_view kPath = "/proxynm/internal/isp/resolve";
  using Replies = ReplySlots<Default<res::ResolveISPIPResponse>>;
};
struct ValidateISPIP : Post<req::ValidateISPIPRequest> {
  static constexpr std::string_view kPath = "/proxynm/internal/isp/validate";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};
struct DeleteInternalUser : Get<DeleteInternalUserParams> {
  // This kMethod hides the "GET" inherited from Get. The choice is made by name lookup and not by
  // a virtual call, so the verb must be read through DeleteInternalUser itself; read through the
  // Get base it would still be "GET".
  static constexpr std::string_view kMethod = "DELETE", kPath = "/proxynm/internal/user";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};
// Shares its path with the delete above and the creation below, and the verb alone tells the three
// apart. A change of path has to be made in all three descriptors.
struct GetInternalProxyUser : Get<GetInternalProxyUserParams> {
  static constexpr std::string_view kPath = "/proxynm/internal/user";
  using Replies = ReplySlots<Default<res::GetProxyUserResponse>>;
};
// The workspace query record of its two neighbours is not used here; the input travels in the
// body.
struct CreateInternalUser : Post<req::CreateInternalUserRequest> {
  static constexpr std::string_view kPath = "/proxynm/internal/user";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};
struct GetISPInfo : Get<openapi::NoParams> {
  static constexpr std::string_view kPath = "/proxynm/isp/info";
  using Replies = ReplySlots<Default<res::GetISPInfoResponse>>;
};
// The path has the singular "order", while the list, the lookup and the renewal lie under
// "orders". The default slot has the same type as the 200 slot, so a 202 reply is read in its own
// form through the 202 slot.
struct CreateISPOrder : Post<req::CreateISPOrderRequest> {
  static constexpr std::string_view kPath = "/proxynm/isp/order";
  using Replies = OrderReplies;
};
struct GetISPOrders : Get<GetISPOrdersParams> {
  static constexpr std::string_view kPath = "/proxynm/isp/orders";
  using Replies = ReplySlots<Default<res::GetISPOrdersResponse>>;
};
struct GetISPOrder : Get<openapi::NoParams> {
  // The one {order_id} matches the one Uuid in PathArgs; keep placeholders and arguments equal in
  // number and order. Order 123e4567-e89b-12d3-a456-426614174000 gives
  // /proxynm/isp/orders/123e4567-e89b-12d3-a456-426614174000.
  static constexpr std::string_view kPath = "/proxynm/isp/orders/{order_id}";
  using Path = openapi::PathArgs<json::Uuid>;
  using Replies = ReplySlots<Default<res::GetISPOrderResponse>>;
};
// A POST without body or Content-Type.
struct RenewISPOrder : Post<openapi::NoBody> {
  // The id fills the middle of the path and "/renew" stays behind it. The replies are those of
  // CreateISPOrder, so a caller handles the same two outcomes for both.
  static constexpr std::string_view kPath = "/proxynm/isp/orders/{order_id}/renew";
  using Path = openapi::PathArgs<json::Uuid>;
  using Replies = OrderReplies;
};
struct ListIspProxies : Get<ListIspProxiesParams> {
  static constexpr std::string_view kPath = "/proxynm/isp/proxies";
  using Replies = ReplySlots<Default<res::ListISPProxiesResponse>>;
};
// Lies under "/launch" and not under "/isp" like the ISP lists and orders, so it does not move
// with a change of that prefix.
struct GetIspLaunchCredentials : Get<GetIspLaunchCredentialsParams> {
  static constexpr std::string_view kPath = "/proxynm/launch/isp_credentials";
  using Replies = ReplySlots<Default<res::ISPLaunchCredentialsResponse>>;
};
// The four location lists each have their own parameter and reply records, which are not
// interchangeable.
struct GetProxyCities : Get<GetProxyCitiesParams> {
  static constexpr std::string_view kPath = "/proxynm/locations/cities";
  using Replies = ReplySlots<Default<res::GetProxyCitiesResponse>>;
};
struct GetProxyCountries : Get<GetProxyCountriesParams> {
  static constexpr std::string_view kPath = "/proxynm/locations/countries";
  using Replies = ReplySlots<Default<res::GetProxyCountriesResponse>>;
};
struct GetProxyISPs : Get<GetProxyISPsParams> {
  static constexpr std::string_view kPath = "/proxynm/locations/isps";
  using Replies = ReplySlots<Default<res::GetProxyISPsResponse>>;
};
struct GetProxyRegions : Get<GetProxyRegionsParams> {
  static constexpr std::string_view kPath = "/proxynm/locations/regions";
  using Replies = ReplySlots<Default<res::GetProxyRegionsResponse>>;
};
struct GetProxyProfileSetUP : Get<GetProxyProfileSetUPParams> {
  static constexpr std::string_view kPath = "/proxynm/profile_setup";
  using Replies = ReplySlots<Default<res::GetProxyProfileSetUPResponse>>;
};
// Takes no input, whereas GetInternalProxyUser names a workspace. Both read GetProxyUserResponse,
// so a change to that record touches both.
struct GetProxyUser : Get<openapi::NoParams> {
  static constexpr std::string_view kPath = "/proxynm/user";
  using Replies = ReplySlots<Default<res::GetProxyUserResponse>>;
};
struct GetAllProxyUser : Get<openapi::NoParams> {
  static constexpr std::string_view kPath = "/proxynm/user/all";
  using Replies = ReplySlots<Default<res::GetAllProxyUsersResponse>>;
};
// Declares no Params of its own, unlike the two traffic changes below, which add the idempotency
// header.
struct AssignAnnualTraffic : Post<req::AssignAnnualTrafficRequest> {
  static constexpr std::string_view kPath = "/proxynm/user/assign_annual_traffic";
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};
// Params comes on top of the Body inherited from Post, so one call takes both a body record and a
// header record.
struct DecreaseProxyTraffic : Post<req::DecreaseProxyTrafficRequest> {
  static constexpr std::string_view kPath = "/proxynm/user/decrease_proxy_traffic";
  using Params = DecreaseProxyTrafficParams;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};
// The header record is the same type as for the decrease, but path and body type differ, so the
// direction is picked by the descriptor.
struct IncreaseProxyTraffic : Post<req::IncreaseProxyTrafficRequest> {
  static constexpr std::string_view kPath = "/proxynm/user/increase_proxy_traffic";
  using Params = IncreaseProxyTrafficParams;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

}  // namespace ops
}  // namespace tessaro::gen::proxynmapi
