// The "deepObject" style: a nested value as several query arguments whose
// names carry its path in brackets, filter[owner][name]=x&filter[tags][0]=a.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "openapi/runtime/escape.h"
#include "openapi/runtime/type_info.h"

namespace tessaro::openapi {

namespace detail {
Result<std::string> MarshalDeepObject(const TypeInfo& t, const void* value, std::string_view paramName);
Error UnmarshalDeepObject(const TypeInfo& t, void* dest, std::string_view paramName, const QueryValues& query);
}  // namespace detail

// The value's JSON form as entries paramName[path]=value joined by "&";
// list members are indices from 0, object members their keys in byte
// order; nothing is escaped.
template <class T>
Result<std::string> MarshalDeepObject(const T& value, std::string_view paramName) {
  return detail::MarshalDeepObject(*TypeOf<T>(), &value, paramName);
}

// Fills dest from the arguments named paramName[...]. After a failure dest
// may hold a partial result.
template <class T>
Error UnmarshalDeepObject(T* dest, std::string_view paramName, const QueryValues& query) {
  return detail::UnmarshalDeepObject(*TypeOf<T>(), dest, paramName, query);
}

}  // namespace tessaro::openapi
