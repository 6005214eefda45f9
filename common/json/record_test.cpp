#include "common/json/record.h"

#include <gtest/gtest.h>

namespace tessaro::json {
namespace {

struct Inner {
  std::string Name;
  std::optional<int64_t> Count;
  static const Table& JsonTable() {
    using R = Inner;
    static const Table t = Table::Of<R>("Inner", {
        {"name", &R::Name, Required},
        {"count", &R::Count, Optional},
    });
    return t;
  }
};

struct Outer {
  std::string Id;
  bool Active = false;
  int32_t Small = 0;
  Inner In;
  std::optional<Inner> Extra;
  static const Table& JsonTable() {
    using R = Outer;
    static const Table t = Table::Of<R>("Outer", {
        {"id", &R::Id, Required},
        {"active", &R::Active, Required},
        {"small", &R::Small, Required},
        {"in", &R::In, Required},
        {"extra", &R::Extra, Optional},
    });
    return t;
  }
};

TEST(Record, MinimalRoundTrip) {
  Outer o;
  o.Id = "a<b";
  o.Active = true;
  o.Small = -7;
  o.In.Name = "x";
  auto text = MarshalJSON(o);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, R"({"id":"a\u003cb","active":true,"small":-7,"in":{"name":"x"}})");

  Outer back;
  ASSERT_FALSE(UnmarshalJSON(R"({"id":"a<b","active":true,"small":-7,"in":{"name":"x","count":3},"extra":{"name":"y"}})", back));
  EXPECT_EQ(back.Id, "a<b");
  EXPECT_EQ(back.In.Count, 3);
  ASSERT_TRUE(back.Extra);
  EXPECT_EQ(back.Extra->Name, "y");

  Outer missing;
  EXPECT_EQ(UnmarshalJSON(R"({"id":"a","active":true,"small":1,"in":{}})", missing).Text(), "key 'name' is required");
}

}  // namespace
}  // namespace tessaro::json
