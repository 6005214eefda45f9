/*
 * Walks a record along its JSON table, reports missing fields and fills in defaults.
 * walkForValidation runs a Walker over a const record, which collects messages and, in populate
 * mode, notes defaults in pending; a message or error empties pending again, so a failed check
 * leaves nothing to apply. applyDefaults then follows each noted chain of fields and writes the
 * value. The entries point to fields of the table, which must outlive them. goKindName and
 * copyFieldsByKey stand apart from this path.
 */
#include "utils/validation.h"

#include "common/json/lexer.h"
#include "common/json/writer.h"

namespace tessaro::utils {

const Error ErrMissingFieldValue = NewError("missing field value");

std::string_view ValidationModeName(ValidationMode mode) {
  switch (mode) {
    case StrictValidation:
      return "StrictValidation";
    case PopulateDefaults:
      return "PopulateDefaults";
  }
  return "Unknown";
}

ValidationOption WithCustomSubstituteValues(TextMap values) {
  // The option owns the map and copies it on each use, so it can be applied more than once. An
  // empty map leaves earlier substitutes in place.
  return [values = std::move(values)](ValidationOptions& o) {
    if (!values.empty()) o.substituteDefaults = values;
  };
}

ValidationMode GetModeFromString(std::string_view header) {
  // The match is exact: "True", "1" and "" all give PopulateDefaults.
  return header == "true" ? StrictValidation : PopulateDefaults;
}

namespace detail {

namespace {

std::string joinPath(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  return std::string(prefix).append(".").append(name);
}

// The member's name as the record's code spells it.
std::string_view fieldName(const json::Field& f) {
  if (!f.Name().empty()) return f.Name();
  // Without a name, an inlined record goes by the name of its table, and other fields by their
  // key.
  if (f.GetPresence() == json::Presence::Inlined && f.Nested()) return f.Nested()->Name();
  return f.Key();
}

// The tag name "default" reads the field's built-in default, another name reads that tag, and "-"
// means none. A substitute replaces a default that exists but never creates one, which is why "-"
// is cleared first.
std::optional<std::string> defaultOf(const json::Field& f, const ValidationOptions& opts) {
  std::optional<std::string> def;
  if (opts.defaultValueTag == "default") {
    if (f.Default()) def = std::string(*f.Default());
  } else if (std::string_view tag = f.Tag(opts.defaultValueTag); !tag.empty()) {
    def = std::string(tag);
  }
  if (def == "-") def.reset();
  if (def) {
    if (auto it = opts.substituteDefaults.find(f.Key()); it != opts.substituteDefaults.end()) def = it->second;
  }
  return def;
}

struct Walker {
  ValidationMode mode;
  const ValidationOptions& opts;
  std::vector<PendingDefault>& pending;
  std::vector<std::string> messages;
  // The record fields entered so far, outermost first. Each push is undone after the nested walk,
  // also when that walk fails.
  std::vector<const json::Field*> chain;

  Error Record(const json::Table& table, const void* rec, const std::string& prefix) {
    for (const json::Field& f : table.Fields()) {
      const json::Table* nested = f.Nested();
      const bool record = f.GetPresence() == json::Presence::Inlined || f.GetKind() == json::Kind::Record;
      if (record && nested) {
        const void* inner = f.GetPresence() == json::Presence::Inlined ? f.Member(rec) : f.Value(rec);
        // A null inner record is not entered. It falls through to Plain, which checks it as a
        // single field.
        if (inner) {
          chain.push_back(&f);
          Error err = Record(*nested, inner, joinPath(prefix, fieldName(f)));
          chain.pop_back();
          if (err) return err;
          continue;
        }
      }
      if (Error err = Plain(f, rec, prefix)) return err;
    }
    return {};
  }

