// The entries of a parameter record's ParamTable(): which member is which
// query or header parameter. Clients style the members from it, the server
// bindings bind them.
//
//   struct ListParams {
//     int64_t Limit = 0;                        // not a std::optional: required
//     std::optional<std::string> XStrictMode;   // optional: absent when not given
//     static constexpr auto ParamTable() {
//       return std::tuple{openapi::Query("limit", &ListParams::Limit),
//                         openapi::Header("X-Strict-Mode", &ListParams::XStrictMode)};
//     }
//   };
#pragma once

#include <string_view>

namespace tessaro::openapi {

// Entries in declaration order. A member that is a std::optional is sent
// only when set, and is an optional parameter.
template <class R, class T>
struct QueryParam {
  std::string_view name;
  T R::*member;
};
template <class R, class T>
struct HeaderParam {
  std::string_view name;
  T R::*member;
};
template <class R, class T>
constexpr QueryParam<R, T> Query(std::string_view name, T R::*member) {
  return {name, member};
}
template <class R, class T>
constexpr HeaderParam<R, T> Header(std::string_view name, T R::*member) {
  return {name, member};
}

}  // namespace tessaro::openapi
