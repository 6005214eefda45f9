// Styling and binding are inverse where the styles allow it: random values
// of each kind, styled and bound back, come back equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "openapi/runtime/runtime.h"
#include "openapi/runtime/test_records_test.h"

namespace tessaro::openapi {
namespace {

constexpr int kRounds = 300;

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}

  uint64_t Bits() { return rng_(); }
  int64_t Between(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }

  template <class T>
  T Int() {
    return static_cast<T>(Bits());
  }
  double Float64() {
    // Every bit pattern: subnormals, infinities and NaN included.
    return std::bit_cast<double>(Bits());
  }
  float Float32() { return std::bit_cast<float>(static_cast<uint32_t>(Bits())); }
  // Bytes of any value, or from an alphabet.
  std::string Text(size_t minLen, std::string_view alphabet = {}) {
    size_t n = static_cast<size_t>(Between(static_cast<int64_t>(minLen), 12));
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      s += alphabet.empty() ? static_cast<char>(Bits())
                            : alphabet[static_cast<size_t>(Between(0, static_cast<int64_t>(alphabet.size()) - 1))];
    }
    return s;
  }
  json::Uuid Uuid() {
    json::Uuid u;
    for (auto& b : u.bytes) b = static_cast<uint8_t>(Bits());
    return u;
  }
  // Years 1 to 9999, any nanosecond, offsets below a day in minutes.
  Time AnyTime() {
    Time t = Time::FromUnix(Between(-62135596800 + 86400, 253402300799 - 86400), Between(0, 999'999'999));
    return t.In(static_cast<int>(Between(-(23 * 60 + 59), 23 * 60 + 59)) * 60);
  }
  Date Day() { return Date(Time::FromUnix(Between(-719162, 2932896) * 86400)); }

 private:
  std::mt19937_64 rng_;
};

template <class T>
bool Same(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
  } else if constexpr (std::is_base_of_v<Time, T>) {
    return a == b && a.OffsetSeconds() == b.OffsetSeconds();
  } else if constexpr (requires {
                         a.size();
                         a[0];
                       } &&
                       !std::is_same_v<T, std::string>) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i])) return false;
    }
    return true;
  } else {
    return a == b;
  }
}

// Path and header parameters: "simple" without explode, as the clients and
// the local API use them; lists as comma lists.
template <class T, class Make>
void SimpleRoundTrips(uint64_t seed, Make make) {
  Gen g(seed);
  for (int i = 0; i < kRounds; ++i) {
    T v = make(g);
    for (ParameterLocation loc : {LocationPath, LocationHeader}) {
      auto styled = StyleParamWithLocation("simple", false, "p", loc, v);
      ASSERT_TRUE(styled) << styled.error().Text();
      T back{};
      Error err = BindStyledParameterWithLocation("simple", false, "p", loc, *styled, &back);
      ASSERT_FALSE(err) << "styled " << *styled << ": " << err.Text();
      ASSERT_TRUE(Same(v, back)) << "styled " << *styled;
    }
  }
}

// Query parameters: "form" with explode through a real query string, as a
// required value and as an optional one.
template <class T, class Make>
void QueryRoundTrips(uint64_t seed, Make make) {
  Gen g(seed);
  for (int i = 0; i < kRounds; ++i) {
    T v = make(g);
    auto styled = StyleParamWithLocation("form", true, "p", LocationQuery, v);
    ASSERT_TRUE(styled) << styled.error().Text();
    auto query = ParseQuery(*styled);
    ASSERT_TRUE(query) << *styled << ": " << query.error().Text();
    T back{};
    Error err = BindQueryParameter("form", true, true, "p", *query, &back);
    ASSERT_FALSE(err) << "styled " << *styled << ": " << err.Text();
    ASSERT_TRUE(Same(v, back)) << "styled " << *styled;
    std::optional<T> opt;
    ASSERT_FALSE(BindQueryParameter("form", true, false, "p", *query, &opt));
    ASSERT_TRUE(opt && Same(v, *opt)) << "styled " << *styled;
  }
}

template <class T, class Make>
void ScalarRoundTrips(uint64_t seed, Make make) {
  SimpleRoundTrips<T>(seed, make);
  QueryRoundTrips<T>(seed + 1, make);
  // Lists of them (at least one element: an empty list styles as "p=").
  // std::vector<bool> holds no addressable elements and is no list here.
  if constexpr (!std::is_same_v<T, bool>) {
    auto list = [&](Gen& g) {
      std::vector<T> l(static_cast<size_t>(g.Between(1, 4)));
      for (T& e : l) e = make(g);
      return l;
    };
    QueryRoundTrips<std::vector<T>>(seed + 2, list);
  }
}

