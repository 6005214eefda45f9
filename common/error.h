// Errors are values: a cheap shared handle to an immutable error, empty when
// there is no error. Sentinels are made once with NewError and compared by
// identity, never by text.
//
//   const Error ErrNotFound = NewError("not found");
//   Error err = Errorf("load %s: %w", name, ErrNotFound);
//   Is(err, ErrNotFound);            // true
//   auto se = As<ServiceError>(err); // typed error anywhere in the chain
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro {

class Error;

// Base of every error type. Text() is the message; Causes() the errors it
// wraps, searched in order by Is and As; WrapsMany() tells a wrapper of one
// cause from a wrapper of several (even when only one of them is set).
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string Text() const = 0;
  virtual std::span<const Error> Causes() const noexcept { return {}; }
  virtual bool WrapsMany() const noexcept { return false; }
  // The type's name as %T prints it.
  virtual std::string TypeName() const { return "*errors.errorString"; }
};

class [[nodiscard]] Error {
 public:
  Error() noexcept = default;
  Error(std::nullptr_t) noexcept {}  // NOLINT: lets `return nullptr;` mean no error
  explicit Error(std::shared_ptr<const ErrorBase> impl) noexcept : impl_(std::move(impl)) {}

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  // The message; "<nil>" for the empty error.
  std::string Text() const;
  const ErrorBase* Get() const noexcept { return impl_.get(); }
  const std::shared_ptr<const ErrorBase>& Ptr() const noexcept { return impl_; }

  // Identity, never text.
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.impl_ == b.impl_; }
  friend bool operator==(const Error& a, std::nullptr_t) noexcept { return !a.impl_; }

 private:
  std::shared_ptr<const ErrorBase> impl_;
};

// A value or the error that stopped it. Like Error it must not be dropped:
// handle it, or say so with a `(void)` cast.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& b) : Base(b) {}        // NOLINT: results of expected's monadic operations
  Result(Base&& b) : Base(std::move(b)) {}  // NOLINT

  // Two results compare as expected's do (a value with a value, an error
  // with an error), not as a value with a result.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

// Shorthand for the failing side of a Result: `return Fail(err);`.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// A plain error with a fixed text; use it for sentinels.
Error NewError(std::string text);

// "context: cause", wrapping cause; empty when cause is empty.
Error Wrap(const Error& cause, std::string_view context);

// The non-empty causes, texts one per line; empty when all are empty.
Error Join(std::initializer_list<Error> errs);
Error Join(std::span<const Error> errs);

// An error with the given text that wraps the given causes (the %w results
// of Errorf). `many` marks a wrapper of several causes.
Error NewWrapped(std::string text, std::vector<Error> causes, bool many);

// The single cause of a one-cause wrapper; empty for anything else.
Error Unwrap(const Error& err);

// True when target is err or reachable from it through any cause, depth
// first, in order.
bool Is(const Error& err, const Error& target);

// The first error of type T in the chain (depth first), or null.
template <class T>
std::shared_ptr<const T> As(const Error& err);

namespace detail {
template <class Visit>
bool WalkChain(const Error& err, Visit& visit, int depth = 0) {
  if (!err || depth > 10000) return false;
  if (visit(err)) return true;
  for (const Error& cause : err.Get()->Causes()) {
    if (WalkChain(cause, visit, depth + 1)) return true;
  }
  return false;
}
}  // namespace detail

template <class T>
std::shared_ptr<const T> As(const Error& err) {
  std::shared_ptr<const T> found;
  auto visit = [&](const Error& e) {
    found = std::dynamic_pointer_cast<const T>(e.Ptr());
    return found != nullptr;
  };
  detail::WalkChain(err, visit);
  return found;
}

// Builds an Error holding a new error of type T.
template <class T, class... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// Well-known errors of contexts.
extern const Error Canceled;          // "context canceled"
extern const Error DeadlineExceeded;  // "context deadline exceeded"

}  // namespace tessaro
