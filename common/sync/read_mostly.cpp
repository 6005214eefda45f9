#include "common/sync/read_mostly.h"

#include <array>

namespace tessaro::common::detail {

namespace {
// Enough for the values one request reads; more only cost a lock now and then.
constexpr size_t kSlots = 16;

struct ThreadSlots {
  std::array<ReadSlot, kSlots> slots;
  size_t next = 0;  // where the next newcomer goes, round robin
};
}  // namespace

ReadSlot* ThreadSlot(uint64_t owner) {
  thread_local ThreadSlots mine;
  for (ReadSlot& s : mine.slots) {
    if (s.owner == owner) return &s;
  }
  for (size_t tried = 0; tried < kSlots; ++tried) {
    ReadSlot& s = mine.slots[mine.next];
    mine.next = (mine.next + 1) % kSlots;
    if (s.readers > 0) continue;
    s.owner = owner;
    s.version = 0;
    s.value.reset();
    return &s;
  }
  return nullptr;
}

uint64_t NextReadMostlySerial() {
  static std::atomic<uint64_t> serial{0};
  return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace tessaro::common::detail
