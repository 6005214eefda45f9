/*
 * Turns the operations of a JSON codec into the description that styling and binding work from.
 * TypeOfCodec passes scalar codecs on to TypeOf<T>(); lists, maps, records and other custom codecs
 * go to Describe, and the result is cached under the codec's address. Describe calls TypeOfCodec
 * back for the element of a list or map, so inner descriptions are stored before outer ones.
 * Nothing is erased from the cache, so callers may keep the pointers.
 */
#include "openapi/runtime/type_info.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>

#include "openapi/types/file.h"

namespace tessaro::openapi {

namespace detail {

std::string Demangle(const char* mangled) {
  int status = 0;
  // With a null buffer the function allocates the result with malloc, so it is copied and then
  // released with free; "i" gives "int".
  char* out = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status != 0 || !out) return mangled;
  std::string name(out);
  std::free(out);
  return name;
}

}  // namespace detail

namespace {

// Descriptions of codec types whose C++ type is not known here (records,
// lists, maps and custom codecs), made once per codec.
std::unique_ptr<TypeInfo> Describe(const json::ValueOps* ops) {
  auto t = std::make_unique<TypeInfo>();
  t->codec = ops;
  t->name = ops->goType();
  switch (ops->kind) {
    case json::Kind::List:
      t->kind = ValueKind::List;
      t->kindName = "slice";
      t->elem = TypeOfCodec(ops->elem);
      t->size = ops->size;
      t->at = ops->at;
      t->atMut = ops->atMut;
      t->resize = ops->resize;
      break;
    case json::Kind::Map:
      t->kind = ValueKind::Map;
      t->kindName = "map";
      t->elem = TypeOfCodec(ops->elem);
      t->forEach = ops->forEach;
      break;
    case json::Kind::Record:
      t->kind = ValueKind::Record;
      t->kindName = "struct";
      // Members are not described here, so a record holding a list of itself does not recurse
      // without end.
      t->table = ops->table();
      t->name = std::string(t->table->Name());
      break;
    default:
      t->kind = ValueKind::Other;
      t->kindName = "struct";
      break;
  }
  return t;
}

}  // namespace

const TypeInfo* TypeOfCodec(const json::ValueOps* ops) {
  switch (ops->kind) {
    case json::Kind::Text:
      return TypeOf<std::string>();
    case json::Kind::Int64:
      return TypeOf<int64_t>();
    case json::Kind::Int32:
      return TypeOf<int32_t>();
    case json::Kind::Float32:
      return TypeOf<float>();
    case json::Kind::Float64:
      return TypeOf<double>();
    case json::Kind::Bool:
      return TypeOf<bool>();
    case json::Kind::Time:
      return TypeOf<Time>();
    case json::Kind::Bytes:
      return TypeOf<json::Bytes>();
    case json::Kind::Raw:
      return TypeOf<json::RawMessage>();
    case json::Kind::Any:
      return TypeOf<json::Any>();
    case json::Kind::Uuid:
      return TypeOf<json::Uuid>();
    case json::Kind::Email:
      return TypeOf<json::Email>();
    case json::Kind::Custom:
      if (ops == json::OpsOf<Date>()) return TypeOf<Date>();
      if (ops == json::OpsOf<File>()) return TypeOf<File>();
      break;
    case json::Kind::List:
    case json::Kind::Map:
    case json::Kind::Record:
      break;
  }
  static std::mutex mu;
  static std::unordered_map<const json::ValueOps*, std::unique_ptr<TypeInfo>> made;
  {
    std::lock_guard lock(mu);
    auto it = made.find(ops);
    if (it != made.end()) return it->second.get();
  }
  // Built outside the lock: a list's element is described first.
  std::unique_ptr<TypeInfo> t = Describe(ops);
  // Another thread may have stored the same codec meanwhile; emplace then keeps the first
  // description and drops this one, so both callers get the same pointer.
  std::lock_guard lock(mu);
  auto [it, inserted] = made.emplace(ops, std::move(t));
  return it->second.get();
}

}  // namespace tessaro::openapi
