// The launcher's settings, filled by the desktop embedding.
#pragma once

#include <string>
#include <vector>

#include "common/time.h"

namespace tessaro::launcher::cfg {

struct LauncherConfig {
  bool LogConsole = false;           // log to standard output instead of a file
  std::string LogLevel;              // lowest level written
  std::string GwEnv;                 // environment whose cloud endpoints are used
  bool UIURL = false;                // no reader
  int Port = 0;                      // HTTP port P; P+1 HTTPS, P+2 WebSocket, P+3 secure WebSocket
  bool Version = false;              // no reader
  bool TerminalProgressBar = false;  // progress bar in a terminal
  std::vector<std::string> Origins;  // origins the local servers admit
  bool IsDevelopment = false;        // adds the local development origin to the defaults
  std::string CookiesURL;            // no reader
  std::string ScriptRunnerPath;
  std::string PhoneLauncherPath;
  std::string ScriptsDirPath;
  std::string ExportDirectory;
  std::string LogsServiceAPIKey;               // a secret: never logged
  bool DisableHTTPS = false;                   // only the HTTP and WebSocket servers
  bool ForceHeadless = false;                  // every profile starts headless
  std::vector<std::string> SupportedBrowsers;  // empty allows every browser type
  Duration StartLivenessGrace{0};              // zero disables the start liveness check
};

// The data folder's "exports"; the folder itself is not made here.
std::string GetDefaultExportDir();

}  // namespace tessaro::launcher::cfg
