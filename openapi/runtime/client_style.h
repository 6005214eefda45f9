// Parameter styling as the generated clients use it, in one place: path
// parameters "simple", not exploded, escaped as one path segment; query
// parameters "form", exploded, escaped as query components; header
// parameters "simple", not exploded, unescaped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/json/value.h"
#include "common/time.h"

namespace tessaro::openapi::client_style {

enum class Where { Path, Query, Header };

// One value's text, styled for where it goes.
Result<std::string> StyleText(Where where, std::string_view name, std::string_view text);
// A list's texts: "a,b" for path and header, "name=a&name=b" for the query.
Result<std::string> StyleList(Where where, std::string_view name, std::span<const std::string> texts);

template <class T>
Result<std::string> Style(Where where, std::string_view name, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return StyleText(where, name, v ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    return StyleText(where, name, std::to_string(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return StyleText(where, name, std::string_view(v));
  } else if constexpr (std::is_same_v<T, json::Uuid>) {
    return StyleText(where, name, v.String());
  } else if constexpr (std::is_same_v<T, Time>) {
    return StyleText(where, name, v.FormatRFC3339Nano());
  } else if constexpr (std::is_convertible_v<const T&, const std::vector<std::string>&>) {
    return StyleList(where, name, static_cast<const std::vector<std::string>&>(v));
  } else {
    static_assert(sizeof(T) == 0, "no parameter styling for this type");
  }
}

}  // namespace tessaro::openapi::client_style
