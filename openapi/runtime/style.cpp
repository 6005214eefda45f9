/*
 * Turns one typed value into the text of a request parameter. StyleParam packs its settings into
 * Args and hands the value to StyleValue, which follows pointers, unwraps dynamic values and then
 * picks a path by kind: single values, lists, maps or records. Lists, maps and records reduce each
 * element or member to plain text through PrimitiveToString, escape it and join the pieces with
 * what Separators gives; the deepObject style goes to MarshalDeepObject instead. Nothing is kept
 * between calls, and failures travel back as the error of the Result.
 */
#include "openapi/runtime/style.h"

#include <map>
#include <optional>
#include <vector>

#include "common/format.h"
#include "openapi/runtime/deep_object.h"
#include "openapi/runtime/escape.h"
#include "openapi/runtime/generic.h"

namespace tessaro::openapi {

namespace {

using detail::GenericValue;

const Error ErrNilPointer = NewError("value is a nil pointer");
const Error ErrDeepNotExploded = NewError("deepObjects must be exploded");

// Both views borrow the caller's text, so an Args must not outlive the StyleParam call it was
// built for.
struct Args {
  std::string_view style;
  bool explode;
  std::string_view name;
  ParameterLocation location;
};

Error UnsupportedStyle(std::string_view style) { return Errorf("unsupported style '%s'", style); }

Result<std::string> StyleValue(const Args& a, const TypeInfo& type, const void* value);

// Follows pointers; false at an empty one.
bool Follow(const TypeInfo*& t, const void*& v) {
  while (t->kind == ValueKind::Pointer) {
    // Type and value move in step. At an empty pointer v is null while t still names the pointer
    // type, so neither may be used after a false return.
    v = t->deref(v);
    if (!v) return false;
    t = t->elem;
  }
  return true;
}

// Points in time, days and UUIDs, wherever a single value becomes text.
std::optional<std::string> KnownText(const TypeInfo* t, const void* v) {
  // t and v are copies here, so the caller's pair stays where it was. An empty pointer gives no
  // text rather than an error; PrimitiveToString reports it with its own Follow.
  if (!Follow(t, v)) return std::nullopt;
  switch (t->kind) {
    case ValueKind::Time:
      return t->getTime(v).FormatRFC3339Nano();
    case ValueKind::Date:
      return FormatDate(t->getTime(v));
    case ValueKind::Uuid:
      return t->getUuid(v).String();
    default:
      return std::nullopt;
  }
}

Result<std::string> PrimitiveToString(const TypeInfo* t, const void* v) {
  if (auto known = KnownText(t, v)) return *known;
  if (!Follow(t, v)) return Fail(ErrNilPointer);
  switch (t->kind) {
    case ValueKind::Bool:
      return std::string(t->getBool(v) ? "true" : "false");
    case ValueKind::Int:
      return std::to_string(t->getInt(v));
    case ValueKind::Uint:
      return std::to_string(t->getUint(v));
    case ValueKind::Float:
      // Precision -1 asks for the fewest digits that read back to the same number, and 'f' rules
      // out an exponent: 1e21 becomes 1 with 21 zeros. The bit width matters because 0.1f, taken
      // as a double, would print as 0.10000000149011612.
      return FormatFloat(t->getFloat(v), 'f', -1, t->bits);
    case ValueKind::Text:
      return t->getText(v);
    case ValueKind::Dynamic: {
      GenericValue scratch;
      auto r = detail::Resolve(*t, v, scratch);
      if (!r) return Fail(r.error());
      // A dynamic null has no type. Inside a list or record it ends here, while StyleValue answers
      // a top-level one with ErrNilPointer.
      if (!r->type) return Fail(NewError("unsupported type <nil>"));
      return PrimitiveToString(r->type, r->value);
    }
    case ValueKind::Record:
    case ValueKind::Other:
      // A type with its own JSON form is written out, parsed back and converted again as a generic
      // value, so a JSON string yields its contents while a JSON object fails in the inner call.
      if (detail::HasOwnJson(*t)) {
        auto json = detail::OwnJson(*t, v);
        if (!json) return Fail(Errorf("failed to marshal input to JSON: %w", json.error()));
        auto g = detail::ParseGeneric(*json);
        if (!g) return Fail(Errorf("failed to unmarshal JSON: %w", g.error()));
        auto text = PrimitiveToString(detail::TypeOfGeneric(), &*g);
        if (!text) return Fail(Errorf("error convert JSON structure: %w", text.error()));
        return text;
      }
      break;
    default:
      break;
  }
  if (t->toString) return t->toString(v);
  return Fail(Errorf("unsupported type %s", t->name));
}

// Only the value is escaped; punctuation and name are added afterwards so that they keep their
// meaning. Explode plays no part for a single value.
Result<std::string> StyleText(const Args& a, std::string_view text) {
  std::string v = EscapeParameterString(text, a.location);
  if (a.style == "simple") return v;
  if (a.style == "label") return "." + v;
  if (a.style == "matrix") return Sprintf(";%s=", a.name) + v;
  if (a.style == "form") return Sprintf("%s=", a.name) + v;
  return Fail(UnsupportedStyle(a.style));
}

Result<std::string> StylePrimitive(const Args& a, const TypeInfo* t, const void* v) {
  auto text = PrimitiveToString(t, v);
  if (!text) return Fail(text.error());
  return StyleText(a, *text);
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The prefix and separator of a list's elements, or of a record's or map's
// members; false for a style the shape has none in.
bool Separators(const Args& a, bool members, std::string& prefix, std::string& sep) {
  std::string named = Sprintf("%s=", a.name);
  if (a.style == "simple") {
    sep = ",";
  } else if (a.style == "label") {
    prefix = ".";
    sep = a.explode ? "." : ",";
  } else if (a.style == "matrix") {
    // Exploded members carry their own keys, so the parameter name is dropped: ;a=x;b=2. Otherwise
    // the name leads once, as in ;p=a,x,b,2.
    prefix = members && a.explode ? ";" : ";" + named;
    // An exploded list repeats the name by using the whole prefix as separator: x and y under ids
    // give ;ids=x;ids=y.
    sep = !a.explode ? "," : members ? ";" : prefix;
  } else if (a.style == "form") {
    prefix = members && a.explode ? "" : named;
    sep = !a.explode ? "," : members ? "&" : "&" + named;
  } else if (!members && (a.style == "spaceDelimited" || a.style == "pipeDelimited")) {
    prefix = named;
    sep = a.explode ? "&" + named : a.style == "spaceDelimited" ? " " : "|";
  } else {
    return false;
  }
  return true;
}

Result<std::string> StyleSlice(const Args& a, const TypeInfo* t, const void* v) {
  if (a.style == "deepObject") {
    if (!a.explode) return Fail(ErrDeepNotExploded);
    return detail::MarshalDeepObject(*t, v, a.name);
  }
  std::string prefix, sep;
  if (!Separators(a, false, prefix, sep)) return Fail(UnsupportedStyle(a.style));
  size_t n = t->size(v);
  std::vector<std::string> parts;
  parts.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto text = PrimitiveToString(t->elem, t->at(v, i));
    if (!text) return Fail(Errorf("error formatting '%s': %s", a.name, text.error()));
    // Escaping comes before joining, so a comma inside an element stays apart from the separator:
    // in a query, the elements "a,b" and "c" become a%2Cb,c.
    parts.push_back(EscapeParameterString(*text, a.location));
  }
  return prefix + Join(parts, sep);
}

// Members in ascending key order, values not yet escaped.
using FieldDict = std::map<std::string, std::string>;

// Exploded, a member is one k=v part; otherwise key and value are two parts with the same comma
// between them, so a=1 and b=2 come out as a,1,b,2.
Result<std::string> ProcessFieldDict(const Args& a, const FieldDict& dict) {
  std::string prefix, sep;
  if (!Separators(a, true, prefix, sep)) return Fail(UnsupportedStyle(a.style));
  std::vector<std::string> parts;
  for (const auto& [k, text] : dict) {
    std::string v = EscapeParameterString(text, a.location);
    if (a.explode) {
      parts.push_back(k + "=" + v);
    } else {
      parts.push_back(k);
      parts.push_back(std::move(v));
    }
  }
  return prefix + Join(parts, sep);
}

Result<std::string> StyleMap(const Args& a, const TypeInfo* t, const void* v, bool viaPointer) {
  if (a.style == "deepObject") {
    if (!a.explode) return Fail(ErrDeepNotExploded);
    return detail::MarshalDeepObject(*t, v, a.name);
  }
  // deepObject has returned by now, which is why it accepts typed values and pointers to maps. The
  // other styles need dynamic values in a map passed directly.
  if (viaPointer || t->elem->kind != ValueKind::Dynamic) {
    return Fail(NewError("map not of type map[string]interface{}"));
  }
  struct Ctx {
    const TypeInfo* elem;
    FieldDict dict;
    Error err;
  } c{t->elem, {}, {}};
  t->forEach(v, &c, [](void* p, std::string_view key, const void* value) {
    auto& c = *static_cast<Ctx*>(p);
    // The callback returns nothing that could stop forEach, so after the first error the remaining
    // entries are passed over and that error is kept.
    if (c.err) return;
    auto text = PrimitiveToString(c.elem, value);
    if (!text) {
      c.err = text.error();
      return;
    }
    c.dict.insert_or_assign(std::string(key), std::move(*text));
  });
  if (c.err) return Fail(Errorf("error formatting '%s': %s", a.name, c.err));
  return ProcessFieldDict(a, c.dict);
}

Result<std::string> StyleStruct(const Args& a, const TypeInfo* t, const void* v) {
  // Times are single texts and must be caught before the style check: deepObject then fails for
  // them in StyleText and never reaches MarshalDeepObject.
  if (auto known = KnownText(t, v)) {
    auto styled = StyleText(a, *known);
    if (!styled) return Fail(Errorf("failed to style time: %w", styled.error()));
    return styled;
  }
  if (a.style == "deepObject") {
    if (!a.explode) return Fail(ErrDeepNotExploded);
    return detail::MarshalDeepObject(*t, v, a.name);
  }
  if (detail::HasOwnJson(*t)) {
    auto json = detail::OwnJson(*t, v);
    if (!json) return Fail(Errorf("failed to marshal input to JSON: %w", json.error()));
    auto g = detail::ParseGeneric(*json);
    if (!g) return Fail(Errorf("failed to unmarshal JSON: %w", g.error()));
    // The parsed JSON is styled by its own shape, so an object goes on to StyleMap. g has to stay
    // alive until this returns, as the call reads it through a pointer.
    auto styled = StyleValue(a, *detail::TypeOfGeneric(), &*g);
    if (!styled) return Fail(Errorf("error style JSON structure: %w", styled.error()));
    return styled;
  }
  FieldDict dict;
  Error err;
  // The order of visits does not show in the output, since dict sorts by key, but it decides which
  // error is reported when several members fail.
  detail::VisitFields(*t->table, v, [&](const json::Field& f, const void* owner) {
    if (err) return;
    const void* value = f.Value(owner);
    if (!value) return;  // an absent optional member
    auto text = PrimitiveToString(TypeOfCodec(&f.Ops()), value);
    if (!text) {
      err = text.error();
      return;
    }
    dict.insert_or_assign(std::string(f.Key()), std::move(*text));
  });
  if (err) return Fail(Errorf("error formatting '%s': %s", a.name, err));
  return ProcessFieldDict(a, dict);
}

Result<std::string> StyleValue(const Args& a, const TypeInfo& type, const void* value) {
  const TypeInfo* t = &type;
  const void* v = value;
  // Noted before Follow overwrites t, because StyleMap refuses a map reached through a pointer in
  // all styles but deepObject.
  bool viaPointer = t->kind == ValueKind::Pointer;
  if (!Follow(t, v)) return Fail(ErrNilPointer);
  if (t->kind == ValueKind::Dynamic) {
    GenericValue scratch;
    auto r = detail::Resolve(*t, v, scratch);
    if (!r) return Fail(r.error());
    if (!r->type) return Fail(ErrNilPointer);
    return StyleValue(a, *r->type, r->value);
  }
  // A type's own text writer wins over its kind. Times and dates are held back so that StyleStruct
  // gives them their fixed forms.
  if (t->marshalText && t->kind != ValueKind::Time && t->kind != ValueKind::Date) {
    auto text = t->marshalText(v);
    if (!text) {
      std::string shown = t->toString ? t->toString(v) : t->name;
      return Fail(Errorf("error marshaling '%s' as text: %s", shown, text.error()));
    }
    return StyleText(a, *text);
  }
  switch (t->kind) {
    case ValueKind::Map:
      return StyleMap(a, t, v, viaPointer);
    case ValueKind::List:
      return StyleSlice(a, t, v);
    case ValueKind::Record:
    case ValueKind::Time:
    case ValueKind::Date:
      return StyleStruct(a, t, v);
    case ValueKind::Other:
      if (detail::HasOwnJson(*t)) return StyleStruct(a, t, v);
      return StylePrimitive(a, t, v);
    default:
      return StylePrimitive(a, t, v);
  }
}

}  // namespace

const Error ErrDotPathSegment = NewError("a path parameter may not be \".\" or \"..\"");

namespace detail {

Result<std::string> StyleParam(std::string_view style, bool explode, std::string_view paramName,
                               ParameterLocation location, const TypeInfo& type, const void* value) {
  // The check below reads the finished text, not the value: in label style an empty list also
  // comes out as a lone dot and is refused in a path.
  auto styled = StyleValue(Args{style, explode, paramName, location}, type, value);
  // A path segment of dots would move the request to another path.
  if (styled && location == LocationPath && (*styled == "." || *styled == "..")) {
    return Fail(Errorf("parameter '%s': %w", paramName, ErrDotPathSegment));
  }
  return styled;
}

}  // namespace detail

}  // namespace tessaro::openapi
