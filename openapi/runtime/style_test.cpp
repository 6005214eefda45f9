/*
 * Checks the exact text, or the exact error text, that styling gives for each kind of value, style
 * and location covered. The tests are tables: S wraps one call to StyleParamWithLocation in a
 * closure, a Case pairs it with the expected outcome, and RunCases runs the rows in order. A few
 * checks outside the tables look at the identity of an error instead of its wording. Expected
 * strings are written out in full, so a change in escaping, member order or error prefix shows up
 * as a failed row.
 */
#include "openapi/runtime/style.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "common/format.h"
#include "openapi/runtime/test_records_test.h"
#include "openapi/types/file.h"

namespace tessaro::openapi {
namespace {

using testrec::Pair;

// An empty wantErr is what marks a row as a success, so a row with both strings empty expects an
// empty styled text, not a failure. The label appears in the failure messages and is the way to
// find a row.
struct Case {
  std::string label;
  std::function<Result<std::string>()> style;
  std::string want;     // the styled text, when err is empty
  std::string wantErr;  // the error text
};

// The ASSERT lines return from this function, so a row that succeeds or fails against expectation
// ends the table there, and later rows do not run. A mere difference in text is reported and the
// loop goes on. Either way the calling test continues after RunCases.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto got = c.style();
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << c.label << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.label;
    } else {
      ASSERT_FALSE(got) << c.label << ": got " << *got;
      EXPECT_EQ(got.error().Text(), c.wantErr) << c.label;
    }
  }
}

// Taking value by copy turns a string literal into a const char pointer, so rows with literals do
// not use the array branch of StyleParamWithLocation. Style and name are owned strings because the
// closure runs later, when views of temporaries would dangle.
template <class T>
std::function<Result<std::string>()> S(std::string style, bool explode, ParameterLocation loc, T value,
                                       std::string name = "p") {
  // Everything is copied into the closure, but for a pointer only the address is. Whatever it
  // points to must live until RunCases has finished.
  return [=] { return StyleParamWithLocation(style, explode, name, loc, value); };
}

// The common instant, 10:00 UTC, from which the time rows derive theirs by adding a duration or
// changing the zone.
Time May1() { return *ParseRFC3339("2024-05-01T10:00:00Z"); }

// A named text type, as a generated enumeration is.
struct Color : std::string {
  using std::string::string;
};

// Offers nothing but String, so styling it has to fall through to the toString step at the end of
// PrimitiveToString.
struct Stringer {
  std::string String() const { return "shown"; }
};

// Its text writer fails, and String supplies the name shown in the message: error marshaling 'ft'
// as text: boom.
struct FailingText {
  Result<std::string> MarshalText() const { return Fail(NewError("boom")); }
  std::string String() const { return "ft"; }
};

// The same text goes to different places to show what each one escapes. A space becomes + in a
// query and %20 in a path and stays as it is in a header. A literal + has to become %2B in a
// query, where it would otherwise read as a space, but may stand in a path. The value 7, cast to a
// location, is treated like the undefined one: nothing is escaped.
TEST(StyleParam, EscapingByLocation) {
  RunCases({
      {"query form", S("form", true, LocationQuery, std::string("a b&c"), "q"), "q=a+b%26c", ""},
      {"path simple", S("simple", false, LocationPath, std::string("a b&c")), "a%20b&c", ""},
      {"header simple", S("simple", false, LocationHeader, std::string("a b&c")), "a b&c", ""},
      {"undefined location", S("simple", false, LocationUndefined, std::string("a/b c")), "a/b c", ""},
      {"other location", S("simple", false, static_cast<ParameterLocation>(7), std::string("a/b")), "a/b", ""},
      {"path reserved", S("simple", false, LocationPath, std::string("a/b;c,d?e$&+:=@~")), "a%2Fb%3Bc%2Cd%3Fe$&+:=@~",
       ""},
      {"query reserved", S("form", true, LocationQuery, std::string("a+b=c/~é"), "q"), "q=a%2Bb%3Dc%2F~%C3%A9", ""},
      {"names are not escaped", S("form", true, LocationQuery, std::string("x"), "a b"), "a b=x", ""},
  });
}

