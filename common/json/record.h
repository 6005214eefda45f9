// JSON records: every record declares its members once, in a field table,
// and generic code reads and writes it from that table. The same table is
// the one description of the record for request validation with defaults,
// parameter binding, configuration keys and flags.
//
// Declaring a record:
//
//   struct ProxyCheck {
//     std::string Host;                       // required: always written
//     int64_t Port = 0;
//     std::optional<std::string> Type;        // optional: written when set
//     json::List<std::string> Tags;           // no value (null) vs empty ([])
//     std::optional<ResponseStatus> Status;   // nested record
//     static const json::Table& JsonTable();
//   };
//
//   const json::Table& ProxyCheck::JsonTable() {
//     using R = ProxyCheck;
//     static const json::Table t = json::Table::Of<R>("ProxyCheck", {
//         {"host", &R::Host, json::Required},
//         {"port", &R::Port, json::Required},
//         {"tags", &R::Tags, json::Required},
//         {"type", &R::Type, json::Optional, {.def = "http"}},
//         {"status", &R::Status, json::Optional},
//     });
//     return t;
//   }
//
//   auto text = json::MarshalJSON(rec);          // Result<std::string>
//   Error err = json::UnmarshalJSON(text, rec);  // fills rec in place
//
// Members are listed in declaration order. Presence: Required (always
// written; read must see the key with a non-null value), Optional (written
// when the std::optional holds a value; a member that is not a
// std::optional is written when not empty, as Go's omitempty: so optional
// bytes that are empty are not written), Nullable (always written, null
// when absent; not required on read) and Inline(&R::Part) (the member
// record's keys stand in this record).
//
// Per-record rules go in TableOpts:
//   .policy        Strict: the codec rules of the cloud records. Plain: the
//                  general reader and writer's rules (local API records,
//                  files): no required check, keys matched without regard
//                  to letter case, null clears optional members. A record
//                  nested in another keeps its own table's policy.
//   .inlineOrder   inlined records' keys after the own keys, the one
//                  inlined last first (LastFirst) or in declaration order.
//   .mergeRepeated a repeated key holding this record reads into it again
//                  and checks its required keys over all occurrences.
//
// Entry points: Read/Write (streaming, on a caller's lexer or writer),
// MarshalJSON/UnmarshalJSON (a record's whole text), Marshal/Unmarshal (the
// general writer and reader that generated clients and local handlers use:
// the whole text is checked first, raw text compacted).
//
// Value types: std::string, int64_t, int32_t, double, float, bool,
// tessaro::Time, json::Bytes, json::RawMessage, json::Any, json::Uuid,
// json::Email, json::List<T>, json::Map<V>, records, and any type with a
// ValueCodec specialisation (see ValueCodec below).
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/json/lexer.h"
#include "common/json/scan.h"
#include "common/json/value.h"
#include "common/json/writer.h"
#include "common/time.h"

