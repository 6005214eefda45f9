// Templates behind record.h: the value codecs of the built-in value types
// and the construction of fields and tables. Include record.h instead.
#pragma once

#include <algorithm>
#include <string>
#include <utility>

namespace tessaro::json {

namespace detail {

// Scalar readers and writers (record.cpp).
void ReadText(Lexer& in, std::string& v, const ReadCtx& c);
void ReadInt64(Lexer& in, int64_t& v, const ReadCtx& c);
void ReadInt32(Lexer& in, int32_t& v, const ReadCtx& c);
void ReadFloat64(Lexer& in, double& v, const ReadCtx& c);
void ReadFloat32(Lexer& in, float& v, const ReadCtx& c);
void ReadBool(Lexer& in, bool& v, const ReadCtx& c);
void ReadTime(Lexer& in, Time& v, const ReadCtx& c);
void ReadBytes(Lexer& in, Bytes& v, const ReadCtx& c);
void ReadRaw(Lexer& in, RawMessage& v, const ReadCtx& c);
void ReadAny(Lexer& in, Any& v, const ReadCtx& c);
void ReadUuid(Lexer& in, Uuid& v, const ReadCtx& c);
void ReadEmail(Lexer& in, Email& v, const ReadCtx& c);
void WriteRaw(Writer& w, const RawMessage& v, Policy p);
// The record travels as an untyped pointer, so one function serves each record type; the table
// must therefore be that of the type rec points to, as its offsets are applied to that memory.
// ValueCodec for records passes both from the same R.
void ReadRecord(Lexer& in, const Table& t, void* rec, const ReadCtx& c);
void WriteRecord(Writer& w, const Table& t, const void* rec, Policy outer);

// Opens a list or map: null makes it without value (false), another token
// than the opening bracket is an error (false); true after the bracket.
bool OpenList(Lexer& in, const ReadCtx& c, std::string (*goType)());
bool OpenMap(Lexer& in, const ReadCtx& c, std::string (*goType)());

// The result is an int64_t whatever the width, and bits states the width the text has to fit. The
// int32_t codec passes 32 and narrows afterwards, the int64_t codec passes 64 and hands over its
// own value.
Error SetTextInt(int64_t& v, std::string_view text, int bits);
Error SetTextFloat(double& v, std::string_view text, int bits);
Error SetTextBool(bool& v, std::string_view text);
Error SetTextTime(Time& v, std::string_view text);

template <class C>
concept HasNil = requires(const typename C::Type& v) {
  C::IsNil(v);
};
template <class C>
concept HasSetNil = requires(typename C::Type& v) {
  C::SetNil(v);
};
template <class C>
concept HasSetText = requires(typename C::Type& v, std::string_view t) {
  { C::SetText(v, t) } -> std::same_as<Error>;
};
// Holds for the list and map codecs, which name the operations of their element type. OpsOf uses
// it to decide whether to fill elem.
template <class C>
concept HasElem = requires {
  C::Elem();
};
// Holds for codecs of records. OpsOf stores GetTable itself and does not call it, so this test
// must not need a table that is already built.
template <class C>
concept HasTable = requires {
  C::GetTable();
};

}  // namespace detail

// ---- Built-in value codecs ----------------------------------------------

template <>
struct ValueCodec<std::string> {
  using Type = std::string;
  static constexpr Kind kind = Kind::Text;
  static std::string GoType() { return "string"; }
  static void Read(Lexer& in, std::string& v, const ReadCtx& c) { detail::ReadText(in, v, c); }
  // The policy selects the text form: strict records go through String, any other policy through
  // GeneralString. The choice comes from the caller on each write, because one string type serves
  // both kinds of record.
  static void Write(Writer& w, const std::string& v, Policy p) {
    p == Policy::Strict ? w.String(v) : w.GeneralString(v);
  }
  static bool Empty(const std::string& v) { return v.empty(); }
  // Any text is a valid string, so this setter has no failing case, unlike the number, UUID and
  // email setters.
  static Error SetText(std::string& v, std::string_view t) {
    v.assign(t);
    return nullptr;
  }
};

template <>
struct ValueCodec<int64_t> {
  using Type = int64_t;
  static constexpr Kind kind = Kind::Int64;
  static std::string GoType() { return "int64"; }
  static void Read(Lexer& in, int64_t& v, const ReadCtx& c) { detail::ReadInt64(in, v, c); }
  static void Write(Writer& w, const int64_t& v, Policy) { w.Int64(v); }
  static bool Empty(const int64_t& v) { return v == 0; }
  static Error SetText(int64_t& v, std::string_view t) { return detail::SetTextInt(v, t, 64); }
};

template <>
struct ValueCodec<int32_t> {
  using Type = int32_t;
  static constexpr Kind kind = Kind::Int32;
  static std::string GoType() { return "int32"; }
  static void Read(Lexer& in, int32_t& v, const ReadCtx& c) { detail::ReadInt32(in, v, c); }
  // Widening int32_t to int64_t loses nothing, so both integer types share one writer call.
  static void Write(Writer& w, const int32_t& v, Policy) { w.Int64(v); }
  static bool Empty(const int32_t& v) { return v == 0; }
  // Parses into a wider local first and assigns only on success, so a text that fails leaves v as
  // it was. The width of 32 goes to the parser, which makes the cast below a plain narrowing of a
  // value already held to that range.
  static Error SetText(int32_t& v, std::string_view t) {
    int64_t x = 0;
    Error err = detail::SetTextInt(x, t, 32);
    if (!err) v = static_cast<int32_t>(x);
    return err;
  }
};

template <>
struct ValueCodec<double> {
  using Type = double;
  static constexpr Kind kind = Kind::Float64;
  static std::string GoType() { return "float64"; }
  static void Read(Lexer& in, double& v, const ReadCtx& c) { detail::ReadFloat64(in, v, c); }
  static void Write(Writer& w, const double& v, Policy p) {
    p == Policy::Strict ? w.Float(v, 64) : w.GeneralFloat(v, 64);
  }
  // Comparison with zero also counts negative zero as empty, while NaN compares unequal and so is
  // not empty.
  static bool Empty(const double& v) { return v == 0; }
  static Error SetText(double& v, std::string_view t) { return detail::SetTextFloat(v, t, 64); }
};

template <>
struct ValueCodec<float> {
  using Type = float;
  static constexpr Kind kind = Kind::Float32;
  static std::string GoType() { return "float32"; }
  static void Read(Lexer& in, float& v, const ReadCtx& c) { detail::ReadFloat32(in, v, c); }
  static void Write(Writer& w, const float& v, Policy p) {
    p == Policy::Strict ? w.Float(v, 32) : w.GeneralFloat(v, 32);
  }
  static bool Empty(const float& v) { return v == 0; }
  // Follows the int32_t setter: the parser works on a double but is told 32 bits, and v changes
  // only after the parse has succeeded.
  static Error SetText(float& v, std::string_view t) {
    double x = 0;
    Error err = detail::SetTextFloat(x, t, 32);
    if (!err) v = static_cast<float>(x);
    return err;
  }
};

template <>
struct ValueCodec<bool> {
  using Type = bool;
  static constexpr Kind kind = Kind::Bool;
  static std::string GoType() { return "bool"; }
  static void Read(Lexer& in, bool& v, const ReadCtx& c) { detail::ReadBool(in, v, c); }
  static void Write(Writer& w, const bool& v, Policy) { w.Bool(v); }
  static bool Empty(const bool& v) { return !v; }
  static Error SetText(bool& v, std::string_view t) { return detail::SetTextBool(v, t); }
};

template <>
struct ValueCodec<Time> {
  using Type = Time;
  static constexpr Kind kind = Kind::Time;
  static std::string GoType() { return "time.Time"; }
  static void Read(Lexer& in, Time& v, const ReadCtx& c) { detail::ReadTime(in, v, c); }
  static void Write(Writer& w, const Time& v, Policy) { w.Time(v); }
  // No time counts as empty, not even a default one. Whoever wants a time that can be left out
  // needs a std::optional around it, whose presence is tracked apart from the value.
  static bool Empty(const Time&) { return false; }
  static Error SetText(Time& v, std::string_view t) { return detail::SetTextTime(v, t); }
};

template <>
struct ValueCodec<Bytes> {
  using Type = Bytes;
  static constexpr Kind kind = Kind::Bytes;
  static std::string GoType() { return "[]uint8"; }
  static void Read(Lexer& in, Bytes& v, const ReadCtx& c) { detail::ReadBytes(in, v, c); }
  static void Write(Writer& w, const Bytes& v, Policy) { w.Base64(v); }
  static bool Empty(const Bytes& v) { return v.empty(); }
  // Kept apart from Empty, which looks at the length. IsNil asks whether there is a value at all,
  // and SetNil is its counterpart for taking the value away.
  static bool IsNil(const Bytes& v) { return v.IsNil(); }
  static void SetNil(Bytes& v) { v.SetNil(); }
};

template <>
struct ValueCodec<RawMessage> {
  using Type = RawMessage;
  static constexpr Kind kind = Kind::Raw;
  static std::string GoType() { return "json.RawMessage"; }
  static void Read(Lexer& in, RawMessage& v, const ReadCtx& c) { detail::ReadRaw(in, v, c); }
  static void Write(Writer& w, const RawMessage& v, Policy p) { detail::WriteRaw(w, v, p); }
  static bool Empty(const RawMessage& v) { return v.text.empty(); }
  // A raw message has no separate mark for having no value: empty text serves as both empty and
  // nil, so the two tests agree here and SetNil just clears the text.
  static bool IsNil(const RawMessage& v) { return v.text.empty(); }
  static void SetNil(RawMessage& v) { v.text.clear(); }
};

template <>
struct ValueCodec<Any> {
  using Type = Any;
  static constexpr Kind kind = Kind::Any;
  static std::string GoType() { return "interface {}"; }
  static void Read(Lexer& in, Any& v, const ReadCtx& c) { detail::ReadAny(in, v, c); }
  static void Write(Writer& w, const Any& v, Policy) { w.AnyValue(v); }
  static bool Empty(const Any& v) { return v.IsNil(); }
  static bool IsNil(const Any& v) { return v.IsNil(); }
  static void SetNil(Any& v) { v.SetNil(); }
};

template <>
struct ValueCodec<Uuid> {
  using Type = Uuid;
  static constexpr Kind kind = Kind::Uuid;
  static std::string GoType() { return "uuid.UUID"; }
  static void Read(Lexer& in, Uuid& v, const ReadCtx& c) { detail::ReadUuid(in, v, c); }
  static void Write(Writer& w, const Uuid& v, Policy) { w.Uuid(v); }
  // An all-zero UUID is still a value, so leaving one out takes a std::optional member.
  static bool Empty(const Uuid&) { return false; }
  // Parses into a local result and copies it to v only when that holds a value; on failure the
  // parser's own error goes to the caller and v is unchanged.
  static Error SetText(Uuid& v, std::string_view t) {
    auto u = Uuid::Parse(t);
    if (!u) return u.error();
    v = *u;
    return nullptr;
  }
};

template <>
struct ValueCodec<Email> {
  using Type = Email;
  static constexpr Kind kind = Kind::Email;
  static std::string GoType() { return "types.Email"; }
  static void Read(Lexer& in, Email& v, const ReadCtx& c) { detail::ReadEmail(in, v, c); }
  static void Write(Writer& w, const Email& v, Policy) { w.Email(v); }
  static bool Empty(const Email& v) { return v.value.empty(); }
  // The check runs before the assignment, so a rejected text leaves the earlier address in place.
  static Error SetText(Email& v, std::string_view t) {
    if (!EmailValid(t)) return ErrEmailValidation;
    v.value.assign(t);
    return nullptr;
  }
};

template <Codec T>
struct ValueCodec<List<T>> {
  using Type = List<T>;
  static constexpr Kind kind = Kind::List;
  static const ValueOps* Elem() { return OpsOf<T>(); }
  static std::string GoType() { return std::string("[]").append(ValueCodec<T>::GoType()); }
  // Reads null as a list without value and an array as a list with one, even when it has no
  // elements. After a failed opening the list is left alone: SetNil runs only while the lexer is
  // still good, which tells null from a wrong token.
  static void Read(Lexer& in, List<T>& l, const ReadCtx& c) {
    if (!detail::OpenList(in, c, &GoType)) {
      if (in.Ok()) l.SetNil();
      return;
    }
    // Must come before the elements. It gives [] its non-null state and drops what the list held,
    // so a repeated key replaces: ["a"] followed by ["b","c"] ends as b, c.
    l.MakeEmpty();
    // Reserves room for about 64 bytes of elements up front: 8 for an 8-byte type, 2 for a 32-byte
    // one. Above 64 bytes the division gives 0, and the max turns that into 1.
    l.reserve(std::max<size_t>(1, 64 / sizeof(T)));
    ReadCtx ec = c;
    // The loop has no error check of its own, so it depends on IsDelim turning true once the lexer
    // has failed; otherwise a bad element would keep it appending.
    while (!in.IsDelim(']')) {
      // The element is created first and read in place. An element codec that leaves its target
      // alone on null thus yields a default element, as with the null in a list of records.
      l.emplace_back();
      ValueCodec<T>::Read(in, l.back(), ec);
      in.WantComma();
    }
    in.Delim(']');
  }
  // A list without value is written as null, or as [] when the writer's nilSliceAsEmpty is set; an
  // empty list with a value comes out as [] either way. The policy is handed on to each element.
  static void Write(Writer& w, const List<T>& l, Policy p) {
    if (l.IsNil()) {
      w.RawString(w.Options().nilSliceAsEmpty ? "[]" : "null");
      return;
    }
    w.RawByte('[');
    bool first = true;
    for (const T& e : l) {
      if (!first) w.RawByte(',');
      first = false;
      ValueCodec<T>::Write(w, e, p);
    }
    w.RawByte(']');
  }
  static bool Empty(const List<T>& l) { return l.empty(); }
  static bool IsNil(const List<T>& l) { return l.IsNil(); }
  static void SetNil(List<T>& l) { l.SetNil(); }
  static size_t Size(const List<T>& l) { return l.size(); }
  // The index must be below Size, as nothing is checked here. The pointer leads into the list's
  // own storage, so do not hold it across a Resize.
  static const void* At(const List<T>& l, size_t i) { return &l[i]; }
  static void* AtMut(List<T>& l, size_t i) { return &l[i]; }
  // MakeEmpty comes first so that a list without value gains one even for n = 0, where resize
  // alone would have nothing to do.
  static void Resize(List<T>& l, size_t n) {
    if (l.IsNil()) l.MakeEmpty();
    l.resize(n);
  }
};

template <Codec V>
struct ValueCodec<Map<V>> {
  using Type = Map<V>;
  static constexpr Kind kind = Kind::Map;
  static const ValueOps* Elem() { return OpsOf<V>(); }
  static std::string GoType() { return std::string("map[string]").append(ValueCodec<V>::GoType()); }
  // Null and errors are handled as for lists. The entries then go either into a new map that
  // replaces m at the end (strict) or straight into m (any other policy), and a later duplicate of
  // a key overwrites the earlier value.
  static void Read(Lexer& in, Map<V>& m, const ReadCtx& c) {
    if (!detail::OpenMap(in, c, &GoType)) {
      if (in.Ok()) m.SetNil();
      return;
    }
    // The codec replaces the map; the general reader adds to it.
    Map<V> fresh;
    // Under the strict policy m keeps its old entries until the closing brace has been handled;
    // otherwise into is m itself and old entries stay unless their key comes again.
    Map<V>& into = c.policy == Policy::Strict ? fresh : m;
    // Without this, {} read into a map without value under the plain policy would add nothing and
    // leave it nil instead of empty.
    if (c.policy == Policy::Plain && into.IsNil()) into.MakeEmpty();
    std::string scratch;
    ReadCtx ec = c;
    while (!in.IsDelim('}')) {
      // The key is copied into a string of its own at once, since the value read next and the next
      // use of scratch could change what Key returned. The copy is then moved into the map.
      std::string key(in.Key(scratch));
      in.WantColon();
      // Each value starts from scratch, so a repeated key does not merge with what the earlier one
      // left: {"x":1,"x":2} gives x = 2.
      V value{};
      ValueCodec<V>::Read(in, value, ec);
      into.insert_or_assign(std::move(key), std::move(value));
      in.WantComma();
    }
    in.Delim('}');
    if (c.policy == Policy::Strict) {
      // Decides what a strict {} means. A required member gets an empty map; otherwise fresh keeps
      // its initial state without value. So "counts":{} on a required member writes back as {},
      // while "maybe_counts":{} on an optional one writes back as null.
      if (c.required || !fresh.empty()) {
        if (fresh.empty()) fresh.MakeEmpty();
      }
      m = std::move(fresh);
    }
  }
  // The mirror of the list writer, with nilMapAsEmpty choosing between null and {}. Keys follow
  // the policy just as string values do.
  static void Write(Writer& w, const Map<V>& m, Policy p) {
    if (m.IsNil()) {
      w.RawString(w.Options().nilMapAsEmpty ? "{}" : "null");
      return;
    }
    w.RawByte('{');
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) w.RawByte(',');
      first = false;
      p == Policy::Strict ? w.String(k) : w.GeneralString(k);
      w.RawByte(':');
      ValueCodec<V>::Write(w, v, p);
    }
    w.RawByte('}');
  }
  static bool Empty(const Map<V>& m) { return m.empty(); }
  static bool IsNil(const Map<V>& m) { return m.IsNil(); }
  static void SetNil(Map<V>& m) { m.SetNil(); }
  // Lets code that knows the map only through ValueOps walk it: ctx is handed back to fn
  // unchanged, and the value arrives as a pointer into the map, to be read with the element's
  // operations.
  static void ForEach(const Map<V>& m, void* ctx, void (*fn)(void*, std::string_view, const void*)) {
    for (const auto& [k, v] : m) fn(ctx, k, &v);
  }
};

