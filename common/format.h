// Go-style formatting shared by errors and logs, so that every quoted format
// is pasted in verbatim:
//
//   Sprintf("unmapped %d answer without an error code, message: %q", 409, msg)
//   Errorf("open %s: %w", path, err)   // err stays reachable through Is/As
//
// Verbs, flags ("+-# 0"), widths, precisions, "*" and argument indexes
// ("%[2]d") behave as in Go, and so do the texts of bad formats:
// "%!d(string=x)", "%!d(MISSING)", "%!(EXTRA int=1, <nil>)", "%!(NOVERB)",
// "%!(BADWIDTH)", "%!(BADPREC)", "%!d(BADINDEX)". %v of a list is "[a b]",
// of a map "map[k:v]" with sorted keys, of a duration "1h0m0s", of an empty
// Error "<nil>".
//
// A literal format is checked while compiling, as Go's vet checks it: each
// verb must fit its argument's type, no argument may be missing or left over,
// and only Errorf takes %w. A mismatch fails the build in a call to
// `bad_format<"why", 'verb'>`. A format made at run time is passed as
// RuntimeFormat(text) and checked by nothing but its output:
//
//   Sprintf(RuntimeFormat(tmpl), label)
//
// A type of ours formats itself through one of (first that applies):
//   - a free function `void GoFormat(FmtState&, const FmtSpec&, const T&)`
//     found by argument-dependent lookup (records use it for %+v, seen as
//     `sp.plus`); the checker lets it take every verb;
//   - a member `std::string String() const`, printed as a text by %v %s %q
//     %x %X;
//   - an enum prints its underlying integer.
// A Formatter<T> specialisation may say which verbs it takes with a
// `static constexpr uint8_t kKinds` (see detail::kKind*); without one it
// takes every verb.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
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
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace tessaro {

// One directive of a format. `plus` and `sharp` are the flags as written;
// for %v (and %w) they also set `plusV` and `sharpV`, Go's field-name and
// Go-syntax forms, under which numbers take no sign.
struct FmtSpec {
  char32_t verb = 'v';
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool plusV = false, sharpV = false;
  int width = -1;  // -1: none
  int prec = -1;   // -1: none
};

class FmtState;

namespace detail {
struct FmtArg {
  const void* obj;
  void (*print)(FmtState&, const FmtSpec&, const void*);
  std::string (*type_name)(const void*);
  const Error* (*as_error)(const void*);      // null unless the argument is an Error
  bool (*as_int)(const void*, int64_t& out);  // integers, for "*" widths and precisions
  bool (*is_nil)(const void*);                // Go's untyped nil
};
// Formats args; with `wrapped` (Errorf) %w takes errors and the indexes of
// the %w arguments are appended, in format order.
std::string FormatArgs(std::string_view format, std::span<const FmtArg> args, std::vector<int>* wrapped,
                       bool* reordered = nullptr);
}  // namespace detail

// The output under construction, with the primitives that formatters use.
class FmtState {
 public:
  std::string& Out() { return out_; }
  void Write(std::string_view s) { out_.append(s); }
  // Pads what was written since `start` to the width asked for, counted in
  // runes: spaces, or zeros with the 0 flag (after any sign when numeric).
  void Pad(size_t start, const FmtSpec& sp, bool numeric = false);

  void WriteString(std::string_view s, const FmtSpec& sp, std::string_view type = "string");
  // A byte list: a text for %s %q %x %X, numbers for the other verbs.
  void WriteBytes(std::string_view bytes, const FmtSpec& sp, std::string_view type = "[]uint8");
  void WriteInt(int64_t v, const FmtSpec& sp, std::string_view type = "int");
  void WriteUint(uint64_t v, const FmtSpec& sp, std::string_view type = "uint");
  void WriteFloat(double v, int bits, const FmtSpec& sp);
  void WriteBool(bool v, const FmtSpec& sp);
  void WriteError(const Error& err, const FmtSpec& sp);
  void WriteDuration(std::chrono::nanoseconds d, const FmtSpec& sp);
  // The text of a String() method: taken by %v %s %q %x %X.
  void WriteStringer(std::string_view text, const FmtSpec& sp, std::string_view type);
  // Go's untyped nil: "<nil>" for %v and %T, "%!d(<nil>)" for the others.
  void WriteNil(const FmtSpec& sp);
  // "%!v(type=value)" for a verb the value cannot take.
  void BadVerb(const FmtSpec& sp, std::string_view type, std::string_view value);

 private:
  friend std::string detail::FormatArgs(std::string_view, std::span<const detail::FmtArg>, std::vector<int>*, bool*);
  std::string out_;
  bool wrapErrs_ = false;  // Errorf: %w prints its error
};

// Go's strconv.Quote, QuoteToASCII, QuoteRune, QuoteRuneToASCII and
// CanBackquote.
std::string Quote(std::string_view s);
std::string QuoteToASCII(std::string_view s);
std::string QuoteRune(char32_t r);
std::string QuoteRuneToASCII(char32_t r);
bool CanBackquote(std::string_view s);
// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and
// the ASCII space.
bool IsPrint(char32_t r);

// Go's strconv.FormatFloat for 'b', 'e', 'E', 'f', 'g', 'G', 'x', 'X'
// ("%c" for any other fmt); prec -1 is the shortest text that reads back to
// the same value at that bit size (32 or 64).
std::string FormatFloat(double v, char fmt, int prec, int bits);

// A format text that is not a literal: Sprintf(RuntimeFormat(text), ...).
// It is not checked while compiling; its mistakes show in the output.
struct RuntimeFormatText {
  std::string_view text;
};
constexpr RuntimeFormatText RuntimeFormat(std::string_view text) { return RuntimeFormatText{text}; }

template <class T>
struct Formatter;

namespace detail {
// The kinds of value a verb may take, as Go's vet sorts them.
inline constexpr uint8_t kKindBool = 1, kKindInt = 2, kKindFloat = 4, kKindString = 8, kKindError = 16, kKindNil = 32,
                         kKindAny = 0xFF;

template <class T>
concept HasGoFormat = requires(FmtState& st, const FmtSpec& sp, const T& v) {
  GoFormat(st, sp, v);
};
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
consteval uint8_t KindsOf() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_array_v<U>) {
    return kKindString;
  } else if constexpr (requires { Formatter<U>::kKinds; }) {
    return Formatter<U>::kKinds;
  } else {
    return kKindAny;
  }
}

