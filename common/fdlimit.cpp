/*
 * Raises the soft limit on open descriptors and reports both the current value and the one from
 * before the first raise. The earlier value is kept in an atomic, since the kernel no longer tells
 * it once setrlimit has run.
 */
#include "common/fdlimit.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>

#include "common/oserror.h"

namespace tessaro::common {
namespace {

// The most descriptors one process may have (fs.nr_open).
rlim_t KernelCeiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  uint64_t n = 0;
  if (in >> n && n > 0) return static_cast<rlim_t>(n);
  return 1 << 20;  // the kernel's default
}

// The soft limit the first raise found; 0 until then.
std::atomic<rlim_t> given{0};

}  // namespace

Result<void> RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return Fail(SyscallError("getrlimit", errno));
  rlim_t want = lim.rlim_max == RLIM_INFINITY ? KernelCeiling() : lim.rlim_max;
  rlim_t none = 0;
  // Swaps only while given is 0. With soft 1024 and hard 4096, the first call records 1024; a
  // second reads 4096 but leaves the record alone.
  given.compare_exchange_strong(none, lim.rlim_cur);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur >= want) return {};
  lim.rlim_cur = want;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return Fail(SyscallError("setrlimit", errno));
  return {};
}

size_t DescriptorLimit() {
  rlimit lim{};
  // A limit that cannot be read is reported as no limit.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(lim.rlim_cur);
}

size_t GivenDescriptorLimit() {
  const rlim_t g = given.load();
  if (g == 0) return DescriptorLimit();
  return g == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(g);
}

}  // namespace tessaro::common
