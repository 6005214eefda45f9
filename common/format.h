// Go-style formatting shared by errors and logs, so that every quoted format
// is pasted in verbatim:
//
//   Sprintf("unmapped %d answer without an error code, message: %q", 409, msg)
//   Errorf("open %s: %w", path, err)   // err stays reachable through Is/As
//
// Verbs: %v %+v %s %q %d %t %T %x %X %o %b %c %e %f %g %w %%, with the flags
// "+-# 0", a width and a precision. %v of a list is "[a b]", of a map
// "map[k:v]" with sorted keys, of a duration "1h0m0s", of an empty Error
// "<nil>". A wrong verb prints "%!d(string=x)", a missing argument
// "%!d(MISSING)", extra arguments "%!(EXTRA type=value)" as Go does.
//
// A type of ours formats itself through one of (first that applies):
//   - a free function `void GoFormat(FmtState&, const FmtSpec&, const T&)`
//     found by argument-dependent lookup (records use it for %+v);
//   - a member `std::string String() const` (printed as a text);
//   - an enum prints its underlying integer.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace tessaro {

struct FmtSpec {
  char verb = 'v';
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
};

class FmtState;

namespace detail {
struct FmtArg {
  const void* obj;
  void (*print)(FmtState&, const FmtSpec&, const void*);
  std::string (*type_name)(const void*);
  const Error* (*as_error)(const void*);
};
std::string FormatArgs(std::string_view format, std::span<const FmtArg> args,
                       std::vector<int>* wrapped);
}  // namespace detail

// The output under construction, with the primitives that formatters use.
class FmtState {
 public:
  std::string& Out() { return out_; }
  void Write(std::string_view s) { out_.append(s); }
  // Pads what was written since `start` to the width asked for.
  void Pad(size_t start, const FmtSpec& sp, bool numeric = false);

  void WriteString(std::string_view s, const FmtSpec& sp, const char* type = "string");
  void WriteInt(int64_t v, const FmtSpec& sp, const char* type = "int");
  void WriteUint(uint64_t v, const FmtSpec& sp, const char* type = "uint");
  void WriteFloat(double v, int bits, const FmtSpec& sp);
  void WriteBool(bool v, const FmtSpec& sp);
  void WriteError(const Error& err, const FmtSpec& sp);
  void WriteDuration(std::chrono::nanoseconds d, const FmtSpec& sp);
  // "%!v(type=value)" for a verb the value cannot take.
  void BadVerb(const FmtSpec& sp, std::string_view type, std::string_view value);

 private:
  std::string out_;
};

// Go's strconv.Quote.
std::string Quote(std::string_view s);
// Go's strconv.FormatFloat for 'e', 'E', 'f', 'g', 'G'; prec -1 is the
// shortest text that reads back to the same value at that bit size.
std::string FormatFloat(double v, char fmt, int prec, int bits);

template <class T>
struct Formatter;

namespace detail {
template <class T>
concept HasGoFormat = requires(FmtState& st, const FmtSpec& sp, const T& v) { GoFormat(st, sp, v); };
template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
template <class T>
concept StringLike = std::is_convertible_v<const T&, std::string_view>;

template <class T>
std::string TypeNameOf() {
  return Formatter<T>::TypeName();
}

template <class T>
void PrintOne(FmtState& st, const FmtSpec& sp, const T& v) {
  Formatter<T>::Print(st, sp, v);
}

template <class Range>
void PrintList(FmtState& st, const FmtSpec& sp, const Range& r) {
  st.Write("[");
  bool first = true;
  for (const auto& e : r) {
    if (!first) st.Write(" ");
    first = false;
    PrintOne(st, sp, e);
  }
  st.Write("]");
}

template <class K, class V>
void PrintMapEntries(FmtState& st, const FmtSpec& sp, const std::vector<std::pair<const K*, const V*>>& es) {
  st.Write("map[");
  for (size_t i = 0; i < es.size(); ++i) {
    if (i) st.Write(" ");
    PrintOne(st, sp, *es[i].first);
    st.Write(":");
    PrintOne(st, sp, *es[i].second);
  }
  st.Write("]");
}
}  // namespace detail

// Fallback: our own types (GoFormat, String()) and enums.
template <class T>
struct Formatter {
  static void Print(FmtState& st, const FmtSpec& sp, const T& v) {
    if constexpr (detail::HasGoFormat<T>) {
      GoFormat(st, sp, v);
    } else if constexpr (detail::HasString<T>) {
      st.WriteString(v.String(), sp, "struct");
    } else if constexpr (std::is_enum_v<T>) {
      st.WriteInt(static_cast<int64_t>(v), sp);
    } else {
      static_assert(sizeof(T) == 0, "type has no Go-style formatter");
    }
  }
  static std::string TypeName() { return "struct"; }
};

