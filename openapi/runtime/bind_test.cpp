/*
 * Checks how parameter text is parsed into typed variables, with the exact error texts for bad
 * input. Most tests list their cases in a table: a row usually binds into a variable of the test
 * body, and RunCases compares the error and then runs the row's check on that variable. The rows
 * hold references to those variables, so the table must run while the test body is active, and a
 * row can see what an earlier one left in a shared variable. Two local types, a class with its own
 * Bind and an enum with a TextType specialization, act as destinations that read their own text.
 */
#include "openapi/runtime/bind.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "openapi/runtime/style.h"
#include "openapi/runtime/test_records_test.h"

namespace tessaro::openapi {
namespace {

// A query that does not parse is reported at once but does not stop the test: the caller goes on
// with an empty set of arguments, so its own checks may fail as well.
QueryValues Q(std::string_view raw) {
  auto q = ParseQuery(raw);
  EXPECT_TRUE(q) << q.error().Text();
  return q ? *q : QueryValues{};
}

// A case binds into its own variable and checks what it holds.
struct Case {
  std::string label;
  std::function<Error()> bind;
  std::string wantErr;                  // empty: the bind succeeds
  std::function<void()> check = [] {};  // what the destination holds
};

// Runs the rows in table order, which matters where they share a variable: the int8 row for "300"
// expects the 127 that the row before it stored.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Error err = c.bind();
    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << c.label << ": " << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.wantErr) << c.label;
    }
    SCOPED_TRACE(c.label);
    // This also runs after an expected failure, which is how rows prove that a destination kept
    // its old value.
    c.check();
  }
}

// A destination that parses itself through a Bind member. The upper-casing shows that this member
// ran, since a plain copy of the text would leave "ab" instead of "AB".
struct Upper {
  std::string text;
  Error Bind(std::string_view s) {
    // The one input that fails; it returns before text is cleared, and its message is expected
    // back without a prefix.
    if (s == "bad") return NewError("not bindable");
    text.clear();
    // In ASCII a lower-case letter lies 32 above its capital: 'x' is 120 and becomes 88, 'X'. The
    // conditional yields an int, hence the cast.
    for (char c : s) text += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return nullptr;
  }
};

enum class Browser { Verdin, Tarsier, Other };

}  // namespace

// A specialization has to stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before it and opened again after it. It must also come before the first use
// with Browser.
template <>
struct TextType<Browser> {
  static std::string ToText(const Browser& b) {
    return b == Browser::Verdin ? "verdin" : b == Browser::Tarsier ? "tarsier" : "other";
  }
  // There is no way to report an error here: text that matches neither name, the empty text
  // included, becomes Other.
  static void FromText(Browser& b, std::string_view s) {
    b = s == "verdin" ? Browser::Verdin : s == "tarsier" ? Browser::Tarsier : Browser::Other;
  }
};

