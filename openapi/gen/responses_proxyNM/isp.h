// Reply records of the ISP proxies: the addresses of a workspace, their
// details and the credentials a profile launches with. The credentials and
// the address details hold secrets; their Go-style formatters print them
// redacted.
#pragma once

#include <optional>
#include <string>

#include "common/format.h"
#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_proxyNM {

// Open texts: "available", "assigned"; "browser", "mobile"; "active",
// "expired". Kept as they arrive.
using ISPProxyListItemAssignmentState = std::string;
using ISPProxyListItemProfileType = std::string;
using ISPProxyListItemStatus = std::string;

// "port" is text and passes unchanged, white space included.
struct ISPLaunchCredentials {
  std::string Host{};
  std::string Password{};
  std::string Port{};
  std::string Protocol{};
  std::string Username{};

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const ISPLaunchCredentials& c);

struct ISPIPData {
  std::string Country{};
  Time ExpiresAt{};
  std::string IpAddress{};
  json::Uuid IpId{};
  json::Uuid OrderId{};
  std::string Password{};
  std::string Port{};
  std::string Protocol{};
  std::string ProxyString{};
  std::string Status{};
  std::string Username{};

  static const json::Table& JsonTable();
};
void GoFormat(FmtState& st, const FmtSpec& sp, const ISPIPData& d);

struct ISPProxyListItem {
  ISPProxyListItemAssignmentState AssignmentState{};
  std::string Country{};
  Time ExpiresAt{};
  json::Uuid IpId{};
  std::optional<std::string> ProfileId{};
  std::optional<ISPProxyListItemProfileType> ProfileType{};
  std::string Protocol{};
  ISPProxyListItemStatus Status{};

  static const json::Table& JsonTable();
};

// "data" is absent, a list (maybe empty) or, built in memory, a list
// without value (written null).
using ResolveISPIPResponse = structs::Envelope<json::List<ISPIPData>>;
using ListISPProxiesResponse = structs::Envelope<json::List<ISPProxyListItem>>;
using ISPLaunchCredentialsResponse = structs::Envelope<ISPLaunchCredentials>;

}  // namespace tessaro::gen::responses_proxyNM

// The envelopes' tables are made once, in isp.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::json::List<tessaro::gen::responses_proxyNM::ISPIPData>>;
extern template struct tessaro::gen::structs::Envelope<
    tessaro::json::List<tessaro::gen::responses_proxyNM::ISPProxyListItem>>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_proxyNM::ISPLaunchCredentials>;