template <std::signed_integral T>
  requires(!std::same_as<T, bool>)
struct Formatter<T> {
  static void Print(FmtState& st, const FmtSpec& sp, T v) { st.WriteInt(v, sp, TypeName().c_str()); }
  static std::string TypeName() {
    switch (sizeof(T)) {
      case 1: return "int8";
      case 2: return "int16";
      case 4: return "int32";
      default: return std::same_as<T, long> || std::same_as<T, long long> ? "int64" : "int";
    }
  }
};
template <>
struct Formatter<int> {
  static void Print(FmtState& st, const FmtSpec& sp, int v) { st.WriteInt(v, sp, "int"); }
  static std::string TypeName() { return "int"; }
};

template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
struct Formatter<T> {
  static void Print(FmtState& st, const FmtSpec& sp, T v) { st.WriteUint(v, sp, TypeName().c_str()); }
  static std::string TypeName() {
    switch (sizeof(T)) {
      case 1: return "uint8";
      case 2: return "uint16";
      case 4: return "uint32";
      default: return "uint64";
    }
  }
};

template <>
struct Formatter<bool> {
  static void Print(FmtState& st, const FmtSpec& sp, bool v) { st.WriteBool(v, sp); }
  static std::string TypeName() { return "bool"; }
};

template <std::floating_point T>
struct Formatter<T> {
  static void Print(FmtState& st, const FmtSpec& sp, T v) {
    st.WriteFloat(static_cast<double>(v), sizeof(T) == 4 ? 32 : 64, sp);
  }
  static std::string TypeName() { return sizeof(T) == 4 ? "float32" : "float64"; }
};

template <detail::StringLike T>
  requires(!detail::HasGoFormat<T>)
struct Formatter<T> {
  static void Print(FmtState& st, const FmtSpec& sp, const T& v) {
    st.WriteString(std::string_view(v), sp);
  }
  static std::string TypeName() { return "string"; }
};

template <>
struct Formatter<Error> {
  static void Print(FmtState& st, const FmtSpec& sp, const Error& v) { st.WriteError(v, sp); }
  static std::string TypeName() { return "error"; }
};

template <>
struct Formatter<std::nullptr_t> {
  static void Print(FmtState& st, const FmtSpec& sp, std::nullptr_t) { st.WriteError(Error(), sp); }
  static std::string TypeName() { return "<nil>"; }
};

template <class Rep, class Period>
struct Formatter<std::chrono::duration<Rep, Period>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::chrono::duration<Rep, Period>& v) {
    st.WriteDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(v), sp);
  }
  static std::string TypeName() { return "time.Duration"; }
};

// Bytes print as text with %s, %q and %x, as numbers otherwise (as in Go).
template <>
struct Formatter<std::vector<uint8_t>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::vector<uint8_t>& v) {
    if (sp.verb == 's' || sp.verb == 'q' || sp.verb == 'x' || sp.verb == 'X') {
      st.WriteString(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()), sp, "[]uint8");
    } else {
      detail::PrintList(st, sp, v);
    }
  }
  static std::string TypeName() { return "[]uint8"; }
};

template <class T, class A>
struct Formatter<std::vector<T, A>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::vector<T, A>& v) { detail::PrintList(st, sp, v); }
  static std::string TypeName() { return "[]" + detail::TypeNameOf<T>(); }
};

template <class T, size_t N>
struct Formatter<std::array<T, N>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::array<T, N>& v) { detail::PrintList(st, sp, v); }
  static std::string TypeName() { return "[" + std::to_string(N) + "]" + detail::TypeNameOf<T>(); }
};

template <class T>
struct Formatter<std::span<T>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::span<T>& v) { detail::PrintList(st, sp, v); }
  static std::string TypeName() { return "[]" + detail::TypeNameOf<std::remove_const_t<T>>(); }
};

template <class T, class C, class A>
struct Formatter<std::set<T, C, A>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::set<T, C, A>& v) { detail::PrintList(st, sp, v); }
  static std::string TypeName() { return "[]" + detail::TypeNameOf<T>(); }
};