namespace {

TEST(ParseQuery, Arguments) {
  auto q = ParseQuery("a=1&&b=x+y%26z&a=2&flag&=v");
  ASSERT_TRUE(q) << q.error().Text();
  // Traced through the input: the empty piece between the two "&" vanishes, "+" becomes a space,
  // and %26 becomes "&" only after the split, so b stays one value. A name without "=" gets an
  // empty value, an empty name is kept, and both values of a stay in order.
  EXPECT_EQ(*q, (QueryValues{{"a", {"1", "2"}}, {"b", {"x y&z"}}, {"flag", {""}}, {"", {"v"}}}));
  EXPECT_EQ(ParseQuery("a=1;b=2").error().Text(), "invalid semicolon separator in query");
  EXPECT_EQ(ParseQuery("a=%G1").error().Text(), R"(invalid URL escape "%G1")");
  // Names are unescaped too, and an escape cut short by the end of the text is quoted as far as it
  // goes.
  EXPECT_EQ(ParseQuery("a%").error().Text(), R"(invalid URL escape "%")");
}

TEST(BindStyledParameter, NamedTextTypes) {
  // It starts as Other so that a bind that did nothing, or did not know the name, could not pass
  // for Tarsier.
  Browser b = Browser::Other;
  ASSERT_FALSE(BindStyledParameterWithLocation("simple", false, "type", LocationPath, "tarsier", &b));
  EXPECT_EQ(b, Browser::Tarsier);
  std::optional<Browser> q;
  ASSERT_FALSE(BindQueryParameter("form", true, false, "type", QueryValues{{"type", {"verdin"}}}, &q));
  EXPECT_EQ(q, Browser::Verdin);
  std::vector<Browser> both{Browser::Verdin, Browser::Tarsier};
  EXPECT_EQ(*StyleParamWithLocation("form", true, "type", LocationQuery, both), "type=verdin&type=tarsier");
}

// Binds into plain strings, so what arrives is the text after unescaping. The location decides
// that step: %2F turns into "/" in a path while "+" stays, and a header value keeps its %20.
TEST(BindStyledParameter, UnescapingAndEmptyValues) {
  std::string s1, s2, s3, s4, s5;
  // The escape errors name the kind of parameter, and one without a location counts as a query
  // parameter. For "ab%4" the message quotes just "%4". An empty path or header value is an error
  // even for a string. The last row spells out the type because nullptr gives nothing to deduce it
  // from.
  RunCases({
      {"plus is a space without location", [&] { return BindStyledParameter("simple", false, "id", "a+b", &s1); }, "",
       [&] { EXPECT_EQ(s1, "a b"); }},
      {"path keeps plus",
       [&] { return BindStyledParameterWithLocation("simple", false, "id", LocationPath, "a+b%2Fc", &s2); }, "",
       [&] { EXPECT_EQ(s2, "a+b/c"); }},
      {"header stays escaped",
       [&] { return BindStyledParameterWithLocation("simple", false, "h", LocationHeader, "x%20y", &s3); }, "",
       [&] { EXPECT_EQ(s3, "x%20y"); }},
      {"bad query escape", [&] { return BindStyledParameter("simple", false, "id", "%zz", &s4); },
       R"(error unescaping query parameter 'id': invalid URL escape "%zz")"},
      {"bad path escape",
       [&] { return BindStyledParameterWithLocation("simple", false, "id", LocationPath, "ab%4", &s4); },
       R"(error unescaping path parameter 'id': invalid URL escape "%4")"},
      {"empty path value",
       [&] { return BindStyledParameterWithLocation("simple", false, "id", LocationPath, "", &s5); },
       "parameter 'id' is empty, can't bind its value"},
      {"empty header value",
       [&] { return BindStyledParameterWithLocation("simple", false, "h", LocationHeader, "", &s5); },
       "parameter 'h' is empty, can't bind its value"},
      {"no destination", [&] { return BindStyledParameter<std::string>("simple", false, "id", "x", nullptr); },
       "destination is not settable"},
  });
}

TEST(BindStyledParameter, UuidForms) {
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Form {
    std::string text;
    std::string wantErr;
  };
  // The accepted lengths are 36 with dashes, 38 in braces, 45 after "urn:uuid:" and 32 as bare hex
  // digits. The refused texts separate two errors: 35 characters is a wrong length, while the
  // parentheses give 38 and the trailing "g" gives 36, so both have a possible length and fail on
  // format.
  std::vector<Form> forms = {
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", ""},
      {canonical, ""},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", ""},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", ""},
      {"URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E", ""},
      {"0f8fad5bd9cb469fa16570867728950e", ""},
      {"0f8fad5b-d9cb-469f-a165-70867728950",
       "error unmarshalling '0f8fad5b-d9cb-469f-a165-70867728950' text as "
       "*uuid.UUID: invalid UUID length: 35"},
      {"(0f8fad5b-d9cb-469f-a165-70867728950e)",
       "error unmarshalling '(0f8fad5b-d9cb-469f-a165-70867728950e)' text "
       "as *uuid.UUID: invalid UUID format"},
      {"0f8fad5b-d9cb-469f-a165-70867728950g",
       "error unmarshalling '0f8fad5b-d9cb-469f-a165-70867728950g' text as "
       "*uuid.UUID: invalid UUID format"},
  };
  for (const Form& f : forms) {
    json::Uuid id;
    Error err = BindStyledParameterWithLocation("simple", false, "id", LocationPath, f.text, &id);
    if (f.wantErr.empty()) {
      ASSERT_FALSE(err) << f.text << ": " << err.Text();
      EXPECT_EQ(id.String(), canonical) << f.text;
    } else {
      EXPECT_EQ(err.Text(), f.wantErr);
    }
    // The query road reads the same forms through the same reader.
    json::Uuid viaQuery;
    // The two flags are explode and required. Here only success or failure is compared, not the
    // error text.
    Error qerr = BindQueryParameter("form", true, true, "id", QueryValues{{"id", {f.text}}}, &viaQuery);
    EXPECT_EQ(!qerr, f.wantErr.empty()) << f.text;
  }
}

