// The process's limit on open descriptors (RLIMIT_NOFILE).
//
//   common::RaiseDescriptorLimit();  // once, at start-up, before any thread
//   size_t clients = std::min<size_t>(1024, common::DescriptorLimit() / 4);
//
// The limit is process-wide. Children started through common/process do not
// inherit a raised soft limit: they get the one this process was given
// (GivenDescriptorLimit), since a program that uses select() breaks with
// descriptors above 1,024.
#pragma once

#include <cstddef>

#include "common/error.h"

namespace tessaro::common {

// Raises the soft limit to the hard one, and remembers the soft limit it
// found (the first time). A soft limit that already equals it is left as it
// is; an unlimited hard limit is not copied (the kernel refuses it), the
// soft limit then rises to the kernel's own ceiling.
Result<void> RaiseDescriptorLimit();

// The soft limit in force; SIZE_MAX when there is none.
size_t DescriptorLimit();

// The soft limit this process was given: the one in force before the first
// RaiseDescriptorLimit, or the one in force now when nothing raised it.
// SIZE_MAX when there is none.
size_t GivenDescriptorLimit();

// Both limits of a process, SIZE_MAX standing for none.
struct DescriptorLimits {
  size_t soft = 0;
  size_t hard = 0;
};

}  // namespace tessaro::common
