// Escaping of styled parameter values by location, the unescaping that
// binding undoes it with, and query strings read into their arguments.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/urlescape.h"
#include "openapi/runtime/location.h"

namespace tessaro::openapi {

// Query arguments: each name with its values in the order they occur,
// unescaped.
using QueryValues = std::map<std::string, std::vector<std::string>, std::less<>>;

// Query: every byte but A-Z a-z 0-9 - _ . ~ becomes %XX, a space "+".
// Path: as a path segment (a space is %20; $ & + : = @ stay).
// Any other location: unchanged.
std::string EscapeParameterString(std::string_view value, ParameterLocation location);

// The unescaping that binding undoes escapes with (common/urlescape.h).
using common::PathUnescape;
using common::QueryUnescape;

// Reads a raw query string ("a=1&b=x+y"): arguments separated by "&",
// the name before the first "=", both unescaped as query components; empty
// arguments are skipped. Fails on a malformed escape and on a ";".
Result<QueryValues> ParseQuery(std::string_view rawQuery);

}  // namespace tessaro::openapi
