// The desktop program's start-up settings: "app.yaml" in the configs folder,
// the QVX_ variables and the settings flags of the one command-line parse.
//
//   CommandLine cl = ParseCommandLineOrExit(argc, argv);   // once, in main
//   AppConfig c;
//   GetStartupConfig(configsDir, c, cl);   // flag, then QVX_LOGLEVEL, then the
//   file's loglevel
//
// One field table gives each member its YAML key (the name in lower case),
// its variable (QVX_ and the key in upper case) and, for the settings that
// have one, its flag and usage text. The secret members (the listener's
// certificate and key texts, the logs-service key and the phone-app secret)
// come from the file and the environment only, never from a flag (a command
// line is visible to every local user), default to the values built into
// the program and are never printed.
//
// Not synchronised: a record belongs to its caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/record.h"

namespace tessaro::desktop::cfg {

struct CommandLine;

struct AppConfig {
  bool LogConsole = false;
  std::string LogLevel = "info";  // an empty value becomes "info"
  std::string GwEnv;
  bool AutoUploadLogEnabled = true;
  bool CliAutoUpdate = true;
  std::string CliVersion;
  bool IsDevelopment = false;
  std::string ScriptRunnerPath;
  std::string ScriptsDirPath;
  std::string PhoneLauncherPath;
  std::string ExportDirectory;
  json::List<std::string> Origins;  // absent (not given) apart from empty
  int64_t Port = 0;                 // read, handed to nobody

  // Secrets: file and environment only; defaults are the built-in values.
  std::string TLSCertPEM;         // base64 of the listener's PEM certificate
  std::string TLSKeyPEM;          // base64 of its PEM private key
  std::string LogsServiceAPIKey;  // key of the logs service
  std::string PhoneAppSecret;     // signs phone-app tokens; empty: the launcher's
                                  // built-in one

  AppConfig();

  // Go's %+v of the record without the secret members:
  // "{LogConsole:false LogLevel:info ... Port:0}".
  std::string String() const;

  static const json::Table& JsonTable();
};

// Fills cfg with a fresh record read from configsDir/"app.yaml" and the QVX_
// variables, then the settings flags that cl holds. Precedence per member:
// flag, environment, file, default. A missing file is no error; any other
// failure prints "error reading app.yaml" and the error to standard error
// and the environment still applies. Errors are printed, never returned.
void GetStartupConfig(std::string_view configsDir, AppConfig& cfg, const CommandLine& cl);

// The same without any flag (the updater's reading).
void GetStartupConfigWithoutFlag(std::string_view configsDir, AppConfig& cfg);

}  // namespace tessaro::desktop::cfg
