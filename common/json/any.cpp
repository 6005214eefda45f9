/*
 * Gives Any its copy, move and comparison behaviour over a heap-held nlohmann::json, and converts
 * such values from and to JSON text. Parse runs a Lexer through AnyInto, and Dump runs a Writer
 * through AnyValue. Copying, comparing, reading and writing keep their pending containers in a
 * vector instead of recursing, so nesting costs heap and not thread stack. An Any without a value
 * and one holding a JSON null both count as nil.
 */
#include <charconv>
#include <vector>

#include "common/json/any_json.h"
#include "common/json/lexer.h"
#include "common/json/writer.h"

namespace tessaro::json {

namespace {

using nlohmann::json;

// Containers are first placed empty and filled when their own frame is popped.
json EmptyLike(const json& j) { return j.is_object() ? json::object() : json::array(); }

// nlohmann copies and compares recursively, so a value as deep as the
// reader admits would overflow a small thread stack. These two walk with a
// stack of their own.
json DeepCopy(const json& src) {
  // Scalars, strings and binary values have no children, so nlohmann's own copy does not recurse
  // here.
  if (!src.is_structured()) return src;
  struct Frame {
    const json* from;
    json* to;
  };
  json root = EmptyLike(src);
  std::vector<Frame> stack{{&src, &root}};
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (f.from->is_object()) {
      for (auto it = f.from->cbegin(); it != f.from->cend(); ++it) {
        json& slot = (*f.to)[it.key()];  // map nodes keep their address
        // For {"a":1,"b":[2]} this stores 1 under "a" at once and an empty array under "b"; the
        // frame pushed next fills that array later.
        slot = it->is_structured() ? EmptyLike(*it) : *it;
        if (it->is_structured()) stack.push_back({&*it, &slot});
      }
      continue;
    }
    // Reserved up front, so the addresses taken below stay valid.
    f.to->get_ref<json::array_t&>().reserve(f.from->size());
    for (const json& child : *f.from) {
      f.to->push_back(child.is_structured() ? EmptyLike(child) : child);
      if (child.is_structured()) stack.push_back({&child, &f.to->back()});
    }
  }
  return root;
}

// Walks both trees in lockstep and stops at the first difference. The order in which pairs are
// popped does not affect the result.
bool DeepEqual(const json& a, const json& b) {
  std::vector<std::pair<const json*, const json*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (!x->is_structured() && !y->is_structured()) {
      // nlohmann compares numbers by value across its number types, so an integer 1 equals a float
      // 1.0.
      if (!(*x == *y)) return false;
      continue;
    }
    // A scalar against a container fails on the type. Equal sizes are also what keeps the paired
    // iterators and indexes below in range.
    if (x->type() != y->type() || x->size() != y->size()) return false;
    if (x->is_object()) {
      // Objects iterate in sorted key order, so equal objects show the same key at the same step
      // however they were built.
      for (auto i = x->cbegin(), j = y->cbegin(); i != x->cend(); ++i, ++j) {
        if (i.key() != j.key()) return false;
        stack.push_back({&*i, &*j});
      }
    } else {
      for (size_t k = 0; k < x->size(); ++k) stack.push_back({&(*x)[k], &(*y)[k]});
    }
  }
  return true;
}

}  // namespace

Any::Any() = default;
Any::Any(const Any& o) : v_(o.v_ ? std::make_unique<nlohmann::json>(DeepCopy(*o.v_)) : nullptr) {}
Any::Any(Any&& o) noexcept = default;
Any& Any::operator=(const Any& o) {
  if (this != &o) v_ = o.v_ ? std::make_unique<nlohmann::json>(DeepCopy(*o.v_)) : nullptr;
  return *this;
}
Any& Any::operator=(Any&& o) noexcept = default;
Any::~Any() = default;
Any::Any(const nlohmann::json& v) : v_(std::make_unique<nlohmann::json>(DeepCopy(v))) {}
Any::Any(nlohmann::json&& v) : v_(std::make_unique<nlohmann::json>(std::move(v))) {}

// Covers both forms of nil: no value allocated, and an allocated JSON null.
bool Any::IsNil() const { return !v_ || v_->is_null(); }
void Any::SetNil() { v_.reset(); }

const nlohmann::json& Any::Json() const {
  // One shared null stands in for an unset value, so reading never allocates and the returned
  // reference stays valid.
  static const nlohmann::json null;
  return v_ ? *v_ : null;
}

// Allocates a null on first use so the caller can write through the reference. Until something is
// written, IsNil still holds.
nlohmann::json& Any::MutableJson() {
  if (!v_) v_ = std::make_unique<nlohmann::json>();
  return *v_;
}

// Going through Json() makes an unset Any equal to one that holds null.
bool operator==(const Any& a, const Any& b) { return DeepEqual(a.Json(), b.Json()); }

Result<Any> Any::Parse(std::string_view text) {
  Lexer in(text);
  Any out;
  in.AnyInto(out);
  in.Consumed();
  // Errors gather in the lexer, so one check after both calls covers the value and whatever
  // follows it.
  if (!in.Ok()) return Fail(in.GetError());
  return out;
}

Result<std::string> Any::Dump() const {
  Writer w;
  w.AnyValue(*this);
  return std::move(w).Build();
}

