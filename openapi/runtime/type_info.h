// What the parameter runtime knows of a C++ type: its kind, its name as
// error texts print it, and the operations on a value of it. Styling and
// binding are written once against this description; TypeOf<T>() makes it
// for a C++ type, TypeOfCodec() for a record member from its field table.
//
// Kinds by C++ type:
//   bool                                   Bool
//   signed integers, enums                 Int (8 to 64 bits)
//   unsigned integers                      Uint (8 to 64 bits)
//   float, double                          Float (32, 64 bits)
//   std::string and types derived from it,
//   json::Email, TextType<T> types         Text
//   json::Uuid                             Uuid
//   Time (and types derived from it)       Time
//   Date                                   Date
//   std::vector<T>, json::List<T>          List
//   maps from std::string to V             Map
//   json records (field tables)            Record
//   std::optional<T>, T*, unique_ptr,
//   shared_ptr                             Pointer
//   json::Any                              Dynamic (its content decides)
//   anything else                          Other
//
// Hooks a type may have as members: `Result<std::string> MarshalText()
// const`, `Error UnmarshalText(std::string_view)`, `Result<std::string>
// MarshalJSON() const`, `std::string String() const` and the Binder
// operation `Error Bind(std::string_view)`.
//
// Record members are described from their codecs (the field table knows no
// more of a member's C++ type): a member of a custom codec is written by
// the codec's writer and parsed by its SetText; members' own hooks are not
// seen. std::vector<bool> holds no addressable elements and is no list.
#pragma once

#include <complex>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "common/time.h"
#include "openapi/types/date.h"

namespace tessaro::openapi {

// A type that parses itself from a whole parameter text.
template <class T>
concept Binder = requires(T& v, std::string_view text) {
  { v.Bind(text) } -> std::same_as<Error>;
};

// Makes a type of the caller's a named text type (as a generated
// enumeration is), styled and bound as its text:
//   template <> struct openapi::TextType<Color> {
//     static std::string ToText(const Color& c);
//     static void FromText(Color& c, std::string_view text);  // any text
//   };
// Types derived from std::string are named text types already.
template <class T>
struct TextType {};

enum class ValueKind : uint8_t {
  Bool,
  Int,
  Uint,
  Float,
  Text,
  Uuid,
  Time,
  Date,
  List,
  Map,
  Record,
  Pointer,
  Dynamic,
  Other
};

struct TypeInfo {
  ValueKind kind = ValueKind::Other;
  int bits = 0;                           // Int, Uint, Float
  std::string name;                       // "int8", "[]string", "uuid.UUID"
  std::string kindName;                   // "int8", "slice", "struct", "ptr"
  const TypeInfo* elem = nullptr;         // List element, Map value, Pointer target
  const json::Table* table = nullptr;     // Record
  const json::ValueOps* codec = nullptr;  // the type's JSON codec, if any

  // A new value of the type, for results kept apart until a bind succeeds.
  void* (*create)() = nullptr;
  void (*destroy)(void*) = nullptr;
  void (*moveInto)(void* dst, void* src) = nullptr;

  bool (*getBool)(const void*) = nullptr;
  void (*setBool)(void*, bool) = nullptr;
  int64_t (*getInt)(const void*) = nullptr;
  void (*setInt)(void*, int64_t) = nullptr;  // truncates to the width
  uint64_t (*getUint)(const void*) = nullptr;
  void (*setUint)(void*, uint64_t) = nullptr;
  double (*getFloat)(const void*) = nullptr;
  void (*setFloat)(void*, double) = nullptr;
  std::string (*getText)(const void*) = nullptr;
  void (*setText)(void*, std::string_view) = nullptr;  // null: not settable
  json::Uuid (*getUuid)(const void*) = nullptr;
  void (*setUuid)(void*, const json::Uuid&) = nullptr;
  Time (*getTime)(const void*) = nullptr;  // Time and Date
  void (*setTime)(void*, const Time&) = nullptr;

