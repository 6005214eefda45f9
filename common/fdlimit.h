// The process's limit on open descriptors (RLIMIT_NOFILE).
//
//   common::RaiseDescriptorLimit();  // once, at start-up
//   size_t clients = std::min<size_t>(1024, common::DescriptorLimit() / 4);
//
// The limit is process-wide and inherited by child processes.
#pragma once

#include <cstddef>

#include "common/error.h"

namespace tessaro::common {

// Raises the soft limit to the hard one. A soft limit that already equals
// it is left as it is; an unlimited hard limit is not copied (the kernel
// refuses it), the soft limit then rises to the kernel's own ceiling.
Result<void> RaiseDescriptorLimit();

// The soft limit in force; SIZE_MAX when there is none.
size_t DescriptorLimit();

}  // namespace tessaro::common
