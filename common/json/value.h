// Value types of records that plain C++ types cannot express: lists and maps
// that tell "no value" from empty, bytes, raw JSON text, arbitrary JSON
// values, UUIDs and e-mail addresses.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tessaro::json {

// A container that is either without value (written as null) or holds
// elements (possibly none, written as [] or {}). Default-made it has no
// value; made from elements or by Empty() it has one. Adding elements gives
// it a value too; SetNil() takes it away.
template <class C>
class Nilable : public C {
 public:
  Nilable() = default;
  explicit Nilable(C c) : C(std::move(c)), set_(true) {}
  bool IsNil() const { return !set_ && this->empty(); }
  void SetNil() {
    this->clear();
    set_ = false;
  }
  // Empties the container and gives it a value.
  void MakeEmpty() {
    this->clear();
    set_ = true;
  }
  friend bool operator==(const Nilable& a, const Nilable& b) {
    return a.IsNil() == b.IsNil() && static_cast<const C&>(a) == static_cast<const C&>(b);
  }

 private:
  bool set_ = false;
};

template <class T>
class List : public Nilable<std::vector<T>> {
 public:
  using Nilable<std::vector<T>>::Nilable;
  List() = default;
  List(std::initializer_list<T> init) : Nilable<std::vector<T>>(std::vector<T>(init)) {}
  static List Empty() { return List(std::vector<T>()); }
};

// A map of text to V; entries are kept, and written, in key byte order.
template <class V>
class Map : public Nilable<std::map<std::string, V, std::less<>>> {
 public:
  using Base = std::map<std::string, V, std::less<>>;
  using Nilable<Base>::Nilable;
  Map() = default;
  Map(std::initializer_list<typename Base::value_type> init) : Nilable<Base>(Base(init)) {}
  static Map Empty() { return Map(Base()); }
};

// Bytes, written as padded standard base64.
class Bytes : public Nilable<std::vector<uint8_t>> {
 public:
  using Nilable::Nilable;
  Bytes() = default;
  Bytes(std::initializer_list<uint8_t> init) : Nilable(std::vector<uint8_t>(init)) {}
  explicit Bytes(std::string_view s) : Nilable(std::vector<uint8_t>(s.begin(), s.end())) {}
  static Bytes Empty() { return Bytes(std::vector<uint8_t>()); }
  std::string_view View() const { return {reinterpret_cast<const char*>(data()), size()}; }
};

// A JSON value kept as its exact text; empty text has no value (null).
struct RawMessage {
  std::string text;
  bool IsNil() const { return text.empty(); }
  friend bool operator==(const RawMessage&, const RawMessage&) = default;
};

// An arbitrary JSON value (an "any" member). Read numbers are 64-bit floats;
// written through our writer with sorted keys. Default-made it has no value.
// The nlohmann::json inside is reached through common/json/any_json.h.
class Any {
 public:
  Any();
  Any(const Any& o);
  Any(Any&& o) noexcept;
  Any& operator=(const Any& o);
  Any& operator=(Any&& o) noexcept;
  ~Any();
  explicit Any(const nlohmann::json& v);
  explicit Any(nlohmann::json&& v);

  // Reads a whole JSON text (iterative, depth-capped).
  static Result<Any> Parse(std::string_view text);
  // The general writer's text: keys sorted, numbers as 64-bit floats in
  // plain form from 1e-6 to below 1e21.
  Result<std::string> Dump() const;

  bool IsNil() const;
  void SetNil();
  // Null when there is no value.
  const nlohmann::json& Json() const;
  nlohmann::json& MutableJson();

  friend bool operator==(const Any& a, const Any& b);

 private:
  std::unique_ptr<nlohmann::json> v_;
};

// A UUID. Written canonical and lower case; read from the canonical form in
// either case, in braces, behind "urn:uuid:" in any case, or 32 hex digits.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  static Result<Uuid> Parse(std::string_view s);
  std::string String() const;
  bool IsNil() const;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// An e-mail address; reading and writing both check it against the address
// pattern and fail with "email: failed to pass regex validation".
struct Email {
  std::string value;
  friend auto operator<=>(const Email&, const Email&) = default;
};

// The address pattern of e-mail members, matched against the whole text.
bool EmailValid(std::string_view s);
extern const Error ErrEmailValidation;  // "email: failed to pass regex validation"

// Padded standard base64 (RFC 4648).
std::string Base64Encode(std::string_view data);
// The same, appended to out.
void Base64Append(std::string& out, std::string_view data);
// Decodes as Go's base64.StdEncoding: line feeds and carriage returns are
// skipped; failures are "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace tessaro::json