  // List: elements; Map: entries.
  size_t (*size)(const void*) = nullptr;
  const void* (*at)(const void*, size_t) = nullptr;
  void* (*atMut)(void*, size_t) = nullptr;
  void (*resize)(void*, size_t) = nullptr;
  void (*forEach)(const void*, void* ctx, void (*fn)(void* ctx, std::string_view key, const void* value)) = nullptr;

  // Pointer: the target (null when empty); emplace gives an empty pointer
  // a new value (null when it cannot) and returns the target.
  const void* (*deref)(const void*) = nullptr;
  void* (*emplace)(void*) = nullptr;
  void (*reset)(void*) = nullptr;

  // Own forms of the type (members as listed above). A JSON writer of its
  // own is also the codec's, for Other and Dynamic kinds (see OwnJson); a
  // text parser also the codec's SetText of a custom codec.
  Result<std::string> (*marshalText)(const void*) = nullptr;
  Result<std::string> (*marshalJson)(const void*) = nullptr;
  std::string (*toString)(const void*) = nullptr;
  Error (*bind)(void*, std::string_view) = nullptr;
  Error (*unmarshalText)(void*, std::string_view) = nullptr;
};

template <class T>
const TypeInfo* TypeOf();

// The description of a record member's value type (inside std::optional).
const TypeInfo* TypeOfCodec(const json::ValueOps* ops);

namespace detail {

std::string Demangle(const char* mangled);

template <class T>
concept NamedText = requires(const T& c, T& m, std::string_view s) {
  { TextType<T>::ToText(c) } -> std::convertible_to<std::string>;
  TextType<T>::FromText(m, s);
};

template <class T>
concept VectorLike = requires {
  typename T::value_type;
  typename T::allocator_type;
}
&&std::derived_from<T, std::vector<typename T::value_type, typename T::allocator_type>>;

// Lists of any element but bool (std::vector<bool> holds no addressable
// elements).
template <class T>
concept ListLike = VectorLike<T> && !std::is_same_v<typename T::value_type, bool>;

template <class T>
concept TextMap = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin()->second;
}
&&std::same_as<typename T::key_type, std::string>;

template <class T>
struct PointerTraits {
  static constexpr bool value = false;
};
template <class U>
struct PointerTraits<std::optional<U>> {
  static constexpr bool value = true;
  using Target = U;
  static const void* Deref(const std::optional<U>& p) { return p ? &*p : nullptr; }
  static void* Emplace(std::optional<U>& p) {
    if constexpr (std::is_default_constructible_v<U>) {
      if (!p) p.emplace();
      return &*p;
    } else {
      return p ? &*p : nullptr;
    }
  }
  static void Reset(std::optional<U>& p) { p.reset(); }
};
template <class U>
struct PointerTraits<U*> {
  static constexpr bool value = true;
  using Target = std::remove_const_t<U>;
  static const void* Deref(U* p) { return p; }
  static void* Emplace(U* p) {
    if constexpr (std::is_const_v<U>) {
      return nullptr;
    } else {
      return p;
    }
  }
  static void Reset(U*& p) { p = nullptr; }
};
template <class U>
struct PointerTraits<std::unique_ptr<U>> {
  static constexpr bool value = true;
  using Target = U;
  static const void* Deref(const std::unique_ptr<U>& p) { return p.get(); }
  static void* Emplace(std::unique_ptr<U>& p) {
    if constexpr (std::is_default_constructible_v<U>) {
      if (!p) p = std::make_unique<U>();
    }
    return p.get();
  }
  static void Reset(std::unique_ptr<U>& p) { p.reset(); }
};
template <class U>
struct PointerTraits<std::shared_ptr<U>> {
  static constexpr bool value = true;
  using Target = std::remove_const_t<U>;
  static const void* Deref(const std::shared_ptr<U>& p) { return p.get(); }
  static void* Emplace(std::shared_ptr<U>& p) {
    if constexpr (std::is_const_v<U>) {
      return nullptr;
    } else {
      if constexpr (std::is_default_constructible_v<U>) {
        if (!p) p = std::make_shared<U>();
      }
      return p.get();
    }
  }
  static void Reset(std::shared_ptr<U>& p) { p.reset(); }
};

template <class T>
constexpr bool IsCharType = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
                            std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <class T>
std::string IntName(bool isSigned) {
  return (isSigned ? "int" : "uint") + std::to_string(sizeof(T) * 8);
}

template <class T>
void FillStorage(TypeInfo& t) {
  if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T>) {
    t.create = [] { return static_cast<void*>(new T()); };
    t.destroy = [](void* v) { delete static_cast<T*>(v); };
    t.moveInto = [](void* dst, void* src) { *static_cast<T*>(dst) = std::move(*static_cast<T*>(src)); };
  }
}

