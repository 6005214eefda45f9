// A record value that all its copies share and nobody changes, for answers
// given many times while they stay the same. A copy costs one reference;
// the text of the first write is kept and every later write of any copy
// (in the same writer settings) reuses it.
//
//   struct Reply { json::Shared<Statuses> Data; ResponseStatus Status; ... };
//   reply.Data = BuildStatuses();          // or std::nullopt
//   if (reply.Data) Use(reply.Data->States);
//   auto text = json::Marshal(reply);      // Data encoded once, for all copies
//
// Without a value it is what an unset std::optional member is: an optional
// member leaves it out, a nullable one writes null, the general reader's
// null takes the value away. Reading into it reads into a copy of the value
// it had (a repeated key adds to the first one's value, as for any record),
// and never changes a value that others share. Safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/json/record.h"

namespace tessaro::json {

template <Record T>
class Shared {
 public:
  Shared() = default;
  Shared(std::nullopt_t) {}                                                     // NOLINT: as std::optional
  Shared(T value) : state_(std::make_shared<const State>(std::move(value))) {}  // NOLINT: as std::optional

  explicit operator bool() const { return state_ != nullptr; }
  bool has_value() const { return state_ != nullptr; }
  // Only with a value.
  const T& operator*() const { return state_->value; }
  const T* operator->() const { return &state_->value; }

 private:
  friend struct ValueCodec<Shared<T>>;

  struct State {
    explicit State(T v) : value(std::move(v)) {}
    const T value;
    // The first write's text, its error and the settings it was made in.
    mutable std::once_flag once;
    mutable std::string text;
    mutable Error err;
    mutable WriterOptions options;
    mutable Policy outer = Policy::Plain;
  };
  std::shared_ptr<const State> state_;
};

template <Record T>
struct ValueCodec<Shared<T>> {
  using Type = Shared<T>;
  static constexpr Kind kind = Kind::Custom;
  static std::string GoType() { return ValueCodec<T>::GoType(); }
  static void Read(Lexer& in, Shared<T>& v, const ReadCtx& c) {
    T value = v ? *v : T{};
    ValueCodec<T>::Read(in, value, c);
    v = Shared<T>(std::move(value));
  }
  static void Write(Writer& w, const Shared<T>& v, Policy p) {
    if (!v) {
      w.Null();
      return;
    }
    const auto& st = *v.state_;
    std::call_once(st.once, [&] {
      Writer first(w.Options());
      first.recordDepth = w.recordDepth;
      ValueCodec<T>::Write(first, st.value, p);
      st.err = first.GetError();
      st.options = w.Options();
      st.outer = p;
      st.text = std::move(first).Take();
    });
    if (st.outer != p || !(st.options == w.Options())) {
      ValueCodec<T>::Write(w, st.value, p);  // other settings: written afresh
      return;
    }
    if (st.err) {
      w.AddError(st.err);
      return;
    }
    w.RawString(st.text);
  }
  static bool Empty(const Shared<T>& v) { return !v; }
  static bool IsNil(const Shared<T>& v) { return !v; }
  static void SetNil(Shared<T>& v) { v = Shared<T>(); }
};

}  // namespace tessaro::json
