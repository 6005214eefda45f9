// The process-wide logger and its building blocks.
//
//   auto log = GetOrCreateLoggerFromConfig(false, false, false, "console", "info", nullptr);
//   log->Infof("started %d profiles", n);
//   log->With("profile_id", id)->Warn("retrying");
//
// Console lines: time, level, caller, message and (when there are fields)
// the fields as one JSON object, separated by tabs. JSON lines: one object
// with "LEVEL", "TIME", "CALLER", "MESSAGE", then the fields.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/format.h"
#include "common/time.h"

namespace tessaro::common {

// A byte-stream destination of log lines.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  virtual Result<size_t> Write(std::string_view data) = 0;
  // Flushes what was written; a writer that cannot flush does nothing.
  virtual tessaro::Error Sync() { return {}; }
};

// Standard output, one write(2) per call.
std::shared_ptr<Writer> StdoutWriter();

enum class Level : int8_t { Debug = -1, Info = 0, Warn = 1, Error = 2, DPanic = 3, Panic = 4, Fatal = 5 };

// The level of a name of the level table ("debug" .. "fatal", lower case);
// any other name, the empty one included, selects debug.
Level LevelFromName(std::string_view name);
// "debug" .. "fatal".
std::string_view LevelName(Level level);

// The log's time form: ISO 8601 with milliseconds and the zone as "Z" or a
// signed four-digit offset, e.g. 2026-12-16T22:56:52.123+0100.
std::string FormatLogTime(const Time& t);

// A value that is already JSON text and is written as it stands.
struct RawJSON {
  std::string text;
};

using FieldValue = std::variant<std::nullptr_t, std::string, int64_t, uint64_t, double, bool, Duration, Time,
                                tessaro::Error, RawJSON, std::vector<std::string>>;

struct Field {
  std::string key;
  FieldValue value;
};

namespace detail {
template <class T>
FieldValue ToFieldValue(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return nullptr;
  } else if constexpr (std::is_same_v<U, bool>) {
    return v;
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    return static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<U>) {
    return static_cast<uint64_t>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    return static_cast<double>(v);
  } else if constexpr (requires { std::chrono::duration_cast<Duration>(v); }) {
    return std::chrono::duration_cast<Duration>(v);
  } else if constexpr (std::is_same_v<U, Time> || std::is_same_v<U, tessaro::Error> || std::is_same_v<U, RawJSON>) {
    return v;
  } else if constexpr (std::is_base_of_v<std::vector<std::string>, U>) {
    return static_cast<const std::vector<std::string>&>(v);
  } else {
    return Sprintf("%v", v);
  }
}
}  // namespace detail

// A key-value field: F("profile_id", id), F("attempt", 3), F("error", err).
template <class T>
Field F(std::string key, const T& value) {
  return Field{std::move(key), detail::ToFieldValue(value)};
}

// How a line is laid out. An empty key leaves its element out.
struct EncoderConfig {
  std::string TimeKey = "TIME";
  std::string LevelKey = "LEVEL";
  std::string CallerKey = "CALLER";
  std::string MessageKey = "MESSAGE";
  bool UpperLevels = false;   // "INFO" instead of "info"
  bool DurationText = false;  // "1.5s" instead of 1.5 (seconds)
  bool JSON = false;          // one JSON object per line instead of console lines
};

// An immutable line writer: encoder, lowest level, output and the fields it
// adds to every line. Shared by loggers and their children.
class LogCore {
 public:
  LogCore(EncoderConfig enc, Level min, std::shared_ptr<Writer> out, std::shared_ptr<Clock> clock);
  ~LogCore();

  bool Enabled(Level level) const { return level >= min_; }
  // Writes one line; caller may be null (no caller element).
  void Write(Level level, const std::source_location* caller, std::string_view message,
             std::span<const Field> fields = {}) const;
  // A core that adds the fields to every line; the same output and lock.
  std::shared_ptr<const LogCore> With(std::span<const Field> fields) const;
  tessaro::Error Sync() const;

 private:
  struct Sink;
  LogCore(const LogCore& parent, std::string context);
  EncoderConfig enc_;
  Level min_;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<Clock> clock_;
  std::string context_;  // encoded fields of With, without braces
};

// The first argument of a plain operation; it records the caller's place.
class LogArg {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view> LogArg(
      const S& s, std::source_location loc = std::source_location::current())  // NOLINT: implicit by design
      : text_(std::string_view(s)), isText_(true), loc_(loc) {}