template <class T>
void PrintOne(FmtState& st, const FmtSpec& sp, const T& v) {
  Formatter<T>::Print(st, sp, v);
}

// "[a b]", or "Type{a, b}" for %#v.
template <class Range>
void PrintList(FmtState& st, const FmtSpec& sp, const Range& r, const std::string& type) {
  st.Write(sp.sharpV ? std::string_view(type) : std::string_view());
  st.Write(sp.sharpV ? "{" : "[");
  bool first = true;
  for (const auto& e : r) {
    if (!first) st.Write(sp.sharpV ? ", " : " ");
    first = false;
    PrintOne(st, sp, e);
  }
  st.Write(sp.sharpV ? "}" : "]");
}

template <class K, class V>
void PrintMapEntries(FmtState& st, const FmtSpec& sp, const std::vector<std::pair<const K*, const V*>>& es,
                     const std::string& type) {
  if (sp.sharpV) {
    st.Write(type);
    st.Write("{");
  } else {
    st.Write("map[");
  }
  for (size_t i = 0; i < es.size(); ++i) {
    if (i) st.Write(sp.sharpV ? ", " : " ");
    PrintOne(st, sp, *es[i].first);
    st.Write(":");
    PrintOne(st, sp, *es[i].second);
  }
  st.Write(sp.sharpV ? "}" : "]");
}
}  // namespace detail

// Fallback: our own types (GoFormat, String()) and enums.
template <class T>
struct Formatter {
  static void Print(FmtState& st, const FmtSpec& sp, const T& v) {
    if constexpr (detail::HasGoFormat<T>) {
      GoFormat(st, sp, v);
    } else if constexpr (detail::HasString<T>) {
      st.WriteStringer(v.String(), sp, "struct");
    } else if constexpr (std::is_enum_v<T>) {
      st.WriteInt(static_cast<int64_t>(v), sp);
    } else {
      static_assert(sizeof(T) == 0, "type has no Go-style formatter");
    }
  }
  static std::string TypeName() { return "struct"; }
  static constexpr uint8_t kKinds = detail::HasGoFormat<T> ? detail::kKindAny
                                    : detail::HasString<T> ? detail::kKindString
                                                           : detail::kKindInt;
};