// Refusal depends on the whole styled text. The label row passes a single dot, to which the style
// adds its own, giving "..". Three dots are an ordinary segment, and in a query the name in front
// makes the text "id=.", which matches neither refused form.
TEST(StyleParam, DotPathSegmentsRefused) {
  const std::string refused = "parameter 'id': a path parameter may not be \".\" or \"..\"";
  RunCases({
      {"dot", S("simple", false, LocationPath, std::string("."), "id"), "", refused},
      {"dot dot", S("simple", false, LocationPath, std::string(".."), "id"), "", refused},
      {"label of a dot", S("label", false, LocationPath, std::string("."), "id"), "", refused},
      {"three dots", S("simple", false, LocationPath, std::string("..."), "id"), "...", ""},
      {"dot in a query", S("form", true, LocationQuery, std::string("."), "id"), "id=.", ""},
      {"dot in a header", S("simple", false, LocationHeader, std::string(".."), "id"), "..", ""},
  });
  // Called directly instead of through S, so the literal keeps its array type and takes the array
  // branch. Is must find ErrDotPathSegment beneath the message that names the parameter, which
  // works because StyleParam wraps it with %w.
  EXPECT_TRUE(Is(StyleParamWithLocation("simple", false, "id", LocationPath, "..").error(), ErrDotPathSegment));
}

TEST(StyleParam, Primitives) {
  int64_t five = 5;
  // Typed rather than a bare nullptr, so that the pointer type still says what it would point to;
  // the row fails for its empty value and not for its type.
  int64_t* nullInt = nullptr;
  // The integer rows sit at or near the limits of their types: -128 needs the signed path, and
  // 18446744073709551615 would not fit a signed 64-bit number. The float rows pin down that no
  // exponent appears, even for 1e-7. A single value has no delimited form, so spaceDelimited fails
  // here although lists accept it.
  RunCases({
      {"label", S("label", false, LocationPath, int32_t{5}), ".5", ""},
      {"matrix", S("matrix", true, LocationPath, int32_t{5}, "id"), ";id=5", ""},
      {"form", S("form", false, LocationQuery, int32_t{5}, "id"), "id=5", ""},
      {"int8", S("simple", false, LocationPath, int8_t{-128}), "-128", ""},
      {"int16", S("simple", false, LocationPath, int16_t{-300}), "-300", ""},
      {"uint16", S("simple", false, LocationPath, uint16_t{65535}), "65535", ""},
      {"uint64", S("simple", false, LocationPath, UINT64_MAX), "18446744073709551615", ""},
      {"bool", S("simple", false, LocationPath, true), "true", ""},
      {"float64 without exponent", S("simple", false, LocationPath, 1e21), "1000000000000000000000", ""},
      {"float64 million", S("simple", false, LocationPath, 1e6), "1000000", ""},
      {"float64 half", S("simple", false, LocationPath, 0.5), "0.5", ""},
      {"float64 small", S("simple", false, LocationPath, 1e-7), "0.0000001", ""},
      {"float32 shortest", S("simple", false, LocationPath, 0.1f), "0.1", ""},
      {"named text", S("simple", false, LocationPath, Color("red")), "red", ""},
      {"literal", S("simple", false, LocationPath, "lit"), "lit", ""},
      {"email", S("form", true, LocationQuery, json::Email{"a@b.io"}, "to"), "to=a%40b.io", ""},
      {"pointer", S("simple", false, LocationPath, &five), "5", ""},
      {"optional", S("simple", false, LocationPath, std::optional<int64_t>(7)), "7", ""},
      {"nil pointer", S("simple", false, LocationPath, nullInt), "", "value is a nil pointer"},
      {"empty optional", S("simple", false, LocationPath, std::optional<int64_t>()), "", "value is a nil pointer"},
      {"String operation", S("simple", false, LocationHeader, Stringer{}), "shown", ""},
      {"unsupported type", S("simple", false, LocationPath, std::complex<double>(1, 2)), "",
       "unsupported type complex128"},
      {"text writer fails", S("simple", false, LocationPath, FailingText{}), "", "error marshaling 'ft' as text: boom"},
      {"spaceDelimited single", S("spaceDelimited", false, LocationQuery, int64_t{1}), "",
       "unsupported style 'spaceDelimited'"},
      {"style case matters", S("Simple", false, LocationPath, int64_t{1}), "", "unsupported style 'Simple'"},
  });
}