// Covers the separators of the styles and the shape a record needs. Lists read from "1,2,3" as
// simple, ".1.2" as exploded label, ";id=1;id=2" as exploded matrix and "id=4,5" as form, where
// the name in front is not part of the first element.
TEST(BindStyledParameter, ListsAndRecords) {
  std::vector<int32_t> l1, l2, l3, l4, l5;
  // Filled beforehand for the failing row: "1" parses and "x" does not, and the list must still be
  // {9}, not {1} or empty.
  l5 = {9};
  std::vector<std::string> s1;
  testrec::Owner o1, o2, o3, o4;
  // A list reports a wrong prefix inside "error splitting input"; a record passes such a message
  // on without that wrapper. Record text without explode alternates names and values, so
  // "name,joe" is one pair and three parts are refused; exploded, a part needs its own "=".
  RunCases({
      {"simple list", [&] { return BindStyledParameter("simple", false, "id", "1,2,3", &l1); }, "",
       [&] {
         EXPECT_EQ(l1, (std::vector<int32_t>{1, 2, 3}));
       }},
      {"label explode", [&] { return BindStyledParameter("label", true, "id", ".1.2", &l2); }, "",
       [&] {
         EXPECT_EQ(l2, (std::vector<int32_t>{1, 2}));
       }},
      {"matrix explode", [&] { return BindStyledParameter("matrix", true, "id", ";id=1;id=2", &l3); }, "",
       [&] {
         EXPECT_EQ(l3, (std::vector<int32_t>{1, 2}));
       }},
      {"form", [&] { return BindStyledParameter("form", false, "id", "id=4,5", &l4); }, "",
       [&] {
         EXPECT_EQ(l4, (std::vector<int32_t>{4, 5}));
       }},
      {"bad element leaves the list", [&] { return BindStyledParameter("simple", false, "id", "1,x", &l5); },
       R"(error setting array element: error binding string parameter: strconv.ParseInt: parsing "x": invalid syntax)",
       [&] { EXPECT_EQ(l5, (std::vector<int32_t>{9})); }},
      {"label without point", [&] { return BindStyledParameter("label", false, "id", "1,2", &s1); },
       "error splitting input '1,2' into parts: invalid format for label parameter 'id', should start with '.'"},
      {"matrix without name", [&] { return BindStyledParameter("matrix", false, "id", ";x=1", &s1); },
       "error splitting input ';x=1' into parts: expected parameter 'id' to start with ;id="},
      {"matrix explode without semicolon", [&] { return BindStyledParameter("matrix", true, "id", "id=1", &s1); },
       "error splitting input 'id=1' into parts: invalid format for matrix parameter 'id', should start with ';'"},
      {"unknown style", [&] { return BindStyledParameter("deepObject", true, "id", "a", &s1); },
       "error splitting input 'a' into parts: unhandled parameter style: deepObject"},
      {"record pairs", [&] { return BindStyledParameter("simple", false, "o", "name,joe", &o1); }, "",
       [&] { EXPECT_EQ(o1.Name, "joe"); }},
      {"record exploded", [&] { return BindStyledParameter("label", true, "o", ".name=a%22b.x=y", &o2); }, "",
       [&] { EXPECT_EQ(o2.Name, "a\"b"); }},  // texts are escaped into the JSON object
      {"record odd pairs", [&] { return BindStyledParameter("simple", false, "o", "name,joe,x", &o3); },
       "parameter 'o' has invalid format, property/values need to be pairs"},
      {"record exploded without value", [&] { return BindStyledParameter("simple", true, "o", "name", &o4); },
       "parameter 'o' has invalid exploded format"},
      {"record split error as it is", [&] { return BindStyledParameter("label", false, "o", "name", &o4); },
       "invalid format for label parameter 'o', should start with '.'"},
  });
}