template <class T>
void FillHooks(TypeInfo& t) {
  if constexpr (json::Codec<T>) t.codec = json::OpsOf<T>();
  if constexpr (std::is_class_v<T>) {
    if constexpr (requires(const T& v) {
                    { v.MarshalText() } -> std::convertible_to<Result<std::string>>;
                  }) {
      t.marshalText = [](const void* v) -> Result<std::string> { return static_cast<const T*>(v)->MarshalText(); };
    }
    if constexpr (requires(const T& v) {
                    { v.MarshalJSON() } -> std::convertible_to<Result<std::string>>;
                  }) {
      t.marshalJson = [](const void* v) -> Result<std::string> { return static_cast<const T*>(v)->MarshalJSON(); };
    }
    if constexpr (requires(const T& v) {
                    { v.String() } -> std::convertible_to<std::string>;
                  }) {
      t.toString = [](const void* v) -> std::string { return static_cast<const T*>(v)->String(); };
    }
    if constexpr (Binder<T>) {
      t.bind = [](void* v, std::string_view s) { return static_cast<T*>(v)->Bind(s); };
    }
    if constexpr (requires(T & v, std::string_view s) {
                    { v.UnmarshalText(s) } -> std::same_as<Error>;
                  }) {
      t.unmarshalText = [](void* v, std::string_view s) { return static_cast<T*>(v)->UnmarshalText(s); };
    }
  }
}

// Time-like types are held as Time; both must convert.
template <class T>
void FillTime(TypeInfo& t) {
  t.getTime = [](const void* v) { return static_cast<const Time&>(*static_cast<const T*>(v)); };
  t.setTime = [](void* v, const Time& x) { static_cast<Time&>(*static_cast<T*>(v)) = x; };
}