// Each round reads one value, places it in the innermost open container, closes containers that
// end there and reads the next key if an object is open. Any early return leaves out untouched,
// because it is assigned only at the end.
void Lexer::AnyInto(Any& out, Utf8 mode) {
  using nlohmann::json;
  struct Frame {
    json* node;
    bool object;
    std::string key;
  };
  json root;
  std::vector<Frame> stack;
  // Stores a value and returns its address. An array gets its next element only after the frame of
  // the previous one is popped, so a reallocation here cannot move a container that is still open.
  auto place = [&](json&& v) -> json* {
    if (stack.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack.back();
    if (f.object) {
      // operator[] finds an existing entry, so a repeated key that reaches this point overwrites
      // the earlier value.
      json& slot = (*f.node)[f.key];
      slot = std::move(v);
      return &slot;
    }
    f.node->push_back(std::move(v));
    return &f.node->back();
  };
  std::string scratch;
  while (true) {
    bool opened = false;
    switch (Peek()) {
      case Token::Null:
        Null();
        place(json());
        break;
      case Token::Bool:
        place(json(Bool()));
        break;
      case Token::Number:
        // Whole numbers are held as doubles too, so a parsed 5 is later written by the
        // number_float branch of AnyValue.
        place(json(Float64()));
        break;
      case Token::String:
        place(json(String(mode)));
        break;
      case Token::Object:
      case Token::Array: {
        const bool object = data_[pos_] == '{';
        Delim(object ? '{' : '[');
        if (!Ok()) return;
        stack.push_back({place(object ? json::object() : json::array()), object, {}});
        opened = true;
        break;
      }
      default:
        // An error already recorded by the lexer is kept in preference to this general one.
        if (Ok()) AddParseError("syntax error");
        return;
    }
    if (!Ok()) return;
    // After an opening bracket no comma is due: either the first value or the closing bracket
    // follows.
    if (!opened) WantComma();
    // Close finished containers, then position at the next value.
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.object) {
        if (IsDelim('}')) {
          Delim('}');
          stack.pop_back();
          // The closed container is itself a finished value of its parent. For [[1]] the loop
          // closes the inner array, then the outer one, and leaves the stack empty.
          WantComma();
          continue;
        }
        // The key waits in the frame until place stores the value that follows it.
        f.key.assign(Key(scratch));
        WantColon();
      } else {
        if (IsDelim(']')) {
          Delim(']');
          stack.pop_back();
          WantComma();
          continue;
        }
      }
      break;
    }
    if (!Ok()) return;
    if (stack.empty()) break;
  }
  // A top-level value leaves no separator owed.
  want_ = 0;
  out = Any(std::move(root));
}

void Writer::AnyValue(const Any& v) {
  using nlohmann::json;
  if (v.IsNil()) {
    Null();
    return;
  }
  // The iterator marks the next child to write, and first holds back the comma before the first
  // one.
  struct Frame {
    const json* node;
    json::const_iterator it;
    bool first;
  };
  std::vector<Frame> stack;
  // Writes a value without children and returns true; for a container it writes nothing and
  // returns false, leaving it to open.
  auto scalar = [&](const json& j) -> bool {
    switch (j.type()) {
      case json::value_t::null:
        Null();
        return true;
      case json::value_t::boolean:
        Bool(j.get<bool>());
        return true;
      case json::value_t::number_integer:
        Int64(j.get<int64_t>());
        return true;
      case json::value_t::number_unsigned: {
        // The largest uint64_t has 20 digits, so to_chars cannot run out of room.
        char b[24];
        auto r = std::to_chars(b, b + sizeof b, j.get<uint64_t>());
        RawString(std::string_view(b, static_cast<size_t>(r.ptr - b)));
        return true;
      }
      case json::value_t::number_float:
        GeneralFloat(j.get<double>(), 64);
        return true;
      case json::value_t::string:
        GeneralString(j.get_ref<const std::string&>());
        return true;
      case json::value_t::object:
      case json::value_t::array:
        return false;
      default:
        AddError(NewError("json: unsupported type: binary"));
        Null();
        return true;
    }
  };
  auto open = [&](const json& j) {
    // At the limit no frame is pushed, and the recorded error ends the loop below.
    if (stack.size() >= static_cast<size_t>(kMaxDepth)) {
      AddError(NewError("json: unsupported value: exceeded max depth"));
      Null();
      return;
    }
    RawByte(j.is_object() ? '{' : '[');
    stack.push_back({&j, j.cbegin(), true});
  };
  if (scalar(v.Json())) return;
  open(v.Json());
  while (!stack.empty() && Ok()) {
    Frame& f = stack.back();
    if (f.it == f.node->cend()) {
      RawByte(f.node->is_object() ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (!f.first) RawByte(',');
    f.first = false;
    if (f.node->is_object()) {
      GeneralString(f.it.key());
      RawByte(':');
    }
    const json& child = *f.it;
    // Advance before calling open: its push_back may reallocate the stack and leave f dangling.
    // The child reference points into the JSON tree and is not affected.
    ++f.it;
    if (!scalar(child)) open(child);
  }
}

}  // namespace tessaro::json