  template <class T>
  requires(!std::is_convertible_v<const T&, std::string_view>)
      LogArg(const T& v, std::source_location loc = std::source_location::current())  // NOLINT
      : owned_(Sprintf("%v", v)), isText_(false), loc_(loc) {
    text_ = owned_;
  }

  LogArg(const LogArg& o) : owned_(o.owned_), isText_(o.isText_), loc_(o.loc_) {
    text_ = o.isText_ ? o.text_ : std::string_view(owned_);
  }
  LogArg& operator=(const LogArg&) = delete;

  std::string_view Text() const { return text_; }
  bool IsText() const { return isText_; }
  const std::source_location& Location() const { return loc_; }

 private:
  std::string owned_;
  std::string_view text_;
  bool isText_;
  std::source_location loc_;
};

// The format of a formatted operation with arguments A: a literal checked
// while compiling (as Sprintf's), or a RuntimeFormat. It records the
// caller's place. A format without arguments is written as it stands and so
// is not checked.
template <class... A>
struct BasicLogFormat {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval BasicLogFormat(const S& s, std::source_location l = std::source_location::current())  // NOLINT
      : text(std::string_view(s)), loc(l) {
    tessaro::detail::CheckFormat<tessaro::detail::FmtCaller::kLog, A...>(text);
  }
  BasicLogFormat(RuntimeFormatText r, std::source_location l = std::source_location::current())  // NOLINT
      : text(r.text), loc(l) {}
  std::string_view text;
  std::source_location loc;
};
template <class... A>
using LogFormat = BasicLogFormat<std::type_identity_t<A>...>;

namespace detail {
// Go's Sprint: a blank between two neighbours only when neither is a text.
template <class T>
void SprintAppend(std::string& out, bool& prevText, const T& v) {
  constexpr bool isText = std::is_convertible_v<const T&, std::string_view>;
  if (!prevText && !isText) out += ' ';
  if constexpr (isText) {
    out += std::string_view(v);
  } else {
    out += Sprintf("%v", v);
  }
  prevText = isText;
}

template <class... A>
std::string Sprint(const LogArg& first, const A&... rest) {
  std::string out(first.Text());
  bool prevText = first.IsText();
  (SprintAppend(out, prevText, rest), ...);
  return out;
}

void CollectFields(std::vector<Field>&);
template <class K, class V, class... Rest>
void CollectFields(std::vector<Field>& out, const K& key, const V& value, const Rest&... rest) {
  static_assert(std::is_convertible_v<const K&, std::string_view>, "With keys are texts");
  out.push_back(F(std::string(std::string_view(key)), value));
  CollectFields(out, rest...);
}

[[noreturn]] void ExitAfterFatal();
}  // namespace detail

// Settings of a Logger.
struct LoggerSettings {
  bool DisableCaller = false;          // carried, not read: every line names its caller
  bool DisableStacktrace = false;      // carried, not read: no line carries a stack trace
  std::string Encoding;                // "console", or anything else for JSON lines
  std::string Level;                   // lowest level written; unknown names select debug
  std::shared_ptr<Writer> FileWriter;  // null: standard output
};

struct LoggerConfig {
  bool Development = false;
  LoggerSettings Logger;
  std::shared_ptr<tessaro::Clock> TimeSource;  // null: the system clock
};

// The process-wide logger's interface.
class Logger {
 public:
  virtual ~Logger() = default;

