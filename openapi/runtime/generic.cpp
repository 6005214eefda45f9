/*
 * Reads, writes and describes untyped JSON trees, and encodes values described by a TypeInfo as
 * JSON. MarshalJson walks a described value; ParseGeneric turns text into a tree. Resolve links
 * the two: it takes a value that has its own JSON form, parses that form, and returns the top node
 * as a described value, so that callers can handle it like a bool, text, list or map. The
 * remaining functions walk record fields through inlined records and parse numbers and bools with
 * error texts in the style of Go's strconv.
 */
#include "openapi/runtime/generic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/format.h"
#include "common/json/lexer.h"
#include "common/json/writer.h"
#include "common/strings.h"

namespace tessaro::openapi::detail {

// ---- Generic values ------------------------------------------------------

namespace {

// Bounds the recursion of ReadGeneric, so deeply nested input ends in a parse error and not in an
// exhausted stack. The root has depth 0 and depth 512 is still read.
constexpr int kMaxGenericDepth = 512;

// keys and values are parallel vectors with keys in byte order; the binary search depends on that
// order. A repeated key replaces the earlier value, so {"a":1,"a":2} keeps 2.
void SetMember(GenericValue& obj, std::string key, GenericValue value) {
  auto it = std::lower_bound(obj.keys.begin(), obj.keys.end(), key);
  // An index, because values needs the same position and the iterator belongs to keys.
  size_t i = static_cast<size_t>(it - obj.keys.begin());
  if (it != obj.keys.end() && *it == key) {
    obj.values[i] = std::move(value);
    return;
  }
  obj.keys.insert(it, std::move(key));
  obj.values.insert(obj.values.begin() + static_cast<std::ptrdiff_t>(i), std::move(value));
}

// Errors are kept in the lexer, not returned, so a caller must ask in.Ok() before using g, which
// may be half filled. g should be newly made, as only the parts its type uses are set.
void ReadGeneric(json::Lexer& in, GenericValue& g, int depth) {
  if (depth > kMaxGenericDepth) {
    in.AddParseError("exceeded max depth");
    return;
  }
  using json::Token;
  switch (in.Peek()) {
    case Token::Null:
      in.Null();
      g.type = GenericValue::Type::Null;
      return;
    case Token::Bool:
      g.type = GenericValue::Type::Bool;
      g.b = in.Bool();
      return;
    case Token::Number:
      g.type = GenericValue::Type::Number;
      // The number stays text, so no digits are lost: 1.50 is written back as 1.50.
      g.text = std::string(in.NumberText());
      return;
    case Token::String:
      g.type = GenericValue::Type::String;
      in.StringInto(g.text);
      return;
    case Token::Array:
      g.type = GenericValue::Type::Array;
      in.Delim('[');
      while (!in.IsDelim(']')) {
        g.items.emplace_back();
        ReadGeneric(in, g.items.back(), depth + 1);
        in.WantComma();
      }
      in.Delim(']');
      return;
    case Token::Object: {
      g.type = GenericValue::Type::Object;
      in.Delim('{');
      // Buffer shared by the keys of this object; each key is copied out before the next one is
      // read.
      std::string scratch;
      while (!in.IsDelim('}')) {
        std::string key(in.Key(scratch));
        in.WantColon();
        GenericValue value;
        ReadGeneric(in, value, depth + 1);
        // Leaves before storing, so a value cut short by an error does not become a member.
        if (!in.Ok()) return;
        SetMember(g, std::move(key), std::move(value));
        in.WantComma();
      }
      in.Delim('}');
      return;
    }
    default:
      // End of input or a closing bracket: the lexer words the error.
      in.Skip();
      if (in.Ok()) in.AddParseError("unexpected end of JSON input");
      return;
  }
}

// Members come out in the stored key order and numbers exactly as they were read. There is no
// depth check here; a tree from ReadGeneric is already bounded.
void WriteGeneric(json::Writer& w, const GenericValue& g) {
  switch (g.type) {
    case GenericValue::Type::Null:
      w.Null();
      return;
    case GenericValue::Type::Bool:
      w.Bool(g.b);
      return;
    case GenericValue::Type::Number:
      w.RawString(g.text);
      return;
    case GenericValue::Type::String:
      w.GeneralString(g.text);
      return;
    case GenericValue::Type::Array:
      w.RawByte('[');
      for (size_t i = 0; i < g.items.size(); ++i) {
        if (i) w.RawByte(',');
        WriteGeneric(w, g.items[i]);
      }
      w.RawByte(']');
      return;
    case GenericValue::Type::Object:
      w.RawByte('{');
      for (size_t i = 0; i < g.keys.size(); ++i) {
        if (i) w.RawByte(',');
        w.GeneralString(g.keys[i]);
        w.RawByte(':');
        WriteGeneric(w, g.values[i]);
      }
      w.RawByte('}');
      return;
  }
}

// No accessors are set. Code that meets this type recognises it by address and casts to
// GenericValue itself.
TypeInfo MakeGenericInfo() {
  TypeInfo t;
  t.kind = ValueKind::Dynamic;
  t.name = "interface {}";
  t.kindName = "interface";
  return t;
}

// Here v points to the node's text and not to the node, matching the &g->text that Resolve pairs
// with it.
TypeInfo MakeNumberInfo() {
  TypeInfo t;
  t.kind = ValueKind::Text;
  t.name = "json.Number";
  t.kindName = "string";
  t.getText = [](const void* v) { return *static_cast<const std::string*>(v); };
  return t;
}

// v is the whole node. Its elements are generic again, so each one needs its own Resolve. With no
// resize set, AssignPathValues refuses this type as a destination.
TypeInfo MakeArrayInfo() {
  TypeInfo t;
  t.kind = ValueKind::List;
  t.name = "[]interface {}";
  t.kindName = "slice";
  t.elem = TypeOfGeneric();
  t.size = [](const void* v) { return static_cast<const GenericValue*>(v)->items.size(); };
  t.at = [](const void* v, size_t i) -> const void* { return &static_cast<const GenericValue*>(v)->items[i]; };
  return t;
}

TypeInfo MakeObjectInfo() {
  TypeInfo t;
  t.kind = ValueKind::Map;
  t.name = "map[string]interface {}";
  t.kindName = "map";
  t.elem = TypeOfGeneric();
  // fn is a plain function pointer, so the caller's state travels through ctx. Members are visited
  // in sorted key order.
  t.forEach = [](const void* v, void* ctx, void (*fn)(void*, std::string_view, const void*)) {
    const auto& g = *static_cast<const GenericValue*>(v);
    for (size_t i = 0; i < g.keys.size(); ++i) fn(ctx, g.keys[i], &g.values[i]);
  };
  return t;
}

}  // namespace

Result<GenericValue> ParseGeneric(std::string_view json) {
  json::Lexer in(json);
  GenericValue g;
  ReadGeneric(in, g, 0);
  // Checks for text left over after the value. It is asked only after a good read, and can add an
  // error of its own, hence the second test of Ok.
  if (in.Ok()) in.Consumed();
  if (!in.Ok()) return Fail(in.GetError());
  return g;
}

const TypeInfo* TypeOfGeneric() {
  // There must be one object only, since its address is the type's identity: WriteValue and
  // Resolve compare &t with it.
  static const TypeInfo t = MakeGenericInfo();
  return &t;
}

// ---- JSON text of described values ---------------------------------------

namespace {

constexpr int kMaxWriteDepth = 512;

void WriteValue(json::Writer& w, const TypeInfo& t, const void* v, int depth);

// Holds what forEach handed out without copying, so key and value must stay valid after the
// callback returns.
struct MapEntry {
  std::string_view key;
  const void* value;
};

// Sorting makes the output independent of the map's own order. The lambda captures nothing, as
// forEach takes a function pointer, and reaches the vector through ctx.
std::vector<MapEntry> SortedEntries(const TypeInfo& t, const void* v) {
  std::vector<MapEntry> out;
  t.forEach(v, &out, [](void* ctx, std::string_view k, const void* x) {
    static_cast<std::vector<MapEntry>*>(ctx)->push_back({k, x});
  });
  std::sort(out.begin(), out.end(), [](const MapEntry& a, const MapEntry& b) { return a.key < b.key; });
  return out;
}

// Errors go into the writer and surface when MarshalJson builds the text. Lists, maps and pointers
// each add one to depth, so a chain of pointers that loops back ends in an error.
void WriteValue(json::Writer& w, const TypeInfo& t, const void* v, int depth) {
  if (depth > kMaxWriteDepth) {
    w.AddError(NewError("json: exceeded max depth"));
    return;
  }
  // A codec writes the whole value itself, without the depth count. Other and Dynamic are held
  // back so that they reach OwnJson, where marshalJson goes before the codec.
  if (t.codec && t.kind != ValueKind::Other && t.kind != ValueKind::Dynamic) {
    t.codec->write(w, v, json::Policy::Plain);
    return;
  }
  switch (t.kind) {
    case ValueKind::Bool:
      w.Bool(t.getBool(v));
      return;
    case ValueKind::Int:
      w.Int64(t.getInt(v));
      return;
    case ValueKind::Uint:
      w.RawString(std::to_string(t.getUint(v)));
      return;
    case ValueKind::Float: {
      double x = t.getFloat(v);
      // JSON has no spelling for NaN or infinity.
      if (!std::isfinite(x)) {
        w.AddError(Errorf("json: unsupported value: %s", FormatFloat(x, 'g', -1, t.bits)));
        return;
      }
      w.GeneralFloat(x, t.bits);
      return;
    }
    case ValueKind::Text:
      w.GeneralString(t.getText(v));
      return;
    case ValueKind::Uuid:
      w.Uuid(t.getUuid(v));
      return;
    case ValueKind::Time:
      w.Time(t.getTime(v));
      return;
    case ValueKind::Date:
      w.RawByte('"');
      w.RawString(FormatDate(t.getTime(v)));
      w.RawByte('"');
      return;
    case ValueKind::List: {
      w.RawByte('[');
      size_t n = t.size(v);
      for (size_t i = 0; i < n; ++i) {
        if (i) w.RawByte(',');
        WriteValue(w, *t.elem, t.at(v, i), depth + 1);
      }
      w.RawByte(']');
      return;
    }
    case ValueKind::Map: {
      w.RawByte('{');
      bool first = true;
      for (const MapEntry& e : SortedEntries(t, v)) {
        if (!first) w.RawByte(',');
        first = false;
        w.GeneralString(e.key);
        w.RawByte(':');
        WriteValue(w, *t.elem, e.value, depth + 1);
      }
      w.RawByte('}');
      return;
    }
    case ValueKind::Pointer: {
      const void* target = t.deref(v);
      if (!target) {
        w.Null();
      } else {
        WriteValue(w, *t.elem, target, depth + 1);
      }
      return;
    }
    case ValueKind::Dynamic:
      // Only the generic type can be cast to GenericValue; other dynamic types fall through to
      // their own JSON.
      if (&t == TypeOfGeneric()) {
        WriteGeneric(w, *static_cast<const GenericValue*>(v));
        return;
      }
      [[fallthrough]];
    case ValueKind::Record:
    case ValueKind::Other:
      if (HasOwnJson(t)) {
        auto text = OwnJson(t, v);
        // On failure the writer gets empty text together with the error, so the error reaches the
        // final result.
        w.Raw(text ? *text : std::string_view(), text ? Error() : text.error());
        return;
      }
      w.AddError(Errorf("json: unsupported type: %s", t.name));
      return;
  }
}

}  // namespace

Result<std::string> MarshalJson(const TypeInfo& t, const void* v) {
  json::Writer w;
  WriteValue(w, t, v, 0);
  return std::move(w).Build();
}

// A codec counts only for Other and Dynamic. For the remaining kinds WriteValue has already used
// it before asking here.
bool HasOwnJson(const TypeInfo& t) {
  return t.marshalJson || (t.codec && (t.kind == ValueKind::Other || t.kind == ValueKind::Dynamic));
}

Result<std::string> OwnJson(const TypeInfo& t, const void* v) {
  if (t.marshalJson) return t.marshalJson(v);
  if (t.codec) return json::detail::MarshalValue(*t.codec, v);
  return Fail(Errorf("json: unsupported type: %s", t.name));
}

bool HasTextParser(const TypeInfo& t) {
  return t.unmarshalText || (t.kind == ValueKind::Other && t.codec && t.codec->setText);
}

// Call it only after HasTextParser returned true; otherwise t.codec or its setText may be null.
Error ParseOwnText(const TypeInfo& t, void* v, std::string_view text) {
  if (t.unmarshalText) return t.unmarshalText(v, text);
  return t.codec->setText(v, text);
}

// The result points into v or into scratch, so both must outlive it and scratch must not be reused
// meanwhile. A generic value is used in place, without encoding. JSON null gives two null
// pointers, which the caller has to check before using the type.
Result<Resolved> Resolve(const TypeInfo& t, const void* v, GenericValue& scratch) {
  const GenericValue* g = nullptr;
  if (&t == TypeOfGeneric()) {
    g = static_cast<const GenericValue*>(v);
  } else {
    auto text = OwnJson(t, v);
    if (!text) return Fail(text.error());
    auto parsed = ParseGeneric(*text);
    if (!parsed) return Fail(parsed.error());
    scratch = std::move(*parsed);
    g = &scratch;
  }
  // Static, because the returned type pointers must stay valid after the call.
  static const TypeInfo number = MakeNumberInfo();
  static const TypeInfo array = MakeArrayInfo();
  static const TypeInfo object = MakeObjectInfo();
  switch (g->type) {
    case GenericValue::Type::Null:
      return Resolved{nullptr, nullptr};
    case GenericValue::Type::Bool:
      return Resolved{TypeOf<bool>(), &g->b};
    case GenericValue::Type::Number:
      return Resolved{&number, &g->text};
    case GenericValue::Type::String:
      return Resolved{TypeOf<std::string>(), &g->text};
    case GenericValue::Type::Array:
      return Resolved{&array, g};
    case GenericValue::Type::Object:
      return Resolved{&object, g};
  }
  return Resolved{nullptr, nullptr};
}

// ---- Record members --------------------------------------------------------

Error VisitFields(const json::Table& t, void* rec, const std::function<Error(const json::Field&, void* owner)>& fn) {
  // Fields of an inlined record are reported like the outer record's own, but with the inlined
  // record as owner, since a field's accessors work on the record that declares it. The first
  // error ends the walk.
  for (const json::Field& f : t.Fields()) {
    if (f.GetPresence() == json::Presence::Inlined) {
      if (Error err = VisitFields(*f.Nested(), f.Emplace(rec), fn)) return err;
      continue;
    }
    if (Error err = fn(f, rec)) return err;
  }
  return nullptr;
}

void VisitFields(const json::Table& t, const void* rec,
                 const std::function<void(const json::Field&, const void* owner)>& fn) {
  // Reads the inlined record through Value, where the other overload uses Emplace on a record it
  // may change. The callback returns nothing, so it cannot stop the walk.
  for (const json::Field& f : t.Fields()) {
    if (f.GetPresence() == json::Presence::Inlined) {
      VisitFields(*f.Nested(), f.Value(rec), fn);
      continue;
    }
    fn(f, rec);
  }
}

// ---- Go's strconv ----------------------------------------------------------

namespace {

// For "x" read by ParseInt this gives: strconv.ParseInt: parsing "x": invalid syntax.
Error SyntaxError(std::string_view fn, std::string_view s) { return Errorf("%s: parsing %q: invalid syntax", fn, s); }
Error RangeError(std::string_view fn, std::string_view s) {
  return Errorf("%s: parsing %q: value out of range", fn, s);
}

// Decimal digits into a 64-bit unsigned number; false for a non-digit,
// *overflow for a value beyond 64 bits.
bool Digits(std::string_view s, uint64_t& out, bool& overflow) {
  out = 0;
  overflow = false;
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so out cannot wrap. At 1844674407370955161 a next digit of 5 just
    // fits the maximum, while 6 overflows.
    if (out > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      overflow = true;
      // Returns at once, so a non-digit further on is not noticed and the text counts as out of
      // range.
      return true;
    }
    out = out * 10 + d;
  }
  return true;
}

// A decimal floating-point text without sign: digits with an optional
// point (at least one digit) and an optional exponent.
bool DecimalSyntax(std::string_view s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // "5." and ".5" pass, a lone "." does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // An exponent needs digits, so "1e" and "1e+" fail.
    if (i == start) return false;
  }
  return i == s.size();
}

}  // namespace