// Gives every type that satisfies Record a codec driven by its table, so records nest in lists,
// maps and other records without code of their own.
template <Record R>
struct ValueCodec<R> {
  using Type = R;
  static constexpr Kind kind = Kind::Record;
  static const Table* GetTable() { return &R::JsonTable(); }
  static std::string GoType() { return std::string(R::JsonTable().Name()); }
  static void Read(Lexer& in, R& v, const ReadCtx& c) { detail::ReadRecord(in, R::JsonTable(), &v, c); }
  static void Write(Writer& w, const R& v, Policy p) { detail::WriteRecord(w, R::JsonTable(), &v, p); }
  // A record is not empty even when all its members are, so an optional record needs std::optional
  // to be left out.
  static bool Empty(const R&) { return false; }
};

// ---- Operations of a value type ----------------------------------------

template <class T>
const ValueOps* OpsOf() {
  using C = ValueCodec<T>;
  // Built once per type on first use and kept for the life of the program, so the returned pointer
  // may be stored in fields and in other operations. Entries a codec does not offer stay as
  // ValueOps{} set them, so test such an entry before calling it.
  static const ValueOps ops = [] {
    ValueOps o{};
    o.kind = C::kind;
    if constexpr (detail::HasElem<C>) o.elem = C::Elem();
    // Stores the function, not the table. A record may hold a list of itself, and its table is
    // still being initialised when the operations of that list are made; calling JsonTable here
    // would enter the same static initialisation again.
    if constexpr (detail::HasTable<C>) o.table = &C::GetTable;
    o.goType = &C::GoType;
    if constexpr (requires { C::kWellFormed; }) o.wellFormed = C::kWellFormed;
    // The cast is unchecked: v must point to exactly a T, not to a std::optional around it. Fields
    // of optional members unwrap first and pass the inner value.
    o.read = [](Lexer& in, void* v, const ReadCtx& c) { C::Read(in, *static_cast<T*>(v), c); };
    o.write = [](Writer& w, const void* v, Policy p) { C::Write(w, *static_cast<const T*>(v), p); };
    o.empty = [](const void* v) { return C::Empty(*static_cast<const T*>(v)); };
    if constexpr (requires(const T& v) { C::IsNil(v); }) {
      o.nil = [](const void* v) { return C::IsNil(*static_cast<const T*>(v)); };
    }
    if constexpr (requires(T & v) { C::SetNil(v); }) {
      o.setNil = [](void* v) { C::SetNil(*static_cast<T*>(v)); };
    }
    if constexpr (requires(T & v, std::string_view t) { C::SetText(v, t); }) {
      o.setText = [](void* v, std::string_view t) { return C::SetText(*static_cast<T*>(v), t); };
    }
    // Size stands for the whole group: a codec that offers it must also offer At, AtMut and
    // Resize, or this block does not compile.
    if constexpr (requires(const T& v) { C::Size(v); }) {
      o.size = [](const void* v) { return C::Size(*static_cast<const T*>(v)); };
      o.at = [](const void* v, size_t i) { return C::At(*static_cast<const T*>(v), i); };
      o.atMut = [](void* v, size_t i) { return C::AtMut(*static_cast<T*>(v), i); };
      o.resize = [](void* v, size_t n) { C::Resize(*static_cast<T*>(v), n); };
    }
    if constexpr (requires(const T& v) { C::ForEach(v, nullptr, nullptr); }) {
      o.forEach = [](const void* v, void* ctx, void (*fn)(void*, std::string_view, const void*)) {
        C::ForEach(*static_cast<const T*>(v), ctx, fn);
      };
    }
    return o;
  }();
  return &ops;
}

