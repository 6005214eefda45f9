// Value forms of the codec: how each kind is written and read, with the
// errors readers report.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>

#include "common/format.h"
#include "common/json/any_json.h"
#include "common/json/record.h"

namespace tessaro::json {
namespace {

// Writes s alone with a fresh writer and returns the quoted text. general picks GeneralString over
// String, the two forms whose escapes differ for backspace and form feed.
std::string Escaped(std::string_view s, bool general = false, WriterOptions o = {}) {
  Writer w(o);
  general ? w.GeneralString(s) : w.String(s);
  // Take is called on an rvalue and ends the use of the writer, so each call to this helper needs
  // a new one.
  return std::move(w).Take();
}

TEST(Text, Escaping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line\nfeed", R"("line\nfeed")"},
      {"tab\tcr\r", R"("tab\tcr\r")"},
      {"\b\f", R"("\u0008\u000c")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f", R"("\u001f")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"/\x7f", "\"/\x7f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bad\xFFx", R"("bad\ufffdx")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},            // a cut sequence: each byte
      {"\xC0\x80", R"("\ufffd\ufffd")"},            // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate in UTF-8
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},         // a real U+FFFD stays
  };
  for (const auto& c : cases) EXPECT_EQ(Escaped(c.in), c.want) << Quote(c.in);
  // The general writer writes backspace and form feed short.
  EXPECT_EQ(Escaped("\b\f<", true), R"("\b\f\u003c")");
  // A caller's writer may leave the HTML characters alone.
  EXPECT_EQ(Escaped("<&>", false, {.noEscapeHTML = true}), R"("<&>")");
}

// Each character that needs escaping, at every place in texts of every
// length up to past two blocks of sixteen, written alone and after a key.
TEST(Text, EscapingAtEveryPlace) {
  // One input with its expected form from each writer. The last two rows must come out unchanged,
  // which catches a fast path that escapes too much.
  struct Special {
    std::string in, codec, general;
  } specials[] = {
      {"\"", R"(\")", R"(\")"},
      {"\\", R"(\\)", R"(\\)"},
      {"<", R"(\u003c)", R"(\u003c)"},
      {">", R"(\u003e)", R"(\u003e)"},
      {"&", R"(\u0026)", R"(\u0026)"},
      {"\n", R"(\n)", R"(\n)"},
      {"\b", R"(\u0008)", R"(\b)"},
      {std::string(1, '\0'), R"(\u0000)", R"(\u0000)"},
      {"\x1f", R"(\u001f)", R"(\u001f)"},
      {"\xFF", R"(\ufffd)", R"(\ufffd)"},
      {"\xE2\x80\xA8", R"(\u2028)", R"(\u2028)"},
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},  // valid UTF-8 stays
      {"\x7f", "\x7f", "\x7f"},
  };
  // Plain ASCII with 47 characters, enough for the longest prefix of 40, so substr never returns
  // less than n. Being single bytes, it can be cut at any index without splitting a character.
  const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789-ABCDEFGHIJ";
  for (size_t n = 0; n <= 40; ++n) {
    const std::string plain = filler.substr(0, n);
    EXPECT_EQ(Escaped(plain), "\"" + plain + "\"") << n;
    for (const Special& sp : specials) {
      // at runs from before the first character to after the last. With at = 15 the three bytes of
      // U+2028 take places 15 to 17 and so cross a sixteen-byte boundary.
      for (size_t at = 0; at <= n; ++at) {
        const std::string in = plain.substr(0, at) + sp.in + plain.substr(at);
        for (bool general : {false, true}) {
          const std::string want =
              "\"" + plain.substr(0, at) + (general ? sp.general : sp.codec) + plain.substr(at) + "\"";
          // ASSERT rather than EXPECT stops at the first mismatch; these loops make thousands of
          // checks and one fault would otherwise flood the log.
          ASSERT_EQ(Escaped(in, general), want) << Quote(in) << " general " << general;
          Writer w;
          // Text already in the writer puts the key at a nonzero offset, so RawThenString is
          // checked for appending and not just for filling an empty buffer. The bracket is never
          // closed, as the result is compared as plain text.
          w.RawString("[");
          w.RawThenString(R"("key":)", in, general);
          ASSERT_EQ(std::move(w).Take(), "[\"key\":" + want) << Quote(in);
        }
      }
    }
    // HTML characters left alone at every place.
    for (size_t at = 0; at <= n; ++at) {
      const std::string in = plain.substr(0, at) + "<" + plain.substr(at);
      ASSERT_EQ(Escaped(in, false, {.noEscapeHTML = true}), "\"" + in + "\"") << in;
    }
  }
}