template <std::signed_integral T>
requires(!std::same_as<T, bool>) struct Formatter<T> {
  static void Print(FmtState& st, const FmtSpec& sp, T v) { st.WriteInt(v, sp, TypeName()); }
  static std::string TypeName() {
    switch (sizeof(T)) {
      case 1:
        return "int8";
      case 2:
        return "int16";
      case 4:
        return "int32";
      default:
        return std::same_as<T, long> || std::same_as<T, long long> ? "int64" : "int";
    }
  }
  static constexpr uint8_t kKinds = detail::kKindInt;
};
template <>
struct Formatter<int> {
  static void Print(FmtState& st, const FmtSpec& sp, int v) { st.WriteInt(v, sp, "int"); }
  static std::string TypeName() { return "int"; }
  static constexpr uint8_t kKinds = detail::kKindInt;
};

template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) struct Formatter<T> {
  static void Print(FmtState& st, const FmtSpec& sp, T v) { st.WriteUint(v, sp, TypeName()); }
  static std::string TypeName() {
    switch (sizeof(T)) {
      case 1:
        return "uint8";
      case 2:
        return "uint16";
      case 4:
        return "uint32";
      default:
        return "uint64";
    }
  }
  static constexpr uint8_t kKinds = detail::kKindInt;
};

template <>
struct Formatter<bool> {
  static void Print(FmtState& st, const FmtSpec& sp, bool v) { st.WriteBool(v, sp); }
  static std::string TypeName() { return "bool"; }
  static constexpr uint8_t kKinds = detail::kKindBool;
};

template <std::floating_point T>
struct Formatter<T> {
  static void Print(FmtState& st, const FmtSpec& sp, T v) {
    st.WriteFloat(static_cast<double>(v), sizeof(T) == 4 ? 32 : 64, sp);
  }
  static std::string TypeName() { return sizeof(T) == 4 ? "float32" : "float64"; }
  static constexpr uint8_t kKinds = detail::kKindFloat;
};

template <detail::StringLike T>
requires(!detail::HasGoFormat<T>) struct Formatter<T> {
  static void Print(FmtState& st, const FmtSpec& sp, const T& v) {
    if constexpr (std::is_pointer_v<T>) {
      if (v == nullptr) {
        st.WriteNil(sp);
        return;
      }
    }
    st.WriteString(std::string_view(v), sp);
  }
  static std::string TypeName() { return "string"; }
  static constexpr uint8_t kKinds = detail::kKindString;
};

template <>
struct Formatter<Error> {
  static void Print(FmtState& st, const FmtSpec& sp, const Error& v) { st.WriteError(v, sp); }
  static std::string TypeName() { return "error"; }
  static constexpr uint8_t kKinds = detail::kKindError | detail::kKindString | detail::kKindNil;
};

template <>
struct Formatter<std::nullptr_t> {
  static void Print(FmtState& st, const FmtSpec& sp, std::nullptr_t) { st.WriteNil(sp); }
  static std::string TypeName() { return "<nil>"; }
  static constexpr uint8_t kKinds = detail::kKindNil;
};

// A duration is an integer with a String() method, as in Go.
template <class Rep, class Period>
struct Formatter<std::chrono::duration<Rep, Period>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::chrono::duration<Rep, Period>& v) {
    st.WriteDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(v), sp);
  }
  static std::string TypeName() { return "time.Duration"; }
  static constexpr uint8_t kKinds = detail::kKindInt | detail::kKindString;
};

// Bytes print as text with %s, %q and %x, as numbers otherwise (as in Go).
template <>
struct Formatter<std::vector<uint8_t>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::vector<uint8_t>& v) {
    st.WriteBytes(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()), sp, "[]uint8");
  }
  static std::string TypeName() { return "[]uint8"; }
  static constexpr uint8_t kKinds = detail::kKindInt | detail::kKindString;
};

template <class T, class A>
struct Formatter<std::vector<T, A>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::vector<T, A>& v) {
    detail::PrintList(st, sp, v, TypeName());
  }
  static std::string TypeName() { return "[]" + detail::TypeNameOf<T>(); }
  static constexpr uint8_t kKinds = detail::KindsOf<T>();
};