template <class K, class V, class C, class A>
struct Formatter<std::map<K, V, C, A>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::map<K, V, C, A>& m) {
    std::vector<std::pair<const K*, const V*>> es;
    es.reserve(m.size());
    for (const auto& [k, v] : m) es.emplace_back(&k, &v);
    detail::PrintMapEntries(st, sp, es);
  }
  static std::string TypeName() { return "map[" + detail::TypeNameOf<K>() + "]" + detail::TypeNameOf<V>(); }
};

template <class K, class V, class H, class E, class A>
struct Formatter<std::unordered_map<K, V, H, E, A>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::unordered_map<K, V, H, E, A>& m) {
    std::vector<std::pair<const K*, const V*>> es;
    es.reserve(m.size());
    for (const auto& [k, v] : m) es.emplace_back(&k, &v);
    std::sort(es.begin(), es.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    detail::PrintMapEntries(st, sp, es);
  }
  static std::string TypeName() { return "map[" + detail::TypeNameOf<K>() + "]" + detail::TypeNameOf<V>(); }
};

// An absent optional prints as "<nil>", a present one as its value.
template <class T>
struct Formatter<std::optional<T>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::optional<T>& v) {
    if (v) {
      detail::PrintOne(st, sp, *v);
    } else {
      size_t start = st.Out().size();
      st.Write("<nil>");
      st.Pad(start, sp);
    }
  }
  static std::string TypeName() { return "*" + detail::TypeNameOf<T>(); }
};

template <class T>
struct Formatter<std::shared_ptr<T>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::shared_ptr<T>& v) {
    if (v) {
      detail::PrintOne(st, sp, *v);
    } else {
      st.Write("<nil>");
    }
  }
  static std::string TypeName() { return "*" + detail::TypeNameOf<std::remove_const_t<T>>(); }
};

// Prints a given type name for %T, e.g. TypeNamed{"uuid.UUID"}.
struct TypeNamed {
  std::string_view name;
};
template <>
struct Formatter<TypeNamed> {
  static void Print(FmtState& st, const FmtSpec&, const TypeNamed& v) { st.Write(v.name); }
  static std::string TypeName() { return "type"; }
};

namespace detail {
template <class T>
using FmtDecay = std::conditional_t<std::is_array_v<T>, std::string_view, T>;

template <class T>
FmtArg MakeFmtArg(const T& v) {
  using U = FmtDecay<T>;
  if constexpr (std::is_array_v<T>) {
    // A string literal: print it as a view, which the caller's array outlives.
    static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>, "only char arrays");
    return FmtArg{&v,
                  [](FmtState& st, const FmtSpec& sp, const void* p) {
                    const char* s = static_cast<const char*>(p);
                    st.WriteString(std::string_view(s), sp);
                  },
                  [](const void*) { return std::string("string"); },
                  [](const void*) -> const Error* { return nullptr; }};
  } else {
    return FmtArg{&v,
                  [](FmtState& st, const FmtSpec& sp, const void* p) {
                    Formatter<U>::Print(st, sp, *static_cast<const U*>(p));
                  },
                  [](const void* p) {
                    if constexpr (std::is_same_v<U, TypeNamed>) {
                      return std::string(static_cast<const TypeNamed*>(p)->name);
                    } else if constexpr (std::is_same_v<U, Error>) {
                      const Error& e = *static_cast<const Error*>(p);
                      return e ? e.Get()->TypeName() : std::string("<nil>");
                    } else {
                      (void)p;
                      return Formatter<U>::TypeName();
                    }
                  },
                  [](const void* p) -> const Error* {
                    if constexpr (std::is_same_v<U, Error>) {
                      return static_cast<const Error*>(p);
                    } else {
                      return nullptr;
                    }
                  }};
  }
}
}  // namespace detail

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const detail::FmtArg list[] = {detail::MakeFmtArg(args)..., detail::FmtArg{}};
  return detail::FormatArgs(format, std::span<const detail::FmtArg>(list, sizeof...(Args)), nullptr);
}

// Sprintf with %w: every %w argument stays reachable from the result. One %w
// gives a one-cause wrapper, several a many-cause wrapper.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const detail::FmtArg list[] = {detail::MakeFmtArg(args)..., detail::FmtArg{}};
  std::span<const detail::FmtArg> span(list, sizeof...(Args));
  std::vector<int> wrapped;
  std::string text = detail::FormatArgs(format, span, &wrapped);
  if (wrapped.empty()) return NewError(std::move(text));
  std::vector<Error> causes;
  for (int i : wrapped) {
    const Error* e = span[i].as_error(span[i].obj);
    if (e && *e) causes.push_back(*e);
  }
  return NewWrapped(std::move(text), std::move(causes), wrapped.size() > 1);
}

}  // namespace tessaro