// ---- Fields and tables ---------------------------------------------------

template <class R, class T>
Field::Field(std::string_view key, T R::*member, Presence presence, FieldOpts opts)
    : key_(key), opts_(opts), presence_(presence) {
  // The member pointer's bytes are stored without their type in mp_, so its size has to be the one
  // expected before the copy below.
  static_assert(sizeof(member) == sizeof(std::ptrdiff_t), "data member pointers are offsets");
  std::memcpy(mp_, &member, sizeof member);
  // The lambda is the one place that still knows R and T. It rebuilds the typed member pointer
  // from the stored bytes and measures the distance from the start of a real object, which is why
  // it needs a probe.
  offsetIn_ = [](const void* probe, const unsigned char* mp) -> size_t {
    T R::*m;
    std::memcpy(&m, mp, sizeof m);
    const R* r = static_cast<const R*>(probe);
    return static_cast<size_t>(reinterpret_cast<const char*>(&(r->*m)) - reinterpret_cast<const char*>(r));
  };
  // Tags the member's full type, so a std::optional<int64_t> member carries a different tag from a
  // plain int64_t one, although both use the same value operations.
  type_ = TypeTag<T>();
  // For an optional member the operations are those of the inner type, and the four lambdas below
  // handle presence. A reader calls emplace_ to get a place for the value, a writer get_ to get
  // the value or null.
  if constexpr (detail::IsOptional<T>::value) {
    using U = typename detail::IsOptional<T>::type;
    wrapped_ = true;
    ops_ = OpsOf<U>();
    has_ = [](const void* m) { return static_cast<const T*>(m)->has_value(); };
    emplace_ = [](void* m) -> void* {
      auto* o = static_cast<T*>(m);
      // Only an absent value is created. A present one is kept and read over, so what it already
      // holds is still there for the value's reader.
      if (!o->has_value()) o->emplace();
      return &**o;
    };
    reset_ = [](void* m) { static_cast<T*>(m)->reset(); };
    get_ = [](const void* m) -> const void* {
      auto* o = static_cast<const T*>(m);
      return o->has_value() ? &**o : nullptr;
    };
  } else {
    ops_ = OpsOf<T>();
  }
}

// Copies the fields, works out where each member lies within R, and then lets Build finish the
// table. Offsets are set before Build so that it sees complete fields.
template <class R>
Table Table::Of(std::string_view name, std::initializer_list<Field> fields, TableOpts opts) {
  Table t;
  t.name_ = name;
  t.opts_ = opts;
  t.fields_.assign(fields.begin(), fields.end());
  // R must be default constructible, and its constructor must not ask for its own table, since
  // this usually runs while that table's static is being initialised. The probe is used for
  // measuring only and is gone on return.
  const R probe{};
  for (Field& f : t.fields_) f.offset_ = f.offsetIn_(&probe, f.mp_);
  t.Build();
  return t;
}

}  // namespace tessaro::json
