// The environment table: the cloud base addresses of each deployment
// environment, kept in the program only in scrambled form and unscrambled
// once at start-up by Setup.
//
//   context::Setup();                          // first step of the program
//   env e = context::LookupEnv("local");       // empty record for an unknown name
//   std::string logs = context::GetLogsURL("prod-tessaro-eu");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::launcher::context {

// One environment's cloud endpoints.
struct env {
  std::string name;  // the backend's name for this environment
  std::string gwURL;
  std::string ipCheckURL;
  std::string uiURL;
  std::string downloadSpeedURL;
  std::string cookiesURL;
  std::string logsURL;
  std::string chromeIconURL;
  std::vector<std::string> proxyGateHosts;  // lower case

  friend bool operator==(const env&, const env&) = default;
};

// The eleven environment names, in table order.
const std::vector<std::string>& EnvNames();

// Fills the environment table from the stored texts. Meant to run once on the
// start-up thread before anything else of the launcher; running it again
// rebuilds the same records.
void Setup();

// The record stored under name; the empty record for a name not in the table.
env LookupEnv(std::string_view name);
std::string GetLogsURL(std::string_view name);
std::string GetChromeIconURL(std::string_view name);
std::vector<std::string> ProxyGateHosts(std::string_view name);

// The certificate (PEM) that the clients of the local environment trust
// besides the system store: the content of file, the cloud on loopback's
// own CA (the fake cloud's). Empty for every other environment, for a null
// or empty file name, and when the file cannot be read (logged).
std::string LocalCloudCA(std::string_view envName, const char* file);

// Splits at ",", trims blanks, lower-cases, drops empty pieces.
std::vector<std::string> splitHosts(std::string_view text);

}  // namespace tessaro::launcher::context
