// The interface between a fuzz target and the driver: a target defines
// FuzzOne, which must not keep state between inputs and reports a broken
// invariant with FuzzFail (which aborts with the input saved).
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaro::fuzz {

// One input. Called many times in one process.
void FuzzOne(std::string_view data);

// Stops the run: prints what and saves the input as a crash file.
[[noreturn]] void FuzzFail(std::string_view what);

}  // namespace tessaro::fuzz
