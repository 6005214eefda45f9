/*
 * Turns log calls into single lines of JSON or tab-separated console text and hands each line
 * whole to a Writer. A logger passes the call to its current LogCore, which builds the line in a
 * buffer of the calling thread and takes the sink's lock just for the write. Child loggers share
 * the sink of their parent and carry their fields already encoded. InitLogger builds a core from
 * the stored configuration, so a new configuration has no effect until it runs. One logger for the
 * whole process is created on first request and kept.
 */
#include "common/logger.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/oserror.h"
#include "common/utf8.h"

namespace tessaro::common {
namespace {

class StdoutWriterImpl final : public Writer {
 public:
  // write may take only part of the data or be interrupted by a signal, so the loop goes on from
  // done until all is out. After an error, the part already written stays in the output.
  Result<size_t> Write(std::string_view data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(common::SyscallError("write /dev/stdout", errno));
      }
      done += static_cast<size_t>(n);
    }
    return done;
  }
};

constexpr std::string_view kLowerNames[] = {"debug", "info", "warn", "error", "dpanic", "panic", "fatal"};
constexpr std::string_view kUpperNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "DPANIC", "PANIC", "FATAL"};

// Level values start at -1, hence the + 1: -1 is index 0, "debug", and 5 is index 6, "fatal".
// Other values get a placeholder instead of reading past the table.
std::string_view NameOf(Level level, bool upper) {
  int i = static_cast<int>(level) + 1;
  if (i < 0 || i > 6) return upper ? "LEVEL(?)" : "level(?)";
  return upper ? kUpperNames[i] : kLowerNames[i];
}

// Two digits with a leading zero, 7 as "07". Higher digits are dropped, and v must not be
// negative.
void Append2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// Time up to the seconds and the zone text; both change at most once a
// second, so each thread keeps the last one it made.
struct TimeParts {
  // No real time has this second, so the first call on a thread fills the cache.
  int64_t sec = INT64_MIN;
  std::string head;  // 2006-01-02T15:04:05
  std::string zone;  // Z or +0100
};

// The key is the second and the offset together, as one instant reads differently in two zones.
// The reference points into the thread's cache and holds only until the next call on that thread.
const TimeParts& PartsOf(const Time& t) {
  thread_local TimeParts cache;
  thread_local int cachedOffset = 0;
  if (cache.sec == t.Unix() && cachedOffset == t.OffsetSeconds()) return cache;
  Time::CivilFields c = t.Fields();
  cache.sec = t.Unix();
  cachedOffset = t.OffsetSeconds();
  cache.head.clear();
  int64_t y = c.year;
  if (y < 0) {
    cache.head += '-';
    y = -y;
  }
  std::string year = std::to_string(y);
  for (size_t i = year.size(); i < 4; ++i) cache.head += '0';
  cache.head += year;
  cache.head += '-';
  Append2(cache.head, c.month);
  cache.head += '-';
  Append2(cache.head, c.day);
  cache.head += 'T';
  Append2(cache.head, c.hour);
  cache.head += ':';
  Append2(cache.head, c.minute);
  cache.head += ':';
  Append2(cache.head, c.second);
  int off = t.OffsetSeconds();
  if (off == 0) {
    cache.zone.assign(1, 'Z');
  } else {
    cache.zone.assign(1, off < 0 ? '-' : '+');
    // The digits are taken from the absolute value, since % of a negative number is negative.
    // 19800 gives +0530: 19800 / 3600 is 5, and the remaining 1800 / 60 is 30.
    int a = off < 0 ? -off : off;
    Append2(cache.zone, a / 3600);
    Append2(cache.zone, a % 3600 / 60);
  }
  return cache;
}

// The local time of an instant, with the zone looked up once a second.
Time LocalOf(const Time& now) {
  thread_local int64_t sec = INT64_MIN;
  thread_local int offset = 0;
  // Tests for a different second, not a later one, so a clock that is set back also gets a fresh
  // lookup.
  if (now.Unix() != sec) {
    offset = now.Local().OffsetSeconds();
    sec = now.Unix();
  }
  return now.In(offset);
}