// The smallest int64 is the longest case, a sign and 19 digits, and it has no positive counterpart
// in the type, so code that negates first would fail on it. The expected text has no closing brace
// because none is written.
TEST(Integers, WrittenAfterAKey) {
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{1734567890123}, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()}) {
    Writer w;
    w.RawString("{");
    w.RawThenInt64(R"("n":)", v);
    EXPECT_EQ(std::move(w).Take(), R"({"n":)" + std::to_string(v));
  }
}

TEST(Text, Reading) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},          // a lone high surrogate
      {R"("\ude00")", "\xEF\xBF\xBD"},            // a lone low surrogate
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},                                 // high then no low
      {"\"bad\xFF\xFEx\"", "bad\xFF\xFEx"},  // not UTF-8: passed through
  };
  for (const auto& c : cases) {
    Lexer in(c.in);
    EXPECT_EQ(in.String(), c.want) << c.in;
    EXPECT_TRUE(in.Ok()) << c.in << ": " << in.GetError().Text();
  }
  // The general reader replaces bytes that are not UTF-8.
  Lexer plain("\"bad\xFFx\"");
  EXPECT_EQ(plain.String(Utf8::Replace), "bad\xEF\xBF\xBDx");

  struct Bad {
    std::string in, err;
  } bad[] = {
      {"1", "parse error: expected string near offset 0 of '1'"},
      {"null", "parse error: expected string near offset 0 of 'null'"},
      {R"("\x")", R"(parse error: expected string near offset 0 of '"\x"')"},
      {R"("\u12G4")", R"(parse error: expected string near offset 0 of '"\u12G4"')"},
      {R"("open)", R"(parse error: unterminated string literal near offset 0 of '"open')"},
      {R"(["a very long text indeed"])", ""},
  };
  for (const auto& c : bad) {
    if (c.err.empty()) continue;
    Lexer in(c.in);
    // The returned text is ignored; the failure stays in the lexer and is read from there. A bad
    // escape is reported at the offset where the string starts, not where the escape is.
    in.String();
    EXPECT_EQ(in.GetError().Text(), c.err) << c.in;
  }
  // Excerpts longer than 13 characters are cut to 10 and "...".
  Lexer in("12345678901234");
  in.String();
  EXPECT_EQ(in.GetError().Text(), "parse error: expected string near offset 0 of '1234567890...'");
  Lexer exact("1234567890123");
  exact.String();
  EXPECT_EQ(exact.GetError().Text(), "parse error: expected string near offset 0 of '1234567890123'");
}

