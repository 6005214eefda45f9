/*
 * Checks both directions of the deepObject style: values to entries, and raw query strings to
 * records and lists. Most cases are table rows compared by exact text, so a change in number
 * formatting, member order or error wrapping shows up here. Query strings pass through ParseQuery
 * first, as Q does for the reading tests, so unescaping and the splitting into arguments are
 * exercised as well.
 */
#include "openapi/runtime/deep_object.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "openapi/runtime/bind.h"
#include "openapi/runtime/style.h"
#include "openapi/runtime/test_records_test.h"

namespace tessaro::openapi {
namespace {

using testrec::Filter;
using testrec::Owner;

// A string that does not parse is recorded as a failure, and the test goes on with no arguments.
// The message is evaluated only on failure, so q.error() is not asked for on a good result.
QueryValues Q(std::string_view raw) {
  auto q = ParseQuery(raw);
  EXPECT_TRUE(q) << q.error().Text();
  return q ? *q : QueryValues{};
}

// owner comes before tags because the parsed JSON object keeps its keys in byte order. Members
// left unset give no entry.
TEST(MarshalDeepObject, Forms) {
  Filter f;
  f.Owner_ = Owner{"x"};
  f.Tags = {"a", "b"};
  EXPECT_EQ(*MarshalDeepObject(f, "filter"), "filter[owner][name]=x&filter[tags][0]=a&filter[tags][1]=b");
  // Styling in the deepObject style gives the same entries.
  EXPECT_EQ(*StyleParamWithLocation("deepObject", true, "filter", LocationQuery, f),
            "filter[owner][name]=x&filter[tags][0]=a&filter[tags][1]=b");

  // got is computed while the table is built; the loop below only compares it.
  struct Row {
    std::string label;
    Result<std::string> got;
    std::string want;
  };
  // The number rows lie on both sides of the switch to exponent form: 100000 and 0.0001 stay
  // plain, 1234567 and 0.00001 do not. In the nested lists the empty inner list gives no entry but
  // still uses up index 1, so the paths go from p[0] to p[2].
  std::vector<Row> rows = {
      {"exponent from a million", MarshalDeepObject(std::map<std::string, int64_t>{{"n", 1234567}}, "p"),
       "p[n]=1.234567e+06"},
      {"plain below a million", MarshalDeepObject(std::map<std::string, int64_t>{{"n", 100000}}, "p"), "p[n]=100000"},
      {"small fraction", MarshalDeepObject(std::map<std::string, double>{{"n", 0.0001}}, "p"), "p[n]=0.0001"},
      {"smaller fraction", MarshalDeepObject(std::map<std::string, double>{{"n", 0.00001}}, "p"), "p[n]=1e-05"},
      {"null member", MarshalDeepObject(testrec::WithNull{}, "p"), "p[note]=<nil>"},
      {"empty record", MarshalDeepObject(Filter{}, "p"), ""},
      {"single number", MarshalDeepObject(5, "p"), "p[]=5"},
      {"booleans and unescaped text",
       MarshalDeepObject(
           std::map<std::string, json::Any>{{"b", *json::Any::Parse("true")}, {"t", *json::Any::Parse(R"("a&b c")")}},
           "p"),
       "p[b]=true&p[t]=a&b c"},
      {"nested lists", MarshalDeepObject(std::vector<std::vector<int>>{{1}, {}, {2, 3}}, "p"),
       "p[0][0]=1&p[2][0]=2&p[2][1]=3"},
      {"time as its text", MarshalDeepObject(std::vector<Time>{*ParseRFC3339("2024-05-01T10:00:00+02:00")}, "p"),
       "p[0]=2024-05-01T10:00:00+02:00"},
  };
  for (const Row& r : rows) {
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(r.got) << r.label << ": " << r.got.error().Text();
    EXPECT_EQ(*r.got, r.want) << r.label;
  }

  // The codec's error is wrapped with %w, so the outer text gains a prefix while Is still finds
  // the inner error.
  auto bad = MarshalDeepObject(json::Email{"not an address"}, "p");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "failed to marshal input to JSON: email: failed to pass regex validation");
  EXPECT_TRUE(Is(bad.error(), json::ErrEmailValidation));
}

// The query also carries other and filterx, which must be passed over: neither name starts with
// "filter[".
TEST(UnmarshalDeepObject, FillsRecords) {
  Filter f;
  ASSERT_FALSE(UnmarshalDeepObject(&f, "filter",
                                   Q("filter[owner][name]=x&filter[tags][0]=a&filter[tags][1]=b&other=1&filterx=2")));
  ASSERT_TRUE(f.Owner_);
  EXPECT_EQ(f.Owner_->Name, "x");
  EXPECT_EQ(f.Tags, (json::List<std::string>{"a", "b"}));

  Filter g;
  // Covers one member per scalar kind. A bare day for at becomes midnight UTC, and 0.25 is exact
  // in binary, so plain equality is enough for the float.
  ASSERT_FALSE(UnmarshalDeepObject(&g, "f", Q("f[n]=-300&f[ratio]=0.25&f[on]=T&f[at]=2024-05-01&f[day]=2024-05-02")));
  EXPECT_EQ(g.N, -300);
  EXPECT_EQ(g.Ratio, 0.25f);
  EXPECT_EQ(g.On, true);
  EXPECT_EQ(g.At->FormatRFC3339Nano(), "2024-05-01T00:00:00Z");
  EXPECT_EQ(g.Day->String(), "2024-05-02");

  Filter h;
  // The same member with a full timestamp, which takes the first parse rather than the fallback to
  // a day.
  ASSERT_FALSE(UnmarshalDeepObject(&h, "f", Q("f[at]=2024-05-01T10:00:00Z")));
  EXPECT_EQ(h.At->FormatRFC3339Nano(), "2024-05-01T10:00:00Z");

  // Through the query binder too.
  Filter viaQuery;
  ASSERT_FALSE(BindQueryParameter("deepObject", true, true, "f", Q("f[owner][name]=q"), &viaQuery));
  EXPECT_EQ(viaQuery.Owner_->Name, "q");

  std::optional<Filter> empty;
  // Nothing matches, yet the optional is filled: its target is created before the members are
  // looked at.
  ASSERT_FALSE(UnmarshalDeepObject(&empty, "f", Q("other=1")));
  ASSERT_TRUE(empty);  // a new empty record, not empty
  EXPECT_FALSE(empty->Owner_);

  std::vector<int8_t> small;
  // 300 is 256 + 44, so the low eight bits kept by int8_t are 44.
  ASSERT_FALSE(UnmarshalDeepObject(&small, "p", Q("p[0]=300&p[1]=-1")));
  EXPECT_EQ(small, (std::vector<int8_t>{44, -1}));  // stored without a range check
}

TEST(UnmarshalDeepObject, Errors) {
  struct Row {
    std::string label;
    // Delays the call until the loop. The closures refer to the locals f, u and m, so these must
    // outlive the rows, and rows that share f run on whatever earlier ones left in it; only the
    // error text is compared.
    std::function<Error()> run;
    std::string want;
  };
  Filter f;
  uint8_t u = 0;
  std::map<std::string, std::string> m;
  // Each expected text is the whole chain of wrapped errors. 1e39 would fit a double but not a
  // float, whose largest value is about 3.4e38. The repeated argument has no outer prefix, because
  // it is refused while names are collected, before the unknown member a could be noticed.
  std::vector<Row> rows = {
      {"gap in indices", [&] { return UnmarshalDeepObject(&f, "filter", Q("filter[tags][1]=b")); },
       "error assigning value to destination: error assigning field [tags]: error assigning slice: array deepObjects "
       "must have consecutive indices"},
      {"leading zero index", [&] { return UnmarshalDeepObject(&f, "filter", Q("filter[tags][00]=b")); },
       "error assigning value to destination: error assigning field [tags]: error assigning slice: array deepObjects "
       "must have consecutive indices"},
      {"unknown member", [&] { return UnmarshalDeepObject(&f, "filter", Q("filter[color]=red")); },
       "error assigning value to destination: field [color] is not present in destination object"},
      {"bad int", [&] { return UnmarshalDeepObject(&f, "filter", Q("filter[n]=x")); },
       "error assigning value to destination: error assigning field [n]: expected a valid int, got x"},
      {"bad bool", [&] { return UnmarshalDeepObject(&f, "filter", Q("filter[on]=yes")); },
       "error assigning value to destination: error assigning field [on]: expected a valid bool, got yes"},
      {"float32 out of range", [&] { return UnmarshalDeepObject(&f, "filter", Q("filter[ratio]=1e39")); },
       "error assigning value to destination: error assigning field [ratio]: expected a valid float, got 1e39"},
      {"date takes a day only", [&] { return UnmarshalDeepObject(&f, "f", Q("f[day]=2024-05-01T10:00:00Z")); },
       "error assigning value to destination: error assigning field [day]: invalid date format: parsing time "
       "\"2024-05-01T10:00:00Z\": extra text: \"T10:00:00Z\""},
      {"bad time", [&] { return UnmarshalDeepObject(&f, "f", Q("f[at]=soon")); },
       "error assigning value to destination: error assigning field [at]: error parsing tim as RFC3339 or 2006-01-02 "
       "time: parsing time \"soon\" as \"2006-01-02\": cannot parse \"soon\" as \"2006\""},
      {"unsigned destination", [&] { return UnmarshalDeepObject(&u, "p", Q("p[a]=1")); },
       "error assigning value to destination: unhandled type: uint8"},
      {"map member", [&] { return UnmarshalDeepObject(&f, "f", Q("f[labels][a]=1")); },
       "error assigning value to destination: error assigning field [labels]: unhandled type: map[string]string"},
      {"map destination", [&] { return UnmarshalDeepObject(&m, "f", Q("f[a]=1")); },
       "error assigning value to destination: unhandled type: map[string]string"},
      {"repeated argument", [&] { return UnmarshalDeepObject(&f, "filter", Q("filter[a]=1&filter[a]=2")); },
       "[a] has multiple values"},
      {"no destination", [&] { return UnmarshalDeepObject<Filter>(nullptr, "f", Q("")); },
       "destination is not settable"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.run().Text(), r.want) << r.label;

  // A leaf and a deeper path under one member: no defined shape, but an
  // answer and no crash.
  Filter g;
  // f[owner] sorts before f[owner][name], so the deeper path is stored second and replaces the
  // leaf. The test accepts an error too, and checks the name only on success.
  Error err = UnmarshalDeepObject(&g, "f", Q("f[owner]=1&f[owner][name]=x"));
  if (!err) {
    EXPECT_EQ(g.Owner_->Name, "x");
  }
}

}  // namespace
}  // namespace tessaro::openapi
