#include "openapi/gen/responses_proxyNM/isp.h"

namespace tessaro::gen::responses_proxyNM {

const json::Table& ISPLaunchCredentials::JsonTable() {
  using R = ISPLaunchCredentials;
  static const json::Table t = json::Table::Of<R>("ISPLaunchCredentials", {
      {"host", &R::Host, json::Required, {.name = "Host"}},
      {"password", &R::Password, json::Required, {.name = "Password"}},
      {"port", &R::Port, json::Required, {.name = "Port"}},
      {"protocol", &R::Protocol, json::Required, {.name = "Protocol"}},
      {"username", &R::Username, json::Required, {.name = "Username"}},
  });
  return t;
}

}  // namespace tessaro::gen::responses_proxyNM