// Covers the last value that fits and the first that does not, on both sides. Numbers that are
// valid JSON but not integers, such as 1.0 and 1e3, fail with the integer parser's message, while
// malformed ones such as 01 give a plain syntax error.
TEST(Integers, LimitsByWidth) {
  struct Case {
    std::string in;
    bool ok;
    int64_t want;
    std::string err;
  } cases64[] = {
      {"0", true, 0, ""},
      {"-0", true, 0, ""},
      {"9223372036854775807", true, INT64_MAX, ""},
      {"-9223372036854775808", true, INT64_MIN, ""},
      {"9223372036854775808", false, 0,
       R"(parse error: strconv.ParseInt: parsing "9223372036854775808": value out of range near offset 0 of '9223372036...')"},
      {"-9223372036854775809", false, 0,
       R"(parse error: strconv.ParseInt: parsing "-9223372036854775809": value out of range near offset 0 of '-922337203...')"},
      {"1.0", false, 0, R"(parse error: strconv.ParseInt: parsing "1.0": invalid syntax near offset 0 of '1.0')"},
      {"1e3", false, 0, R"(parse error: strconv.ParseInt: parsing "1e3": invalid syntax near offset 0 of '1e3')"},
      {R"("1")", false, 0, R"(parse error: expected number near offset 0 of '"1"')"},
      {"true", false, 0, "parse error: expected number near offset 0 of 'true'"},
      {"01", false, 0, "parse error: syntax error near offset 0 of '01'"},
      {"-", false, 0, "parse error: syntax error near offset 0 of '-'"},
  };
  for (const auto& c : cases64) {
    Lexer in(c.in);
    int64_t v = in.Int64();
    EXPECT_EQ(in.Ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.in;
    } else {
      EXPECT_EQ(in.GetError().Text(), c.err) << c.in;
    }
  }
  struct Case32 {
    std::string in;
    bool ok;
    int32_t want;
    std::string reason;
  } cases32[] = {
      {"2147483647", true, INT32_MAX, ""},
      {"-2147483648", true, INT32_MIN, ""},
      {"2147483648", false, 0, R"(strconv.ParseInt: parsing "2147483648": value out of range)"},
      {"-2147483649", false, 0, R"(strconv.ParseInt: parsing "-2147483649": value out of range)"},
      {"99999999999999999999", false, 0, R"(strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {"2.5", false, 0, R"(strconv.ParseInt: parsing "2.5": invalid syntax)"},
  };
  // The 32-bit reader reports the same range message for 2147483648, which fits 64 bits, and for a
  // 20-digit number that fits neither width.
  for (const auto& c : cases32) {
    Lexer in(c.in);
    int32_t v = in.Int32();
    EXPECT_EQ(in.Ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.in;
    } else {
      // Reason is the bare cause, without the "parse error:" prefix and the offset that Text adds,
      // so this table can leave them out.
      auto le = As<LexerError>(in.GetError());
      ASSERT_TRUE(le) << c.in;
      EXPECT_EQ(le->Reason(), c.reason);
    }
  }
}

// bits is the width whose shortest text is wanted. A float arrives widened to double, and with 32
// it must still print as few digits as a float needs.
std::string Float(double v, int bits, bool general = false) {
  Writer w;
  general ? w.GeneralFloat(v, bits) : w.Float(v, bits);
  return std::move(w).Take();
}

// The table pins where each writer changes to exponent form. The codec does so from 1e6 up and
// below 1e-4, with at least two exponent digits. The general writer does so from 1e21 up and below
// 1e-6, and a small exponent loses its leading zero: 1e-07 against 1e-7. Negative zero keeps its
// sign in both.
TEST(Floats, WrittenShortestWithExponentRules) {
  struct Case {
    double v;
    int bits;
    std::string codec, general;
  } cases[] = {
      {2, 64, "2", "2"},
      {0.5, 64, "0.5", "0.5"},
      {100000, 64, "100000", "100000"},
      {1000000, 64, "1e+06", "1000000"},
      {1234567, 64, "1.234567e+06", "1234567"},
      {0.0001, 64, "0.0001", "0.0001"},
      {0.00001, 64, "1e-05", "0.00001"},
      {0.000001, 64, "1e-06", "0.000001"},
      {0.0000001, 64, "1e-07", "1e-7"},
      {1e21, 64, "1e+21", "1e+21"},
      {1e20, 64, "1e+20", "100000000000000000000"},
      {123456789012345680000.0, 64, "1.2345678901234568e+20", "123456789012345680000"},
      {-0.0, 64, "-0", "-0"},
      {0, 64, "0", "0"},
      {-1.5e-10, 64, "-1.5e-10", "-1.5e-10"},
      {1e100, 64, "1e+100", "1e+100"},
      {5e-324, 64, "5e-324", "5e-324"},
      {0.1, 64, "0.1", "0.1"},
      {static_cast<float>(37.7749), 32, "37.7749", "37.7749"},
      {static_cast<float>(0.1), 32, "0.1", "0.1"},
      {static_cast<float>(16777216.0), 32, "1.6777216e+07", "16777216"},
      {static_cast<float>(3.4028235e38), 32, "3.4028235e+38", "3.4028235e+38"},
      {static_cast<float>(1e-7), 32, "1e-07", "1e-7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Float(c.v, c.bits), c.codec) << c.codec;
    EXPECT_EQ(Float(c.v, c.bits, true), c.general) << c.general;
  }
  // The 64-bit text of the float nearest 37.7749 is longer: widths differ.
  EXPECT_EQ(Float(static_cast<float>(37.7749), 64), "37.774898529052734");
}

// JSON has no notation for NaN or the infinities, so both writers must end in an error state
// instead of producing text that no reader accepts.
TEST(Floats, NonFiniteHasNoJsonForm) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    Writer w;
    w.Float64(v);
    EXPECT_FALSE(w.Ok());
    Writer g;
    g.GeneralFloat(v, 64);
    EXPECT_FALSE(g.Ok());
  }
  Writer w;
  w.Float64(std::nan(""));
  EXPECT_EQ(w.GetError().Text(), "json: unsupported value: NaN");
}

