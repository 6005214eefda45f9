// Settings records filled from a YAML file and QVX_ environment variables.
//
//   struct AppConfig {
//     bool LogConsole = false;
//     std::string LogLevel = "info";
//     static const SettingsTable<AppConfig>& Settings() {
//       static const auto t = SettingsTable<AppConfig>()
//                                 .Field("LogConsole", &AppConfig::LogConsole)
//                                 .Field("LogLevel", &AppConfig::LogLevel);
//       return t;
//     }
//   };
//   AppConfig c;                                   // arrives with its defaults
//   Error err = ParseConfigFromDir(c, configsDir, "app.yaml");
//
// Precedence per key, highest first: a set (non-empty) environment variable,
// the file, the value the record arrived with.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace tessaro::common {

enum class SettingKind { Bool, Int, Int64, Text, TextList, Duration };

// One field of one record: its key and where its value lives.
struct SettingRef {
  std::string key;  // lower case; nested keys joined with "."
  SettingKind kind;
  void* value;
  bool secret;  // its value is never printed
};

// The settings fields of a record, declared once.
template <class R>
class SettingsTable {
 public:
  // A field; its key is the given one or else its name, in lower case.
  template <class T>
  SettingsTable Field(std::string_view name, T R::*member, std::string_view key = {}) const {
    SettingsTable next = *this;
    std::string k(key.empty() ? name : key);
    for (char& c : k) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    next.fields_.push_back(Entry{std::move(k), KindOf<T>(), false, [member](R& r) -> void* { return &(r.*member); }});
    return next;
  }
  // Marks the last field secret: its value is never printed.
  SettingsTable Secret() const {
    SettingsTable next = *this;
    if (!next.fields_.empty()) next.fields_.back().secret = true;
    return next;
  }

  std::vector<SettingRef> Bind(R& rec) const {
    std::vector<SettingRef> out;
    out.reserve(fields_.size());
    for (const Entry& e : fields_) out.push_back(SettingRef{e.key, e.kind, e.at(rec), e.secret});
    return out;
  }

 private:
  struct Entry {
    std::string key;
    SettingKind kind;
    bool secret;
    std::function<void*(R&)> at;
  };
  template <class T>
  static constexpr SettingKind KindOf() {
    if constexpr (std::is_same_v<T, bool>) {
      return SettingKind::Bool;
    } else if constexpr (std::is_same_v<T, int>) {
      return SettingKind::Int;
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return SettingKind::Int64;
    } else if constexpr (std::is_same_v<T, std::string>) {
      return SettingKind::Text;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      return SettingKind::TextList;
    } else if constexpr (std::is_same_v<T, Duration>) {
      return SettingKind::Duration;
    } else {
      static_assert(sizeof(T) == 0, "unsupported settings field type");
    }
  }
  std::vector<Entry> fields_;
};

// Reads an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup ProcessEnv();

class Logger;

struct ConfigSource {
  std::string envPrefix = "qvx";
  EnvLookup env;                // empty: the process environment
  std::shared_ptr<Logger> log;  // where failures are reported; null: the process-wide logger
};

// Fills the fields from the YAML file dir/file and the environment.
//  - dir empty: by MODE, "DOCKER" gives "/configs", "TESTS" "../../configs",
//    anything else "configs"; file empty: "config.yaml".
//  - A missing file is no error. An unreadable file or invalid YAML is
//    returned and changes nothing (no environment variable applies either).
//  - A value that cannot be read as its field's type leaves that field as it
//    was; the others still apply and the error names every such key.
// A failure is also logged at warn level (to the process-wide logger when
// the source names none and there is one).
Error ParseConfigFromDir(std::span<const SettingRef> fields, std::string_view dir, std::string_view file,
                         const ConfigSource& source = {});

template <class R>
  requires requires { R::Settings(); }
Error ParseConfigFromDir(R& rec, std::string_view dir, std::string_view file, const ConfigSource& source = {}) {
  std::vector<SettingRef> refs = R::Settings().Bind(rec);
  return ParseConfigFromDir(std::span<const SettingRef>(refs), dir, file, source);
}

// Go's strconv.ParseBool.
std::optional<bool> ParseBoolText(std::string_view s);

}  // namespace tessaro::common