template <class T>
TypeInfo MakeTypeInfo() {
  TypeInfo t;
  FillStorage<T>(t);
  FillHooks<T>(t);
  if constexpr (std::is_same_v<T, bool>) {
    t.kind = ValueKind::Bool;
    t.name = t.kindName = "bool";
    t.getBool = [](const void* v) { return *static_cast<const bool*>(v); };
    t.setBool = [](void* v, bool x) { *static_cast<bool*>(v) = x; };
  } else if constexpr (NamedText<T>) {
    t.kind = ValueKind::Text;
    t.name = Demangle(typeid(T).name());
    t.kindName = "string";
    t.getText = [](const void* v) -> std::string { return TextType<T>::ToText(*static_cast<const T*>(v)); };
    t.setText = [](void* v, std::string_view s) { TextType<T>::FromText(*static_cast<T*>(v), s); };
  } else if constexpr (std::is_enum_v<T>) {
    using U = std::underlying_type_t<T>;
    t.kind = std::is_signed_v<U> ? ValueKind::Int : ValueKind::Uint;
    t.bits = static_cast<int>(sizeof(U) * 8);
    t.name = Demangle(typeid(T).name());
    t.kindName = IntName<U>(std::is_signed_v<U>);
    t.getInt = [](const void* v) { return static_cast<int64_t>(*static_cast<const T*>(v)); };
    t.setInt = [](void* v, int64_t x) { *static_cast<T*>(v) = static_cast<T>(static_cast<U>(x)); };
    t.getUint = [](const void* v) { return static_cast<uint64_t>(*static_cast<const T*>(v)); };
    t.setUint = [](void* v, uint64_t x) { *static_cast<T*>(v) = static_cast<T>(static_cast<U>(x)); };
  } else if constexpr (std::is_integral_v<T> && !IsCharType<T> && std::is_signed_v<T>) {
    t.kind = ValueKind::Int;
    t.bits = static_cast<int>(sizeof(T) * 8);
    t.name = t.kindName = IntName<T>(true);
    t.getInt = [](const void* v) { return static_cast<int64_t>(*static_cast<const T*>(v)); };
    t.setInt = [](void* v, int64_t x) { *static_cast<T*>(v) = static_cast<T>(x); };
  } else if constexpr (std::is_integral_v<T> && !IsCharType<T>) {
    t.kind = ValueKind::Uint;
    t.bits = static_cast<int>(sizeof(T) * 8);
    t.name = t.kindName = IntName<T>(false);
    t.getUint = [](const void* v) { return static_cast<uint64_t>(*static_cast<const T*>(v)); };
    t.setUint = [](void* v, uint64_t x) { *static_cast<T*>(v) = static_cast<T>(x); };
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    t.kind = ValueKind::Float;
    t.bits = static_cast<int>(sizeof(T) * 8);
    t.name = t.kindName = sizeof(T) == 4 ? "float32" : "float64";
    t.getFloat = [](const void* v) { return static_cast<double>(*static_cast<const T*>(v)); };
    t.setFloat = [](void* v, double x) { *static_cast<T*>(v) = static_cast<T>(x); };
  } else if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, const char*> ||
                       std::is_same_v<T, char*>) {
    t.kind = ValueKind::Text;
    t.name = t.kindName = "string";
    t.getText = [](const void* v) -> std::string {
      const T& s = *static_cast<const T*>(v);
      if constexpr (std::is_same_v<T, std::string_view>) {
        return std::string(s);
      } else {
        return s ? std::string(s) : std::string();
      }
    };
  } else if constexpr (std::derived_from<T, std::string>) {
    t.kind = ValueKind::Text;
    t.name = std::is_same_v<T, std::string> ? "string" : Demangle(typeid(T).name());
    t.kindName = "string";
    t.getText = [](const void* v) -> std::string { return *static_cast<const T*>(v); };
    t.setText = [](void* v, std::string_view s) { static_cast<std::string&>(*static_cast<T*>(v)).assign(s); };
  } else if constexpr (std::is_same_v<T, json::Email>) {
    t.kind = ValueKind::Text;
    t.name = "types.Email";
    t.kindName = "string";
    t.getText = [](const void* v) -> std::string { return static_cast<const json::Email*>(v)->value; };
    t.setText = [](void* v, std::string_view s) { static_cast<json::Email*>(v)->value.assign(s); };
  } else if constexpr (std::is_same_v<T, json::Uuid>) {
    t.kind = ValueKind::Uuid;
    t.name = "uuid.UUID";
    t.kindName = "array";
    t.getUuid = [](const void* v) { return *static_cast<const json::Uuid*>(v); };
    t.setUuid = [](void* v, const json::Uuid& u) { *static_cast<json::Uuid*>(v) = u; };
    t.marshalText = [](const void* v) -> Result<std::string> { return static_cast<const json::Uuid*>(v)->String(); };
    t.toString = [](const void* v) { return static_cast<const json::Uuid*>(v)->String(); };
    t.unmarshalText = [](void* v, std::string_view s) -> Error {
      auto u = json::Uuid::Parse(s);
      if (!u) return u.error();
      *static_cast<json::Uuid*>(v) = *u;
      return nullptr;
    };
  } else if constexpr (std::derived_from<T, Date>) {
    t.kind = ValueKind::Date;
    t.name = std::is_same_v<T, Date> ? "types.Date" : Demangle(typeid(T).name());
    t.kindName = "struct";
    FillTime<T>(t);
  } else if constexpr (std::derived_from<T, Time>) {
    t.kind = ValueKind::Time;
    t.name = std::is_same_v<T, Time> ? "time.Time" : Demangle(typeid(T).name());
    t.kindName = "struct";
    FillTime<T>(t);
    t.toString = [](const void* v) { return static_cast<const Time*>(static_cast<const T*>(v))->String(); };
    if (!t.unmarshalText) {
      t.unmarshalText = [](void* v, std::string_view s) -> Error {
        auto x = ParseRFC3339(s);
        if (!x) return x.error();
        static_cast<Time&>(*static_cast<T*>(v)) = *x;
        return nullptr;
      };
    }
  } else if constexpr (json::Record<T>) {
    t.kind = ValueKind::Record;
    t.table = &T::JsonTable();
    t.name = std::string(t.table->Name());
    t.kindName = "struct";
  } else if constexpr (ListLike<T>) {
    using E = typename T::value_type;
    t.kind = ValueKind::List;
    t.elem = TypeOf<E>();
    t.name = "[]" + t.elem->name;
    t.kindName = "slice";
    t.size = [](const void* v) { return static_cast<const T*>(v)->size(); };
    t.at = [](const void* v, size_t i) -> const void* { return &(*static_cast<const T*>(v))[i]; };
    t.atMut = [](void* v, size_t i) -> void* { return &(*static_cast<T*>(v))[i]; };
    t.resize = [](void* v, size_t n) {
      T& l = *static_cast<T*>(v);
      if constexpr (requires { l.MakeEmpty(); }) {
        if (l.empty()) l.MakeEmpty();
      }
      l.resize(n);
    };
  } else if constexpr (TextMap<T>) {
    using V = typename T::mapped_type;
    t.kind = ValueKind::Map;
    t.elem = TypeOf<V>();
    t.name = "map[string]" + t.elem->name;
    t.kindName = "map";
    t.forEach = [](const void* v, void* ctx, void (*fn)(void*, std::string_view, const void*)) {
      for (const auto& [k, x] : *static_cast<const T*>(v)) fn(ctx, k, &x);
    };
  } else if constexpr (PointerTraits<T>::value) {
    using P = PointerTraits<T>;
    t.kind = ValueKind::Pointer;
    t.elem = TypeOf<typename P::Target>();
    t.name = "*" + t.elem->name;
    t.kindName = "ptr";
    t.deref = [](const void* v) { return P::Deref(*static_cast<const T*>(v)); };
    t.emplace = [](void* v) { return P::Emplace(*static_cast<T*>(v)); };
    t.reset = [](void* v) { P::Reset(*static_cast<T*>(v)); };
  } else if constexpr (std::is_same_v<T, json::Any>) {
    t.kind = ValueKind::Dynamic;
    t.name = "interface {}";
    t.kindName = "interface";
  } else {
    t.kind = ValueKind::Other;
    if constexpr (std::is_same_v<T, std::complex<double>>) {
      t.name = t.kindName = "complex128";
    } else if constexpr (std::is_same_v<T, std::complex<float>>) {
      t.name = t.kindName = "complex64";
    } else if constexpr (json::Codec<T>) {
      t.name = json::ValueCodec<T>::GoType();
      t.kindName = "struct";
    } else {
      t.name = Demangle(typeid(T).name());
      t.kindName = std::is_class_v<T> ? "struct" : t.name;
    }
    if constexpr (std::is_same_v<T, json::RawMessage>) t.kindName = "slice";
  }
  return t;
}

}  // namespace detail

template <class T>
const TypeInfo* TypeOf() {
  static const TypeInfo t = detail::MakeTypeInfo<std::remove_cv_t<T>>();
  return &t;
}

}  // namespace tessaro::openapi