template <class T, size_t N>
struct Formatter<std::array<T, N>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::array<T, N>& v) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      st.WriteBytes(std::string_view(reinterpret_cast<const char*>(v.data()), N), sp, TypeName());
    } else {
      detail::PrintList(st, sp, v, TypeName());
    }
  }
  static std::string TypeName() { return "[" + std::to_string(N) + "]" + detail::TypeNameOf<T>(); }
  static constexpr uint8_t kKinds = detail::KindsOf<T>() | (std::is_same_v<T, uint8_t> ? detail::kKindString : 0);
};

template <class T>
struct Formatter<std::span<T>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::span<T>& v) {
    if constexpr (std::is_same_v<std::remove_const_t<T>, uint8_t>) {
      st.WriteBytes(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()), sp, TypeName());
    } else {
      detail::PrintList(st, sp, v, TypeName());
    }
  }
  static std::string TypeName() { return "[]" + detail::TypeNameOf<std::remove_const_t<T>>(); }
  static constexpr uint8_t kKinds =
      detail::KindsOf<T>() | (std::is_same_v<std::remove_const_t<T>, uint8_t> ? detail::kKindString : 0);
};

template <class T, class C, class A>
struct Formatter<std::set<T, C, A>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::set<T, C, A>& v) {
    detail::PrintList(st, sp, v, TypeName());
  }
  static std::string TypeName() { return "[]" + detail::TypeNameOf<T>(); }
  static constexpr uint8_t kKinds = detail::KindsOf<T>();
};

template <class K, class V, class C, class A>
struct Formatter<std::map<K, V, C, A>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::map<K, V, C, A>& m) {
    std::vector<std::pair<const K*, const V*>> es;
    es.reserve(m.size());
    for (const auto& [k, v] : m) es.emplace_back(&k, &v);
    detail::PrintMapEntries(st, sp, es, TypeName());
  }
  static std::string TypeName() { return "map[" + detail::TypeNameOf<K>() + "]" + detail::TypeNameOf<V>(); }
  static constexpr uint8_t kKinds = detail::KindsOf<K>() & detail::KindsOf<V>();
};

template <class K, class V, class H, class E, class A>
struct Formatter<std::unordered_map<K, V, H, E, A>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::unordered_map<K, V, H, E, A>& m) {
    std::vector<std::pair<const K*, const V*>> es;
    es.reserve(m.size());
    for (const auto& [k, v] : m) es.emplace_back(&k, &v);
    std::sort(es.begin(), es.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    detail::PrintMapEntries(st, sp, es, TypeName());
  }
  static std::string TypeName() { return "map[" + detail::TypeNameOf<K>() + "]" + detail::TypeNameOf<V>(); }
  static constexpr uint8_t kKinds = detail::KindsOf<K>() & detail::KindsOf<V>();
};

// An absent optional prints as Go's nil pointer "<nil>", a present one as its
// value.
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
  static constexpr uint8_t kKinds = detail::KindsOf<T>();
};

template <class T>
struct Formatter<std::shared_ptr<T>> {
  static void Print(FmtState& st, const FmtSpec& sp, const std::shared_ptr<T>& v) {
    if (v) {
      detail::PrintOne(st, sp, *v);
    } else {
      size_t start = st.Out().size();
      st.Write("<nil>");
      st.Pad(start, sp);
    }
  }
  static std::string TypeName() { return "*" + detail::TypeNameOf<std::remove_const_t<T>>(); }
  static constexpr uint8_t kKinds = detail::KindsOf<std::remove_const_t<T>>();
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

template <class U>
bool IntOf(const void* p, int64_t& out) {
  const U& v = *static_cast<const U*>(p);
  if constexpr (std::is_same_v<U, bool>) {
    return false;
  } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U>) {
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(v);
    return true;
  } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
    out = static_cast<int64_t>(v);
    return true;
  } else if constexpr (requires { std::chrono::duration_cast<std::chrono::nanoseconds>(v); }) {
    out = std::chrono::duration_cast<std::chrono::nanoseconds>(v).count();
    return true;
  } else {
    (void)v;
    (void)out;
    return false;
  }
}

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
                  [](const void*) -> const Error* { return nullptr; },
                  [](const void*, int64_t&) { return false; },
                  [](const void*) { return false; }};
  } else {
    return FmtArg{
        &v,
        [](FmtState& st, const FmtSpec& sp, const void* p) { Formatter<U>::Print(st, sp, *static_cast<const U*>(p)); },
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
            (void)p;
            return nullptr;
          }
        },
        &IntOf<U>,
        [](const void* p) {
          if constexpr (std::is_same_v<U, Error>) {
            return !*static_cast<const Error*>(p);
          } else {
            (void)p;
            return std::is_same_v<U, std::nullptr_t>;
          }
        }};
  }
}

