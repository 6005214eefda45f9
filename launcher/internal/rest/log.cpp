/*
 * Keeps the process-wide log sink and minimum level, and sends each written line to the sink or,
 * when none is set, to stderr as level name, tab and text. Write does no level check itself: Logf
 * asks Enabled first, before it formats.
 */
#include "launcher/internal/rest/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tessaro::launcher::rest::log {
namespace {

struct State {
  std::mutex mu;
  std::shared_ptr<const Sink> sink;
  std::atomic<int> min{static_cast<int>(Level::Info)};
};

State& St() {
  static State* st = new State;  // used from threads that may outlive statics
  return *st;
}

const char* Name(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  return "";
}

}  // namespace

void SetSink(Sink sink, Level min) {
  State& st = St();
  std::lock_guard lock(st.mu);
  bool custom = static_cast<bool>(sink);
  st.sink = custom ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  st.min.store(static_cast<int>(custom ? min : Level::Info));
}

bool Enabled(Level level) { return static_cast<int>(level) >= St().min.load(std::memory_order_relaxed); }

void Write(Level level, std::string line) {
  State& st = St();
  // Copy the pointer under the lock but call the sink after releasing it, so a sink may log in
  // turn without deadlocking and outlives a concurrent SetSink.
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(st.mu);
    sink = st.sink;
  }
  if (sink) {
    (*sink)(level, line);
    return;
  }
  std::fprintf(stderr, "%s\t%s\n", Name(level), line.c_str());
}

}  // namespace tessaro::launcher::rest::log
