// Version texts of the desktop program: an optional leading "v", a major
// number, an optional minor and patch (0 when absent), an optional
// pre-release after "-" and build metadata after "+", ordered by semantic
// versioning precedence (build metadata ignored).
//
//   auto v = ParseVersion("v1.4");         // 1.4.0
//   if (v->Compare(*ParseVersion("1.2.0-beta.1")) > 0) ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tessaro::desktop::service {

struct SemVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // "1.2.0", "1.2.0-beta.1+7".
  std::string String() const;
  // <0, 0, >0 by precedence; build metadata does not count.
  int Compare(const SemVersion& o) const;
};

// The version written in text, with nothing before or after it:
// "invalid semantic version" otherwise.
Result<SemVersion> ParseVersion(std::string_view text);

extern const Error ErrInvalidSemVersion;  // "invalid semantic version"

}  // namespace tessaro::desktop::service
