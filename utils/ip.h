// The country of this machine's public IP address, from a public
// IP-information service.
#pragma once

#include <string>
#include <string_view>

#include "common/ctx.h"
#include "common/error.h"
#include "common/json/record.h"
#include "utils/http_client.h"

namespace tessaro::utils {

// The part of the service's answer that is read.
struct IPInfo {
  std::string IP;       // "ip"
  std::string Country;  // "country", two letters
  static const json::Table& JsonTable();
};

// The service's address; a setting, so that tests can point it elsewhere.
inline constexpr std::string_view kIPInfoServiceURL = "https://ipinfo.tessaro.app";

// GET serviceURL/ip gives the address, GET serviceURL/<address>/json its
// record; returns its "country" (empty when the record has none). Neither
// status is looked at. serviceURL must be https; an answer that is no IP
// address fails.
Result<std::string> GetCountryCodeByIP(const Ctx& ctx, HttpClient& client,
                                       std::string_view serviceURL = kIPInfoServiceURL);

}  // namespace tessaro::utils