TEST(RoundTrip, Integers) {
  ScalarRoundTrips<int8_t>(1, [](Gen& g) { return g.Int<int8_t>(); });
  ScalarRoundTrips<int16_t>(2, [](Gen& g) { return g.Int<int16_t>(); });
  ScalarRoundTrips<int32_t>(3, [](Gen& g) { return g.Int<int32_t>(); });
  ScalarRoundTrips<int64_t>(4, [](Gen& g) { return g.Int<int64_t>(); });
  ScalarRoundTrips<uint8_t>(5, [](Gen& g) { return g.Int<uint8_t>(); });
  ScalarRoundTrips<uint16_t>(6, [](Gen& g) { return g.Int<uint16_t>(); });
  ScalarRoundTrips<uint32_t>(7, [](Gen& g) { return g.Int<uint32_t>(); });
  ScalarRoundTrips<uint64_t>(8, [](Gen& g) { return g.Int<uint64_t>(); });
  SimpleRoundTrips<std::vector<int64_t>>(9, [](Gen& g) {
    return std::vector<int64_t>{g.Int<int64_t>(), g.Int<int64_t>()};
  });
}

TEST(RoundTrip, FloatsAndBooleans) {
  ScalarRoundTrips<double>(11, [](Gen& g) { return g.Float64(); });
  ScalarRoundTrips<float>(12, [](Gen& g) { return g.Float32(); });
  ScalarRoundTrips<bool>(13, [](Gen& g) { return g.Bits() % 2 == 0; });
}

TEST(RoundTrip, Texts) {
  // Path and header texts are not empty; in a comma list they hold no comma.
  SimpleRoundTrips<std::string>(21, [](Gen& g) { return g.Text(1); });
  SimpleRoundTrips<std::vector<std::string>>(22, [](Gen& g) {
    return std::vector<std::string>{g.Text(1, "ab c+%&=/;?#$@~é"), g.Text(1, "xyz:")};
  });
  ScalarRoundTrips<std::string>(23, [](Gen& g) { return g.Text(1); });
  QueryRoundTrips<std::string>(24, [](Gen& g) { return g.Text(0); });
}

TEST(RoundTrip, UuidsAndTimes) {
  ScalarRoundTrips<json::Uuid>(31, [](Gen& g) { return g.Uuid(); });
  ScalarRoundTrips<Time>(32, [](Gen& g) { return g.AnyTime(); });
  ScalarRoundTrips<Date>(33, [](Gen& g) { return g.Day(); });
}

bool SameQuery(const testrec::Query& a, const testrec::Query& b) {
  return a.Name == b.Name && a.Limit == b.Limit && a.Flag == b.Flag && Same(a.Score, b.Score) && a.Id == b.Id &&
         a.Since.has_value() == b.Since.has_value() && (!a.Since || Same(*a.Since, *b.Since));
}

TEST(RoundTrip, ExplodedRecords) {
  Gen g(41);
  for (int i = 0; i < kRounds; ++i) {
    testrec::Query v;
    v.Name = g.Text(0);
    if (g.Bits() % 2) v.Limit = g.Int<int64_t>();
    v.Flag = g.Bits() % 2;
    do v.Score = g.Float64();
    while (std::isnan(v.Score));
    if (g.Bits() % 2) v.Id = g.Uuid();
    if (g.Bits() % 2) v.Since = g.AnyTime();
    auto styled = StyleParamWithLocation("form", true, "p", LocationQuery, v);
    ASSERT_TRUE(styled) << styled.error().Text();
    auto query = ParseQuery(*styled);
    ASSERT_TRUE(query) << query.error().Text();
    testrec::Query back;
    Error err = BindQueryParameter("form", true, true, "p", *query, &back);
    ASSERT_FALSE(err) << *styled << ": " << err.Text();
    ASSERT_TRUE(SameQuery(v, back)) << *styled;
  }
}