namespace tessaro::json {

class Table;
class Field;

enum class Kind : uint8_t {
  Text,
  Int64,
  Int32,
  Float32,
  Float64,
  Bool,
  Time,
  Bytes,
  Raw,
  Any,
  Uuid,
  Email,
  List,
  Map,
  Record,
  Custom
};
std::string_view KindName(Kind k);

enum class Presence : uint8_t { Required, Optional, Nullable, Inlined };

// Strict: the codec rules of the cloud records. Plain: the general JSON
// reader and writer (local API records and files the program writes).
enum class Policy : uint8_t { Strict, Plain };

// Where inlined records' keys go: after the record's own keys, the record
// inlined last first (LastFirst), or in declaration order.
enum class InlineOrder : uint8_t { LastFirst, Declaration };

// What a value reader knows of where it reads.
struct ReadCtx {
  Policy policy = Policy::Strict;
  // The enclosing member is required (maps read from {} stay empty then).
  bool required = false;
  const Table* table = nullptr;  // for error texts
  std::string_view key;
};

// Operations on one C++ value type, made from its ValueCodec.
struct ValueOps {
  Kind kind;
  const ValueOps* elem;     // list element or map value
  const Table* (*table)();  // records
  std::string (*goType)();  // type name in general-reader errors
  void (*read)(Lexer&, void* v, const ReadCtx&);
  void (*write)(Writer&, const void* v, Policy);
  bool (*empty)(const void* v);  // Go's omitempty emptiness
  bool (*nil)(const void* v);    // without value (written as null)
  void (*setNil)(void* v);       // the general reader's null
  Error (*setText)(void* v, std::string_view text);
  // Element access of lists and the entries of maps (in key order), for
  // generic readers and writers outside the codec (parameter styling and
  // binding). Null for other kinds.
  size_t (*size)(const void* v);
  const void* (*at)(const void* v, size_t i);
  void* (*atMut)(void* v, size_t i);
  void (*resize)(void* v, size_t n);  // also gives a list a value
  void (*forEach)(const void* v, void* ctx, void (*fn)(void* ctx, std::string_view key, const void* value));
  // A custom writer that always writes one compact, valid JSON value with
  // nothing to escape (kWellFormed): its output is not checked again.
  bool wellFormed = false;
};

// A value type's codec. Specialise it for a type of your own with
//   static constexpr Kind kind = Kind::Custom;
//   static std::string GoType();
//   static void Read(Lexer&, T&, const ReadCtx&);
//   static void Write(Writer&, const T&, Policy);
//   static bool Empty(const T&);
// and optionally IsNil, SetNil and SetText (as below), and
//   static constexpr bool kWellFormed = true;
// when Write always gives one compact, valid JSON value with nothing that
// HTML escaping would change (its output is then not checked again).
template <class T>
struct ValueCodec {};

template <class T>
concept Record = requires {
  { T::JsonTable() } -> std::convertible_to<const Table&>;
};

template <class T>
concept Codec = requires {
  ValueCodec<T>::kind;
};

template <class T>
const ValueOps* OpsOf();

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using type = T;
};
}  // namespace detail

struct RequiredTag {};
struct OptionalTag {};
struct NullableTag {};
inline constexpr RequiredTag Required{};
inline constexpr OptionalTag Optional{};
inline constexpr NullableTag Nullable{};

// What other readers of the table need beyond the codec.
struct FieldOpts {
  // The member's name (as the record's own code spells it).
  std::string_view name = {};
  // The declared default, as text; the codec never applies it.
  std::optional<std::string_view> def = std::nullopt;
  // Further tags in Go's form: `yaml:"x" flag:"y" style:"form"`.
  std::string_view tags = {};
};

// One member of a record.
class Field {
 public:
  template <class R, class T>
  requires Codec<T> Field(std::string_view key, T R::*member, RequiredTag, FieldOpts opts = {})
      : Field(key, member, Presence::Required, opts) {}

  // Any presence, inlined included (see Inline).
  template <class R, class T>
  static Field Make(std::string_view key, T R::*member, Presence presence, FieldOpts opts = {}) {
    return Field(key, member, presence, opts);
  }

  template <class R, class T>
  requires(Codec<T> || (detail::IsOptional<T>::value && Codec<typename detail::IsOptional<T>::type>))
      Field(std::string_view key, T R::*member, OptionalTag, FieldOpts opts = {})
      : Field(key, member, Presence::Optional, opts) {}

  template <class R, class T>
  requires(Codec<T> || (detail::IsOptional<T>::value && Codec<typename detail::IsOptional<T>::type>))
      Field(std::string_view key, T R::*member, NullableTag, FieldOpts opts = {})
      : Field(key, member, Presence::Nullable, opts) {}

  std::string_view Key() const { return key_; }
  std::string_view Name() const { return opts_.name; }
  Presence GetPresence() const { return presence_; }
  // The value's kind (inside std::optional).
  Kind GetKind() const { return ops_->kind; }
  // Of a list's elements or a map's values.
  std::optional<Kind> ElemKind() const;
  // The member is a std::optional.
  bool IsOptionalValue() const { return wrapped_; }
  const std::optional<std::string_view>& Default() const { return opts_.def; }
  // The value of tag `name` in the tags, empty when absent.
  std::string_view Tag(std::string_view name) const;
  // The record table of a record member, or of a list's or map's records.
  const Table* Nested() const;
  const ValueOps& Ops() const { return *ops_; }