// A styled Time accepts only the full RFC 3339 form, so a bare day fails here, although the query
// and single-text tests below bind the same "2024-05-01" as midnight UTC. Date takes the bare day.
TEST(BindStyledParameter, TimesParseThemselves) {
  Time t;
  Date d;
  RunCases({
      {"time takes RFC 3339 only",
       [&] { return BindStyledParameterWithLocation("simple", false, "at", LocationHeader, "2024-05-01", &t); },
       R"(error unmarshalling '2024-05-01' text as *time.Time: parsing time "2024-05-01" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {"time",
       [&] {
         // The colons arrive as %3A, and the path location has them unescaped before the time is
         // parsed.
         return BindStyledParameterWithLocation("simple", false, "at", LocationPath, "2024-05-01T10%3A00%3A00Z", &t);
       },
       "", [&] { EXPECT_EQ(t.FormatRFC3339Nano(), "2024-05-01T10:00:00Z"); }},
      {"date", [&] { return BindStyledParameter("simple", false, "d", "2024-05-01", &d); }, "",
       [&] { EXPECT_EQ(d.String(), "2024-05-01"); }},
  });
}

// Separates arguments that are absent, empty, repeated or malformed. Absence is an error only when
// required is set; otherwise the bind succeeds and the optional stays empty.
TEST(BindQueryParameter, RequiredAndOptional) {
  int64_t v1 = 0, v2 = 0, v3 = 0;
  std::optional<bool> h1, h2, h3, h4;
  std::optional<std::string> t1;
  // It already holds a value, so the row for "n=x" can show that a failed parse neither changes
  // the 3 nor empties the optional.
  std::optional<int64_t> kept = 3;
  std::optional<json::Uuid> id;
  // "headless_mode=" counts as present: the empty text goes to the bool parser and fails, whereas
  // for a string it is a proper value and the optional ends up holding "". In
  // "version=1&version=2" the name has two values, which a single integer cannot take.
  RunCases({
      {"required absent", [&] { return BindQueryParameter("form", true, true, "version", Q("other=1"), &v1); },
       "query parameter 'version' is required"},
      {"repeated", [&] { return BindQueryParameter("form", true, true, "version", Q("version=1&version=2"), &v2); },
       "multiple values for single value parameter 'version'"},
      {"not a number", [&] { return BindQueryParameter("form", true, true, "version", Q("version=abc"), &v3); },
       R"(error binding string parameter: strconv.ParseInt: parsing "abc": invalid syntax)"},
      {"optional absent", [&] { return BindQueryParameter("form", true, false, "headless_mode", Q(""), &h1); }, "",
       [&] { EXPECT_FALSE(h1); }},
      {"optional present",
       [&] { return BindQueryParameter("form", true, false, "headless_mode", Q("headless_mode=true"), &h2); }, "",
       [&] { EXPECT_EQ(h2, true); }},
      {"optional bad",
       [&] { return BindQueryParameter("form", true, false, "headless_mode", Q("headless_mode=yes"), &h3); },
       R"(error binding string parameter: strconv.ParseBool: parsing "yes": invalid syntax)",
       [&] { EXPECT_FALSE(h3); }},
      {"optional empty",
       [&] { return BindQueryParameter("form", true, false, "headless_mode", Q("headless_mode="), &h4); },
       R"(error binding string parameter: strconv.ParseBool: parsing "": invalid syntax)", [&] { EXPECT_FALSE(h4); }},
      {"optional empty text", [&] { return BindQueryParameter("form", true, false, "q", Q("q="), &t1); }, "",
       [&] { EXPECT_EQ(t1, ""); }},
      {"optional holding a value is filled in place",
       [&] { return BindQueryParameter("form", true, false, "n", Q("n=x"), &kept); },
       R"(error binding string parameter: strconv.ParseInt: parsing "x": invalid syntax)", [&] { EXPECT_EQ(kept, 3); }},
      {"optional uuid",
       [&] { return BindQueryParameter("form", true, false, "id", Q("id=0F8FAD5B-D9CB-469F-A165-70867728950E"), &id); },
       "", [&] { EXPECT_EQ(id->String(), "0f8fad5b-d9cb-469f-a165-70867728950e"); }},
      {"no destination", [&] { return BindQueryParameter<int64_t>("form", true, true, "n", Q("n=1"), nullptr); },
       "destination is not settable"},
  });
}

