/*
 * Describes the IP lookup reply's payload as a table of required keys and instantiates the
 * envelope around it.
 */
#include "openapi/gen/responses_PROXY/ip.h"

namespace tessaro::gen::responses_PROXY {

// When several keys are missing, the first in this order is the one reported: without "altitude"
// and "ip", the error names "altitude". The records test relies on that, so reordering the entries
// can change the message.
const json::Table& IpResponseData::JsonTable() {
  using R = IpResponseData;
  static const json::Table t = json::Table::Of<R>(
      "IpResponseData", {
                            {"accuracy", &R::Accuracy, json::Required, {.name = "Accuracy"}},
                            {"altitude", &R::Altitude, json::Required, {.name = "Altitude"}},
                            {"country_code", &R::CountryCode, json::Required, {.name = "CountryCode"}},
                            {"ip", &R::Ip, json::Required, {.name = "Ip"}},
                            {"latitude", &R::Latitude, json::Required, {.name = "Latitude"}},
                            {"longitude", &R::Longitude, json::Required, {.name = "Longitude"}},
                            {"timezone", &R::Timezone, json::Required, {.name = "Timezone"}},
                        });
  return t;
}

}  // namespace tessaro::gen::responses_PROXY

template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PROXY::IpResponseData>;
