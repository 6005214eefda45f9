// Proxy records: a profile's proxy, the proxy as the profile search shows
// it, the proxy network's settings, users, plans and providers, and the
// profile manager's saved networks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/format.h"
#include "common/json/record.h"
#include "common/time.h"

namespace tessaro::gen::structs {

// Enumerations: text on the wire, never checked.
using ProxyType = std::string;            // "http", "https", "socks5"
using ProxyProtocol = std::string;        // "http", "https", "socks5"
using ProxySessionType = std::string;     // "sticky", "rotating"
using ProxyConnectionType = std::string;  // "residential", "mobile"

inline constexpr std::string_view ProxyTypeHttp = "http";
inline constexpr std::string_view ProxyTypeHttps = "https";
inline constexpr std::string_view ProxyTypeSocks5 = "socks5";

// The proxy of one browser profile. Its credentials never reach a log: the
// Go-style formatter prints them redacted.
struct Proxy {
  std::string Host;
  std::optional<std::string> IspIpId;
  std::optional<std::string> Password;
  std::optional<int64_t> Port;
  std::optional<bool> SaveTraffic;
  std::optional<structs::ProxyType> Type;
  std::optional<std::string> Username;

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const Proxy& p);

// The template a profile's proxy was made from.
struct ProxyTemplateMeta {
  std::string Id;
  std::string MetaInfo;

  static const json::Table& JsonTable();
};

// A profile's proxy in the profile search: "template", then the proxy's keys.
struct ProxySearch {
  structs::Proxy Proxy;  // inlined
  std::optional<ProxyTemplateMeta> Template;

  static const json::Table& JsonTable();
};

// What the proxy network builds connection addresses from.
struct ProxySettings {
  std::optional<std::string> City;
  std::optional<ProxyConnectionType> ConnectionType;
  std::string Country;
  std::optional<int64_t> IpTtl;
  std::optional<std::string> Isp;
  ProxyProtocol Protocol;
  std::optional<std::string> Region;
  ProxySessionType SessionType;

  static const json::Table& JsonTable();
};

struct ProxyUser {
  std::string BillingId;
  Time CreatedAt;
  std::string NodemavenId;
  std::string WorkspaceId;

  static const json::Table& JsonTable();
};

struct ProxyUserWithPlan {
  std::string BillingId;
  std::string Plan;
  std::optional<int64_t> Traffic;
  std::string WorkspaceId;

  static const json::Table& JsonTable();
};

// An internet provider offered for proxy addresses.
struct ISPModel {
  std::string Code;
  std::optional<std::string> EffectiveAvailability;
  std::string Name;

  static const json::Table& JsonTable();
};

// A saved proxy network of a workspace; "proxy" is always a full object.
struct Network {
  std::string Id;
  std::string Name;
  structs::Proxy Proxy;
  std::string WorkspaceId;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::structs
