// The reading direction of the parameter runtime: the text of a path,
// header or query parameter parsed into a typed variable.
//
//   json::Uuid id;
//   Error err = BindStyledParameter("simple", false, "id", pathValue, &id);
//   std::optional<bool> headless;  // optional: stays empty when absent
//   err = BindQueryParameter("form", true, false, "headless_mode", query, &headless);
//
// Destinations are any type TypeOf describes (see type_info.h); records
// bind through their field tables. Every failure is an error value with
// the runtime's texts, such as "error binding string parameter: %s"; after
// a failure lists and optional query targets are untouched, other
// destinations may hold a partial result.
#pragma once

#include <string_view>

#include "common/error.h"
#include "openapi/runtime/escape.h"
#include "openapi/runtime/location.h"
#include "openapi/runtime/type_info.h"

namespace tessaro::openapi {

namespace detail {
Error BindStyled(std::string_view style, bool explode, std::string_view paramName, ParameterLocation location,
                 std::string_view value, const TypeInfo& t, void* dest);
Error BindQuery(std::string_view style, bool explode, bool required, std::string_view paramName,
                const QueryValues& query, const TypeInfo& t, void* dest);
Error BindString(std::string_view src, const TypeInfo& t, void* dest);
}  // namespace detail

// Binds a path or header parameter's text, unescaped by location first
// (LocationUndefined as a query component, so "+" is a space).
template <class T>
Error BindStyledParameterWithLocation(std::string_view style, bool explode, std::string_view paramName,
                                      ParameterLocation location, std::string_view value, T* dest) {
  return detail::BindStyled(style, explode, paramName, location, value, *TypeOf<T>(), dest);
}

template <class T>
Error BindStyledParameter(std::string_view style, bool explode, std::string_view paramName, std::string_view value,
                          T* dest) {
  return detail::BindStyled(style, explode, paramName, LocationUndefined, value, *TypeOf<T>(), dest);
}

// Binds a query parameter from the request's arguments. An optional
// parameter's destination is a std::optional (or another pointer type),
// filled only when the parameter is present and binds.
template <class T>
Error BindQueryParameter(std::string_view style, bool explode, bool required, std::string_view paramName,
                         const QueryValues& query, T* dest) {
  return detail::BindQuery(style, explode, required, paramName, query, *TypeOf<T>(), dest);
}

// One text into one variable.
template <class T>
Error BindStringToObject(std::string_view src, T* dest) {
  return detail::BindString(src, *TypeOf<T>(), dest);
}

}  // namespace tessaro::openapi