// No sign is accepted: "+5" is a syntax error.
Result<uint64_t> ParseUint(std::string_view s) {
  constexpr std::string_view fn = "strconv.ParseUint";
  uint64_t v = 0;
  bool overflow = false;
  if (!Digits(s, v, overflow)) return Fail(SyntaxError(fn, s));
  if (overflow) return Fail(RangeError(fn, s));
  return v;
}

Result<int64_t> ParseInt(std::string_view s) {
  constexpr std::string_view fn = "strconv.ParseInt";
  bool neg = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // The magnitude is read unsigned, because that of the lowest int64_t, 2^63, does not fit the
  // signed type.
  uint64_t u = 0;
  bool overflow = false;
  if (!Digits(digits, u, overflow)) return Fail(SyntaxError(fn, s));
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A negative number may go one further than a positive one: -9223372036854775808 passes,
  // +9223372036854775808 does not.
  if (overflow || (!neg && u > kLimit) || (neg && u > kLimit + 1)) return Fail(RangeError(fn, s));
  // Negating in unsigned arithmetic avoids signed overflow; for u = 2^63 it gives 2^63 again,
  // which converts to the lowest int64_t.
  return neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
}

// The sign is taken off by hand because from_chars does not accept a leading "+", and it is put
// back at the end, so "-0" gives negative zero. Errors quote s with its sign.
Result<double> ParseFloat(std::string_view s, int bits) {
  constexpr std::string_view fn = "strconv.ParseFloat";
  std::string_view body = s;
  bool neg = false, sign = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    sign = true;
    body.remove_prefix(1);
  }
  if (common::EqualFoldAscii(body, "inf") || common::EqualFoldAscii(body, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // NaN is taken only without a sign; "-nan" goes on to DecimalSyntax and fails there.
  if (!sign && common::EqualFoldAscii(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (!DecimalSyntax(body)) return Fail(SyntaxError(fn, s));
  double v = 0;
  // Parsed straight to float, so the value is rounded once and not first to a double.
  if (bits == 32) {
    float f = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), f);
    // from_chars gives this code for too large and too small alike. strtof tells them apart: 1e39
    // becomes infinity and is an error, while 1e-60 becomes 0 and is kept. The copy supplies the
    // terminating null that strtof needs.
    if (ec == std::errc::result_out_of_range) {
      std::string copy(body);
      if (std::isinf(std::strtof(copy.c_str(), nullptr))) return Fail(RangeError(fn, s));
      f = std::strtof(copy.c_str(), nullptr);
    } else if (ec != std::errc() || p != body.data() + body.size()) {
      return Fail(SyntaxError(fn, s));
    }
    v = f;
  } else {
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc::result_out_of_range) {
      std::string copy(body);
      // The same distinction for doubles: 1e400 fails, 1e-400 gives 0.
      v = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(v)) return Fail(RangeError(fn, s));
    } else if (ec != std::errc() || p != body.data() + body.size()) {
      return Fail(SyntaxError(fn, s));
    }
  }
  return neg ? -v : v;
}

Result<bool> ParseBool(std::string_view s) {
  bool v = false;
  if (Error err = json::detail::SetTextBool(v, s)) return Fail(err);
  return v;
}

// The pieces are views into s and live no longer than its text. There is at least one piece: an
// empty s gives one empty piece, and AppendPathValue depends on this when it takes path.back().
// sep must not be empty, or start would not advance and the loop would not end.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

}  // namespace tessaro::openapi::detail