// ---- The compile-time check ----

// The operation a format belongs to.
enum class FmtCaller { kSprintf, kErrorf, kLog };

// A text usable as a template argument, so that the compiler prints it.
template <size_t N>
struct FmtWhy {
  char text[N];
  consteval FmtWhy(const char (&t)[N]) {  // NOLINT: implicit by design
    for (size_t i = 0; i < N; ++i) text[i] = t[i];
  }
};

// Never defined and never constexpr: reaching one while checking a format
// fails the build, and the compiler's message names the reason, the verb (or
// flag) or the number of arguments the format uses in its template arguments.
template <FmtWhy Why, char Verb>
void bad_format();
template <FmtWhy Why, char Verb, char Flag>
void bad_format_flag();
template <FmtWhy Why>
void bad_format_text();
template <FmtWhy Why, int Uses>
void bad_format_args();

template <FmtWhy Why, char... Cs>
consteval void FailVerb(char32_t verb, std::integer_sequence<char, Cs...>) {
  ((verb == static_cast<unsigned char>(Cs) ? bad_format<Why, Cs>() : void()), ...);
  if (verb < ' ' || verb > '~') bad_format_text<Why>();
}
template <FmtWhy Why>
consteval void FailVerb(char32_t verb) {
  FailVerb<Why>(
      verb, std::integer_sequence<char, ' ', '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '-', '.', '/',
                                  '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?', '@',
                                  'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q',
                                  'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '[', '\\', ']', '^', '_', '`', 'a', 'b',
                                  'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's',
                                  't', 'u', 'v', 'w', 'x', 'y', 'z', '{', '|', '}', '~'>{});
}
template <char Verb, char... Fs>
consteval void FailFlagOf(char flag, std::integer_sequence<char, Fs...>) {
  ((flag == Fs ? bad_format_flag<"the verb does not take this flag", Verb, Fs>() : void()), ...);
}
template <char... Vs>
consteval void FailFlag(char32_t verb, char flag, std::integer_sequence<char, Vs...>) {
  ((verb == static_cast<unsigned char>(Vs)
        ? FailFlagOf<Vs>(flag, std::integer_sequence<char, ' ', '+', '-', '#', '0', '.'>{})
        : void()),
   ...);
}
template <int... Ns>
consteval void FailUnusedArgs(int uses, std::integer_sequence<int, Ns...>) {
  ((uses == Ns ? bad_format_args<"the call passes more arguments than the format uses", Ns>() : void()), ...);
}
// (The condition keeps the compiler from judging Fail itself never constant,
// which would hide the reason.)
template <FmtWhy Why>
consteval void Fail(bool fail = true) {
  if (fail) bad_format_text<Why>();
}

struct FmtVerbRule {
  char verb;
  const char* flags;  // the flags it takes; '.' stands for a precision
  uint8_t kinds;
};

consteval const FmtVerbRule* FindVerbRule(char32_t verb) {
  constexpr uint8_t kAll = kKindAny;
  constexpr const char* kNum = " -+.0";
  constexpr const char* kSharpNum = " -+.0#";
  constexpr FmtVerbRule kRules[] = {
      {'b', kSharpNum, kKindInt | kKindFloat},
      {'c', "-", kKindInt},
      {'d', kNum, kKindInt},
      {'e', kSharpNum, kKindFloat},
      {'E', kSharpNum, kKindFloat},
      {'f', kSharpNum, kKindFloat},
      {'F', kSharpNum, kKindFloat},
      {'g', kSharpNum, kKindFloat},
      {'G', kSharpNum, kKindFloat},
      {'o', kSharpNum, kKindInt},
      {'O', kSharpNum, kKindInt},
      {'p', "-#", 0},
      {'q', kSharpNum, kKindInt | kKindString},
      {'s', kNum, kKindString},
      {'t', "-", kKindBool},
      {'T', "-", kAll},
      {'U', "-#", kKindInt},
      {'v', kSharpNum, kAll},
      {'w', kSharpNum, kKindError | kKindNil},
      {'x', kSharpNum, kKindInt | kKindString | kKindFloat},
      {'X', kSharpNum, kKindInt | kKindString | kKindFloat},
  };
  for (const FmtVerbRule& r : kRules) {
    if (static_cast<char32_t>(r.verb) == verb) return &r;
  }
  return nullptr;
}

consteval bool HasChar(const char* s, char c) {
  for (; *s; ++s) {
    if (*s == c) return true;
  }
  return false;
}

// Reads a decimal number at f[i]; false when it is too large for a width.
consteval bool CheckNumber(std::string_view f, size_t& i) {
  int64_t n = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
    n = n * 10 + (f[i] - '0');
    if (n > 1000000) return false;
  }
  return true;
}

// "[n]": the next argument is n (one-based); sets argNum.
consteval void CheckIndex(std::string_view f, size_t& i, int& argNum, int numArgs, bool& indexed) {
  if (i >= f.size() || f[i] != '[') return;
  indexed = true;
  size_t close = f.find(']', i);
  if (close == std::string_view::npos) Fail<"unclosed argument index [">();
  int64_t n = 0;
  if (close == i + 1) Fail<"empty argument index []">();
  for (size_t k = i + 1; k < close; ++k) {
    if (f[k] < '0' || f[k] > '9') Fail<"argument index is not a number">();
    n = n * 10 + (f[k] - '0');
    if (n > 1000000) Fail<"argument index too large">();
  }
  if (n < 1 || n > numArgs) Fail<"argument index beyond the arguments of the call">();
  argNum = static_cast<int>(n - 1);
  i = close + 1;
}

// A "*" width or precision at f[i] takes an integer argument.
consteval void CheckStar(size_t& i, int& argNum, const uint8_t* kinds, int numArgs, int& uses) {
  ++i;
  if (argNum >= numArgs) Fail<"a * width or precision has no argument left">();
  if ((kinds[argNum] & kKindInt) == 0) Fail<"a * width or precision needs an integer argument">();
  ++argNum;
  uses = std::max(uses, argNum);
}

// One directive after its '%'; advances i past it.
consteval void CheckDirective(std::string_view f, size_t& i, int& argNum, int& uses, bool& indexed,
                              const uint8_t* kinds, int numArgs, FmtCaller caller) {
  char flags[8] = {};
  int nflags = 0;
  for (; i < f.size() && HasChar("#0+- ", f[i]); ++i) {
    if (nflags < 6) flags[nflags++] = f[i];
  }
  // An index goes right before a verb or a "*", as in "%[2]*[1]d".
  auto indexThenNumber = [&](size_t at) { return at > 0 && f[at - 1] == ']' && at < f.size() && f[at] != '*'; };
  CheckIndex(f, i, argNum, numArgs, indexed);
  if (i < f.size() && f[i] == '*') {
    CheckStar(i, argNum, kinds, numArgs, uses);
  } else {
    size_t start = i;
    if (!CheckNumber(f, i)) Fail<"width too large">();
    if (i > start && indexThenNumber(start)) Fail<"an argument index stands before a width">();
  }
  if (i + 1 < f.size() && f[i] == '.') {
    if (indexThenNumber(i)) Fail<"an argument index stands before a precision">();
    ++i;
    if (nflags < 7) flags[nflags++] = '.';
    CheckIndex(f, i, argNum, numArgs, indexed);
    if (i < f.size() && f[i] == '*') {
      CheckStar(i, argNum, kinds, numArgs, uses);
    } else {
      size_t start = i;
      if (!CheckNumber(f, i)) Fail<"precision too large">();
      if (i > start && indexThenNumber(start)) Fail<"an argument index stands before a precision">();
    }
  }
  CheckIndex(f, i, argNum, numArgs, indexed);
  if (i >= f.size()) Fail<"missing verb at end of format">();
  unsigned char c = static_cast<unsigned char>(f[i]);
  if (c >= 0x80) Fail<"a verb outside ASCII">();
  char32_t verb = c;
  ++i;
  if (verb == '%') return;
  const FmtVerbRule* rule = FindVerbRule(verb);
  if (rule == nullptr) FailVerb<"unknown verb">(verb);
  for (int k = 0; k < nflags; ++k) {
    if (!HasChar(rule->flags, flags[k])) {
      FailFlag(verb, flags[k],
               std::integer_sequence<char, 'b', 'c', 'd', 'e', 'E', 'f', 'F', 'g', 'G', 'o', 'O', 'p', 'q', 's', 't',
                                     'T', 'U', 'v', 'w', 'x', 'X'>{});
    }
  }
  if (verb == 'w' && caller != FmtCaller::kErrorf) FailVerb<"only Errorf wraps errors with">(verb);
  if (argNum >= numArgs) FailVerb<"the verb has no argument left">(verb);
  // %v and %T take every value, lists and maps whose parts share no verb too.
  if (verb != 'v' && verb != 'T' && (kinds[argNum] & rule->kinds) == 0) {
    FailVerb<"the argument's type does not fit the verb">(verb);
  }
  ++argNum;
  uses = std::max(uses, argNum);
}

consteval void CheckFormatText(std::string_view f, const uint8_t* kinds, int numArgs, FmtCaller caller) {
  int argNum = 0, uses = 0;
  bool indexed = false;
  for (size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      ++i;
      continue;
    }
    ++i;
    CheckDirective(f, i, argNum, uses, indexed, kinds, numArgs, caller);
  }
  // With argument indexes, arguments may be left unused (as in Go).
  if (!indexed && uses != numArgs) {
    FailUnusedArgs(uses, std::make_integer_sequence<int, 65>{});
    Fail<"the call passes more arguments than the format uses">();
  }
}

template <FmtCaller Caller, class... Args>
consteval void CheckFormat(std::string_view f) {
  // A logged format without arguments is written as it stands.
  if constexpr (Caller == FmtCaller::kLog && sizeof...(Args) == 0) {
    return;
  } else {
    constexpr uint8_t kinds[] = {KindsOf<Args>()..., 0};
    CheckFormatText(f, kinds, static_cast<int>(sizeof...(Args)), Caller);
  }
}
}  // namespace detail

// The format of a call with arguments Args: a literal checked while
// compiling, or a RuntimeFormat.
template <detail::FmtCaller Caller, class... Args>
class BasicFormatString {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval BasicFormatString(const S& s)  // NOLINT: implicit by design
      : text_(s) {
    detail::CheckFormat<Caller, Args...>(text_);
  }
  BasicFormatString(RuntimeFormatText r) : text_(r.text) {}  // NOLINT: implicit by design

  std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

template <class... Args>
using FormatString = BasicFormatString<detail::FmtCaller::kSprintf, std::type_identity_t<Args>...>;
template <class... Args>
using ErrorFormatString = BasicFormatString<detail::FmtCaller::kErrorf, std::type_identity_t<Args>...>;

template <class... Args>
std::string Sprintf(FormatString<Args...> format, const Args&... args) {
  const detail::FmtArg list[] = {detail::MakeFmtArg(args)..., detail::FmtArg{}};
  return detail::FormatArgs(format.Text(), std::span<const detail::FmtArg>(list, sizeof...(Args)), nullptr);
}

namespace detail {
Error WrapFormatted(std::string text, std::span<const FmtArg> args, std::vector<int> wrapped, bool reordered);
}

// Sprintf with %w: every %w argument stays reachable from the result. One %w
// gives a one-cause wrapper, several a many-cause wrapper.
template <class... Args>
Error Errorf(ErrorFormatString<Args...> format, const Args&... args) {
  const detail::FmtArg list[] = {detail::MakeFmtArg(args)..., detail::FmtArg{}};
  std::span<const detail::FmtArg> span(list, sizeof...(Args));
  std::vector<int> wrapped;
  bool reordered = false;
  std::string text = detail::FormatArgs(format.Text(), span, &wrapped, &reordered);
  return detail::WrapFormatted(std::move(text), span, std::move(wrapped), reordered);
}

}  // namespace tessaro