// Values too small for the width round to zero without an error, while values too large are an
// error. 1e-50 is below the smallest float, and 1e39 is above the largest, about 3.4e38.
TEST(Floats, ReadNearestAtWidth) {
  Lexer a("37.7749");
  EXPECT_EQ(a.Float32(), 37.7749f);
  Lexer b("1e-50");  // underflow gives zero, as the float parser does
  EXPECT_EQ(b.Float32(), 0.0f);
  EXPECT_TRUE(b.Ok());
  Lexer c("-1e-400");
  double z = c.Float64();
  EXPECT_TRUE(c.Ok());
  // Negative zero compares equal to 0, so the sign needs its own check.
  EXPECT_TRUE(z == 0 && std::signbit(z));
  struct Bad {
    std::string in;
    int bits;
    std::string reason;
  } bad[] = {
      {"1e39", 32, R"(strconv.ParseFloat: parsing "1e39": value out of range)"},
      {"-3.5e38", 32, R"(strconv.ParseFloat: parsing "-3.5e38": value out of range)"},
      {"1e400", 64, R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
      {"1e99999999999999999999", 64, R"(strconv.ParseFloat: parsing "1e99999999999999999999": value out of range)"},
  };
  for (const auto& c : bad) {
    Lexer in(c.in);
    // Called for the error it leaves in the lexer; the value is dropped. In the last row of the
    // table the exponent itself has 20 digits and does not fit a 64-bit integer, yet the outcome
    // must still be a range error.
    c.bits == 32 ? static_cast<double>(in.Float32()) : in.Float64();
    auto le = As<LexerError>(in.GetError());
    ASSERT_TRUE(le) << c.in;
    EXPECT_EQ(le->Reason(), c.reason);
  }
  Lexer q(R"("1.5")");
  q.Float64();
  EXPECT_EQ(q.GetError().Text(), R"(parse error: expected number near offset 0 of '"1.5"')");
}

// A record holding one point in time, to test the time reader through the
// codec.
struct Stamp {
  Time At;
  // Left out of the output when empty: the texts expected from MarshalJSON hold "at" alone.
  std::optional<Time> Opt;
  static const Table& JsonTable() {
    using R = Stamp;
    // A function-local static is built once, on first use, so the returned reference stays valid
    // for later calls.
    static const Table t = Table::Of<R>("Stamp", {{"at", &R::At, Required}, {"opt", &R::Opt, Optional}});
    return t;
  }
};

// The offset survives instead of being converted to UTC, but the spelling is normalized: the
// fraction .500 becomes .5 and +00:00 becomes Z. Years 0000 and 9999 are the ends of the writable
// range.
TEST(Times, RoundTripKeepsTheOffset) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"2024-05-01T10:00:00.500+02:00", "2024-05-01T10:00:00.5+02:00"},
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.123456789-07:30", "2024-01-02T03:04:05.123456789-07:30"},
      {"2024-01-02T03:04:05+00:00", "2024-01-02T03:04:05Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    Stamp s;
    // UnmarshalJSON returns an Error that is true on failure, hence ASSERT_FALSE. MarshalJSON
    // returns a Result that is true on success, so the check of text goes the other way.
    ASSERT_FALSE(UnmarshalJSON(R"({"at":")" + c.in + "\"}", s)) << c.in;
    auto text = MarshalJSON(s);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"at":")" + c.out + "\"}");
  }
  // Never set: Go's zero time.
  EXPECT_EQ(*MarshalJSON(Stamp{}), R"({"at":"0001-01-01T00:00:00Z"})");
}

