/*
 * Turns a value into query entries with bracketed paths, and such entries back into a value.
 * Writing goes by way of JSON: the value is marshalled, parsed into a generic tree, and the tree
 * is walked depth first, giving one entry per leaf. Reading gathers the arguments that share the
 * name prefix into a tree of path segments, then assigns that tree to the destination as its
 * TypeInfo directs. The assigning functions recurse through AssignPathValues, and an error gains
 * context as it passes back up.
 */
#include "openapi/runtime/deep_object.h"

#include <charconv>
#include <map>
#include <vector>

#include "common/format.h"
#include "openapi/runtime/generic.h"

namespace tessaro::openapi {

namespace {

using detail::GenericValue;

// ---- Writing -------------------------------------------------------------

std::string NumberText(const std::string& json) {
  // The text goes through a double, so its spelling is normalised: 1234567 becomes 1.234567e+06,
  // while 100000 stays as it is.
  double x = 0;
  std::from_chars(json.data(), json.data() + json.size(), x);
  return FormatFloat(x, 'g', -1, 64);
}

// {"tags", "0"} gives [tags][0]. An empty path still gives [], which is how a bare number 5 ends
// up as p[]=5.
std::string PathText(const std::vector<std::string>& path) {
  std::string out = "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += "][";
    out += path[i];
  }
  out += "]";
  return out;
}

// path is one stack shared by the whole walk; it must be the same on return as on entry, so each
// push has its pop. Only leaves add to out, so an empty array or object leaves no entry.
void Entries(const GenericValue& g, std::vector<std::string>& path, std::vector<std::string>& out) {
  switch (g.type) {
    case GenericValue::Type::Array:
      for (size_t i = 0; i < g.items.size(); ++i) {
        path.push_back(std::to_string(i));
        Entries(g.items[i], path, out);
        path.pop_back();
      }
      return;
    case GenericValue::Type::Object:
      for (size_t i = 0; i < g.keys.size(); ++i) {
        path.push_back(g.keys[i]);
        Entries(g.values[i], path, out);
        path.pop_back();
      }
      return;
    case GenericValue::Type::Null:
      out.push_back(PathText(path) + "=<nil>");
      return;
    case GenericValue::Type::Bool:
      out.push_back(PathText(path) + (g.b ? "=true" : "=false"));
      return;
    case GenericValue::Type::Number:
      out.push_back(PathText(path) + "=" + NumberText(g.text));
      return;
    case GenericValue::Type::String:
      out.push_back(PathText(path) + "=" + g.text);
      return;
  }
}

// ---- Reading -------------------------------------------------------------

// One level of the path tree: a leaf holds a value, an inner level members.
struct FieldOrValue {
  std::map<std::string, FieldOrValue> fields;
  std::string value;
};

void AppendPathValue(FieldOrValue& root, const std::vector<std::string_view>& path, std::string_view value) {
  FieldOrValue* level = &root;
  // Stops one short of the end, since the last segment is the leaf. path must not be empty; Split
  // gives at least one piece.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    FieldOrValue& next = level->fields[std::string(path[i])];
    next.value.clear();  // a deeper path makes a leaf an inner level
    level = &next;
  }
  FieldOrValue& leaf = level->fields[std::string(path.back())];
  // Together with the clearing above this keeps a node either leaf or inner level, not both: the
  // path stored last decides.
  leaf.fields.clear();
  leaf.value = std::string(value);
}

Error AssignPathValues(const TypeInfo& t, void* v, const FieldOrValue& level);

// n is the number of children, and "0" to n-1 are looked up as text. As the n keys are distinct,
// finding all of these rules out others. A lone "1" gives n = 1 and fails on "0"; "00" fails too.
Error AssignSlice(const TypeInfo& t, void* v, const FieldOrValue& level) {
  size_t n = level.fields.size();
  std::vector<const std::string*> values(n);
  for (size_t i = 0; i < n; ++i) {
    auto it = level.fields.find(std::to_string(i));
    if (it == level.fields.end()) return NewError("array deepObjects must have consecutive indices");
    values[i] = &it->second.value;
  }
  // Emptying the list first keeps old elements from being carried over. It comes after the index
  // check, so a gap leaves the list as it was.
  t.resize(v, 0);
  t.resize(v, n);
  for (size_t i = 0; i < n; ++i) {
    FieldOrValue leaf;
    leaf.value = *values[i];
    if (Error err = AssignPathValues(*t.elem, t.atMut(v, i), leaf)) return Errorf("error binding array: %w", err);
  }
  return nullptr;
}

Error AssignField(const json::Field& f, void* owner, const FieldOrValue& level) {
  const TypeInfo* t = TypeOfCodec(&f.Ops());
  if (f.IsOptionalValue()) {
    // An optional member gets a new value, also when the assignment fails.
    f.Reset(owner);
    return AssignPathValues(*t, f.Emplace(owner), level);
  }
  return AssignPathValues(*t, f.Member(owner), level);
}

Error AssignMembers(const TypeInfo& t, void* v, const FieldOrValue& level) {
  // With no members there is nothing to look up, so this succeeds even for a type without a table.
  if (level.fields.empty()) return nullptr;
  // The owner is kept beside the field because VisitFields descends into inlined records, whose
  // fields belong to a different object than v. If two fields share a key, the one visited later
  // is used.
  std::map<std::string_view, std::pair<const json::Field*, void*>> byName;
  if (t.table) {
    (void)detail::VisitFields(*t.table, v, [&](const json::Field& f, void* owner) -> Error {
      byName.insert_or_assign(f.Key(), std::make_pair(&f, owner));
      return nullptr;
    });
  }
  for (const auto& [name, member] : level.fields) {
    auto it = byName.find(name);
    if (it == byName.end()) return Errorf("field [%s] is not present in destination object", name);
    if (Error err = AssignField(*it->second.first, it->second.second, member)) {
      return Errorf("error assigning field [%s]: %w", name, err);
    }
  }
  return nullptr;
}