void AppendLogTime(std::string& out, const Time& t) {
  const TimeParts& p = PartsOf(t);
  out += p.head;
  out += '.';
  // Cut off, not rounded: 999.9 ms stays 999 and never needs to carry into the cached seconds.
  int ms = t.Nanosecond() / 1'000'000;
  out += static_cast<char>('0' + ms / 100);
  Append2(out, ms % 100);
  out += p.zone;
}

constexpr char kHex[] = "0123456789abcdef";

// A control character as both encoders write it: \n, \r, \t or \u00XX.
void AppendControl(std::string& out, unsigned c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
  }
}

// Walks s: ascii(c) for each byte below 0x80, rune(r, bytes) for each
// other UTF-8 sequence (r is kRuneError, one byte long, where s is not
// valid UTF-8).
template <class Ascii, class Rune>
void EachRune(std::string_view s, Ascii ascii, Rune rune) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ascii(c);
      ++i;
      continue;
    }
    size_t n;
    char32_t r = DecodeRune(s, i, n);
    rune(r, s.substr(i, n));
    i += n;
  }
}

// JSON string contents as the log writes them: quotes, backslashes and
// control characters (C0 and DEL) escaped, invalid UTF-8 as U+FFFD, the rest
// verbatim.
void AppendJSONText(std::string& out, std::string_view s) {
  EachRune(
      s,
      [&](unsigned char c) {
        if (c == '\\') {
          out += "\\\\";
        } else if (c == '"') {
          out += "\\\"";
        } else if (c < 0x20 || c == 0x7f) {
          AppendControl(out, c);
        } else {
          out += static_cast<char>(c);
        }
      },
      [&](char32_t r, std::string_view bytes) {
        // The length tells a bad byte from a real U+FFFD in the input, which is three bytes long
        // and is copied as it stands.
        if (r == kRuneError && bytes.size() == 1) {
          out += "\\ufffd";
        } else {
          out.append(bytes);
        }
      });
}

// A console message: control characters (C0, DEL and C1) escaped, so a
// message can never start a line of its own; the rest verbatim.
void AppendConsoleText(std::string& out, std::string_view s) {
  EachRune(
      s,
      [&](unsigned char c) {
        if (c < 0x20 || c == 0x7f) {
          AppendControl(out, c);
        } else {
          out += static_cast<char>(c);
        }
      },
      [&](char32_t r, std::string_view bytes) {
        if (r >= 0x80 && r <= 0x9f) {
          AppendControl(out, static_cast<unsigned>(r));
        } else {
          out.append(bytes);
        }
      });
}

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  AppendJSONText(out, s);
  out += '"';
}

void AppendFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "\"NaN\"";
  } else if (std::isinf(v)) {
    out += v > 0 ? "\"+Inf\"" : "\"-Inf\"";
  } else {
    out += FormatFloat(v, 'f', -1, 64);
  }
}

// Writes one value as JSON, for console lines too. The last branch takes every type not named
// before it and treats it as a list of strings, so a new alternative of FieldValue needs its own
// branch above. NaN and infinities become strings, as JSON has no numbers for them.
void AppendValue(std::string& out, const FieldValue& v, const EncoderConfig& enc) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendJSONString(out, x);
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          AppendFloat(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Duration>) {
          if (enc.DurationText) {
            AppendJSONString(out, FormatDuration(x));
          } else {
            // A count of 1'500'000'000 nanoseconds is written as 1.5 seconds.
            AppendFloat(out, static_cast<double>(x.count()) / 1e9);
          }
        } else if constexpr (std::is_same_v<T, Time>) {
          out += '"';
          AppendLogTime(out, x);
          out += '"';
        } else if constexpr (std::is_same_v<T, tessaro::Error>) {
          AppendJSONString(out, x.Text());
        } else if constexpr (std::is_same_v<T, RawJSON>) {
          // C0 control characters are white space here (in a string they
          // are escaped already); as blanks they cannot break the line. DEL
          // may stand raw in a string and is written as its escape.
          if (x.text.empty()) out += "null";
          for (char c : x.text) {
            if (c == 0x7f) {
              out += "\\u007f";
            } else {
              // Without the cast, bytes from 0x80 up would be negative where char is signed, and
              // UTF-8 text would turn into blanks.
              out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
            }
          }
        } else {
          out += '[';
          for (size_t i = 0; i < x.size(); ++i) {
            if (i) out += ',';
            AppendJSONString(out, x[i]);
          }
          out += ']';
        }
      },
      v);
}