  // The member as declared (the std::optional itself where it is one).
  void* Member(void* rec) const { return static_cast<char*>(rec) + offset_; }
  const void* Member(const void* rec) const { return static_cast<const char*>(rec) + offset_; }
  // The value: null when an optional member is absent.
  const void* Value(const void* rec) const;
  // The value, creating an absent optional member first.
  void* Emplace(void* rec) const;
  // Makes an optional member absent, a list, map or any without value.
  void Reset(void* rec) const;
  // Absent: an unset optional, a list, map, bytes, raw text or any value
  // without value. Text and numbers are never absent.
  bool IsAbsent(const void* rec) const;
  // Go's omitempty emptiness (an absent optional is empty).
  bool IsEmpty(const void* rec) const;
  // Parses text into the member by its type: defaults, flags and
  // configuration values. Scalars only.
  Error SetText(void* rec, std::string_view text) const;

  // Typed access to the member as declared; null when T is not its type.
  template <class T>
  T* As(void* rec) const {
    return type_ == TypeTag<T>() ? static_cast<T*>(Member(rec)) : nullptr;
  }
  template <class T>
  const T* As(const void* rec) const {
    return type_ == TypeTag<T>() ? static_cast<const T*>(Member(rec)) : nullptr;
  }

 private:
  friend class Table;

  template <class T>
  static const void* TypeTag() {
    static const char tag = 0;
    return &tag;
  }

  template <class R, class T>
  Field(std::string_view key, T R::*member, Presence presence, FieldOpts opts);

  std::string_view key_;
  FieldOpts opts_;
  Presence presence_;
  bool wrapped_ = false;
  const ValueOps* ops_ = nullptr;
  const void* type_ = nullptr;
  size_t offset_ = 0;
  // std::optional<T> wrapper operations.
  bool (*has_)(const void*) = nullptr;
  void* (*emplace_)(void*) = nullptr;
  void (*reset_)(void*) = nullptr;
  const void* (*get_)(const void*) = nullptr;
  // The member's offset, found on a probe record when the table is made.
  alignas(std::ptrdiff_t) unsigned char mp_[sizeof(std::ptrdiff_t)] = {};
  size_t (*offsetIn_)(const void* probe, const unsigned char* mp) = nullptr;
};

// A member record whose keys stand in the enclosing record.
template <class R, class T>
requires Record<T> Field Inline(T R::*member, FieldOpts opts = {}) {
  return Field::Make(std::string_view{}, member, Presence::Inlined, opts);
}

struct TableOpts {
  Policy policy = Policy::Strict;
  InlineOrder inlineOrder = InlineOrder::LastFirst;
  // Held as a member of another record whose key repeats, this record is
  // read again into itself and its required keys are checked over all the
  // occurrences together, when the enclosing record closes (the shared
  // records' rule). Otherwise each occurrence is checked at its own
  // closing brace and alone.
  bool mergeRepeated = false;
};

// The field table of one record type.
class Table {
 public:
  template <class R>
  static Table Of(std::string_view name, std::initializer_list<Field> fields, TableOpts opts = {});

  Table(Table&& o) noexcept
      : name_(o.name_),
        opts_(o.opts_),
        fields_(std::move(o.fields_)),
        slots_(std::move(o.slots_)),
        required_(std::move(o.required_)),
        needsCheck_(o.needsCheck_.load()),
        sizeHint_(o.sizeHint_.load()) {}
  Table& operator=(Table&&) = delete;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  std::string_view Name() const { return name_; }
  Policy GetPolicy() const { return opts_.policy; }
  const TableOpts& Options() const { return opts_; }
  // Members in declaration order; an inlined record is one field.
  std::span<const Field> Fields() const { return fields_; }

