// Whole-text checks and layout.
#include "common/json/scan.h"

#include <gtest/gtest.h>

namespace tessaro::json {
namespace {

// An empty err marks valid input. The ' ' named for "1." and "tru" is the space Eof feeds to the
// scanner, not a byte of the input; "{" accepts that space and so gets the unexpected end text.
TEST(Valid, SyntaxErrorsInTheGeneralReadersWords) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {R"({"a":[1,2.5e-3,true,false,null,"x\u00e9"]})", ""},
      {" 1 ", ""},
      {"", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {R"("\q")", "invalid character 'q' in string escape code"},
      {R"("\u12x4")", "invalid character 'x' in \\u hexadecimal character escape"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\xC3", "invalid character '\xC3\x83' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    Error err = Valid(c.in);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.in;
  }
  // The 10001st bracket fails as it is read, before the missing closers could matter; 10000
  // levels, properly closed, still pass.
  EXPECT_EQ(Valid(std::string(10001, '[')).Text(), "exceeded max depth");
  EXPECT_EQ(Valid(std::string(10000, '[') + std::string(10000, ']')), nullptr);
  // The ']' is the fourth byte, and the offset counts it.
  EXPECT_EQ(As<SyntaxError>(Valid("[1,]"))->Offset(), 4u);
}

TEST(Compact, DropsSpaceAndEscapesHtml) {
  auto c = Compact(" { \"a<\" : [ 1 , \"&\xE2\x80\xA8\" ] } \n", true);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, R"({"a\u003c":[1,"\u0026\u2028"]})");
  EXPECT_EQ(*Compact(R"({ "a<" : 1 })", false), R"({"a<":1})");
  // Fails at the 'o', where a key's opening quote is due; the partial output is not returned.
  EXPECT_FALSE(Compact("{oops", true));
}

TEST(Indent, KeepsTokensAndLaysOutLines) {
  // The last string holds every structural character, to show that string contents are not laid
  // out. The space before the object is dropped, while the one after it survives as the final "}
  // ".
  auto out = Indent(R"( {"a":[1,{"b":"x y"}],"e":{},"l":[],"s":"{[,:]}"} )", "", "  ");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": \"x y\"\n"
            "    }\n"
            "  ],\n"
            "  \"e\": {},\n"
            "  \"l\": [],\n"
            "  \"s\": \"{[,:]}\"\n"
            "} ");
  // The prefix starts each line after a break, the closing bracket's too, but not the first line.
  EXPECT_EQ(*Indent("[1,2]", ">", "\t"), "[\n>\t1,\n>\t2\n>]");
  // Numbers and escapes are kept exactly.
  EXPECT_EQ(*Indent(R"({"n":1.50e+02,"t":"\u003c"})", "", " "), "{\n \"n\": 1.50e+02,\n \"t\": \"\\u003c\"\n}");
  // The scan loop ends without an error here; it is the end-of-input check that finds the array
  // open.
  EXPECT_EQ(Indent("[1,", "", " ").error().Text(), "unexpected end of JSON input");
}

}  // namespace
}  // namespace tessaro::json