TEST(RoundTrip, DeepObjects) {
  // Deep-object values are not escaped: texts from characters that a query
  // string carries as they are. Numbers travel as 64-bit floats in their
  // default text, in exponent form from a million on.
  constexpr std::string_view kSafe = "abcXYZ019-_.~ :/!*";
  Gen g(51);
  for (int i = 0; i < kRounds; ++i) {
    testrec::Filter v;
    if (g.Bits() % 2) v.Owner_ = testrec::Owner{g.Text(0, kSafe)};
    if (g.Bits() % 2) {
      v.Tags = json::List<std::string>::Empty();
      for (int n = static_cast<int>(g.Between(1, 3)); n > 0; --n) v.Tags.push_back(g.Text(0, kSafe));
    }
    if (g.Bits() % 2) v.N = static_cast<int32_t>(g.Between(-999999, 999999));
    if (g.Bits() % 2) {
      // Below a million: an exponent form's "+" would become a space.
      float r;
      do r = g.Float32();
      while (!std::isfinite(r) || std::fabs(r) >= 1e6f);
      v.Ratio = r;
    }
    if (g.Bits() % 2) v.On = g.Bits() % 2 == 0;
    if (g.Bits() % 2) {
      Time t = g.AnyTime();
      v.At = t.In(-std::abs(t.OffsetSeconds()));  // "+" offsets would become spaces too
    }
    if (g.Bits() % 2) v.Day = g.Day();
    auto styled = StyleParamWithLocation("deepObject", true, "f", LocationQuery, v);
    ASSERT_TRUE(styled) << styled.error().Text();
    auto query = ParseQuery(*styled);
    ASSERT_TRUE(query) << query.error().Text();
    testrec::Filter back;
    Error err = BindQueryParameter("deepObject", true, true, "f", *query, &back);
    ASSERT_FALSE(err) << *styled << ": " << err.Text();
    EXPECT_EQ(v.Owner_.has_value(), back.Owner_.has_value()) << *styled;
    if (v.Owner_ && back.Owner_) {
      EXPECT_EQ(v.Owner_->Name, back.Owner_->Name) << *styled;
    }
    EXPECT_EQ(v.Tags, back.Tags) << *styled;
    EXPECT_EQ(v.N, back.N) << *styled;
    EXPECT_EQ(v.Ratio, back.Ratio) << *styled;
    EXPECT_EQ(v.On, back.On) << *styled;
    ASSERT_EQ(v.At.has_value(), back.At.has_value()) << *styled;
    if (v.At) {
      EXPECT_TRUE(Same(*v.At, *back.At)) << *styled;
    }
    EXPECT_EQ(v.Day, back.Day) << *styled;
  }
}

// Whatever text arrives, binding answers with a value or an error that
// says why; where the answer is plain (numbers, flags) it is the right one.
TEST(Bind, AnyTextAnswers) {
  Gen g(61);
  constexpr std::string_view kQueryish = "abp[]0=&;%+,.-:1eE";
  int failures = 0, successes = 0;
  auto answers = [&](const Error& err, const std::string& text) {
    err ? ++failures : ++successes;
    if (err) {
      EXPECT_FALSE(err.Text().empty()) << text;
    }
  };
  for (int i = 0; i < 2000; ++i) {
    std::string text = i % 2 ? g.Text(0) : g.Text(0, kQueryish);
    if (i % 7 == 0) text = std::to_string(i * 7919ull);  // some texts that do bind
    if (i % 11 == 0) text = i % 2 ? "true" : "F";
    int8_t i8;
    uint64_t u64 = 0;
    float f32;
    bool b = false;
    json::Uuid id;
    Time t;
    Date d;
    std::vector<int16_t> list;
    std::optional<testrec::Query> rec;
    testrec::Filter filter;
    testrec::Owner owner;
    for (const char* style : {"simple", "label", "matrix", "form", "deepObject"}) {
      for (bool explode : {false, true}) {
        answers(BindStyledParameter(style, explode, "p", text, &i8), text);
        answers(BindStyledParameterWithLocation(style, explode, "p", LocationPath, text, &list), text);
        answers(BindStyledParameterWithLocation(style, explode, "p", LocationHeader, text, &owner), text);
      }
    }
    // Decimal digits that fit, and nothing else, make a uint64.
    uint64_t want = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), want);
    const bool isU64 = !text.empty() && ec == std::errc() && end == text.data() + text.size() &&
                       std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    Error u64Err = BindStringToObject(text, &u64);
    answers(u64Err, text);
    EXPECT_EQ(!u64Err, isU64) << text;
    if (!u64Err) {
      EXPECT_EQ(u64, want) << text;
    }
    // The flag words, and nothing else, make a bool.
    const std::set<std::string> trueWords = {"1", "t", "T", "TRUE", "true", "True"};
    const std::set<std::string> falseWords = {"0", "f", "F", "FALSE", "false", "False"};
    Error boolErr = BindStringToObject(text, &b);
    EXPECT_EQ(!boolErr, trueWords.count(text) + falseWords.count(text) == 1) << text;
    if (!boolErr) {
      EXPECT_EQ(b, trueWords.count(text) == 1) << text;
    }
    answers(BindStringToObject(text, &f32), text);
    answers(BindStringToObject(text, &id), text);
    answers(BindStringToObject(text, &t), text);
    answers(BindStringToObject(text, &d), text);
    auto query = ParseQuery(text);
    if (!query) {
      EXPECT_FALSE(query.error().Text().empty()) << text;
      continue;
    }
    answers(BindQueryParameter("form", true, false, "p", *query, &rec), text);
    answers(BindQueryParameter("form", false, true, "p", *query, &list), text);
    answers(BindQueryParameter("deepObject", true, true, "p", *query, &filter), text);
  }
  // The texts reach both sides of the binders.
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

}  // namespace
}  // namespace tessaro::openapi