// Explode decides how a list is read: without it one argument is split at its commas, with it each
// repetition of the name is one element.
TEST(BindQueryParameter, ListsAndSplitting) {
  std::string one;
  std::vector<std::string> l1, l2, l3;
  std::optional<std::vector<int64_t>> absent;
  // In the exploded row %2C is unescaped but not split, so "a,b" stays one element and "c", from
  // the second ids, is the next; the x between them is ignored. A single text is still split when
  // not exploded, so "a,b" is one value too many for it.
  RunCases({
      {"comma list into one text", [&] { return BindQueryParameter("form", false, true, "ids", Q("ids=a,b"), &one); },
       "multiple values for single value parameter 'ids'"},
      {"comma list", [&] { return BindQueryParameter("form", false, true, "ids", Q("ids=a,b"), &l1); }, "",
       [&] {
         EXPECT_EQ(l1, (std::vector<std::string>{"a", "b"}));
       }},
      {"exploded list", [&] { return BindQueryParameter("form", true, true, "ids", Q("ids=a%2Cb&x=1&ids=c"), &l2); },
       "",
       [&] {
         EXPECT_EQ(l2, (std::vector<std::string>{"a,b", "c"}));
       }},
      {"not exploded but repeated",
       [&] { return BindQueryParameter("form", false, true, "ids", Q("ids=a&ids=b"), &l3); },
       "parameter 'ids' is not exploded, but is specified multiple times"},
      {"exploded list required and absent", [&] { return BindQueryParameter("form", true, true, "ids", Q(""), &l3); },
       "query parameter 'ids' is required"},
      {"optional list absent", [&] { return BindQueryParameter("form", true, false, "ids", Q(""), &absent); }, "",
       [&] { EXPECT_FALSE(absent); }},
      {"spaceDelimited", [&] { return BindQueryParameter("spaceDelimited", false, true, "ids", Q("ids=a"), &l3); },
       "query arguments of style 'spaceDelimited' aren't yet supported"},
      {"pipeDelimited", [&] { return BindQueryParameter("pipeDelimited", false, true, "ids", Q("ids=a"), &l3); },
       "query arguments of style 'pipeDelimited' aren't yet supported"},
      {"simple", [&] { return BindQueryParameter("simple", false, true, "ids", Q("ids=a"), &l3); },
       "style 'simple' on parameter 'ids' is invalid"},
      {"deepObject not exploded", [&] { return BindQueryParameter("deepObject", false, true, "ids", Q("ids=a"), &l3); },
       "deepObjects must be exploded"},
  });
}

