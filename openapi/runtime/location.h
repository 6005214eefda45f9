// Where a parameter stands in a request; it decides how values are escaped
// when styled and unescaped when bound.
#pragma once

namespace tessaro::openapi {

// Any value other than LocationQuery and LocationPath is not escaped.
enum ParameterLocation : int {
  LocationUndefined = 0,
  LocationQuery = 1,
  LocationPath = 2,
  LocationHeader = 3,
};

}  // namespace tessaro::openapi
