/*
 * Holds the concrete error kinds behind the shared handle and the functions that build and search
 * them. Each wrapper stores handles to its causes and is immutable once made, so errors form a
 * tree whose nodes can be shared. Is walks that tree depth first and compares handles, while
 * Unwrap takes a single step down.
 */
#include "common/error.h"

namespace tessaro {
namespace {

class TextError final : public ErrorBase {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError final : public ErrorBase {
 public:
  WrappedError(std::string text, std::vector<Error> causes, bool many)
      : text_(std::move(text)), causes_(std::move(causes)), many_(many) {}
  std::string Text() const override { return text_; }
  std::span<const Error> Causes() const noexcept override { return causes_; }
  // Stored rather than derived from the number of causes, so a wrapper marked as many stays so
  // with one cause, and Unwrap gives nothing for it.
  bool WrapsMany() const noexcept override { return many_; }
  std::string TypeName() const override { return many_ ? "*fmt.wrapErrors" : "*fmt.wrapError"; }

 private:
  std::string text_;
  std::vector<Error> causes_;
  bool many_;
};

class JoinError final : public ErrorBase {
 public:
  explicit JoinError(std::vector<Error> causes) : causes_(std::move(causes)) {}
  std::string Text() const override {
    std::string out;
    for (size_t i = 0; i < causes_.size(); ++i) {
      // The newline goes between texts and not after the last, so a single cause reads exactly
      // like itself.
      if (i) out += '\n';
      out += causes_[i].Text();
    }
    return out;
  }
  std::span<const Error> Causes() const noexcept override { return causes_; }
  bool WrapsMany() const noexcept override { return true; }
  std::string TypeName() const override { return "*errors.joinError"; }

 private:
  std::vector<Error> causes_;
};

class ContextError final : public ErrorBase {
 public:
  ContextError(std::string text, std::string type) : text_(std::move(text)), type_(std::move(type)) {}
  std::string Text() const override { return text_; }
  std::string TypeName() const override { return type_; }

 private:
  std::string text_, type_;
};

}  // namespace

const Error Canceled = MakeError<ContextError>("context canceled", "*errors.errorString");
const Error DeadlineExceeded = MakeError<ContextError>("context deadline exceeded", "context.deadlineExceededError");

std::string Error::Text() const { return impl_ ? impl_->Text() : std::string("<nil>"); }

Error NewError(std::string text) { return MakeError<TextError>(std::move(text)); }

Error Wrap(const Error& cause, std::string_view context) {
  // Success stays success: a caller can wrap a result without testing it first.
  if (!cause) return {};
  std::string text(context);
  text += ": ";
  text += cause.Text();
  return MakeError<WrappedError>(std::move(text), std::vector<Error>{cause}, false);
}

Error Join(std::span<const Error> errs) {
  std::vector<Error> kept;
  for (const Error& e : errs) {
    // Empty entries are dropped here, so a JoinError made by Join has at least one cause and no
    // empty ones.
    if (e) kept.push_back(e);
  }
  if (kept.empty()) return {};
  return MakeError<JoinError>(std::move(kept));
}

// The list's array lives until the caller's full expression ends, and the span overload copies the
// handles it keeps, so nothing dangles.
Error Join(std::initializer_list<Error> errs) { return Join(std::span<const Error>(errs.begin(), errs.size())); }

Error NewWrapped(std::string text, std::vector<Error> causes, bool many) {
  return MakeError<WrappedError>(std::move(text), std::move(causes), many);
}

Error Unwrap(const Error& err) {
  if (!err || err.Get()->WrapsMany()) return {};
  auto causes = err.Get()->Causes();
  return causes.size() == 1 ? causes[0] : Error();
}

bool Is(const Error& err, const Error& target) {
  // An empty target matches only an empty error. Without this line the answer would be false even
  // for two empty ones, since WalkChain stops at once on an empty err.
  if (!target) return !err;
  auto visit = [&](const Error& e) { return e == target; };
  return detail::WalkChain(err, visit);
}

}  // namespace tessaro
