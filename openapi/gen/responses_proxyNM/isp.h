// Reply records of the proxy network's static ISP proxies: the connection
// credentials of one ISP proxy for one launch.
#pragma once

#include <string>

#include "common/json/record.h"

namespace tessaro::gen::responses_proxyNM {

// Every key is required text; "port" passes unchanged, white space
// included. The user name and password are secrets: the record has no
// Go-style formatter, so it is never printed whole.
struct ISPLaunchCredentials {
  std::string Host;
  std::string Password;
  std::string Port;
  std::string Protocol;
  std::string Username;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::responses_proxyNM