// An exploded record has no argument called "p": its members are looked up by their own names, and
// p turns up only in messages. Types that read one text themselves, such as Time and Upper, still
// bind from the argument of the parameter's name.
TEST(BindQueryParameter, ExplodedRecords) {
  // With none of its members in the query, a required record succeeds and its Name stays empty,
  // while the optional one below is not created at all.
  testrec::Query r1, r2, r3, r4;
  std::optional<testrec::Query> none, some;
  std::optional<Time> since;
  std::optional<Upper> up;
  RunCases({
      {"no member present, required", [&] { return BindQueryParameter("form", true, true, "p", Q("other=1"), &r1); },
       "", [&] { EXPECT_EQ(r1.Name, ""); }},
      {"no member present, optional", [&] { return BindQueryParameter("form", true, false, "p", Q("other=1"), &none); },
       "", [&] { EXPECT_FALSE(none); }},
      {"members",
       [&] { return BindQueryParameter("form", true, false, "p", Q("name=x+y&limit=5&flag=1&score=2.5"), &some); }, "",
       [&] {
         // The reads below dereference the optional, so an empty one has to stop here; the ASSERT
         // returns from this lambda only and the later rows still run.
         ASSERT_TRUE(some);
         EXPECT_EQ(some->Name, "x y");
         EXPECT_EQ(some->Limit, 5);
         EXPECT_TRUE(some->Flag);
         EXPECT_EQ(some->Score, 2.5);
         EXPECT_FALSE(some->Id);
       }},
      {"member repeated", [&] { return BindQueryParameter("form", true, true, "p", Q("limit=5&limit=6"), &r2); },
       "field 'limit' specified multiple times for param 'p'"},
      {"member bad", [&] { return BindQueryParameter("form", true, true, "p", Q("flag=maybe"), &r3); },
       R"(could not bind query arg 'p' to request object: error binding string parameter: strconv.ParseBool: parsing "maybe": invalid syntax')"},
      {"record not exploded", [&] { return BindQueryParameter("form", false, true, "p", Q("p=name,joe"), &r4); }, "",
       [&] { EXPECT_EQ(r4.Name, "joe"); }},
      {"time binds as one value",
       [&] { return BindQueryParameter("form", true, false, "since", Q("since=2024-05-01"), &since); }, "",
       [&] { EXPECT_EQ(since->FormatRFC3339Nano(), "2024-05-01T00:00:00Z"); }},
      {"binder binds as one value", [&] { return BindQueryParameter("form", true, false, "u", Q("u=ab"), &up); }, "",
       [&] { EXPECT_EQ(up->text, "AB"); }},
      {"record of no fields",
       [&] {
         // Local to the lambda, since only the error is compared. With no members to look up, the
         // type is bound as one value from "c=1" and refused by its type name.
         std::complex<double> c;
         return BindQueryParameter("form", true, true, "c", Q("c=1"), &c);
       },
       R"(error binding string parameter: can not bind to destination of type: complex128)"},
  });
}

