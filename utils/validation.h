// Request validation over field tables: strict mode refuses absent fields
// that are required or have a default; populate mode fills the defaults of
// absent optional fields and refuses absent required ones.
//
//   auto [params, err] = ValidateAndPopulateJSON(req, GetModeFromString(strictHeader));
//   if (Is(err, ErrMissingFieldValue)) ... answer a bad request with err's text
//
// Only absent values count as missing: unset optionals, lists, maps and
// "any" values without value. Texts, numbers, flags and records never do.
// The walk enters records that are members or present optionals, in
// declaration order, so messages come in field order.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "common/json/record.h"

namespace tessaro::utils {

enum ValidationMode : int {
  StrictValidation = 1,
  PopulateDefaults = 2,
};
// "StrictValidation", "PopulateDefaults" or "Unknown".
std::string_view ValidationModeName(ValidationMode mode);

// Every failed field check wraps it: "missing field value: <messages>".
extern const Error ErrMissingFieldValue;  // "missing field value"

using TextMap = std::map<std::string, std::string, std::less<>>;

struct ValidationOptions {
  // The tag holding defaults; "default" is the table's own default.
  std::string defaultValueTag = "default";
  // Per JSON name, values that replace a field's default.
  TextMap substituteDefaults;
  // JSON names that are not checked.
  std::set<std::string, std::less<>> ignoreFields;
};
using ValidationOption = std::function<void(ValidationOptions&)>;

// Replaces the defaults of the named fields (by JSON name) when values is
// not empty.
ValidationOption WithCustomSubstituteValues(TextMap values);

// StrictValidation for exactly "true", PopulateDefaults for anything else.
ValidationMode GetModeFromString(std::string_view header);

namespace detail {
// A default to set: the record members walked through, then the field.
struct PendingDefault {
  std::vector<const json::Field*> chain;
  const json::Field* field;
  std::string path;
  std::string text;
};
// Walks rec; messages and structural errors as the header says.
Error walkForValidation(const json::Table& table, const void* rec, ValidationMode mode, const ValidationOptions& opts,
                        std::vector<PendingDefault>& pending);
Error applyDefaults(void* rec, const std::vector<PendingDefault>& pending);
std::string goKindName(const json::ValueOps* ops);
// Copies each value of src that has a value into the field of dst with the
// same key.
void copyFieldsByKey(const json::Table& from, const void* src, const json::Table& to, void* dst);
}  // namespace detail

// Checks a copy of rec and, in populate mode, fills its defaults. The copy
// is returned in every case; defaults are in it only when there is no error.
template <class R, class... Opts>
std::pair<R, Error> ValidateAndPopulateJSON(R rec, ValidationMode mode, const Opts&... options) {
  ValidationOptions opts;
  (ValidationOption(options)(opts), ...);
  if constexpr (!json::Record<R>) {
    std::string kind = "invalid";
    if constexpr (json::detail::IsOptional<R>::value) {
      kind = "ptr";
    } else if constexpr (json::Codec<R>) {
      kind = detail::goKindName(json::OpsOf<R>());
    }
    return {std::move(rec), Errorf("expected struct, got %s", kind)};
  } else {
    std::vector<detail::PendingDefault> pending;
    if (Error err = detail::walkForValidation(R::JsonTable(), &rec, mode, opts, pending)) {
      return {std::move(rec), err};
    }
    if (mode != PopulateDefaults || pending.empty()) return {std::move(rec), nullptr};
    R filled = rec;
    if (Error err = detail::applyDefaults(&filled, pending)) return {std::move(rec), err};
    return {std::move(filled), nullptr};
  }
}

// The masking flags between their required form (texts, three optional)
// and their all-optional form, member by member through the field tables:
//   FlagsToOptionalFlags<ProfileMetaFlagsOptional>(flags)
//   OptionalFlagsToFlags<ProfileMetaFlags>(optionalFlags)
// Every value that is there is carried over (an empty text too); an absent
// optional becomes the empty text, or stays absent where the target is
// optional as well. No default is applied.
template <json::Record Optional, json::Record Flags>
Optional FlagsToOptionalFlags(const Flags& flags) {
  Optional out{};
  detail::copyFieldsByKey(Flags::JsonTable(), &flags, Optional::JsonTable(), &out);
  return out;
}
template <json::Record Flags, json::Record Optional>
Flags OptionalFlagsToFlags(const Optional& flags) {
  Flags out{};
  detail::copyFieldsByKey(Optional::JsonTable(), &flags, Flags::JsonTable(), &out);
  return out;
}

}  // namespace tessaro::utils
