// HTTP reason phrases.
#pragma once

#include <string_view>

namespace tessaro::common {

// The standard reason phrase of an HTTP status ("Conflict" for 409); empty
// for a status without one.
std::string_view StatusText(int status);

}  // namespace tessaro::common