  Error Plain(const json::Field& f, const void* rec, const std::string& prefix) {
    if (f.Key().empty() || f.Key() == "-" || opts.ignoreFields.contains(f.Key())) return {};
    const bool required = f.GetPresence() == json::Presence::Required || f.GetPresence() == json::Presence::Nullable;
    const bool empty = f.IsAbsent(rec);
    const std::optional<std::string> def = defaultOf(f, opts);
    switch (mode) {
      case StrictValidation:
        // Strict mode fills nothing in, so an empty field is reported even if it is optional, as
        // long as it has a default.
        if (empty && (required || def)) messages.push_back(Sprintf("missing field '%s' in strict-mode", f.Key()));
        return {};
      case PopulateDefaults:
        // The default is only noted, because rec is const and a later field may still fail. An
        // empty required field is reported even when it has a default.
        if (empty && !required && def) {
          pending.push_back({chain, &f, joinPath(prefix, fieldName(f)), *def});
        } else if (empty && required) {
          messages.push_back(Sprintf("missing required field '%s'", f.Key()));
        }
        return {};
    }
    // Reached only when mode holds a value outside the two enumerators, since both cases return.
    return Errorf("unsupported validation mode: %s", ValidationModeName(mode));
  }
};

// Sets a list from a text split at ",", through the list's JSON reader.
Error setList(const json::Field& f, void* member, std::string_view text) {
  const json::ValueOps* elem = f.Ops().elem;
  json::Writer w;
  w.RawByte('[');
  size_t i = 0;
  bool first = true;
  // Empty text gives [] and not one empty item, while a closing comma counts: for a list of texts
  // "a," becomes ["a",""].
  while (!text.empty() && i <= text.size()) {
    size_t j = text.find(',', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view part = text.substr(i, j - i);
    if (!first) w.RawByte(',');
    first = false;
    // These kinds are written as JSON strings, so "a,b" becomes ["a","b"]. Others go in as they
    // stand, so "1,2" becomes [1,2].
    if (elem && (elem->kind == json::Kind::Text || elem->kind == json::Kind::Uuid || elem->kind == json::Kind::Email ||
                 elem->kind == json::Kind::Time)) {
      w.String(part);
    } else {
      w.RawString(part);
    }
    i = j + 1;
  }
  w.RawByte(']');
  auto json = std::move(w).Build();
  if (!json) return json.error();
  json::Lexer in(*json);
  f.Ops().read(in, member,
               json::ReadCtx{.policy = json::Policy::Plain, .required = false, .table = nullptr, .key = {}});
  return in.GetError();
}

}  // namespace

Error walkForValidation(const json::Table& table, const void* rec, ValidationMode mode, const ValidationOptions& opts,
                        std::vector<PendingDefault>& pending) {
  Walker w{mode, opts, pending, {}, {}};
  if (Error err = w.Record(table, rec, "")) {
    pending.clear();
    return err;
  }
  if (w.messages.empty()) return {};
  pending.clear();
  std::string joined;
  for (size_t i = 0; i < w.messages.size(); ++i) {
    if (i) joined += ", ";
    joined += w.messages[i];
  }
  return Errorf("%w: %s", ErrMissingFieldValue, joined);
}

Error applyDefaults(void* rec, const std::vector<PendingDefault>& pending) {
  for (const PendingDefault& p : pending) {
    void* at = rec;
    // Repeats the walker's path from the root record down to the one that owns the field.
    for (const json::Field* f : p.chain)
      at = f->GetPresence() == json::Presence::Inlined ? f->Member(at) : f->Emplace(at);
    Error err;
    if (p.field->GetKind() == json::Kind::List) {
      err = setList(*p.field, p.field->Emplace(at), p.text);
    } else {
      err = p.field->SetText(at, p.text);
    }
    // Stops at the first failure; defaults applied before it stay in the record.
    if (err) return Errorf("cannot apply default %q to '%s': %w", p.text, p.path, err);
  }
  return {};
}

// Different JSON kinds can share one Go name: Bytes, Raw and List are all "slice".
std::string goKindName(const json::ValueOps* ops) {
  switch (ops->kind) {
    case json::Kind::Text:
    case json::Kind::Email:
      return "string";
    case json::Kind::Int64:
      return "int64";
    case json::Kind::Int32:
      return "int32";
    case json::Kind::Float32:
      return "float32";
    case json::Kind::Float64:
      return "float64";
    case json::Kind::Bool:
      return "bool";
    case json::Kind::Bytes:
    case json::Kind::Raw:
    case json::Kind::List:
      return "slice";
    case json::Kind::Map:
      return "map";
    case json::Kind::Any:
      return "interface";
    case json::Kind::Uuid:
      return "array";
    case json::Kind::Time:
    case json::Kind::Record:
    case json::Kind::Custom:
      return "struct";
  }
  return "invalid";
}

// Carries each value over as JSON text, so two fields with the same key may differ in C++ type if
// the one's JSON reads as the other. A key that the source lacks leaves dst as it was.
void copyFieldsByKey(const json::Table& from, const void* src, const json::Table& to, void* dst) {
  for (const json::Field& t : to.Fields()) {
    if (t.Key().empty()) continue;
    const json::Field* s = nullptr;
    for (const json::Field& f : from.Fields()) {
      if (f.Key() == t.Key()) {
        s = &f;
        break;
      }
    }
    if (!s) continue;
    const void* value = s->Value(src);
    if (!value) continue;  // an absent optional
    json::Writer w;
    s->Ops().write(w, value, json::Policy::Strict);
    auto text = std::move(w).Build();
    // A value that cannot be written is skipped before Emplace touches dst.
    if (!text) continue;
    json::Lexer in(*text);
    t.Ops().read(in, t.Emplace(dst), json::ReadCtx{});
  }
}

}  // namespace detail

}  // namespace tessaro::utils
