// UUID texts that may name files, and fresh random UUIDs.
//
//   if (!IsCanonicalUUID(profileID)) return ErrBadRequest;   // never a path then
//   auto id = NewRandomUUID();                                // "3f0c…-4…"
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaro::utils {

// True only for the canonical 36-character lower-case form, 8-4-4-4-12 hex
// digits with hyphens. Upper case, braces, "urn:uuid:" and the 32-digit form
// are refused, so one identifier has one text and one folder.
bool IsCanonicalUUID(std::string_view s);

// A random (version 4) UUID in its canonical lower-case text, drawn from the
// secure random source; fails with ErrRandomSource (utils/random.h).
Result<std::string> NewRandomUUID();

}  // namespace tessaro::utils