TEST(BindStringToObject, Conversions) {
  int8_t i8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  uint8_t u8 = 0;
  uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  bool b = false;
  // Set to a known moment for the row with the empty text, which succeeds without touching the
  // time.
  Time t = *ParseRFC3339("2000-01-01T00:00:00Z");
  Time t2, t3;
  Date d;
  Upper up;
  std::optional<int32_t> opt;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
  std::string_view view;
  // Out-of-range numbers fail in two ways. Text beyond 64 bits, such as 9223372036854775808 for a
  // signed target, fails in the parser; text that parses but does not fit, such as 2147483648 for
  // int32, whose maximum is one less, is an overflow that names the type. Likewise 1e400 exceeds a
  // double, but 1e39 only a float, whose maximum is about 3.4e38.
  RunCases({
      {"int8 max", [&] { return BindStringToObject("127", &i8); }, "", [&] { EXPECT_EQ(i8, 127); }},
      {"int8 overflow", [&] { return BindStringToObject("300", &i8); },
       "error binding string parameter: value '300' overflows destination of type: int8", [&] { EXPECT_EQ(i8, 127); }},
      {"int8 underflow", [&] { return BindStringToObject("-129", &i8); },
       "error binding string parameter: value '-129' overflows destination of type: int8"},
      {"int16 signed", [&] { return BindStringToObject("+32767", &i16); }, "", [&] { EXPECT_EQ(i16, 32767); }},
      {"int32 overflow", [&] { return BindStringToObject("2147483648", &i32); },
       "error binding string parameter: value '2147483648' overflows destination of type: int32"},
      {"int64 beyond 64 bits", [&] { return BindStringToObject("9223372036854775808", &i64); },
       R"(error binding string parameter: strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"int64 min", [&] { return BindStringToObject("-9223372036854775808", &i64); }, "",
       [&] { EXPECT_EQ(i64, INT64_MIN); }},
      {"uint8 overflow", [&] { return BindStringToObject("256", &u8); },
       "error binding string parameter: value '256' overflows destination of type: uint8"},
      {"uint without sign", [&] { return BindStringToObject("-1", &u64); },
       R"(error binding string parameter: strconv.ParseUint: parsing "-1": invalid syntax)"},
      {"uint64 max", [&] { return BindStringToObject("18446744073709551615", &u64); }, "",
       [&] { EXPECT_EQ(u64, UINT64_MAX); }},
      {"float32 overflow", [&] { return BindStringToObject("1e39", &f32); },
       "error binding string parameter: value '1e39' overflows destination of type: float32"},
      {"float32", [&] { return BindStringToObject("0.1", &f32); }, "", [&] { EXPECT_EQ(f32, 0.1f); }},
      {"float64 out of range", [&] { return BindStringToObject("1e400", &f64); },
       R"(error binding string parameter: strconv.ParseFloat: parsing "1e400": value out of range)"},
      {"float64 forms", [&] { return BindStringToObject("-.5e1", &f64); }, "", [&] { EXPECT_EQ(f64, -5); }},
      {"float64 garbage", [&] { return BindStringToObject("1.5x", &f64); },
       R"(error binding string parameter: strconv.ParseFloat: parsing "1.5x": invalid syntax)"},
      {"bool word", [&] { return BindStringToObject("True", &b); }, "", [&] { EXPECT_TRUE(b); }},
      {"time empty leaves it", [&] { return BindStringToObject("", &t); }, "",
       [&] { EXPECT_EQ(t.FormatRFC3339Nano(), "2000-01-01T00:00:00Z"); }},
      {"time as a day", [&] { return BindStringToObject("2024-05-01", &t2); }, "",
       [&] { EXPECT_EQ(t2.FormatRFC3339Nano(), "2024-05-01T00:00:00Z"); }},
      {"time with zone", [&] { return BindStringToObject("2024-05-01T10:00:00.5+02:00", &t3); }, "",
       [&] { EXPECT_EQ(t3.FormatRFC3339Nano(), "2024-05-01T10:00:00.5+02:00"); }},
      {"time garbage", [&] { return BindStringToObject("garbage", &t3); },
       R"(error parsing 'garbage' as RFC3339 or 2006-01-02 time: parsing time "garbage" as "2006-01-02": cannot parse "garbage" as "2006")"},
      {"date", [&] { return BindStringToObject("2024-02-29", &d); }, "", [&] { EXPECT_EQ(d.String(), "2024-02-29"); }},
      {"date bad", [&] { return BindStringToObject("2024-5-1", &d); },
       R"(error parsing '2024-5-1' as date: parsing time "2024-5-1" as "2006-01-02": cannot parse "5-1" as "01")"},
      {"binder", [&] { return BindStringToObject("xy", &up); }, "", [&] { EXPECT_EQ(up.text, "XY"); }},
      {"binder error as it is", [&] { return BindStringToObject("bad", &up); }, "not bindable"},
      {"optional made", [&] { return BindStringToObject("12", &opt); }, "", [&] { EXPECT_EQ(opt, 12); }},
      {"list", [&] { return BindStringToObject("a", &list); },
       "error binding string parameter: can not bind to destination of type: slice"},
      {"map", [&] { return BindStringToObject("a", &map); },
       "error binding string parameter: can not bind to destination of type: map"},
      {"record",
       [&] {
         // Not looked at afterwards, so it can live in the lambda: a record cannot be read from
         // one bare text and is refused by its kind.
         testrec::Owner o;
         return BindStringToObject("a", &o);
       },
       "error binding string parameter: can not bind to destination of type: struct"},
      {"read-only text", [&] { return BindStringToObject("a", &view); }, "destination is not settable"},
      {"no destination", [&] { return BindStringToObject<int>("1", nullptr); }, "destination is not settable"},
  });
}

}  // namespace
}  // namespace tessaro::openapi
