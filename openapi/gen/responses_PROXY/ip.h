// Reply of the IP lookup service: the public address of the connection the
// request came over and where it is. The four position values are 32-bit
// floats, read from JSON numbers only and written in the shortest form that
// reads back to the same value.
#pragma once

#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_PROXY {

// Every key is required and always written.
struct IpResponseData {
  float Accuracy = 0;
  float Altitude = 0;
  std::string CountryCode{};
  std::string Ip{};
  float Latitude = 0;
  float Longitude = 0;
  std::string Timezone{};

  static const json::Table& JsonTable();
};

// "data" optional, "status" required; an error inside data is reported
// before a missing status.
using IpResponse = structs::Envelope<IpResponseData>;

}  // namespace tessaro::gen::responses_PROXY

// The envelope's table is made once, in ip.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PROXY::IpResponseData>;