  template <class... A>
  void DPanic(const LogArg& first, const A&... rest) {
    Plain(Level::DPanic, first, rest...);
  }
  template <class... A>
  void DPanicf(LogFormat<A...> format, const A&... args) {
    Formatted(Level::DPanic, format, args...);
  }
  template <class... A>
  void Debug(const LogArg& first, const A&... rest) {
    Plain(Level::Debug, first, rest...);
  }
  template <class... A>
  void Debugf(LogFormat<A...> format, const A&... args) {
    Formatted(Level::Debug, format, args...);
  }
  template <class... A>
  void Error(const LogArg& first, const A&... rest) {
    Plain(Level::Error, first, rest...);
  }
  template <class... A>
  void Errorf(LogFormat<A...> format, const A&... args) {
    Formatted(Level::Error, format, args...);
  }
  // Fatal and Fatalf write their line and end the process with status 1.
  template <class... A>
  [[noreturn]] void Fatal(const LogArg& first, const A&... rest) {
    Plain(Level::Fatal, first, rest...);
    Sync();
    detail::ExitAfterFatal();
  }
  template <class... A>
  [[noreturn]] void Fatalf(LogFormat<A...> format, const A&... args) {
    Formatted(Level::Fatal, format, args...);
    Sync();
    detail::ExitAfterFatal();
  }
  template <class... A>
  void Info(const LogArg& first, const A&... rest) {
    Plain(Level::Info, first, rest...);
  }
  template <class... A>
  void Infof(LogFormat<A...> format, const A&... args) {
    Formatted(Level::Info, format, args...);
  }
  // Rebuilds the line writer from the current settings.
  virtual void InitLogger() = 0;
  template <class... A>
  void Log(const LogArg& first, const A&... rest) {
    Plain(Level::Info, first, rest...);
  }
  template <class... A>
  void Logf(LogFormat<A...> format, const A&... args) {
    Formatted(Level::Info, format, args...);
  }
  template <class... A>
  void Printf(LogFormat<A...> format, const A&... args) {
    Formatted(Level::Info, format, args...);
  }
  // Replaces the settings; they take effect at the next InitLogger.
  virtual void SetConfig(std::shared_ptr<const LoggerConfig> cfg) = 0;
  template <class... A>
  void Warn(const LogArg& first, const A&... rest) {
    Plain(Level::Warn, first, rest...);
  }
  template <class... A>
  void Warnf(LogFormat<A...> format, const A&... args) {
    Formatted(Level::Warn, format, args...);
  }
  // A child that adds the key-value fields to every line; keys are texts.
  template <class... KV>
  std::shared_ptr<Logger> With(const KV&... kv) const {
    static_assert(sizeof...(KV) % 2 == 0, "With takes key, value pairs");
    std::vector<Field> fields;
    fields.reserve(sizeof...(KV) / 2);
    detail::CollectFields(fields, kv...);
    return WithFields(std::move(fields));
  }

  // The primitives every operation goes through.
  virtual bool Enabled(Level level) const = 0;
  virtual void Write(Level level, const std::source_location& caller, std::string_view message) = 0;
  virtual std::shared_ptr<Logger> WithFields(std::vector<Field> fields) const = 0;
  virtual void Sync() = 0;

 private:
  template <class... A>
  void Plain(Level level, const LogArg& first, const A&... rest) {
    if (!Enabled(level)) return;
    if constexpr (sizeof...(A) == 0) {
      Write(level, first.Location(), first.Text());
    } else {
      Write(level, first.Location(), detail::Sprint(first, rest...));
    }
  }
  template <class... A>
  void Formatted(Level level, const BasicLogFormat<A...>& format, const A&... args) {
    if (!Enabled(level)) return;
    if constexpr (sizeof...(A) == 0) {
      Write(level, format.loc, format.text);  // a format without arguments stands as written
    } else {
      Write(level, format.loc, Sprintf(RuntimeFormat(format.text), args...));
    }
  }
};

// A logger of its own, built from cfg (InitLogger already run).
std::shared_ptr<Logger> NewLogger(std::shared_ptr<const LoggerConfig> cfg);

// The process-wide logger: made by the first call with that call's
// settings; every later call gets the same logger whatever it passes.
std::shared_ptr<Logger> GetOrCreateLoggerFromConfig(bool development, bool disableCaller, bool disableStacktrace,
                                                    std::string encoding, std::string level,
                                                    std::shared_ptr<Writer> fileWriter);
// The process-wide logger, or null before the first GetOrCreateLoggerFromConfig.
std::shared_ptr<Logger> AppLogger();

// A structured logger with key-value fields and no format (the phone log).
class FieldLogger {
 public:
  // Writes nothing.
  FieldLogger() = default;
  explicit FieldLogger(std::shared_ptr<const LogCore> core) : core_(std::move(core)) {}

  void Debug(std::string_view msg, std::initializer_list<Field> fields = {}) const { Log(Level::Debug, msg, fields); }
  void Info(std::string_view msg, std::initializer_list<Field> fields = {}) const { Log(Level::Info, msg, fields); }
  void Warn(std::string_view msg, std::initializer_list<Field> fields = {}) const { Log(Level::Warn, msg, fields); }
  void Error(std::string_view msg, std::initializer_list<Field> fields = {}) const { Log(Level::Error, msg, fields); }
  void Log(Level level, std::string_view msg, std::span<const Field> fields) const {
    if (core_ && core_->Enabled(level)) core_->Write(level, nullptr, msg, fields);
  }
  bool Enabled(Level level) const { return core_ && core_->Enabled(level); }
  FieldLogger With(std::span<const Field> fields) const {
    return core_ ? FieldLogger(core_->With(fields)) : FieldLogger();
  }

 private:
  std::shared_ptr<const LogCore> core_;
};

}  // namespace tessaro::common
