// The writing direction of the parameter runtime: one typed parameter value
// serialised in an OpenAPI 3 parameter style and escaped for where it
// stands in the request.
//
//   StyleParamWithLocation("simple", false, "id", LocationPath, profileId)
//   StyleParamWithLocation("form", true, "ids", LocationQuery, ids)  // ids=a&ids=b
//
// Values of any kind that TypeOf describes are accepted (see type_info.h);
// values of a kind that cannot be styled fail with the runtime's error
// texts, such as "unsupported type %s".
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.h"
#include "openapi/runtime/location.h"
#include "openapi/runtime/type_info.h"

namespace tessaro::openapi {

// A path parameter that styles as "." or ".." (which would name another
// path) is refused: "parameter '%s': " and this error.
extern const Error ErrDotPathSegment;

namespace detail {
Result<std::string> StyleParam(std::string_view style, bool explode, std::string_view paramName,
                               ParameterLocation location, const TypeInfo& t, const void* value);
}  // namespace detail

// Styles one parameter. Style is one of "simple", "label", "matrix",
// "form", "spaceDelimited", "pipeDelimited", "deepObject" (exact case).
template <class T>
Result<std::string> StyleParamWithLocation(std::string_view style, bool explode, std::string_view paramName,
                                           ParameterLocation location, const T& value) {
  if constexpr (std::is_array_v<T>) {
    std::string_view text(value);
    return detail::StyleParam(style, explode, paramName, location, *TypeOf<std::string_view>(), &text);
  } else {
    return detail::StyleParam(style, explode, paramName, location, *TypeOf<T>(), &value);
  }
}

}  // namespace tessaro::openapi
