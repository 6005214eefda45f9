/*
 * Exercises error values through their public functions: identity, the empty error, wrapping,
 * joining, typed lookup and Result. Two sentinels shared by the tests act as the leaves of the
 * trees, so a search can be checked both for what it must find and for what it must not.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include "common/format.h"

namespace tessaro {
namespace {

const Error ErrA = NewError("a failed");
const Error ErrB = NewError("b failed");

// A typed error with a cause built in, to show that the search follows whatever Causes() reports
// and not just the library's own wrappers.
class CodedError final : public ErrorBase {
 public:
  explicit CodedError(int code) : code_(code), cause_{ErrB} {}
  std::string Text() const override { return Sprintf("code %d", code_); }
  // The span points into the member array, so it is valid only while this error lives.
  std::span<const Error> Causes() const noexcept override { return cause_; }
  int code() const { return code_; }

 private:
  int code_;
  std::array<Error, 1> cause_;
};

TEST(Error, SentinelsCompareByIdentityNotText) {
  // A second NewError call makes a second object, so equal text must not make the two equal.
  Error same_text = NewError("a failed");
  EXPECT_EQ(same_text.Text(), ErrA.Text());
  EXPECT_FALSE(same_text == ErrA);
  EXPECT_FALSE(Is(same_text, ErrA));
  EXPECT_TRUE(Is(ErrA, ErrA));
}

TEST(Error, EmptyErrorIsNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "<nil>");
  EXPECT_FALSE(Wrap(none, "ctx"));
  EXPECT_FALSE(Join({none, Error()}));
  EXPECT_TRUE(Is(none, Error()));
  EXPECT_FALSE(Is(ErrA, Error()));
}

TEST(Error, WrapPrefixesAndKeepsCause) {
  Error e = Wrap(Wrap(ErrA, "inner"), "outer");
  EXPECT_EQ(e.Text(), "outer: inner: a failed");
  EXPECT_TRUE(Is(e, ErrA));
  EXPECT_FALSE(Is(e, ErrB));
  // One Unwrap for each Wrap: the first removes "outer", the second "inner".
  EXPECT_EQ(Unwrap(Unwrap(e)), ErrA);
}

TEST(Error, ErrorfWithTwoWrapsFindsBothCauses) {
  Error e = Errorf("%w: %w", ErrA, ErrB);
  EXPECT_EQ(e.Text(), "a failed: b failed");
  EXPECT_TRUE(Is(e, ErrA));
  EXPECT_TRUE(Is(e, ErrB));
  EXPECT_TRUE(e.Get()->WrapsMany());
  EXPECT_FALSE(Unwrap(e));  // a many-cause wrapper has no single cause
}

TEST(Error, ErrorfWithOneWrapIsSingleCause) {
  Error e = Errorf("load %q: %w", "x", ErrA);
  EXPECT_EQ(e.Text(), "load \"x\": a failed");
  EXPECT_FALSE(e.Get()->WrapsMany());
  EXPECT_EQ(Unwrap(e), ErrA);
  // %v copies only the text into the message; it takes %w to record a cause.
  Error plain = Errorf("no cause %v", ErrA);
  EXPECT_FALSE(Is(plain, ErrA));
}

TEST(Error, JoinPutsCausesOnLines) {
  Error e = Join({ErrA, Error(), ErrB});
  EXPECT_EQ(e.Text(), "a failed\nb failed");
  EXPECT_TRUE(Is(e, ErrA));
  EXPECT_TRUE(Is(e, ErrB));
}

TEST(Error, AsFindsTypedErrorThroughWrapsAndJoin) {
  Error typed = MakeError<CodedError>(7);
  // The search visits the outer wrap, the join, ErrA, the "step" wrap and then the typed error,
  // whose own cause is ErrB.
  Error chain = Wrap(Join({ErrA, Errorf("step: %w", typed)}), "outer");
  auto found = As<CodedError>(chain);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->code(), 7);
  // A type may unwrap to a sentinel of its own choosing.
  EXPECT_TRUE(Is(chain, ErrB));
  EXPECT_FALSE(As<CodedError>(ErrA));
}

TEST(Error, ResultCarriesValueOrError) {
  // The return type is spelled out because the two returns have different types, an unexpected
  // error and an int.
  auto half = [](int v) -> Result<int> {
    if (v % 2) return Fail(Errorf("odd value %d", v));
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_EQ(half(3).error().Text(), "odd value 3");
}

}  // namespace
}  // namespace tessaro
