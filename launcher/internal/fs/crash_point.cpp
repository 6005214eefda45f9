/*
 * Keeps one process-wide hook and calls it, when set, with the full name of the point reached.
 */
#include "launcher/internal/fs/crash_point.h"

#include <atomic>
#include <string>

namespace tessaro::launcher::fs {

namespace {
std::atomic<CrashHook> hook{nullptr};
}  // namespace

void SetCrashHook(CrashHook h) { hook.store(h, std::memory_order_release); }

void CrashPoint(std::string_view point, std::string_view suffix) {
  // Loaded once, so a removal on another thread cannot null the pointer between test and call.
  CrashHook h = hook.load(std::memory_order_acquire);
  if (!h) return;
  if (suffix.empty()) return h(point);
  std::string whole(point);
  whole += suffix;
  h(whole);
}

}  // namespace tessaro::launcher::fs