void AppendFields(std::string& out, std::span<const Field> fields, const EncoderConfig& enc) {
  for (const Field& f : fields) {
    // The last character decides on the comma, so the same code serves an empty string, a line
    // that has just been opened with '{' and text that already holds fields.
    if (!out.empty() && out.back() != '{') out += ',';
    AppendJSONString(out, f.key);
    out += ':';
    AppendValue(out, f.value, enc);
  }
}

// "dir/file.cpp:42": the last folder and the file name.
void AppendCaller(std::string& out, const std::source_location& loc) {
  std::string_view path = loc.file_name();
  size_t last = path.rfind('/');
  // "/src/common/a.cpp" becomes "common/a.cpp"; a path with fewer folders stays whole. The check
  // for last > 0 keeps last - 1 from wrapping round to the largest size_t, which would search the
  // whole path.
  if (last != std::string_view::npos && last > 0) {
    size_t prev = path.rfind('/', last - 1);
    if (prev != std::string_view::npos) path.remove_prefix(prev + 1);
  }
  out += path;
  out += ':';
  out += std::to_string(loc.line());
}

// Goes straight to stderr, because the log's own output has just failed. A failure here is
// ignored, as there is nowhere left to report it.
void ReportWriteError(const tessaro::Error& err) {
  std::string line = Sprintf("%s write error: %v\n", SystemClock()->Now().Local().String(), err);
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

std::shared_ptr<Writer> StdoutWriter() {
  static const std::shared_ptr<Writer> w = std::make_shared<StdoutWriterImpl>();
  return w;
}

// Names must match exactly and in lower case: "warn" is index 2 and gives level 1, while "WARN" or
// an unknown name gives Debug.
Level LevelFromName(std::string_view name) {
  for (int i = 0; i < 7; ++i) {
    if (name == kLowerNames[i]) return static_cast<Level>(i - 1);
  }
  return Level::Debug;
}

std::string_view LevelName(Level level) { return NameOf(level, false); }

std::string FormatLogTime(const Time& t) {
  std::string out;
  AppendLogTime(out, t);
  return out;
}

namespace detail {
void CollectFields(std::vector<Field>&) {}

// _Exit runs no destructors and no atexit handlers, so whatever must reach the disk has to be
// written before this call.
void ExitAfterFatal() { std::_Exit(1); }
}  // namespace detail

// The output and the lock that keeps its lines whole; shared by a core and
// every child made from it.
struct LogCore::Sink {
  std::mutex mu;
  std::shared_ptr<Writer> out;
};

LogCore::LogCore(EncoderConfig enc, Level min, std::shared_ptr<Writer> out, std::shared_ptr<Clock> clock)
    : enc_(std::move(enc)), min_(min), sink_(std::make_shared<Sink>()), clock_(std::move(clock)) {
  // A null writer means standard output, and a null clock the system clock.
  sink_->out = out ? std::move(out) : StdoutWriter();
  if (!clock_) clock_ = SystemClock();
}

LogCore::LogCore(const LogCore& parent, std::string context)
    : enc_(parent.enc_), min_(parent.min_), sink_(parent.sink_), clock_(parent.clock_), context_(std::move(context)) {}

LogCore::~LogCore() = default;

// The fields are encoded once here, and each later line only copies the text: context "a":1 with a
// field b of 2 becomes "a":1,"b":2. The parent's context stays as it was.
std::shared_ptr<const LogCore> LogCore::With(std::span<const Field> fields) const {
  std::string context = context_;
  AppendFields(context, fields, enc_);
  return std::shared_ptr<const LogCore>(new LogCore(*this, std::move(context)));
}

// Writes the line whatever its level; min_ is not consulted here. An empty key in the encoder
// settings leaves its part out, and in console lines, which show no such keys, that is the key's
// only use.
void LogCore::Write(Level level, const std::source_location* caller, std::string_view message,
                    std::span<const Field> fields) const {
  // One buffer per thread keeps its capacity from line to line and lets lines be built without a
  // lock.
  thread_local std::string line;
  line.clear();
  Time now = LocalOf(clock_->Now());
  const bool hasFields = !context_.empty() || !fields.empty();
  if (enc_.JSON) {
    line += '{';
    auto key = [&](const std::string& k) {
      if (line.size() > 1) line += ',';
      AppendJSONString(line, k);
      line += ':';
    };
    if (!enc_.LevelKey.empty()) {
      key(enc_.LevelKey);
      AppendJSONString(line, NameOf(level, enc_.UpperLevels));
    }
    if (!enc_.TimeKey.empty()) {
      key(enc_.TimeKey);
      line += '"';
      AppendLogTime(line, now);
      line += '"';
    }
    if (caller && !enc_.CallerKey.empty()) {
      key(enc_.CallerKey);
      line += '"';
      std::string c;
      AppendCaller(c, *caller);
      AppendJSONText(line, c);
      line += '"';
    }
    if (!enc_.MessageKey.empty()) {
      key(enc_.MessageKey);
      AppendJSONString(line, message);
    }
    if (!context_.empty()) {
      if (line.size() > 1) line += ',';
      line += context_;
    }
    AppendFields(line, fields, enc_);
    line += "}\n";
  } else {
    bool first = true;
    auto sep = [&] {
      if (!first) line += '\t';
      first = false;
    };
    if (!enc_.TimeKey.empty()) {
      sep();
      AppendLogTime(line, now);
    }
    if (!enc_.LevelKey.empty()) {
      sep();
      line += NameOf(level, enc_.UpperLevels);
    }
    if (caller && !enc_.CallerKey.empty()) {
      sep();
      AppendCaller(line, *caller);
    }
    if (!enc_.MessageKey.empty()) {
      sep();
      AppendConsoleText(line, message);
    }
    if (hasFields) {
      sep();
      line += '{';
      line += context_;
      // rest starts empty, so AppendFields puts no comma before its first field; the one between
      // context and fields is added below when both have text.
      std::string rest;
      AppendFields(rest, fields, enc_);
      if (!context_.empty() && !rest.empty()) line += ',';
      line += rest;
      line += '}';
    }
    line += '\n';
  }
  // The error is carried out of the locked block, so reporting it does not hold up other threads.
  // The mutex is not recursive: a Writer must not log through this same sink from its Write.
  tessaro::Error err;
  {
    std::lock_guard lock(sink_->mu);
    auto r = sink_->out->Write(line);
    if (!r) err = r.error();
  }
  if (err) ReportWriteError(err);
}

tessaro::Error LogCore::Sync() const {
  std::lock_guard lock(sink_->mu);
  return sink_->out->Sync();
}

namespace {

// The one implementation of Logger.
class apiLogger final : public Logger {
 public:
  // Leaves core_ null. InitLogger must run before any other call that uses the core, as NewLogger
  // sees to.
  explicit apiLogger(std::shared_ptr<const LoggerConfig> cfg) : cfg_(std::move(cfg)) {}
  apiLogger(std::shared_ptr<const LoggerConfig> cfg, std::shared_ptr<const LogCore> core) : cfg_(std::move(cfg)) {
    Install(std::move(core));
  }

  // Installs a core with a sink of its own and no context fields; children made earlier keep the
  // old core. It is installed before Sync, and a Sync error becomes the first line InitLogger
  // writes through it. Any encoding but "console" means JSON.
  void InitLogger() override {
    std::shared_ptr<const LoggerConfig> cfg = Config();
    EncoderConfig enc;
    enc.UpperLevels = cfg->Development;
    enc.DurationText = cfg->Development;
    enc.JSON = cfg->Logger.Encoding != "console";
    auto core =
        std::make_shared<const LogCore>(enc, LevelFromName(cfg->Logger.Level), cfg->Logger.FileWriter, cfg->TimeSource);
    Install(core);
    if (tessaro::Error err = core->Sync()) {
      auto here = std::source_location::current();
      core->Write(Level::Error, &here, err.Text());
    }
  }

  // Only stores the configuration; lines keep their form and output until InitLogger runs. Null
  // stands for the defaults.
  void SetConfig(std::shared_ptr<const LoggerConfig> cfg) override {
    std::lock_guard lock(mu_);
    cfg_ = cfg ? std::move(cfg) : std::make_shared<const LoggerConfig>();
  }

  // Takes no lock. The acquire pairs with the release in Install, so a thread that sees the new
  // pointer also sees the finished core.
  bool Enabled(Level level) const override { return core_.load(std::memory_order_acquire)->Enabled(level); }

  void Write(Level level, const std::source_location& caller, std::string_view message) override {
    core_.load(std::memory_order_acquire)->Write(level, &caller, message);
  }

  // The child gets its own copy of the configuration and a core on the same sink. A later
  // InitLogger on either logger does not change the other.
  std::shared_ptr<Logger> WithFields(std::vector<Field> fields) const override {
    auto cfg = std::make_shared<const LoggerConfig>(*Config());
    return std::make_shared<apiLogger>(std::move(cfg), core_.load(std::memory_order_acquire)->With(fields));
  }

  void Sync() override {
    if (tessaro::Error err = core_.load(std::memory_order_acquire)->Sync()) ReportWriteError(err);
  }

 private:
  std::shared_ptr<const LoggerConfig> Config() const {
    std::lock_guard lock(mu_);
    return cfg_;
  }
  // Cores stay alive as long as the logger: a line being written on
  // another thread may still use the one replaced.
  void Install(std::shared_ptr<const LogCore> core) {
    std::lock_guard lock(mu_);
    // core_ is a bare pointer, and cores_ is what owns the object. Dropping an old entry from
    // cores_ could free a core that another thread has just loaded.
    core_.store(core.get(), std::memory_order_release);
    cores_.push_back(std::move(core));
  }

  mutable std::mutex mu_;
  std::shared_ptr<const LoggerConfig> cfg_;
  std::vector<std::shared_ptr<const LogCore>> cores_;
  std::atomic<const LogCore*> core_{nullptr};
};

std::mutex appLoggerMu;
std::shared_ptr<Logger> appLogger;

}  // namespace

std::shared_ptr<Logger> NewLogger(std::shared_ptr<const LoggerConfig> cfg) {
  if (!cfg) cfg = std::make_shared<const LoggerConfig>();
  auto logger = std::make_shared<apiLogger>(std::move(cfg));
  logger->InitLogger();
  return logger;
}

// Only the first call uses its arguments; later ones get the existing logger, whatever they pass.
// The lock is held during creation, so threads that race here receive the same logger.
std::shared_ptr<Logger> GetOrCreateLoggerFromConfig(bool development, bool disableCaller, bool disableStacktrace,
                                                    std::string encoding, std::string level,
                                                    std::shared_ptr<Writer> fileWriter) {
  std::lock_guard lock(appLoggerMu);
  if (!appLogger) {
    auto cfg = std::make_shared<LoggerConfig>();
    cfg->Development = development;
    cfg->Logger.DisableCaller = disableCaller;
    cfg->Logger.DisableStacktrace = disableStacktrace;
    cfg->Logger.Encoding = std::move(encoding);
    cfg->Logger.Level = std::move(level);
    cfg->Logger.FileWriter = std::move(fileWriter);
    appLogger = NewLogger(std::move(cfg));
  }
  return appLogger;
}

// Null until GetOrCreateLoggerFromConfig has made the logger.
std::shared_ptr<Logger> AppLogger() {
  std::lock_guard lock(appLoggerMu);
  return appLogger;
}

}  // namespace tessaro::common
