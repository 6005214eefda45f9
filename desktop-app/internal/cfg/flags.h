// The desktop program's one command-line parse: the four program flags and
// the settings flags of AppConfig, in Go's flag syntax.
//
//   CommandLine cl = ParseCommandLineOrExit(argc, argv);
//   if (cl.program.Headless) ...
//   GetStartupConfig(configsDir, cfg, cl);   // takes the settings flags from
//   cl
//
// Syntax: "-name" or "--name", the value after "=" or in the next argument;
// a flag flag takes a value only after "=" ("-headless=false"), never the
// next argument. Parsing stops at the first argument that is not a flag (a
// deep link) and after "--". An unknown flag or a value that cannot be read
// ends the program with Go's message and the usage on standard error and
// status 2; "-h" or "-help" prints the usage and ends it with status 0.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/record.h"

namespace tessaro::desktop::cfg {

struct AppConfig;

// How the program runs (not settings).
struct ProgramFlags {
  bool RegisterAppProtocol = false;  // also register the URL scheme explicitly
  std::string AppProtocol;           // scheme of that registration; default: the tenant
                                     // word and "app"
  std::string AppBinPath;            // executable of that registration
  bool Headless = false;             // run without window

  ProgramFlags();
  static const json::Table& JsonTable();
};

struct CommandLine {
  ProgramFlags program;
  // The settings flags given, in order: the member's name and the value's
  // text, already checked against the member's type.
  std::vector<std::pair<std::string, std::string>> settings;
  // The arguments from the first that is not a flag on.
  std::vector<std::string> args;
  // Set when the program must end at once: 0 after "-h", 2 after a bad
  // flag; output is what goes to standard error.
  std::optional<int> exitStatus;
  std::string output;
};

// Parses args (the arguments after the program path). Prints nothing.
CommandLine ParseCommandLine(std::string_view programPath, std::span<const std::string> args);

// Parses argv; on help or a bad flag writes the output to standard error and
// ends the process with the status.
CommandLine ParseCommandLineOrExit(int argc, char** argv);

// "Usage of <program>:" and one entry per flag, sorted by name, as Go's
// flag package prints them.
std::string Usage(std::string_view programPath);

// Sets the settings flags of cl in cfg, in the order given.
void ApplySettingsFlags(const CommandLine& cl, AppConfig& cfg);

namespace detail {
// The text of a bool, text, integer or text-list member: a list as Go's %v
// ("[a b]") when goList, else its items joined by ",".
std::string MemberText(const json::Field& f, const void* rec, bool goList);
}  // namespace detail

}  // namespace tessaro::desktop::cfg