TEST(Times, RangeAndReadErrors) {
  Stamp late;
  late.At = Time::FromUnix(253402300800);  // 10000-01-01
  EXPECT_EQ(MarshalJSON(late).error().Text(), "Time.MarshalJSON: year outside of range [0,9999]");
  Stamp early;
  early.At = Time::FromUnix(-62167219201);  // the last second of year -1
  EXPECT_EQ(MarshalJSON(early).error().Text(), "Time.MarshalJSON: year outside of range [0,9999]");
  Stamp zone;
  // An offset of 24 hours is the first one past the limit. The case after it, 23 hours and 59
  // minutes west, must still be written.
  zone.At = Time::FromUnix(0).In(24 * 3600);
  EXPECT_EQ(MarshalJSON(zone).error().Text(), "Time.MarshalJSON: timezone hour outside of range [0,23]");
  Stamp west;
  west.At = Time::FromUnix(0).In(-(23 * 3600 + 59 * 60));
  EXPECT_TRUE(MarshalJSON(west));

  Stamp s;
  // A number and an object give the same message, so the check is for a string and does not depend
  // on which other kind was found.
  EXPECT_EQ(UnmarshalJSON(R"({"at":12})", s).Text(), "Time.UnmarshalJSON: input is not a JSON string");
  EXPECT_EQ(UnmarshalJSON(R"({"at":{"a":1}})", s).Text(), "Time.UnmarshalJSON: input is not a JSON string");
  // Only the presence of an error is checked here, for a month of 13 and for text that is no time
  // at all. The wording is left open.
  EXPECT_TRUE(UnmarshalJSON(R"({"at":"2024-13-01T00:00:00Z"})", s));
  EXPECT_TRUE(UnmarshalJSON(R"({"at":"yesterday"})", s));
  // Escapes are not decoded: the text goes to the time parser as it is.
  EXPECT_TRUE(UnmarshalJSON(R"({"at":"2024-01-02T03:04:05\u005a"})", s));
}

// The inputs leave zero, one and two bytes over after whole groups of three, so each padding form
// occurs. The bytes FB EF BE split into four times 62 and FF starts with 63, which covers the +
// and / of the alphabet.
TEST(Bytes, Base64Forms) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {std::string("\x00\x01\x02", 3), "AAEC"},
      {"\xFF", "/w=="},
      {"ab", "YWI="},
      {"\x01\x02\x03", "AQID"},
      {"", ""},
      {"\xFB\xEF\xBE", "++++"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    auto d = Base64Decode(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(*d, c.bytes);
  }
  EXPECT_EQ(*Base64Decode("YW\nI=\r\n"), "ab");  // line breaks are skipped
  // Positions count line breaks too: in "YWJj\n=" the stray padding is at byte 5. "YWI" points at
  // 0, the start of its unfinished group, and "YW-=" fails at 2 because the dash is not in the
  // standard alphabet.
  struct Bad {
    std::string text;
    std::string err;
  } bad[] = {
      {"YWI", "illegal base64 data at input byte 0"},     {"YW=I", "illegal base64 data at input byte 2"},
      {"Y===", "illegal base64 data at input byte 1"},    {"YWI=x", "illegal base64 data at input byte 4"},
      {"YW-=", "illegal base64 data at input byte 2"},    {"YQ=", "illegal base64 data at input byte 3"},
      {"YWJj\n=", "illegal base64 data at input byte 5"},
  };
  for (const auto& c : bad) EXPECT_EQ(Base64Decode(c.text).error().Text(), c.err) << c.text;

  Lexer in(R"("YW=I")");
  Bytes b;
  in.BytesInto(b);
  // Through the lexer the decoder's message gains the usual prefix and offset, and the excerpt
  // shows the string's content without its quotes.
  EXPECT_EQ(in.GetError().Text(), R"(parse error: illegal base64 data at input byte 2 near offset 0 of 'YW=I')");
  Lexer num("12");
  num.BytesInto(b);
  EXPECT_EQ(num.GetError().Text(), "parse error: expected string near offset 0 of '12'");
}