TEST(StyleParam, KnownTypes) {
  // Parsed from capitals on purpose: the rows below expect lower case, so the text comes from the
  // value and not from the input.
  auto uuid = *json::Uuid::Parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  Time t = May1();
  // The date row in its own zone adds 14 hours to 10:00, reaching midnight UTC on 2 May, then
  // moves to three hours behind, where it is 21:00 on 1 May. The expected 2024-05-01 thus proves
  // that the day is taken in the value's zone. In the fraction row, 120 milliseconds print as .12
  // because trailing zeros are dropped.
  RunCases({
      {"time header", S("simple", false, LocationHeader, t), "2024-05-01T10:00:00Z", ""},
      {"time fraction", S("simple", false, LocationHeader, t.Add(std::chrono::milliseconds(120))),
       "2024-05-01T10:00:00.12Z", ""},
      {"time query", S("form", true, LocationQuery, t, "since"), "since=2024-05-01T10%3A00%3A00Z", ""},
      {"time keeps its zone", S("simple", false, LocationHeader, t.In(2 * 3600)), "2024-05-01T12:00:00+02:00", ""},
      {"date", S("simple", false, LocationPath, Date(t)), "2024-05-01", ""},
      {"date in its own zone", S("simple", false, LocationPath, Date(t.Add(std::chrono::hours(14)).In(-3 * 3600))),
       "2024-05-01", ""},
      {"time deepObject", S("deepObject", true, LocationQuery, t), "",
       "failed to style time: unsupported style 'deepObject'"},
      {"uuid", S("simple", false, LocationPath, uuid), "0f8fad5b-d9cb-469f-a165-70867728950e", ""},
      {"uuid list", S("form", false, LocationQuery, std::vector<json::Uuid>{uuid, uuid}, "ids"),
       "ids=0f8fad5b-d9cb-469f-a165-70867728950e,0f8fad5b-d9cb-469f-a165-70867728950e", ""},
      {"time list", S("simple", false, LocationHeader, std::vector<Time>{t}), "2024-05-01T10:00:00Z", ""},
  });
  // StyleStruct puts "failed to style time" in front by wrapping, so one Unwrap must bring back
  // the bare style error.
  auto err = StyleParamWithLocation("deepObject", true, "p", LocationQuery, t).error();
  EXPECT_EQ(Unwrap(err).Text(), "unsupported style 'deepObject'");
}

TEST(StyleParam, Lists) {
  std::vector<std::string> xy{"x", "y"};
  std::vector<std::string> none;
  // An empty list still writes its prefix, hence "ids=" in form style and an empty text in simple
  // style. Elements are converted one at a time as single values, so a list inside a list fails
  // with the inner type's name, while deepObject takes another route and numbers the elements.
  RunCases({
      {"form explode", S("form", true, LocationQuery, xy, "ids"), "ids=x&ids=y", ""},
      {"form", S("form", false, LocationQuery, xy, "ids"), "ids=x,y", ""},
      {"pipeDelimited", S("pipeDelimited", false, LocationQuery, xy, "ids"), "ids=x|y", ""},
      {"pipeDelimited explode", S("pipeDelimited", true, LocationQuery, xy, "ids"), "ids=x&ids=y", ""},
      {"spaceDelimited", S("spaceDelimited", false, LocationQuery, xy, "ids"), "ids=x y", ""},
      {"label explode", S("label", true, LocationPath, xy), ".x.y", ""},
      {"label", S("label", false, LocationPath, xy), ".x,y", ""},
      {"matrix explode", S("matrix", true, LocationPath, xy, "ids"), ";ids=x;ids=y", ""},
      {"matrix", S("matrix", false, LocationPath, xy, "ids"), ";ids=x,y", ""},
      {"simple", S("simple", false, LocationPath, xy), "x,y", ""},
      {"elements escaped, separators not",
       S("form", false, LocationQuery, std::vector<std::string>{"a,b", "c&d"}, "ids"), "ids=a%2Cb,c%26d", ""},
      {"empty form", S("form", true, LocationQuery, none, "ids"), "ids=", ""},
      {"empty simple", S("simple", false, LocationPath, none), "", ""},
      {"codec list", S("form", true, LocationQuery, json::List<int64_t>{1, 2}, "n"), "n=1&n=2", ""},
      {"unknown style", S("tabDelimited", false, LocationQuery, xy), "", "unsupported style 'tabDelimited'"},
      {"deepObject", S("deepObject", true, LocationQuery, xy, "ids"), "ids[0]=x&ids[1]=y", ""},
      {"deepObject not exploded", S("deepObject", false, LocationQuery, xy, "ids"), "", "deepObjects must be exploded"},
      {"element of no kind", S("simple", false, LocationPath, std::vector<std::complex<double>>{{1, 0}}), "",
       "error formatting 'p': unsupported type complex128"},
      {"nested list", S("simple", false, LocationPath, std::vector<std::vector<int>>{{1}}), "",
       "error formatting 'p': unsupported type []int32"},
  });
}

