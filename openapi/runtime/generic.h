// Internal to the parameter runtime: generic JSON values (what a value's
// JSON writer gives, read back), the JSON text of any described value, and
// Go's number and boolean parsers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "openapi/runtime/type_info.h"

namespace tessaro::openapi::detail {

// A JSON value read back from text; numbers keep their JSON text. Object
// members are kept in key byte order, a repeated key's last value winning.
struct GenericValue {
  enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool b = false;
  std::string text;  // a String's text or a Number's JSON text
  std::vector<GenericValue> items;
  std::vector<std::string> keys;
  std::vector<GenericValue> values;  // of keys, in order
};

// Reads a whole JSON text; nesting deeper than 512 levels is an error.
Result<GenericValue> ParseGeneric(std::string_view json);
// The generic value's own description (Dynamic).
const TypeInfo* TypeOfGeneric();

// The JSON text of a described value: the codec where the type has one,
// else the general writer's forms (map keys in byte order).
Result<std::string> MarshalJson(const TypeInfo& t, const void* v);

// A JSON writer of the type's own (as opposed to one made from its fields).
bool HasOwnJson(const TypeInfo& t);
Result<std::string> OwnJson(const TypeInfo& t, const void* v);
// A parser of the type's own from text (UnmarshalText, or a custom codec's).
bool HasTextParser(const TypeInfo& t);
Error ParseOwnText(const TypeInfo& t, void* v, std::string_view text);

// The concrete type and value behind a Dynamic value; a null type for JSON
// null. scratch holds what a JSON writer gave.
struct Resolved {
  const TypeInfo* type;
  const void* value;
};
Result<Resolved> Resolve(const TypeInfo& t, const void* v, GenericValue& scratch);

// Calls fn for each member of a record in declaration order, with the
// record that declares it (inlined records' members stand in their place);
// stops at fn's first error.
Error VisitFields(const json::Table& t, void* rec, const std::function<Error(const json::Field&, void* owner)>& fn);
void VisitFields(const json::Table& t, const void* rec,
                 const std::function<void(const json::Field&, const void* owner)>& fn);

// Go's strconv parsers, with their error texts.
Result<int64_t> ParseInt(std::string_view s);
Result<uint64_t> ParseUint(std::string_view s);
// Parsed at 64 bits; with bits 32 rounded once to the nearest float (a
// magnitude beyond the float range fails, at 32 bits only).
Result<double> ParseFloat(std::string_view s, int bits);
Result<bool> ParseBool(std::string_view s);

// strings.Split: n+1 pieces for n separators (one piece for empty text).
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);

}  // namespace tessaro::openapi::detail
