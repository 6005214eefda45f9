#include "common/format.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

namespace tessaro {
namespace {

struct Point {
  int x, y;
};
void GoFormat(FmtState& st, const FmtSpec& sp, const Point& p) {
  st.Write(sp.plus ? Sprintf("{X:%d Y:%d}", p.x, p.y) : Sprintf("{%d %d}", p.x, p.y));
}

struct Named {
  std::string String() const { return "named"; }
};

TEST(Format, QuoteAsGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("\x00\x01\x7f", 3), R"("\x00\x01\x7f")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {"héllo 世界", "\"héllo 世界\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\u2028\u00ad", R"("\u2028\u00ad")"},
      {"\xc2\x85", R"("\u0085")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sprintf("%q", c.in), c.want) << c.in;
  }
}

TEST(Format, Verbs) {
  std::vector<std::string> list{"a", "b"};
  std::map<std::string, int> m{{"z", 1}, {"a", 2}};
  std::unordered_map<std::string, std::string> um{{"version", "1"}, {"dependency", "x"}};
  std::vector<uint8_t> bytes{0xde, 0xad};
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%d|%5d|%-4d|%05d|%x|%X|%o|%b", 42, 42, 7, -42, 255, 255, 8, 5), "42|   42|7   |-0042|ff|FF|10|101"},
      {Sprintf("%s %v %t %v", "txt", true, false, 'A'), "txt true false 65"},
      {Sprintf("%v %v", list, m), "[a b] map[a:2 z:1]"},
      {Sprintf("%q", list), R"(["a" "b"])"},
      {Sprintf("%+v", um), "map[dependency:x version:1]"},
      {Sprintf("%x %s", bytes, std::string("ok")), "dead ok"},
      {Sprintf("%v", bytes), "[222 173]"},
      {Sprintf("%v %v", std::chrono::hours(1), std::chrono::milliseconds(300)), "1h0m0s 300ms"},
      {Sprintf("%v|%s|%q", Error(), NewError("boom"), NewError("a\"b")), "<nil>|boom|\"a\\\"b\""},
      {Sprintf("%v %+v", Point{1, 2}, Point{1, 2}), "{1 2} {X:1 Y:2}"},
      {Sprintf("%v", Named{}), "named"},
      {Sprintf("%T %T %T %T", 1, std::string(), 1.5, TypeNamed{"uuid.UUID"}), "int string float64 uuid.UUID"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
      {Sprintf("%d", 1, "x"), "1%!(EXTRA string=x)"},
      {Sprintf("%.3s|%8.3f|%-6s|", "abcdef", 3.14159, "ab"), "abc|   3.142|ab    |"},
      {Sprintf("%v", std::optional<int>()), "<nil>"},
      {Sprintf("%v", std::optional<int>(3)), "3"},
      {Sprintf("%v %v", int64_t{-9223372036854775807 - 1}, uint64_t{18446744073709551615u}),
       "-9223372036854775808 18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, FloatsAsGo) {
  struct Case {
    double v;
    int bits;
    std::string want;
  } cases[] = {
      {1.0, 64, "1"},          {0.1, 64, "0.1"},           {1e6, 64, "1e+06"},       {123456.0, 64, "123456"},
      {1e-5, 64, "1e-05"},     {0.0001, 64, "0.0001"},     {1e21, 64, "1e+21"},      {-2.5, 64, "-2.5"},
      {52.52, 32, "52.52"},    {0.1f, 32, "0.1"},          {1234567.0, 64, "1.234567e+06"},
      {3.0e100, 64, "3e+100"}, {0.0, 64, "0"},
  };
  for (const auto& c : cases) {
    FmtState st;
    st.WriteFloat(c.v, c.bits, FmtSpec{});
    EXPECT_EQ(st.Out(), c.want) << c.v;
  }
  EXPECT_EQ(FormatFloat(1e21, 'f', -1, 64), "1000000000000000000000");
  EXPECT_EQ(FormatFloat(1.5e-7, 'e', -1, 64), "1.5e-07");
  EXPECT_EQ(FormatFloat(0.000001, 'f', -1, 64), "0.000001");
  EXPECT_EQ(FormatFloat(1.0 / 0.0, 'g', -1, 64), "+Inf");
  EXPECT_EQ(Sprintf("%.2f %e", 2.675, 1234.5), "2.67 1.234500e+03");
}

}  // namespace
}  // namespace tessaro
