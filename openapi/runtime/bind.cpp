/*
 * Turns the text of request parameters into typed values, working from a TypeInfo that describes
 * the destination at run time. BindStyled takes one raw value, unescapes it by location and splits
 * it by style; BindQuery takes a query already parsed into names and values. Both hand single
 * values and list elements to BindString, which parses by kind. Records are filled through their
 * JSON codec or, when exploded over a query, member by member. A null Error means success, and
 * lists and empty optionals are built apart so that a failure leaves the destination as it was.
 */
#include "openapi/runtime/bind.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "common/format.h"
#include "common/json/writer.h"
#include "openapi/runtime/deep_object.h"
#include "openapi/runtime/generic.h"

namespace tessaro::openapi {

namespace {

using detail::Split;

// Stands for missing storage: a null destination, or a type whose hooks gave no value to write to.
const Error ErrNotSettable = NewError("destination is not settable");

Error Wrapped(const Error& cause) { return Errorf("error binding string parameter: %w", cause); }

// Reached by kinds that have no reading from a single text, such as a list that is itself an
// element of a list.
Error CannotBind(const TypeInfo& t) { return Wrapped(Errorf("can not bind to destination of type: %s", t.kindName)); }

Error Overflows(std::string_view src, const TypeInfo& t) {
  return Wrapped(Errorf("value '%s' overflows destination of type: %s", src, t.kindName));
}

Error OwnTextFailed(std::string_view src, const TypeInfo& t, const Error& cause) {
  return Errorf("error unmarshalling '%s' text as %s: %s", src, "*" + t.name, cause);
}

// Record-like destinations: records and the types Go keeps in structs.
bool IsStruct(const TypeInfo& t) {
  switch (t.kind) {
    case ValueKind::Record:
    case ValueKind::Time:
    case ValueKind::Date:
      return true;
    case ValueKind::Other:
      return t.kindName == "struct";
    default:
      return false;
  }
}

// A value made apart from the destination, moved there only on success.
struct Temp {
  // Borrowed, and used again by the destructor, so the type description must outlive this object.
  const TypeInfo* t = nullptr;
  void* v = nullptr;
  // A type without a create hook leaves v null, so users check v before writing to it.
  explicit Temp(const TypeInfo* type) : t(type), v(type->create ? type->create() : nullptr) {}
  // Two copies would both destroy the same value.
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
  ~Temp() {
    if (v) t->destroy(v);
  }
};

// An empty text succeeds and leaves the destination alone. Otherwise a full timestamp is tried
// first and a bare date such as 2024-05-01 second; when both fail, the error reported is the one
// from the date.
Error BindTime(std::string_view src, const TypeInfo& t, void* v) {
  if (src.empty()) return nullptr;
  auto x = ParseRFC3339(src);
  if (!x) {
    auto d = ParseDate(src);
    if (!d) return Errorf("error parsing '%s' as RFC3339 or 2006-01-02 time: %s", src, d.error());
    x = *d;
  }
  t.setTime(v, *x);
  return nullptr;
}

Error BindDate(std::string_view src, const TypeInfo& t, void* v) {
  if (src.empty()) return nullptr;
  auto d = ParseDate(src);
  if (!d) return Errorf("error parsing '%s' as date: %s", src, d.error());
  t.setTime(v, *d);
  return nullptr;
}

// For 8 bits max is (1 << 7) - 1 = 127, so -128 to 127 passes. Widths of 64 return early because
// the shift and subtraction would overflow, and -max - 1 reaches the minimum without overflowing.
bool Fits(int64_t x, int bits) {
  if (bits >= 64) return true;
  int64_t max = (int64_t{1} << (bits - 1)) - 1;
  return x >= -max - 1 && x <= max;
}

// Binds each part into a list made apart and moves it to dest only when all have succeeded, so one
// bad element does not leave a half-filled list. No parts give an empty list.
Error BindParts(const std::vector<std::string_view>& parts, const TypeInfo& t, void* dest) {
  Temp list(&t);
  if (!list.v) return ErrNotSettable;
  t.resize(list.v, parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (Error err = detail::BindString(parts[i], *t.elem, t.atMut(list.v, i))) {
      return Errorf("error setting array element: %s", err);
    }
  }
  t.moveInto(dest, list.v);
  return nullptr;
}

Error BindPartsToStruct(std::string_view name, const std::vector<std::string_view>& parts, bool explode,
                        const TypeInfo& t, void* dest) {
  // The pairs as a JSON object of texts, decoded by the record's codec.
  json::Writer w;
  // Both forms end in the same object: the exploded parts a=1 and b=2 and the flat parts a, 1, b,
  // 2 each give {"a":"1","b":"2"}. Every value is written as a JSON text, numbers included.
  w.RawByte('{');
  auto member = [&](std::string_view key, std::string_view value) {
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    if (w.Size() > 1) w.RawByte(',');
    w.GeneralString(key);
    w.RawByte(':');
    w.GeneralString(value);
  };
  if (explode) {
    for (std::string_view p : parts) {
      auto kv = Split(p, "=");
      // Exactly one equals sign is accepted: a part without one gives a single piece, and a=b=c
      // gives three.
      if (kv.size() != 2) return Errorf("parameter '%s' has invalid exploded format", name);
      member(kv[0], kv[1]);
    }
  } else {
    // An even count also keeps parts[i + 1] below within range.
    if (parts.size() % 2 != 0) {
      return Errorf("parameter '%s' has invalid format, property/values need to be pairs", name);
    }
    for (size_t i = 0; i < parts.size(); i += 2) member(parts[i], parts[i + 1]);
  }
  w.RawByte('}');
  std::string text = std::move(w).Take();
  Error err = t.codec ? json::detail::UnmarshalValue(*t.codec, text, dest)
                      : Errorf("json: cannot unmarshal object into Go value of type %s", t.name);
  if (err) return Errorf("error binding parameter %s fields: %s", name, err);
  return nullptr;
}

Result<std::vector<std::string_view>> SplitStyled(std::string_view style, bool explode, bool object,
                                                  std::string_view name, std::string_view value) {
  // The parts returned are views into value, which must outlive them. For a parameter id holding 3
  // and 4, the texts are 3,4 in simple style, .3,4 or exploded .3.4 in label, ;id=3,4 or exploded
  // ;id=3;id=4 in matrix, and id=3,4 or exploded id=3&id=4 in form.
  std::string named = std::string(name) + "=";
  auto trimNamed = [&](std::vector<std::string_view>& parts) {
    for (std::string_view& p : parts) {
      if (p.starts_with(named)) p.remove_prefix(named.size());
    }
  };
  if (style == "simple") return Split(value, ",");
  if (style == "label") {
    Error bad = Errorf("invalid format for label parameter '%s', should start with '.'", name);
    if (explode) {
      auto parts = Split(value, ".");
      // A leading dot makes the first part empty; that part is then dropped. Anything before the
      // dot means the text is not in label form.
      if (!parts[0].empty()) return Fail(bad);
      parts.erase(parts.begin());
      return parts;
    }
    if (value.empty() || value[0] != '.') return Fail(bad);
    return Split(value.substr(1), ",");
  }
  if (style == "matrix") {
    if (explode) {
      auto parts = Split(value, ";");
      if (!parts[0].empty()) {
        return Fail(Errorf("invalid format for matrix parameter '%s', should start with ';'", name));
      }
      parts.erase(parts.begin());
      // An object's parts are its own key=value pairs, so nothing is trimmed: a member that shares
      // the parameter's name would lose its key.
      if (!object) trimNamed(parts);
      return parts;
    }
    std::string prefix = ";" + named;
    if (!value.starts_with(prefix)) return Fail(Errorf("expected parameter '%s' to start with %s", name, prefix));
    return Split(value.substr(prefix.size()), ",");
  }
  if (style == "form") {
    if (explode) {
      auto parts = Split(value, "&");
      if (!object) trimNamed(parts);
      return parts;
    }
    auto parts = Split(value, ",");
    trimNamed(parts);
    return parts;
  }
  return Fail(Errorf("unhandled parameter style: %s", style));
}

Error BindField(std::string_view src, const json::Field& f, void* owner) {
  // Emplace makes the member's storage before the text is parsed, so this is called only for
  // arguments that are present.
  return detail::BindString(src, *TypeOfCodec(&f.Ops()), f.Emplace(owner));
}

// A record spread over the query arguments named like its members.
Error BindExplodedObject(std::string_view name, const QueryValues& query, const TypeInfo& t, void* dest,
                         bool& present) {
  // Tells the caller whether anything was found, so that it can leave an empty optional empty.
  present = false;
  // Types read from one text are looked up under the parameter's own name, not by members.
  if (t.bind || t.kind == ValueKind::Time || t.kind == ValueKind::Date || detail::HasTextParser(t)) {
    auto it = query.find(name);
    if (it == query.end()) return nullptr;
    present = true;
    return detail::BindString(it->second.empty() ? std::string_view() : it->second.front(), t, dest);
  }
  if (t.kind != ValueKind::Record) return Errorf("unmarshalling query arg '%s' into wrong type", name);
  // Members are looked up by their own keys, so a=1&b=2 fills a and b and the parameter's name
  // serves only in messages. Members without an argument are left as they are.
  return detail::VisitFields(*t.table, dest, [&](const json::Field& f, void* owner) -> Error {
    auto it = query.find(f.Key());
    if (it == query.end()) return nullptr;
    if (it->second.size() != 1) return Errorf("field '%s' specified multiple times for param '%s'", f.Key(), name);
    if (Error err = BindField(it->second.front(), f, owner)) {
      return Errorf("could not bind query arg '%s' to request object: %s'", name, err);
    }
    present = true;
    return nullptr;
  });
}

}  // namespace

namespace detail {

Error BindString(std::string_view src, const TypeInfo& type, void* dest) {
  const TypeInfo* tp = &type;
  void* v = dest;
  // Follows pointers down to the value, making each level on the way. This happens before parsing,
  // so a failed parse can leave a pointer set; BindQuery avoids that for optionals by binding
  // apart.
  while (v && tp->kind == ValueKind::Pointer) {
    v = tp->emplace(v);
    tp = tp->elem;
  }
  if (!v) return ErrNotSettable;
  const TypeInfo& t = *tp;
  switch (t.kind) {
    case ValueKind::Bool: {
      auto x = ParseBool(src);
      if (!x) return Wrapped(x.error());
      t.setBool(v, *x);
      return nullptr;
    }
    case ValueKind::Int: {
      auto x = ParseInt(src);
      if (!x) return Wrapped(x.error());
      if (!Fits(*x, t.bits)) return Overflows(src, t);
      t.setInt(v, *x);
      return nullptr;
    }
    case ValueKind::Uint: {
      auto x = ParseUint(src);
      if (!x) return Wrapped(x.error());
      // Any bit left above the width is overflow: for 8 bits, 300 >> 8 is 1 and 255 >> 8 is 0.
      // Shifting by 64 would be undefined, hence the guard.
      if (t.bits < 64 && *x >> t.bits != 0) return Overflows(src, t);
      t.setUint(v, *x);
      return nullptr;
    }
    case ValueKind::Float: {
      auto x = ParseFloat(src, 64);
      if (!x) return Wrapped(x.error());
      if (t.bits == 32) {
        // The range is checked on the 64-bit value: 1e39 is finite there but beyond the largest
        // float. An infinity given as such is not an overflow.
        if (std::isfinite(*x) && std::fabs(*x) > std::numeric_limits<float>::max()) return Overflows(src, t);
        x = ParseFloat(src, 32);  // rounded once, to the nearest float
        if (!x) return Wrapped(x.error());
      }
      t.setFloat(v, *x);
      return nullptr;
    }
    case ValueKind::Text:
      if (!t.setText) return ErrNotSettable;
      t.setText(v, src);
      return nullptr;
    case ValueKind::Uuid:
      if (Error err = ParseOwnText(t, v, src)) return OwnTextFailed(src, t, err);
      return nullptr;
    case ValueKind::Time:
      if (t.bind) return t.bind(v, src);
      return BindTime(src, t, v);
    case ValueKind::Date:
      if (t.bind) return t.bind(v, src);
      return BindDate(src, t, v);
    case ValueKind::Record:
    case ValueKind::Other:
      // A type's own bind hook goes before its text parser, and without either there is no way to
      // read it from one text.
      if (t.bind) return t.bind(v, src);
      if (HasTextParser(t)) {
        if (Error err = ParseOwnText(t, v, src)) return OwnTextFailed(src, t, err);
        return nullptr;
      }
      return CannotBind(t);
    default:
      return CannotBind(t);
  }
}

Error BindStyled(std::string_view style, bool explode, std::string_view paramName, ParameterLocation location,
                 std::string_view value, const TypeInfo& t, void* dest) {
  // Refused before the type is looked at, so even a text destination cannot take an empty value
  // here.
  if (value.empty()) return Errorf("parameter '%s' is empty, can't bind its value", paramName);
  // Owns the unescaped text, which the split parts below point into. Unescaping comes before
  // splitting, so an escaped comma separates elements like a plain one.
  std::string text;
  switch (location) {
    case LocationUndefined:
    case LocationQuery: {
      auto u = QueryUnescape(value);
      if (!u) return Errorf("error unescaping query parameter '%s': %v", paramName, u.error());
      text = std::move(*u);
      break;
    }
    case LocationPath: {
      auto u = PathUnescape(value);
      if (!u) return Errorf("error unescaping path parameter '%s': %v", paramName, u.error());
      text = std::move(*u);
      break;
    }
    default:
      text = std::string(value);
      break;
  }
  if (!dest) return ErrNotSettable;
  // Asked before the struct check, so a type that parses its own text gets it whole, separators
  // included.
  if (HasTextParser(t)) {
    if (Error err = ParseOwnText(t, dest, text)) return OwnTextFailed(text, t, err);
    return nullptr;
  }
  if (IsStruct(t)) {
    auto parts = SplitStyled(style, explode, true, paramName, text);
    if (!parts) return parts.error();
    return BindPartsToStruct(paramName, *parts, explode, t, dest);
  }
  if (t.kind == ValueKind::List) {
    auto parts = SplitStyled(style, explode, false, paramName, text);
    if (!parts) return Errorf("error splitting input '%s' into parts: %s", text, parts.error());
    return BindParts(*parts, t, dest);
  }
  return BindString(text, t, dest);
}

Error BindQuery(std::string_view style, bool explode, bool required, std::string_view paramName,
                const QueryValues& query, const TypeInfo& t, void* dest) {
  if (!dest) return ErrNotSettable;
  // The variable to fill: an optional's value, made apart when it is empty.
  const TypeInfo* vt = &t;
  void* out = dest;
  std::optional<Temp> fresh;
  if (!required && t.kind == ValueKind::Pointer) {
    vt = t.elem;
    // A value already there is filled in place; otherwise a fresh one is made and the optional
    // stays empty until commit.
    if (t.deref(dest)) {
      out = t.emplace(dest);
    } else {
      out = fresh.emplace(vt).v;
    }
    if (!out) return ErrNotSettable;
  }
  auto commit = [&]() -> Error {
    // Only a fresh value needs moving; one filled in place is already where it belongs.
    if (fresh) {
      void* target = t.emplace(dest);
      if (!target) return ErrNotSettable;
      vt->moveInto(target, fresh->v);
    }
    return nullptr;
  };
  auto absent = [&]() -> Error {
    if (required) return Errorf("query parameter '%s' is required", paramName);
    // Returns without commit, so an absent optional stays empty.
    return nullptr;
  };
  auto found = query.find(paramName);
  const std::vector<std::string>* values = found == query.end() ? nullptr : &found->second;

  if (style == "form") {
    Error err;
    if (explode) {
      if (vt->kind == ValueKind::List) {
        if (!values) return absent();
        // Each repeated argument is one element, as in id=3&id=4; commas inside a value are not
        // split.
        err = BindParts(std::vector<std::string_view>(values->begin(), values->end()), *vt, out);
      } else if (IsStruct(*vt)) {
        bool present = false;
        err = BindExplodedObject(paramName, query, *vt, out, present);
        // No member was found, so returning before commit keeps the optional empty rather than
        // holding a default record.
        if (!err && !present) return nullptr;
      } else {
        if (!values || values->empty()) return absent();
        if (values->size() != 1) return Errorf("multiple values for single value parameter '%s'", paramName);
        err = BindString(values->front(), *vt, out);
      }
    } else {
      if (!values) return absent();
      if (values->size() != 1) {
        return Errorf("parameter '%s' is not exploded, but is specified multiple times", paramName);
      }
      auto parts = Split(values->front(), ",");
      if (vt->kind == ValueKind::List) {
        err = BindParts(parts, *vt, out);
      } else if (IsStruct(*vt)) {
        // The flat form a,1,b,2 in one argument, hence false for explode.
        err = BindPartsToStruct(paramName, parts, false, *vt, out);
      } else {
        if (parts.size() != 1) return Errorf("multiple values for single value parameter '%s'", paramName);
        err = BindString(parts.front(), *vt, out);
      }
    }
    if (err) return err;
    return commit();
  }
  if (style == "deepObject") {
    if (!explode) return NewError("deepObjects must be exploded");
    // Gets the original type and destination, not the fresh value, which is destroyed unused on
    // return.
    return UnmarshalDeepObject(t, dest, paramName, query);
  }
  if (style == "spaceDelimited" || style == "pipeDelimited") {
    return Errorf("query arguments of style '%s' aren't yet supported", style);
  }
  return Errorf("style '%s' on parameter '%s' is invalid", style, paramName);
}

}  // namespace detail

}  // namespace tessaro::openapi
