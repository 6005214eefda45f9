// Log lines of the local servers and the hub. They go to one swappable sink
// until the process-wide logger takes them over; tests install a sink to
// read them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/format.h"

namespace tessaro::launcher::rest::log {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

using Sink = std::function<void(Level, std::string_view)>;

// Installs sink for lines at min or above; a null sink restores the default
// (stderr, info and above). Returns nothing; not meant to race with logging.
void SetSink(Sink sink, Level min = Level::Info);
bool Enabled(Level level);
void Write(Level level, std::string line);

template <class... Args>
void Logf(Level level, std::string_view format, const Args&... args) {
  if (Enabled(level)) Write(level, Sprintf(format, args...));
}
template <class... Args>
void Debugf(std::string_view format, const Args&... args) { Logf(Level::Debug, format, args...); }
template <class... Args>
void Infof(std::string_view format, const Args&... args) { Logf(Level::Info, format, args...); }
template <class... Args>
void Warnf(std::string_view format, const Args&... args) { Logf(Level::Warn, format, args...); }
template <class... Args>
void Errorf(std::string_view format, const Args&... args) { Logf(Level::Error, format, args...); }

}  // namespace tessaro::launcher::rest::log