// The inputs have 36, 38, 45 and 32 characters, one for each length Uuid::Parse accepts, in mixed
// case. All must print as the same lower-case dashed text.
TEST(Uuids, AcceptedForms) {
  const std::string want = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (std::string in :
       {std::string("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"),
        std::string("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"),
        std::string("urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
        std::string("URN:UUID:6BA7B810-9dad-11d1-80b4-00c04fd430c8"),
        std::string("6ba7b8109dad11d180b400c04fd430c8")}) {
    auto u = Uuid::Parse(in);
    ASSERT_TRUE(u) << in << ": " << u.error().Text();
    EXPECT_EQ(u->String(), want);
  }
  // Each row fails at a different step. "uuid:urn:" has the right length of 45 and fails on the
  // prefix; the round brackets pass the length of 38 and fail on the braces; the x stands where
  // the first dash belongs; the rows ending in g and z reach the last digit.
  struct Bad {
    std::string in, err;
  } bad[] = {
      {"", "invalid UUID length: 0"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid UUID length: 35"},
      {"uuid:urn:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"uuid:urn:\""},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)", "invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430cz", "invalid UUID format"},
  };
  for (const auto& c : bad) EXPECT_EQ(Uuid::Parse(c.in).error().Text(), c.err) << c.in;

  struct Ids {
    Uuid Id;
    static const Table& JsonTable() {
      static const Table t = Table::Of<Ids>("Ids", {{"id", &Ids::Id, Required}});
      return t;
    }
  } ids;
  ASSERT_FALSE(UnmarshalJSON(R"({"id":"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"})", ids));
  EXPECT_EQ(*MarshalJSON(ids), R"({"id":")" + want + "\"}");
  // A string that is no UUID reports the parser's own message unchanged. A value that is no string
  // at all fails earlier with the lexer's message, at offset 6, where the 7 stands.
  EXPECT_EQ(UnmarshalJSON(R"({"id":"nope"})", ids).Text(), "invalid UUID length: 4");
  EXPECT_EQ(UnmarshalJSON(R"({"id":7})", ids).Text(), "parse error: expected string near offset 6 of '7'");
}

// Good addresses include dots, a quoted local part with a space or an @, a final dot on the
// domain, non-ASCII letters and a first label of a single digit.
TEST(Emails, Pattern) {
  for (std::string ok : {"a@example.com", "first.last@mail.example.org", "\"john doe\"@example.com",
                         "user@example.com.", "x+tag@sub-domain.example.io", "d\xC3\xA9j\xC3\xA0@exa\xC3\xA9mple.fr",
                         "a@b.c", "a@b-c.de", "\"a@b\"@example.com", "a@1.example.com"}) {
    EXPECT_TRUE(EmailValid(ok)) << ok;
  }
  // Besides misplaced dots and missing parts, these pin the last label: it must exist, as
  // "localhost" shows, and may neither start nor end with a digit, as in "1com" and "co1". The
  // trailing byte FF fails because the domain is not valid UTF-8.
  for (std::string bad :
       {"a@localhost", "a@example.co1", "a@example.1com", "a..b@example.com", "@example.com", "example.com", "a@",
        "a b@example.com", "a@example..", ".a@example.com", "a.@example.com", "a@-example.com", "\"open@example.com",
        "a@exam_ple.com", "a@example.com\xFF", "\"a\nb\"@example.com"}) {
    EXPECT_FALSE(EmailValid(bad)) << bad;
  }
  EXPECT_TRUE(EmailValid("\"a\r\n b\"@example.com"));  // folding white space

  struct Contact {
    Email Mail;
    static const Table& JsonTable() {
      static const Table t = Table::Of<Contact>("Contact", {{"email", &Contact::Mail, Required}});
      return t;
    }
  } c;
  // c was never filled, and its empty address is already refused on writing.
  EXPECT_EQ(MarshalJSON(c).error().Text(), "email: failed to pass regex validation");
  // Compared with the error value itself, not its text, so callers can recognize this failure by
  // equality. The lexer must not wrap it in a message with an offset.
  EXPECT_EQ(UnmarshalJSON(R"({"email":"not-an-address"})", c), ErrEmailValidation);
  ASSERT_FALSE(UnmarshalJSON(R"({"email":"a@example.com"})", c));
  EXPECT_EQ(*MarshalJSON(c), R"({"email":"a@example.com"})");
}

// Whatever the input looked like, output has sorted keys, no spaces and numbers in the general
// form. When a key occurs twice the last value wins.
TEST(AnyValues, GeneralWriterForm) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"b":1,"a":[true,null,"x"],"c":{"z":1000000,"y":0.5}})",
       R"({"a":[true,null,"x"],"b":1,"c":{"y":0.5,"z":1000000}})"},
      {"1e21", "1e+21"},
      {"0.0000001", "1e-7"},
      {"123456789012345678901", "123456789012345680000"},
      {"9007199254740993", "9007199254740992"},  // beyond 2^53 precision is lost
      {R"("\b\f<&>")", R"("\b\f\u003c\u0026\u003e")"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"-0", "-0"},
  };
  for (const auto& c : cases) {
    auto a = Any::Parse(c.in);
    ASSERT_TRUE(a) << c.in << ": " << a.error().Text();
    auto text = a->Dump();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.out) << c.in;
  }
  // Integers put in by code are written as integers.
  Any built(nlohmann::json{{"n", 3}, {"u", 18446744073709551615ull}});
  EXPECT_EQ(*built.Dump(), R"({"n":3,"u":18446744073709551615})");
  // The comma is accepted and the bracket after it is the error, so the offset is 3 and not 2.
  EXPECT_EQ(Any::Parse("[1,]").error().Text(), "parse error: syntax error near offset 3 of ']'");
  EXPECT_EQ(Any::Parse("[1] x").error().Text(),
            "parse error: invalid character 'x' after top-level value near offset 4 of 'x'");
  EXPECT_EQ(*Any().Dump(), "null");
}