  // A member in wire order: inlined records' members flattened.
  struct Slot {
    uint32_t field;           // index into Fields() of the table that declares it
    int32_t via;              // index of the inlining field in Fields(), or -1
    size_t offset;            // from the start of this table's record
    const Field* f;           // the member's field (in this or an inlined table)
    std::string prefix;       // "key":
    std::string commaPrefix;  // ,"key":
    // The member's value is a std::string, int64_t or bool that Write
    // writes itself, without the codec's call.
    enum class Direct : uint8_t { None, Text, Int64, Bool } direct = Direct::None;
  };
  std::span<const Slot> Wire() const { return slots_; }
  // The slot of key (exact), or null.
  const Slot* Find(std::string_view key) const;

  // Reads the record at the lexer's position (null leaves it as it was;
  // at the top level only whitespace may follow). Errors stay in the lexer.
  void Read(Lexer& in, void* rec) const;
  // Appends the record's object. Errors stay in the writer.
  void Write(Writer& out, const void* rec) const;
  // Writing may produce text the general writer must check (raw text, any
  // values or custom values somewhere inside).
  bool NeedsCheck() const;
  // The size of the last whole text written of this record (a buffer's
  // first size), and its update.
  size_t SizeHint() const { return sizeHint_.load(std::memory_order_relaxed); }
  void NoteSize(size_t n) const;

 private:
  Table() = default;
  void Build();
  const Slot* FindFold(std::string_view key) const;
  // acc: required keys seen so far, kept by the enclosing record; the
  // check is then left to it (mergeRepeated).
  void ReadImpl(Lexer& in, void* rec, std::vector<uint64_t>* acc) const;
  void CheckRequired(Lexer& in, const uint64_t* seen) const;
  void ReadValue(Lexer& in, const Slot& s, void* rec) const;

  std::string_view name_;
  TableOpts opts_;
  std::vector<Field> fields_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> required_;           // slot indexes, wire order
  mutable std::atomic<int> needsCheck_{-1};  // found on first use
  mutable std::atomic<size_t> sizeHint_{0};
};

// ---- Entry points --------------------------------------------------------

// The streaming pair: read at a lexer's position, write into a writer.
template <Record R>
void Read(Lexer& in, R& r) {
  R::JsonTable().Read(in, &r);
}
template <Record R>
void Write(Writer& out, const R& r) {
  R::JsonTable().Write(out, &r);
}

// The whole-text pair of a record: a fresh writer in its default settings;
// a fresh lexer over text, returning its first error.
template <Record R>
Result<std::string> MarshalJSON(const R& r) {
  Writer w;
  w.Buffer().reserve(256);
  R::JsonTable().Write(w, &r);
  return std::move(w).Build();
}
template <Record R>
Error UnmarshalJSON(std::string_view text, R& r) {
  Lexer in(text);
  R::JsonTable().Read(in, &r);
  return in.GetError();
}

namespace detail {
Result<std::string> MarshalValue(const ValueOps& ops, const void* v);
Error UnmarshalValue(const ValueOps& ops, std::string_view text, void* v);
}  // namespace detail

// The general JSON writer and reader, as the generated clients and the
// local API use them: Marshal checks and compacts what a record's writer
// gave (HTML characters escaped); Unmarshal first checks that the whole
// text is one JSON value, in its own words, then reads by the table.
// Also for lists, maps and other values at the top.
template <Codec T>
Result<std::string> Marshal(const T& v) {
  return detail::MarshalValue(*OpsOf<T>(), &v);
}
template <Codec T>
Error Unmarshal(std::string_view text, T& v) {
  return detail::UnmarshalValue(*OpsOf<T>(), text, &v);
}

// The record's own text laid out by Indent (one key per line, a space
// after each colon), as the indented files and archive entries are.
template <Record R>
Result<std::string> MarshalIndent(const R& r, std::string_view prefix, std::string_view indent) {
  auto text = MarshalJSON(r);
  if (!text) return text;
  return Indent(*text, prefix, indent);
}

}  // namespace tessaro::json

#include "common/json/record_impl.h"