TEST(StyleParam, Records) {
  // The number is given first but comes out last, under b, because members are written in key
  // order.
  Pair pair{2, "x y"};
  // Flag is not set either, yet the row expects flag=false: a plain member always has a value, and
  // only absent optional ones are left out.
  testrec::Query q;
  q.Name = "n";
  q.Score = 1.5;  // Limit, Id and Since are absent
  testrec::Filter withList;
  withList.Tags = {"a"};
  // Tags stays empty here, which fails by itself in the row for a default Filter. The Owner error
  // is expected all the same, because StyleStruct keeps the first error it meets.
  testrec::Filter withRecord;
  withRecord.Owner_ = testrec::Owner{"o"};
  // WithNull contributes no members, so form without explode leaves just "p=" and simple leaves
  // nothing. The pipeDelimited row fails because only lists have a delimited form.
  RunCases({
      {"form explode", S("form", true, LocationQuery, pair), "a=x+y&b=2", ""},
      {"form", S("form", false, LocationQuery, pair), "p=a,x+y,b,2", ""},
      {"matrix header", S("matrix", false, LocationHeader, pair), ";p=a,x y,b,2", ""},
      {"matrix explode", S("matrix", true, LocationHeader, pair), ";a=x y;b=2", ""},
      {"simple", S("simple", false, LocationHeader, pair), "a,x y,b,2", ""},
      {"simple explode", S("simple", true, LocationHeader, pair), "a=x y,b=2", ""},
      {"label", S("label", false, LocationHeader, pair), ".a,x y,b,2", ""},
      {"label explode", S("label", true, LocationHeader, pair), ".a=x y.b=2", ""},
      {"pipeDelimited", S("pipeDelimited", false, LocationQuery, pair), "", "unsupported style 'pipeDelimited'"},
      {"absent members left out", S("form", true, LocationQuery, q), "flag=false&name=n&score=1.5", ""},
      {"empty record form", S("form", false, LocationQuery, testrec::WithNull{}), "p=", ""},
      {"empty record simple", S("simple", false, LocationQuery, testrec::WithNull{}), "", ""},
      {"list member without value", S("form", true, LocationQuery, testrec::Filter{}), "",
       "error formatting 'p': unsupported type []string"},
      {"list member", S("form", true, LocationQuery, withList), "", "error formatting 'p': unsupported type []string"},
      {"record member", S("form", true, LocationQuery, withRecord), "", "error formatting 'p': unsupported type Owner"},
      {"deepObject", S("deepObject", true, LocationQuery, pair), "p[a]=x y&p[b]=2", ""},
      {"deepObject not exploded", S("deepObject", false, LocationQuery, pair), "", "deepObjects must be exploded"},
  });
}

TEST(StyleParam, Maps) {
  // Integer values are not dynamic, so this map is accepted by deepObject alone.
  std::map<std::string, int64_t> ints{{"b", 2}, {"a", 1}};
  std::map<std::string, json::Any> any;
  any["b"] = *json::Any::Parse(R"("x y")");
  any["a"] = *json::Any::Parse("1");
  // The value is itself an object. As a member it would have to become a single text, for which a
  // generic map has no conversion.
  std::map<std::string, json::Any> nested;
  nested["o"] = *json::Any::Parse(R"({"k":1})");
  // Passing &any fails although any itself is accepted, since StyleMap is told that the map came
  // through a pointer. With matrix and no explode, the name leads once and keys alternate with
  // values: ;p=a,1,b,x y.
  RunCases({
      {"typed values", S("form", true, LocationQuery, ints), "", "map not of type map[string]interface{}"},
      {"pointer to map", S("form", true, LocationQuery, &any), "", "map not of type map[string]interface{}"},
      {"any values", S("form", true, LocationQuery, any), "a=1&b=x+y", ""},
      {"any values matrix", S("matrix", false, LocationHeader, any), ";p=a,1,b,x y", ""},
      {"pipeDelimited", S("pipeDelimited", false, LocationQuery, any), "", "unsupported style 'pipeDelimited'"},
      {"object value", S("form", true, LocationQuery, nested), "",
       "error formatting 'p': unsupported type map[string]interface {}"},
      {"deepObject typed values", S("deepObject", true, LocationQuery, ints), "p[a]=1&p[b]=2", ""},
      {"deepObject pointer to map", S("deepObject", true, LocationQuery, &ints), "p[a]=1&p[b]=2", ""},
  });
}

TEST(StyleParam, OwnJsonWriters) {
  File f;
  f.InitFromBytes(json::Bytes("hi"), "a.txt");
  // The two bytes of "hi" are aGk= in base64, and the query escape turns the padding into %3D. The
  // Any rows show a parsed value being styled by what it holds: an object as a map, a text as a
  // single value, and null as an empty pointer.
  RunCases({
      {"file as its base64", S("simple", false, LocationQuery, f), "aGk%3D", ""},
      {"any object as a map", S("form", true, LocationQuery, *json::Any::Parse(R"({"a":"x y"})")), "a=x+y", ""},
      {"any text", S("simple", false, LocationPath, *json::Any::Parse(R"("a b")")), "a%20b", ""},
      {"any number keeps its text", S("simple", false, LocationPath, *json::Any::Parse("12345678")), "12345678", ""},
      {"any null", S("simple", false, LocationPath, json::Any()), "", "value is a nil pointer"},
  });
}

}  // namespace
}  // namespace tessaro::openapi
