// Settings records filled from a YAML file and QVX_ environment variables.
// A settings record is an ordinary record: its field table names the keys.
//
//   struct AppConfig {
//     bool LogConsole = false;
//     std::string LogLevel = "info";
//     json::List<std::string> Origins;
//     static const json::Table& JsonTable();   // {"logconsole", &R::LogConsole, json::Optional,
//   };                                          //  {.name = "LogConsole"}}, ...
//   AppConfig c;                                // arrives with its defaults
//   Error err = ParseConfigFromDir(c, configsDir, "app.yaml");
//
// A member's key is its `yaml:"..."` tag, else its name (else its JSON key)
// in lower case; a nested record's keys are joined with "."; its variable is
// QVX_ and the key in upper case with "." as "_". A member tagged
// `secret:"true"` never has its value printed.
//
// Precedence per key, highest first: a set (non-empty) environment variable,
// the file, the value the record arrived with.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json/duration.h"
#include "common/json/record.h"

namespace tessaro::common {

class Logger;

// Reads an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup ProcessEnv();

struct ConfigSource {
  std::string envPrefix = "qvx";
  EnvLookup env;                // empty: the process environment
  std::shared_ptr<Logger> log;  // where failures are reported; null: the process-wide logger
  // A file that cannot be read or parsed: false applies nothing; true still
  // applies the environment over the record's values (the error is returned).
  bool envDespiteFileError = false;
};

// Fills the record's members from the YAML file dir/file and the environment.
//  - dir empty: by MODE, "DOCKER" gives "/configs", "TESTS" "../../configs",
//    anything else "configs"; file empty: "config.yaml".
//  - A missing file is no error. An unreadable file or invalid YAML is
//    returned and changes nothing (no environment variable applies either,
//    unless the source's envDespiteFileError is set).
//  - A value that cannot be read as its member's type leaves that member as
//    it was; the others still apply and the error names every such key.
// Values are converted from text: numbers (decimal, or 0x, 0o, 0b), Go's
// true/false spellings, durations such as "5s", lists as items separated by
// "," (or a YAML sequence). A failure is also logged at warn level.
Error ParseConfigFromDir(const json::Table& table, void* rec, std::string_view dir, std::string_view file,
                         const ConfigSource& source = {});

template <json::Record R>
Error ParseConfigFromDir(R& rec, std::string_view dir, std::string_view file, const ConfigSource& source = {}) {
  return ParseConfigFromDir(R::JsonTable(), &rec, dir, file, source);
}

}  // namespace tessaro::common