TEST(AnyValues, DeepNestingIsAnErrorNotACrash) {
  // None of the brackets is closed, so the text is also incomplete. The depth limit has to be what
  // stops the reader, before the end of input is reached.
  std::string deep(200000, '[');
  auto a = Any::Parse(deep);
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().Text().find("exceeded max depth"), std::string::npos);
  // 5000 levels must still be accepted, which keeps the limit from being lowered past that point
  // unnoticed.
  std::string ok = std::string(5000, '[') + std::string(5000, ']');
  auto b = Any::Parse(ok);
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(*b->Dump(), ok);
}

// Runs fn on a thread with a 512 KiB stack and waits for it.
void OnSmallStack(std::function<void()> fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 512 << 10 is 524288 bytes. std::thread offers no way to set a stack size, hence the use of
  // pthread calls.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 << 10), 0);
  pthread_t t;
  // A lambda without captures converts to the function pointer pthread_create expects, so fn
  // travels through the void pointer instead of a capture.
  auto run = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  // The thread gets the address of the parameter fn. That works because the join below keeps this
  // function, and with it fn, alive until the thread has ended.
  ASSERT_EQ(pthread_create(&t, &attr, run, &fn), 0);
  pthread_attr_destroy(&attr);
  pthread_join(t, nullptr);
}

TEST(AnyValues, TheDeepestReadableValueCopiesAndComparesOnASmallStack) {
  // One level below the limit, so the text is still read while the tree is as deep as it can be
  // for these checks. Copying or comparing with one stack frame per level would be at risk on the
  // small stack.
  const int depth = kMaxDepth - 1;
  std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects;
  // Builds depth nested objects with one member each and the number 1 in the innermost.
  for (int i = 0; i < depth; ++i) objects += R"({"k":)";
  objects += "1" + std::string(depth, '}');
  for (const std::string& text : {arrays, objects}) {
    // Declared outside so the results outlive the thread. A failed ASSERT in the lambda leaves
    // only the lambda; equal then stays false and the checks after it fail as well.
    bool equal = false, differs = false;
    std::string dumped;
    // The values are locals of the lambda, so they are also destroyed on the small stack, and
    // destruction is tested along with parsing, copying, comparing and dumping.
    OnSmallStack([&] {
      auto a = Any::Parse(text);
      ASSERT_TRUE(a) << a.error().Text();
      Any copy = *a;
      Any assigned;
      assigned = copy;
      equal = copy == *a && assigned == *a;
      differs = !(*a == Any());
      dumped = *assigned.Dump();
    });
    EXPECT_TRUE(equal);
    EXPECT_TRUE(differs);
    EXPECT_EQ(dumped, text);
  }
  // Values that differ deep inside compare unequal.
  auto x = Any::Parse(R"({"a":[1,{"b":[true,"s"]}],"c":null})");
  // y differs from x in a string three levels down, z in the name of a key, and n only in the
  // spelling of a number, 1.0 for 1.
  auto y = Any::Parse(R"({"a":[1,{"b":[true,"t"]}],"c":null})");
  auto z = Any::Parse(R"({"a":[1,{"b":[true,"s"]}],"d":null})");
  auto n = Any::Parse(R"({"a":[1.0,{"b":[true,"s"]}],"c":null})");
  ASSERT_TRUE(x && y && z && n);
  EXPECT_FALSE(*x == *y);
  EXPECT_FALSE(*x == *z);
  EXPECT_TRUE(*x == *n) << "numbers compare by value";
  EXPECT_TRUE(*x == Any(*x));
}

}  // namespace
}  // namespace tessaro::json