Error Unhandled(const TypeInfo& t) { return NewError("unhandled type: " + t.name); }

// Scalars read the level's text, records its members. An inner level has empty text, so f[n][x]=1
// for an integer n fails as an invalid int.
Error AssignPathValues(const TypeInfo& t, void* v, const FieldOrValue& level) {
  const std::string& text = level.value;
  switch (t.kind) {
    case ValueKind::Bool: {
      auto x = detail::ParseBool(text);
      if (!x) return Errorf("expected a valid bool, got %s", text);
      t.setBool(v, *x);
      return nullptr;
    }
    case ValueKind::Int: {
      auto x = detail::ParseInt(text);
      if (!x) return Errorf("expected a valid int, got %s", text);
      t.setInt(v, *x);  // stored in the destination's width, unchecked
      return nullptr;
    }
    case ValueKind::Float: {
      auto x = detail::ParseFloat(text, t.bits);
      if (!x) return Errorf("expected a valid float, got %s", text);
      t.setFloat(v, *x);
      return nullptr;
    }
    case ValueKind::Text:
      // A Text type may be readable only: MakeNumberInfo sets getText but no setText.
      if (!t.setText) return Unhandled(t);
      t.setText(v, text);
      return nullptr;
    case ValueKind::Pointer: {
      // A fresh target is made, so nothing of an old one mixes with the new value. The same level
      // is passed on, because a pointer takes up no path segment.
      t.reset(v);
      void* target = t.emplace(v);
      if (!target) return Unhandled(t);
      return AssignPathValues(*t.elem, target, level);
    }
    case ValueKind::List: {
      if (!t.resize) return Unhandled(t);
      if (Error err = AssignSlice(t, v, level)) return Errorf("error assigning slice: %w", err);
      return nullptr;
    }
    case ValueKind::Date: {
      // A type's own bind has precedence and gets just the leaf's text.
      if (t.bind) return t.bind(v, text);
      auto d = ParseDate(text);
      if (!d) return Errorf("invalid date format: %w", d.error());
      t.setTime(v, *d);
      return AssignMembers(t, v, level);
    }
    case ValueKind::Time: {
      if (t.bind) return t.bind(v, text);
      auto x = ParseRFC3339(text);
      // The full timestamp is tried first, then a bare day. If both fail, the error comes from the
      // second attempt.
      if (!x) {
        auto d = ParseDate(text);
        if (!d) return Errorf("error parsing tim as RFC3339 or 2006-01-02 time: %s", d.error());
        x = *d;
      }
      t.setTime(v, *x);
      return AssignMembers(t, v, level);
    }
    case ValueKind::Record:
      if (t.bind) return t.bind(v, text);
      return AssignMembers(t, v, level);
    case ValueKind::Other:
      if (t.kindName != "struct") return Unhandled(t);
      if (t.bind) return t.bind(v, text);
      return AssignMembers(t, v, level);
    // Unsigned integers, UUIDs, maps and dynamic values end here, whatever their path.
    default:
      return Unhandled(t);
  }
}

}  // namespace

namespace detail {

// Because the entries come from the JSON form, the JSON encoder decides member names, left-out
// members and the text of times.
Result<std::string> MarshalDeepObject(const TypeInfo& t, const void* value, std::string_view paramName) {
  auto json = MarshalJson(t, value);
  if (!json) return Fail(Errorf("failed to marshal input to JSON: %w", json.error()));
  auto g = ParseGeneric(*json);
  if (!g) return Fail(Errorf("failed to unmarshal JSON: %w", g.error()));
  std::vector<std::string> path, entries;
  Entries(*g, path, entries);
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += '&';
    out += paramName;
    out += entries[i];
  }
  return out;
}

Error UnmarshalDeepObject(const TypeInfo& t, void* dest, std::string_view paramName, const QueryValues& query) {
  if (!dest) return NewError("destination is not settable");
  // The bracket is part of the prefix, so for "filter" neither "filterx" nor a plain "filter"
  // matches.
  std::string prefix = std::string(paramName) + "[";
  FieldOrValue root;
  // The query map is sorted, so the matching names lie next to each other and the first mismatch
  // ends the search.
  for (auto it = query.lower_bound(prefix); it != query.end() && it->first.starts_with(prefix); ++it) {
    std::string_view name = std::string_view(it->first).substr(paramName.size());
    if (it->second.size() != 1) return Errorf("%s has multiple values", name);
    while (!name.empty() && name.front() == '[') name.remove_prefix(1);
    while (!name.empty() && name.back() == ']') name.remove_suffix(1);
    // filter[owner][name] was cut to owner][name and splits into owner and name.
    AppendPathValue(root, Split(name, "]["), it->second.front());
  }
  // Runs even when no argument matched: a plain record then stays as it is, a list is emptied, and
  // an integer fails on empty text.
  if (Error err = AssignPathValues(t, dest, root)) return Errorf("error assigning value to destination: %w", err);
  return nullptr;
}

}  // namespace detail

}  // namespace tessaro::openapi
