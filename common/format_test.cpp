/*
 * Checks printf-style formatting, float printing, quoting and error wrapping against tables of
 * expected texts. In the larger tables a row is formatted while the table is being built: T and
 * Args call Sprintf and store the result beside the wanted text, and ExpectRows then compares the
 * pairs. Errors, floats and quoting have tables of their own, whose loops call the functions or
 * inspect more than the text. Small types in the middle show how a type joins in: through a
 * GoFormat function, a String method or an ErrorBase subclass. The last test passes literal
 * formats directly, so it has to get through the compile-time check as well. The tests share no
 * changing state and can run in any order.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <unordered_map>

namespace tessaro {
namespace {

// The rows below are Go's own (fmt's fmtTests, reorderTests, startests and
// errors tests, strconv's ftoa and quote tests, time's duration tests), with
// Go values given as their C++ counterparts: int32_t for a rune, uint64_t
// where Go has uint, std::vector<uint8_t> for []byte, nullptr for nil.

struct Row {
  // By the time a Row exists the formatting is done: got holds the result, and fmt is kept only to
  // label a failure.
  std::string fmt, got, want;
};

// One Go row {format, value, output}; the format is taken as it runs.
template <class V>
Row T(std::string_view fmt, const V& v, std::string want) {
  // RuntimeFormat is needed for two reasons: fmt is a function parameter, so its text is not a
  // constant the compiler can check, and many rows misfit on purpose, such as %d with a string,
  // where the error text is the result under test. The row keeps strings only, so a temporary
  // passed as v need not outlive this call.
  return Row{std::string(fmt), Sprintf(RuntimeFormat(fmt), v), std::move(want)};
}
// Like T, but for any number of values. The wanted text comes before them so that the parameter
// pack can stand last and be deduced; it may be empty, as in the row for "%.[]", which passes no
// value at all.
template <class... A>
Row Args(std::string_view fmt, std::string want, const A&... a) {
  // Widths and precisions taken by a star are ordinary values in this pack, so their C++ type
  // matters: 4, 4u and uint64_t{4} are separate rows because each reaches Sprintf as a different
  // type.
  return Row{std::string(fmt), Sprintf(RuntimeFormat(fmt), a...), std::move(want)};
}

// EXPECT_EQ does not stop the test, so one run reports all the rows that differ. The format is
// printed with each failure because the rows carry no number or name.
void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << "format " << r.fmt;
}

using Bytes = std::vector<uint8_t>;
// Copies the bytes of s without a terminator. A literal becomes a string_view by its length up to
// the first NUL, so a byte list holding a zero has to be written as Bytes{0, 1} instead.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Negated in the rows to get the other infinity; it prints with its sign even when no flag asks
// for one, as "+Inf".
const double kInf = std::numeric_limits<double>::infinity();
// NaN is not equal to itself, which the 32-bit comparison in the FormatFloat test depends on to
// pass over these rows.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// zeroFill of Go's table: prefix, width zeros minus the suffix, suffix.
std::string ZeroFill(std::string prefix, size_t width, std::string suffix) {
  // The width covers zeros and suffix but not the prefix: ZeroFill("U+", 68, "2A") gives "U+", 66
  // zeros and "2A", 70 characters in all. The suffix must not be longer than width, because the
  // subtraction is unsigned and would wrap to a huge count.
  return prefix + std::string(width - suffix.size(), '0') + suffix;
}

TEST(Format, TextsAsGo) {
  // The # flag asks %q for backquotes and falls back to double quotes when the text cannot stand
  // between them: a tab stays raw, a newline or a backquote does not. The literals with \xff
  // before "def" are split in two because a hex escape takes as many hex digits as follow, and d,
  // e and f are hex digits.
  ExpectRows({
      T("%s", "abc", "abc"),
      T("%q", "abc", R"("abc")"),
      T("%x", "abc", "616263"),
      T("%x", "\xff\xf0\x0f\xff", "fff00fff"),
      T("%X", "\xff\xf0\x0f\xff", "FFF00FFF"),
      T("%x", "", ""),
      T("% x", "", ""),
      T("%#x", "", ""),
      T("%# x", "", ""),
      T("%x", "xyz", "78797a"),
      T("%X", "xyz", "78797A"),
      T("% x", "xyz", "78 79 7a"),
      T("% X", "xyz", "78 79 7A"),
      T("%#x", "xyz", "0x78797a"),
      T("%#X", "xyz", "0X78797A"),
      T("%# x", "xyz", "0x78 0x79 0x7a"),
      T("%# X", "xyz", "0X78 0X79 0X7A"),
      // escaped strings
      T("%q", "", R"("")"),
      T("%#q", "", "``"),
      T("%q", "\"", R"("\"")"),
      T("%#q", "\"", "`\"`"),
      T("%q", "`", "\"`\""),
      T("%#q", "`", "\"`\""),
      T("%q", "\n", R"("\n")"),
      T("%#q", "\n", R"("\n")"),
      T("%q", R"(\n)", R"("\\n")"),
      T("%#q", R"(\n)", R"(`\n`)"),
      T("%q", "abc", R"("abc")"),
      T("%#q", "abc", "`abc`"),
      T("%q", "日本語", R"("日本語")"),
      T("%+q", "日本語", R"("\u65e5\u672c\u8a9e")"),
      T("%#q", "日本語", "`日本語`"),
      T("%#+q", "日本語", "`日本語`"),
      T("%q", "\a\b\f\n\r\t\v\"\\", R"("\a\b\f\n\r\t\v\"\\")"),
      T("%+q", "\a\b\f\n\r\t\v\"\\", R"("\a\b\f\n\r\t\v\"\\")"),
      T("%#q", "\a\b\f\n\r\t\v\"\\", R"("\a\b\f\n\r\t\v\"\\")"),
      T("%#+q", "\a\b\f\n\r\t\v\"\\", R"("\a\b\f\n\r\t\v\"\\")"),
      T("%q", "☺", R"("☺")"),
      T("% q", "☺", R"("☺")"),
      T("%+q", "☺", R"("\u263a")"),
      T("%#q", "☺", "`☺`"),
      T("%#+q", "☺", "`☺`"),
      T("%10q", "⌘", R"(       "⌘")"),
      T("%+10q", "⌘", R"(  "\u2318")"),
      T("%-10q", "⌘", R"("⌘"       )"),
      T("%+-10q", "⌘", R"("\u2318"  )"),
      T("%010q", "⌘", R"(0000000"⌘")"),
      T("%+010q", "⌘", R"(00"\u2318")"),
      T("%-010q", "⌘", R"("⌘"       )"),
      T("%+-010q", "⌘", R"("\u2318"  )"),
      T("%#8q", "\n", R"(    "\n")"),
      T("%#+8q", "\r", R"(    "\r")"),
      T("%#-8q", "\t", "`\t`     "),
      T("%#+-8q", "\b", R"("\b"    )"),
      T("%q",
        "abc\xff"
        "def",
        R"("abc\xffdef")"),
      T("%+q",
        "abc\xff"
        "def",
        R"("abc\xffdef")"),
      T("%#q",
        "abc\xff"
        "def",
        R"("abc\xffdef")"),
      T("%#+q",
        "abc\xff"
        "def",
        R"("abc\xffdef")"),
      // runes that are not printable, and that are not valid
      T("%q", "\U0010ffff", R"("\U0010ffff")"),
      T("%+q", "\U0010ffff", R"("\U0010ffff")"),
      T("%#q", "\U0010ffff", "`\U0010ffff`"),
      T("%#+q", "\U0010ffff", "`\U0010ffff`"),
      T("%q", "\xef\xbf\xbd", R"("�")"),
      T("%+q", "\xef\xbf\xbd", R"("\ufffd")"),
      T("%#q", "\xef\xbf\xbd", "`�`"),
      // width and precision
      T("%5s", "abc", "  abc"),
      T("%5s", B("abc"), "  abc"),
      T("%2s", "\u263a", " ☺"),
      T("%2s", B("\u263a"), " ☺"),
      T("%-5s", "abc", "abc  "),
      T("%05s", "abc", "00abc"),
      T("%05s", B("abc"), "00abc"),
      T("%5s", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"),
      T("%.5s", "abcdefghijklmnopqrstuvwxyz", "abcde"),
      T("%.5s", B("abcdefghijklmnopqrstuvwxyz"), "abcde"),
      T("%.0s", "日本語日本語", ""),
      T("%.5s", "日本語日本語", "日本語日本"),
      T("%.5s", B("日本語日本語"), "日本語日本"),
      T("%.10s", "日本語日本語", "日本語日本語"),
      T("%08q", "abc", R"(000"abc")"),
      T("%08q", B("abc"), R"(000"abc")"),
      T("%-8q", "abc", R"("abc"   )"),
      T("%.5q", "abcdefghijklmnopqrstuvwxyz", R"("abcde")"),
      T("%.5q", B("abcdefghijklmnopqrstuvwxyz"), R"("abcde")"),
      T("%.5x", "abcdefghijklmnopqrstuvwxyz", "6162636465"),
      T("%.5x", B("abcdefghijklmnopqrstuvwxyz"), "6162636465"),
      T("%.3q", "日本語日本語", R"("日本語")"),
      T("%.1q", "日本語", R"("日")"),
      T("%.1q", B("日本語"), R"("日")"),
      T("%.1x", "日本語", "e6"),
      T("%.1X", B("日本語"), "E6"),
      T("%10.1q", "日本語日本語", R"(       "日")"),
      T("%10v", nullptr, "     <nil>"),
      T("%-10v", nullptr, "<nil>     "),
      T("%0-5s", "abc", "abc  "),
      // bytes
      T("%s", B("abc"), "abc"),
      T("%s", std::array<uint8_t, 3>{'a', 'b', 'c'}, "abc"),
      T("%q", B("abc"), R"("abc")"),
      T("%x", B("\xff\xf0\x0f\xff"), "fff00fff"),
      T("%X", B("\xff\xf0\x0f\xff"), "FFF00FFF"),
      T("%x", B(""), ""),
      T("%# x", B(""), ""),
      T("% X", B("xyz"), "78 79 7A"),
      T("%#x", B("xyz"), "0x78797a"),
      T("%# X", B("xyz"), "0X78 0X79 0X7A"),
  });
}

// Padding treats the finished hex text as one string, so zeros go in front of the 0x prefix,
// unlike the zeros of a number, which follow its sign. For ab cd under "%# 010x" the text "0xab
// 0xcd" is 9 wide and one zero makes it "00xab 0xcd". Empty input still fills the width.
TEST(Format, HexPaddingOfTextsAndBytesAsGo) {
  // Go pads hex of byte lists and of texts alike.
  struct Case {
    // in is a std::string so that the same row can be passed as a text and, through B, as a byte
    // list.
    std::string fmt, in, want;
  } cases[] = {
      {"%2x", "", "  "},
      {"%#2x", "", "  "},
      {"% 02x", "", "00"},
      {"%# 02x", "", "00"},
      {"%-2x", "", "  "},
      {"%-02x", "", "  "},
      {"%8x", "\xab", "      ab"},
      {"% 8x", "\xab", "      ab"},
      {"%#8x", "\xab", "    0xab"},
      {"%# 8x", "\xab", "    0xab"},
      {"%08x", "\xab", "000000ab"},
      {"% 08x", "\xab", "000000ab"},
      {"%#08x", "\xab", "00000xab"},
      {"%# 08x", "\xab", "00000xab"},
      {"%10x", "\xab\xcd", "      abcd"},
      {"% 10x", "\xab\xcd", "     ab cd"},
      {"%#10x", "\xab\xcd", "    0xabcd"},
      {"%# 10x", "\xab\xcd", " 0xab 0xcd"},
      {"%010x", "\xab\xcd", "000000abcd"},
      {"% 010x", "\xab\xcd", "00000ab cd"},
      {"%#010x", "\xab\xcd", "00000xabcd"},
      {"%# 010x", "\xab\xcd", "00xab 0xcd"},
      {"%-10X", "\xab", "AB        "},
      {"% -010X", "\xab", "AB        "},
      {"%#-10X", "\xab\xcd", "0XABCD    "},
      {"%# -010X", "\xab\xcd", "0XAB 0XCD "},
  };
  // Each row runs twice, and the suffix in the message tells which of the two argument kinds
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(Sprintf(RuntimeFormat(c.fmt), c.in), c.want) << c.fmt << " of a text";
    EXPECT_EQ(Sprintf(RuntimeFormat(c.fmt), B(c.in)), c.want) << c.fmt << " of bytes";
  }
}

// Values that are no valid code point, meaning negative ones, surrogates such as 0xDC80 and those
// above 0x10FFFF, come out as U+FFFD under %c and %q. %U does not replace them: it prints the
// number itself, so -1 shows as sixteen F digits, its 64-bit two's complement.
TEST(Format, RunesAsGo) {
  // For %U the precision sets the least number of digits and # adds the quoted character if it is
  // printable, which is why a newline gets none. Under "%#014.6U" the text "U+002318 '⌘'" is 12
  // wide and gets two spaces: the zero flag pads with spaces here, whereas %010q does pad with
  // zeros. Precision has no effect on %c and %q of a rune.
  ExpectRows({
      T("%c", 'x', "x"),
      T("%c", 0xe4, "ä"),
      T("%c", 0x672c, "本"),
      T("%c", int32_t{0x65e5}, "日"),
      T("%.0c", int32_t{0x2318}, "⌘"),
      T("%3c", int32_t{0x2318}, "  ⌘"),
      T("%-3c", int32_t{0x2318}, "⌘  "),
      T("%c", int32_t{0xe00}, "\u0e00"),
      T("%c", int32_t{0x10ffff}, "\U0010ffff"),
      T("%c", -1, "�"),
      T("%c", 0xDC80, "�"),
      T("%c", int32_t{0x110000}, "�"),
      T("%c", int64_t{0xFFFFFFFFF}, "�"),
      T("%c", uint64_t{0xFFFFFFFFF}, "�"),
      T("%q", 0u, R"('\x00')"),
      T("%+q", 0u, R"('\x00')"),
      T("%q", int32_t{'"'}, R"('"')"),
      T("%+q", int32_t{'"'}, R"('"')"),
      T("%q", int32_t{'\''}, R"('\'')"),
      T("%+q", int32_t{'\''}, R"('\'')"),
      T("%q", int32_t{'`'}, "'`'"),
      T("%q", int32_t{'x'}, "'x'"),
      T("%q", int32_t{0xff}, "'ÿ'"),
      T("%+q", int32_t{0xff}, R"('\u00ff')"),
      T("%q", int32_t{'\n'}, R"('\n')"),
      T("%q", int32_t{0x263a}, "'☺'"),
      T("%+q", int32_t{0x263a}, R"('\u263a')"),
      T("% q", int32_t{0x263a}, "'☺'"),
      T("%.0q", int32_t{0x263a}, "'☺'"),
      T("%10q", int32_t{0x2318}, "       '⌘'"),
      T("%+10q", int32_t{0x2318}, R"(  '\u2318')"),
      T("%-10q", int32_t{0x2318}, "'⌘'       "),
      T("%+-10q", int32_t{0x2318}, R"('\u2318'  )"),
      T("%010q", int32_t{0x2318}, "0000000'⌘'"),
      T("%+010q", int32_t{0x2318}, R"(00'\u2318')"),
      T("%-010q", int32_t{0x2318}, "'⌘'       "),
      T("%+-010q", int32_t{0x2318}, R"('\u2318'  )"),
      T("%q", int32_t{0xe00}, R"('\u0e00')"),
      T("%q", int32_t{0xc2345}, R"('\U000c2345')"),
      T("%q", int32_t{0x10ffff}, R"('\U0010ffff')"),
      T("%q", int32_t{-1}, "'�'"),
      T("%q", 0xDC80, "'�'"),
      T("%q", int32_t{0x110000}, "'�'"),
      T("%q", int64_t{0xFFFFFFFFF}, "'�'"),
      T("%q", uint64_t{0xFFFFFFFFF}, "'�'"),
      T("%5q", int32_t{0x2026}, "  '…'"),
      // %U
      T("%U", 0, "U+0000"),
      T("%U", -1, "U+FFFFFFFFFFFFFFFF"),
      T("%U", int32_t{'\n'}, "U+000A"),
      T("%#U", int32_t{'\n'}, "U+000A"),
      T("%+U", int32_t{'x'}, "U+0078"),
      T("%# U", int32_t{'x'}, "U+0078 'x'"),
      T("%#.2U", int32_t{'x'}, "U+0078 'x'"),
      T("%U", int32_t{0x263a}, "U+263A"),
      T("%#U", int32_t{0x263a}, "U+263A '☺'"),
      T("%U", int32_t{0x1D6C2}, "U+1D6C2"),
      T("%#U", int32_t{0x1D6C2}, "U+1D6C2 '𝛂'"),
      T("%#14.6U", int32_t{0x2318}, "  U+002318 '⌘'"),
      T("%#-14.6U", int32_t{0x2318}, "U+002318 '⌘'  "),
      T("%#014.6U", int32_t{0x2318}, "  U+002318 '⌘'"),
      T("%#-014.6U", int32_t{0x2318}, "U+002318 '⌘'  "),
      T("%.68U", uint64_t{42}, ZeroFill("U+", 68, "2A")),
      T("%#.68U", int32_t{0x65e5}, ZeroFill("U+", 68, "65E5") + " '日'"),
  });
}

// Negative numbers print as a sign and a magnitude in every base shown, so -6 under %b is "-110"
// and not a two's complement pattern. A precision sets the least number of digits and switches
// zero padding off: "%020.8d" of -1234 gives eleven spaces, the sign and eight digits. Precision
// zero with the value zero prints no digit, leaving only the width.
TEST(Format, IntegersAsGo) {
  // The smallest int32_t and int64_t are written as a subtraction because C++ reads a minus sign
  // and a literal separately, and the bare positive number does not fit the signed type. A width
  // includes the sign and a precision does not: "%068d" of -1 has 67 digits, "%.68d" of -42 has
  // 68. Literals with a leading zero, such as 01234, are octal in C++ too.
  ExpectRows({
      T("%d", 12345, "12345"),
      T("%v", 12345, "12345"),
      T("%d", uint64_t{12345}, "12345"),
      T("%d", -12345, "-12345"),
      T("%d", uint8_t{255}, "255"),
      T("%d", uint16_t{65535}, "65535"),
      T("%d", uint32_t{4294967295u}, "4294967295"),
      T("%d", uint64_t{18446744073709551615u}, "18446744073709551615"),
      T("%d", int8_t{-128}, "-128"),
      T("%d", int16_t{-32768}, "-32768"),
      T("%d", int32_t{-2147483647 - 1}, "-2147483648"),
      T("%d", int64_t{-9223372036854775807 - 1}, "-9223372036854775808"),
      T("%.d", 0, ""),
      T("%.0d", 0, ""),
      T("%6.0d", 0, "      "),
      T("%06.0d", 0, "      "),
      T("% d", 12345, " 12345"),
      T("%+d", 12345, "+12345"),
      T("%+d", -12345, "-12345"),
      T("%b", 7, "111"),
      T("%b", -6, "-110"),
      T("%#b", 7, "0b111"),
      T("%#b", -6, "-0b110"),
      T("%b", uint32_t{4294967295u}, "11111111111111111111111111111111"),
      T("%b", int64_t{-9223372036854775807 - 1}, ZeroFill("-1", 63, "")),
      T("%o", 01234, "1234"),
      T("%o", -01234, "-1234"),
      T("%#o", 01234, "01234"),
      T("%#o", -01234, "-01234"),
      T("%O", 01234, "0o1234"),
      T("%O", -01234, "-0o1234"),
      T("%o", uint64_t{18446744073709551615u}, "1777777777777777777777"),
      T("%#X", 0, "0X0"),
      T("%x", 0x12abcdef, "12abcdef"),
      T("%X", 0x12abcdef, "12ABCDEF"),
      T("%x", uint32_t{4294967295u}, "ffffffff"),
      T("%X", uint64_t{18446744073709551615u}, "FFFFFFFFFFFFFFFF"),
      T("%.20b", 7, "00000000000000000111"),
      T("%10d", 12345, "     12345"),
      T("%10d", -12345, "    -12345"),
      T("%+10d", 12345, "    +12345"),
      T("%010d", 12345, "0000012345"),
      T("%010d", -12345, "-000012345"),
      T("%20.8d", 1234, "            00001234"),
      T("%20.8d", -1234, "           -00001234"),
      T("%020.8d", 1234, "            00001234"),
      T("%020.8d", -1234, "           -00001234"),
      T("%-20.8d", 1234, "00001234            "),
      T("%-20.8d", -1234, "-00001234           "),
      T("%-#20.8x", 0x1234abc, "0x01234abc          "),
      T("%-#20.8X", 0x1234abc, "0X01234ABC          "),
      T("%-#20.8o", 01234, "00001234            "),
      T("%068d", 1, ZeroFill("", 68, "1")),
      T("%068d", -1, ZeroFill("-", 67, "1")),
      T("%#.68x", 42, ZeroFill("0x", 68, "2a")),
      T("%.68d", -42, ZeroFill("-", 68, "42")),
      T("%+.68d", 42, ZeroFill("+", 68, "42")),
      T("% .68d", 42, ZeroFill(" ", 68, "42")),
      T("% +.68d", 42, ZeroFill("+", 68, "42")),
      // %#o adds no second 0 when the precision already gave one
      T("%#.3o", 8, "010"),
      T("%#o", 0, "0"),
      // %+v takes no sign; %#v of an unsigned integer is hexadecimal
      T("%+v", 5, "5"),
      T("%#v", uint64_t{18446744073709551615u}, "0xffffffffffffffff"),
      T("%#v", 1000000000, "1000000000"),
  });
}

// With no precision, %e and %f use six decimals while %g and %v use the fewest digits that
// identify the value. The rows with an f suffix make sure a float is treated as 32 bits wide:
// 1.2345678f prints as typed, where the same value widened to double would need more digits. %b
// prints the binary mantissa and exponent, 2^23 times 2^-23 for 1.0f, and ignores a precision.
TEST(Format, FloatsAsGo) {
  // With # and no precision, %g shows at least six significant digits: 1.1 becomes "1.10000",
  // 123456.0 becomes "123456." with a bare point, and 1234567.0 keeps all seven. Rounding can
  // carry into the exponent: 123.0 is about 1.92 times 2^6, so "%#.0x" gives "0x1.p+07". For
  // finite numbers the zeros go between the sign and the digits, as in "-001.00".
  ExpectRows({
      T("%+.3e", 0.0, "+0.000e+00"),
      T("%+.3e", 1.0, "+1.000e+00"),
      T("%+.3x", 0.0, "+0x0.000p+00"),
      T("%+.3x", 1.0, "+0x1.000p+00"),
      T("%+.3f", -1.0, "-1.000"),
      T("%+.3F", -1.0, "-1.000"),
      T("%+.3F", -1.0f, "-1.000"),
      T("%+07.2f", 1.0, "+001.00"),
      T("%+07.2f", -1.0, "-001.00"),
      T("%-07.2f", 1.0, "1.00   "),
      T("%-07.2f", -1.0, "-1.00  "),
      T("%+-07.2f", 1.0, "+1.00  "),
      T("%-+07.2f", -1.0, "-1.00  "),
      T("%+10.2f", +1.0, "     +1.00"),
      T("%+10.2f", -1.0, "     -1.00"),
      T("% .3E", -1.0, "-1.000E+00"),
      T("% .3e", 1.0, " 1.000e+00"),
      T("% .3X", -1.0, "-0X1.000P+00"),
      T("% .3x", 1.0, " 0x1.000p+00"),
      T("%+.3g", 0.0, "+0"),
      T("%+.3g", 1.0, "+1"),
      T("%+.3g", -1.0, "-1"),
      T("% .3g", -1.0, "-1"),
      T("% .3g", 1.0, " 1"),
      T("%b", 1.0f, "8388608p-23"),
      T("%b", 1.0, "4503599627370496p-52"),
      // # keeps the point and the zeros
      T("%#g", 1e-323, "1.00000e-323"),
      T("%#g", -1.0, "-1.00000"),
      T("%#g", 1.1, "1.10000"),
      T("%#g", 123456.0, "123456."),
      T("%#g", 1234567.0, "1.234567e+06"),
      T("%#g", 1230000.0, "1.23000e+06"),
      T("%#g", 1000000.0, "1.00000e+06"),
      T("%#.0f", 1.0, "1."),
      T("%#.0e", 1.0, "1.e+00"),
      T("%#.0x", 1.0, "0x1.p+00"),
      T("%#.0g", 1.0, "1."),
      T("%#.0g", 1100000.0, "1.e+06"),
      T("%#.4f", 1.0, "1.0000"),
      T("%#.4e", 1.0, "1.0000e+00"),
      T("%#.4x", 1.0, "0x1.0000p+00"),
      T("%#.4g", 1.0, "1.000"),
      T("%#.4g", 100000.0, "1.000e+05"),
      T("%#.4g", 1.234, "1.234"),
      T("%#.4g", 0.1234, "0.1234"),
      T("%#.4g", 1.23, "1.230"),
      T("%#.4g", 0.123, "0.1230"),
      T("%#.4g", 1.2, "1.200"),
      T("%#.4g", 0.12, "0.1200"),
      T("%#.4g", 10.2, "10.20"),
      T("%#.4g", 0.0, "0.000"),
      T("%#.4g", 0.012, "0.01200"),
      T("%#.0f", 123.0, "123."),
      T("%#.0e", 123.0, "1.e+02"),
      T("%#.0x", 123.0, "0x1.p+07"),
      T("%#.0g", 123.0, "1.e+02"),
      T("%#.4f", 123.0, "123.0000"),
      T("%#.4e", 123.0, "1.2300e+02"),
      T("%#.4x", 123.0, "0x1.ec00p+06"),
      T("%#.4g", 123.0, "123.0"),
      T("%#.4g", 123000.0, "1.230e+05"),
      T("%#9.4g", 1.0, "    1.000"),
      T("%#b", 1.0, "4503599627370496p-52"),
      T("%.4b", 1.0f, "8388608p-23"),
      T("%.4b", -1.0, "-4503599627370496p-52"),
      T("%.68f", 1.0, ZeroFill("1.", 68, "")),
      T("%.68f", -1.0, ZeroFill("-1.", 68, "")),
      // infinities and NaN: a space is a space, zeros pad as spaces
      T("%f", kInf, "+Inf"),
      T("%.1f", -kInf, "-Inf"),
      T("% f", kNaN, " NaN"),
      T("%20f", kInf, "                +Inf"),
      T("% 20F", kInf, "                 Inf"),
      T("% 20e", -kInf, "                -Inf"),
      T("% 20x", -kInf, "                -Inf"),
      T("%+20E", -kInf, "                -Inf"),
      T("%+20X", -kInf, "                -Inf"),
      T("% +20g", -kInf, "                -Inf"),
      T("%+-20G", kInf, "+Inf                "),
      T("%20e", kNaN, "                 NaN"),
      T("%20x", kNaN, "                 NaN"),
      T("% +20E", kNaN, "                +NaN"),
      T("% +20X", kNaN, "                +NaN"),
      T("% -20g", kNaN, " NaN                "),
      T("%+-20G", kNaN, "+NaN                "),
      T("%+020e", kInf, "                +Inf"),
      T("%+020x", kInf, "                +Inf"),
      T("%-020f", -kInf, "-Inf                "),
      T("%-020E", kNaN, "NaN                 "),
      T("%-020X", kNaN, "NaN                 "),
      // old tests
      T("%e", 1.0, "1.000000e+00"),
      T("%e", 1234.5678e3, "1.234568e+06"),
      T("%e", 1234.5678e-8, "1.234568e-05"),
      T("%e", -7.0, "-7.000000e+00"),
      T("%e", -1e-9, "-1.000000e-09"),
      T("%f", 1234.5678e3, "1234567.800000"),
      T("%f", 1234.5678e-8, "0.000012"),
      T("%f", -7.0, "-7.000000"),
      T("%f", -1e-9, "-0.000000"),
      T("%g", 1234.5678e3, "1.2345678e+06"),
      T("%g", 1234.5678e3f, "1.2345678e+06"),
      T("%g", 1234.5678e-8, "1.2345678e-05"),
      T("%g", -7.0, "-7"),
      T("%g", -1e-9, "-1e-09"),
      T("%g", -1e-9f, "-1e-09"),
      T("%E", 1234.5678e3, "1.234568E+06"),
      T("%G", 1234.5678e3, "1.2345678E+06"),
      T("%G", 1234.5678e3f, "1.2345678E+06"),
      T("%G", -1e-9, "-1E-09"),
      T("%20.6e", 1.2345e3, "        1.234500e+03"),
      T("%20e", 1.2345e-3, "        1.234500e-03"),
      T("%20.8e", 1.2345e3, "      1.23450000e+03"),
      T("%20f", 1.23456789e3, "         1234.567890"),
      T("%20f", 1.23456789e-3, "            0.001235"),
      T("%20f", 12345678901.23456789, "  12345678901.234568"),
      T("%-20f", 1.23456789e3, "1234.567890         "),
      T("%20.8f", 1.23456789e-3, "          0.00123457"),
      T("%g", 1.23456789e3, "1234.56789"),
      T("%g", 1.23456789e-3, "0.00123456789"),
      T("%g", 1.23456789e20, "1.23456789e+20"),
      T("%v", 1.2345678, "1.2345678"),
      T("%v", 1.2345678f, "1.2345678"),
      T("%#v", 1.0, "1"),
      T("%#v", 1000000.0, "1e+06"),
      T("%#v", 1.0f, "1"),
      T("%+v", 1.5, "1.5"),
      // padding rules compared with C's printf
      T("%.2f", 1.0, "1.00"),
      T("% .2f", 1.0, " 1.00"),
      T("%+.2f", 1.0, "+1.00"),
      T("%7.2f", -1.0, "  -1.00"),
      T("% 7.2f", 1.0, "   1.00"),
      T("%+7.2f", 1.0, "  +1.00"),
      T("% +7.2f", -1.0, "  -1.00"),
      T("%07.2f", 1.0, "0001.00"),
      T("%07.2f", -1.0, "-001.00"),
      T("% 07.2f", 1.0, " 001.00"),
      T("%+07.2f", 1.0, "+001.00"),
      T("% +07.2f", -1.0, "-001.00"),
      T("%-05.1f", 1.0, "1.0  "),
  });
}

// Flags and width apply to each element and not to the list, so %6v pads each number and an empty
// list under %012v stays "[]". Byte lists differ from other lists: %x turns them into one hex
// string, where a vector of int gives "[1 2 f]". With %#v a vector of bytes reads "[]byte{...}"
// and a std::array "[3]uint8{...}", since an array's length is part of its type.
TEST(Format, ListsMapsAndGoSyntax) {
  // Named because two rows use it: plain %v prints only the values, while %#v has to show the
  // length and element type as "[5]int".
  std::array<int, 5> array{1, 2, 3, 4, 5};
  // A plus flag means a sign under %d but not under %v, hence "[+1 +11 +111]" against "[1 11
  // 111]". Maps print in key order, as the row built with key 3 first shows. The skull verb takes
  // several bytes in UTF-8 and has to be read and echoed as one character, once per element of a
  // list.
  ExpectRows({
      T("%v", array, "[1 2 3 4 5]"),
      T("%v", std::vector<int>{1, 2, 3, 4, 5}, "[1 2 3 4 5]"),
      T("%v", Bytes{1}, "[1]"),
      T("%v", Bytes{}, "[]"),
      T("%b", std::array<uint8_t, 3>{65, 66, 67}, "[1000001 1000010 1000011]"),
      T("%c", std::array<uint8_t, 3>{65, 66, 67}, "[A B C]"),
      T("%d", std::array<uint8_t, 3>{65, 66, 67}, "[65 66 67]"),
      T("%o", std::array<uint8_t, 3>{65, 66, 67}, "[101 102 103]"),
      T("%U", std::array<uint8_t, 3>{65, 66, 67}, "[U+0041 U+0042 U+0043]"),
      T("%v", std::array<uint8_t, 1>{123}, "[123]"),
      T("%012v", Bytes{}, "[]"),
      T("%#012v", Bytes{}, "[]byte{}"),
      T("%6v", Bytes{1, 11, 111}, "[     1     11    111]"),
      T("%06v", Bytes{1, 11, 111}, "[000001 000011 000111]"),
      T("%-6v", Bytes{1, 11, 111}, "[1      11     111   ]"),
      T("%-06v", Bytes{1, 11, 111}, "[1      11     111   ]"),
      T("%#v", Bytes{1, 11, 111}, "[]byte{0x1, 0xb, 0x6f}"),
      T("%#6v", Bytes{1, 11, 111}, "[]byte{   0x1,    0xb,   0x6f}"),
      T("%#06v", Bytes{1, 11, 111}, "[]byte{0x000001, 0x00000b, 0x00006f}"),
      T("%#-6v", Bytes{1, 11, 111}, "[]byte{0x1   , 0xb   , 0x6f  }"),
      T("% v", Bytes{1, 11, 111}, "[ 1  11  111]"),
      T("%+v", std::array<uint8_t, 3>{1, 11, 111}, "[1 11 111]"),
      T("%# -6v", Bytes{1, 11, 111}, "[]byte{ 0x1  ,  0xb  ,  0x6f }"),
      T("%#+-6v", std::array<uint8_t, 3>{1, 11, 111}, "[3]uint8{0x1   , 0xb   , 0x6f  }"),
      T("% d", Bytes{1, 11, 111}, "[ 1  11  111]"),
      T("%+d", std::array<uint8_t, 3>{1, 11, 111}, "[+1 +11 +111]"),
      T("%# -6d", Bytes{1, 11, 111}, "[ 1      11     111  ]"),
      T("%#+-6d", std::array<uint8_t, 3>{1, 11, 111}, "[+1     +11    +111  ]"),
      T("%#v", std::array<uint8_t, 3>{}, "[3]uint8{0x0, 0x0, 0x0}"),
      T("%#v", Bytes{}, "[]byte{}"),
      T("%#x", std::vector<int>{1, 2, 15}, "[0x1 0x2 0xf]"),
      T("%x", std::vector<int>{1, 2, 15}, "[1 2 f]"),
      T("%d", std::vector<int>{1, 2, 15}, "[1 2 15]"),
      T("%d", Bytes{1, 2, 15}, "[1 2 15]"),
      T("%q", std::vector<std::string>{"a", "b"}, R"(["a" "b"])"),
      T("% 02x", Bytes{1}, "01"),
      T("% 02x", Bytes{1, 2, 3}, "01 02 03"),
      T("%x", Bytes{}, ""),
      T("%+v", std::vector<int>{1, 11, 111}, "[1 11 111]"),
      T("%#v", std::vector<std::string>{"a", "b"}, R"([]string{"a", "b"})"),
      T("%#v", std::vector<int>{}, "[]int{}"),
      T("%#v", array, "[5]int{1, 2, 3, 4, 5}"),
      T("%#v", std::map<std::string, int>{{"a", 1}}, R"(map[string]int{"a":1})"),
      T("%#v", std::map<int, uint8_t>{}, "map[int]uint8{}"),
      T("%#v", "foo", R"("foo")"),
      T("%v", std::map<std::string, int>{}, "map[]"),
      T("%v", std::map<int, std::string>{{3, "three"}, {1, "one"}, {2, "two"}}, "map[1:one 2:two 3:three]"),
      T("%T", uint8_t{0}, "uint8"),
      T("%T", 0, "int"),
      T("%10T", nullptr, "     <nil>"),
      T("%-10T", nullptr, "<nil>     "),
      T("%☠", Bytes{0, 1}, "[%!☠(uint8=0) %!☠(uint8=1)]"),
      T("%☠", std::array<uint8_t, 1>{0}, "[%!☠(uint8=0)]"),
  });
}

// A bad format yields text instead of an exception: the fault is written into the output, as in
// "%!d(string=hello)", and the rest of the format goes on. Values left over are listed after
// EXTRA, with a type and a value, or just <nil>. A directive that ends before its verb gives
// NOVERB and uses up no value, so the value then shows up as EXTRA as well.
TEST(Format, BadFormatsAsGo) {
  // An index such as [1] moves the position and later directives count on from there: with 11, 12,
  // 13 the tail "%#[1]o %#o %#o" prints 013 014 015. A format with an index reports no EXTRA, so
  // "%[2]d" with 2 and 1 prints just "1". A negative width from a star means left-justify, but a
  // negative precision is BADPREC. Very large unsigned values must be refused too and not wrap
  // round: ~uint64_t{0} read as signed would be -1.
  ExpectRows({
      T("", nullptr, "%!(EXTRA <nil>)"),
      T("", 2, "%!(EXTRA int=2)"),
      T("no args", "hello", "no args%!(EXTRA string=hello)"),
      T("%s %", "hello", "hello %!(NOVERB)"),
      T("%s %.2", "hello", "hello %!(NOVERB)"),
      T("%017091901790959340919092959340919017929593813360", 0, "%!(NOVERB)%!(EXTRA int=0)"),
      T("%184467440737095516170v", 0, "%!(NOVERB)%!(EXTRA int=0)"),
      T("%010.2", "12345", "%!(NOVERB)%!(EXTRA string=12345)"),
      T("%.", 3, "%!.(int=3)"),
      T("%d", "hello", "%!d(string=hello)"),
      T("%s", nullptr, "%!s(<nil>)"),
      T("%T", nullptr, "<nil>"),
      T("%-1", 100, "%!(NOVERB)%!(EXTRA int=100)"),
      T("%☠", nullptr, "%!☠(<nil>)"),
      T("%☠", 0, "%!☠(int=0)"),
      T("%☠", uint64_t{0}, "%!☠(uint64=0)"),
      T("%☠", "hello", "%!☠(string=hello)"),
      T("%☠", 1.2345678, "%!☠(float64=1.2345678)"),
      T("%☠", 1.2345678f, "%!☠(float32=1.2345678)"),
      T("%d", true, "%!d(bool=true)"),
      T("%p", 27, "%!p(int=27)"),
      Args("%s %s %s", "%!s(<nil>) %!s(<nil>) %!s(<nil>)", nullptr, Error(), nullptr),
      Args("%d %d", "1 %!d(MISSING)", 1),
      Args("%d", "1%!(EXTRA string=x, <nil>, *errors.errorString=boom)", 1, "x", nullptr, NewError("boom")),
      // a bad verb prints its value with the directive's width
      Args("%*d", "%!d(string=  foo)", 5, "foo"),
      Args("%*% %d", "% 5", 20, 5),
      Args("%*", "%!(NOVERB)", 4),
      // width and precision from arguments
      Args("%*d", "  42", 4, 42),
      Args("%-*d", "42  ", 4, 42),
      Args("%*d", "42  ", -4, 42),
      Args("%-*d", "42  ", -4, 42),
      Args("%.*d", "0042", 4, 42),
      Args("%*.*d", "    0042", 8, 4, 42),
      Args("%0*d", "0042", 4, 42),
      Args("%0*d", "0042", 4u, 42),
      Args("%0*d", "0042", uint64_t{4}, 42),
      Args("%0*d", "0042", int32_t{4}, 42),
      Args("%*d", "%!(BADWIDTH)42", nullptr, 42),
      Args("%*d", "%!(BADWIDTH)42", 10000000, 42),
      Args("%*d", "%!(BADWIDTH)42", -10000000, 42),
      Args("%.*d", "%!(BADPREC)42", nullptr, 42),
      Args("%.*d", "%!(BADPREC)42", -1, 42),
      Args("%.*d", "%!(BADPREC)42", 10000000, 42),
      Args("%.*d", "%!(BADPREC)42", 10000000u, 42),
      Args("%.*d", "%!(BADPREC)42", uint64_t{1} << 63, 42),
      Args("%.*d", "%!(BADPREC)42", ~uint64_t{0}, 42),
      // argument indexes
      Args("%[1]d", "1", 1),
      Args("%[2]d", "1", 2, 1),
      Args("%[2]d %[1]d", "2 1", 1, 2),
      Args("%[2]*[1]d", "    2", 2, 5),
      Args("%6.2f", " 12.00", 12.0),
      Args("%[3]*.[2]*[1]f", " 12.00", 12.0, 2, 6),
      Args("%[1]*.[2]*[3]f", " 12.00", 6, 2, 12.0),
      Args("%10f", " 12.000000", 12.0),
      Args("%[1]*[3]f", " 12.000000", 10, 99, 12.0),
      Args("%.[1]*[3]f", "12.000000", 6, 99, 12.0),
      Args("%6.f", "    12", 12.0),
      Args("%[1]*.[3]f", "    12", 6, 3, 12.0),
      Args("%d %d %d %#[1]o %#o %#o", "11 12 13 013 014 015", 11, 12, 13),
      Args("%[d", "%!d(BADINDEX)", 2, 1),
      Args("%]d", "%!](int=2)d%!(EXTRA int=1)", 2, 1),
      Args("%[]d", "%!d(BADINDEX)", 2, 1),
      Args("%[-3]d", "%!d(BADINDEX)", 2, 1),
      Args("%[99]d", "%!d(BADINDEX)", 2, 1),
      Args("%[3]", "%!(NOVERB)", 2, 1),
      Args("%[1].2d", "%!d(BADINDEX)", 5, 6),
      Args("%[1]2d", "%!d(BADINDEX)", 2, 1),
      Args("%3.[2]d", "%!d(BADINDEX)", 7),
      Args("%.[2]d", "%!d(BADINDEX)", 7),
      Args("%d %d %d %#[1]o %#o %#o %#o", "11 12 13 013 014 015 %!o(MISSING)", 11, 12, 13),
      Args("%[5]d %[2]d %d", "%!d(BADINDEX) 2 3", 1, 2, 3),
      Args("%d %[3]d %d", "1 %!d(BADINDEX) 2", 1, 2),
      Args("%.[]", "%!](BADINDEX)"),
      Args("%.-3d", "%!-(int=42)3d", 42),
      Args("%2147483648d", "%!(NOVERB)%!(EXTRA int=42)", 42),
      Args("%-2147483648d", "%!(NOVERB)%!(EXTRA int=42)", 42),
      Args("%.2147483648d", "%!(NOVERB)%!(EXTRA int=42)", 42),
  });
}

// A type with its own formatting function, used to show that the flags of a directive reach user
// code, also from inside a vector.
struct Point {
  int x, y;
};
// It has to stand in the namespace of Point, because the formatting templates come from a header
// included earlier and can find it only by argument-dependent lookup on p. The text goes out
// through st; nothing is returned.
void GoFormat(FmtState& st, const FmtSpec& sp, const Point& p) {
  // Only the plus flag is looked at, so %v gives "{1 2}" and %+v gives "{X:1 Y:2}". The nested
  // Sprintf calls use literal formats and are therefore checked when this is compiled.
  st.Write(sp.plus ? Sprintf("{X:%d Y:%d}", p.x, p.y) : Sprintf("{%d %d}", p.x, p.y));
}

// Has no formatting function, only a text method, so %s, %q and %x must work on the returned text:
// "<23>" is the bytes 3c 32 33 3e.
struct Named {
  // It has to be const, since T passes its value on by const reference.
  std::string String() const { return "<23>"; }
};

// A duration answers to two kinds of verb. %s, %q and %x use its text, so 1s under %x is "3173",
// the bytes of '1' and 's', while %d prints the nanoseconds. A verb that fits neither, such as %t,
// reports the integer value with the type time.Duration. An empty Error, an empty optional and a
// null const char* all print as nil.
TEST(Format, OurTypes) {
  using namespace std::chrono_literals;
  // An unordered_map has no fixed iteration order, so the row passes reliably only if the
  // formatter sorts the keys; "dependency" must come before "version".
  std::unordered_map<std::string, std::string> um{{"version", "1"}, {"dependency", "x"}};
  // The width for 2us counts the micro sign as one character although it is two bytes: five spaces
  // and three characters make 8.
  ExpectRows({
      T("%v", Point{1, 2}, "{1 2}"),
      T("%+v", Point{1, 2}, "{X:1 Y:2}"),
      T("%+v", std::vector<Point>{{1, 2}}, "[{X:1 Y:2}]"),
      T("%+v", um, "map[dependency:x version:1]"),
      // a text method serves the text verbs, as Go's Stringer
      T("%s", Named{}, "<23>"),
      T("%q", Named{}, R"("<23>")"),
      T("%x", Named{}, "3c32333e"),
      T("%#x", Named{}, "0x3c32333e"),
      T("%# x", Named{}, "0x3c 0x32 0x33 0x3e"),
      // a duration is an integer with such a method
      T("%v", 1h, "1h0m0s"),
      T("%s", 300ms, "300ms"),
      T("%q", 1500ms, R"("1.5s")"),
      T("%x", 1s, "3173"),
      T("%d", 1s, "1000000000"),
      T("%8v", 2us, "     2\xC2\xB5s"),
      T("%t", 1s, "%!t(time.Duration=1000000000)"),
      T("%T", 1s, "time.Duration"),
      // errors
      T("%v", Error(), "<nil>"),
      T("%s", NewError("boom"), "boom"),
      T("%q", NewError("a\"b"), R"("a\"b")"),
      T("%10v", NewError("boom"), "      boom"),
      T("%d", Error(), "%!d(<nil>)"),
      T("%T", NewError("x"), "*errors.errorString"),
      T("%T", Error(), "<nil>"),
      T("%w", 1, "%!w(int=1)"),
      T("%v", std::optional<int>(), "<nil>"),
      T("%v", std::optional<int>(3), "3"),
      T("%T", std::optional<int>(3), "*int"),
      T("%T", TypeNamed{"uuid.UUID"}, "uuid.UUID"),
      T("%s", std::string_view("view"), "view"),
      T("%s", static_cast<const char*>(nullptr), "%!s(<nil>)"),
  });
}

// An error class of the test's own, so that wrapping is also tried on errors that NewError did not
// make. It overrides nothing but the text.
class TypedError final : public ErrorBase {
 public:
  // Takes the string by value and moves it into the member, so the error owns its text whatever
  // the caller passed.
  explicit TypedError(std::string t) : t_(std::move(t)) {}
  std::string Text() const override { return t_; }

 private:
  // Set once by the constructor; Text hands out copies.
  std::string t_;
};

// Copies the causes into a vector so that EXPECT_EQ can compare them with the expected list, order
// and length included. e must hold an error, since the result of Get() is dereferenced without a
// test.
std::vector<Error> Causes(const Error& e) {
  auto c = e.Get()->Causes();
  return std::vector<Error>(c.begin(), c.end());
}

// How many errors %w wraps decides the kind of result: none gives a plain error, one gives an
// error that Unwrap can open, several give one that lists its causes. The causes follow the order
// of the arguments and not of the text, without repeats, so "%[3]w %[2]w %[1]w" still lists e1,
// e2, e3. A nil or a value that is no error is printed as a bad verb and left out of the list.
TEST(Errorf, WrapsAsGo) {
  // Shared by several rows and by the checks after the loop, so that Unwrap and Is are compared
  // with the very error that was passed in.
  const Error wrapped = NewError("inner error");
  const Error e1 = MakeError<TypedError>("1"), e2 = MakeError<TypedError>("2"), e3 = MakeError<TypedError>("3");
  // Rows are built by running Errorf. Those that give %w a string have to go through
  // RuntimeFormat, because the compile-time check does not accept that pair; a nullptr or an empty
  // Error is accepted in a literal format.
  struct Case {
    Error err;
    std::string text;
    // The single wrapped error, or an empty Error when nothing or more than one error is wrapped.
    Error unwrap;
    // Filled in only for rows that wrap several errors; an empty list makes the loop skip the
    // checks on causes.
    std::vector<Error> split;
  } cases[] = {
      {Errorf("%w", wrapped), "inner error", wrapped, {}},
      {Errorf("added context: %w", wrapped), "added context: inner error", wrapped, {}},
      {Errorf("%w with added context", wrapped), "inner error with added context", wrapped, {}},
      {Errorf("%s %w %v", "prefix", wrapped, "suffix"), "prefix inner error suffix", wrapped, {}},
      {Errorf("%[2]s: %[1]w", wrapped, "positional verb"), "positional verb: inner error", wrapped, {}},
      {Errorf("%v", wrapped), "inner error", Error(), {}},
      {Errorf("added context: %v", wrapped), "added context: inner error", Error(), {}},
      {Errorf(RuntimeFormat("%w is not an error"), "not-an-error"),
       "%!w(string=not-an-error) is not an error",
       Error(),
       {}},
      {Errorf("wrapped two errors: %w %w", e1, e2), "wrapped two errors: 1 2", Error(), {e1, e2}},
      {Errorf("wrapped three errors: %w %w %w", e1, e2, e3), "wrapped three errors: 1 2 3", Error(), {e1, e2, e3}},
      {Errorf("wrapped nil error: %w %w %w", e1, nullptr, e2), "wrapped nil error: 1 %!w(<nil>) 2", Error(), {e1, e2}},
      {Errorf(RuntimeFormat("wrapped one non-error: %w %w %w"), e1, "not-an-error", e3),
       "wrapped one non-error: 1 %!w(string=not-an-error) 3",
       Error(),
       {e1, e3}},
      {Errorf("wrapped errors out of order: %[3]w %[2]w %[1]w", e1, e2, e3),
       "wrapped errors out of order: 3 2 1",
       Error(),
       {e1, e2, e3}},
      {Errorf("wrapped several times: %[1]w %[1]w %[2]w %[1]w", e1, e2),
       "wrapped several times: 1 1 2 1",
       Error(),
       {e1, e2}},
      {Errorf("%w", nullptr), "%!w(<nil>)", Error(), {}},
      {Errorf("%w", Error()), "%!w(<nil>)", Error(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.Text(), c.text);
    // Holds for all rows: an error with several causes must give an empty Error here, because
    // Unwrap has no single answer for it.
    EXPECT_EQ(Unwrap(c.err), c.unwrap) << c.text;
    if (!c.split.empty()) {
      // Comes before the list of causes so that a failure shows whether the kind of error or its
      // contents is wrong.
      EXPECT_TRUE(c.err.Get()->WrapsMany()) << c.text;
      EXPECT_EQ(Causes(c.err), c.split) << c.text;
      EXPECT_EQ(c.err.Get()->TypeName(), "*fmt.wrapErrors");
    }
  }
  // The wanted error lies two layers down, so Is has to follow the chain and not just compare the
  // outermost cause.
  EXPECT_TRUE(Is(Errorf("a: %w", Errorf("b: %w", wrapped)), wrapped));
  // The type name shows which kind of error Errorf chose. %v prints the same text as %w but wraps
  // nothing, so its result has the same type as that of a format with no directive.
  EXPECT_EQ(Errorf("plain").Get()->TypeName(), "*errors.errorString");
  EXPECT_EQ(Errorf("%w", wrapped).Get()->TypeName(), "*fmt.wrapError");
  EXPECT_EQ(Errorf("%v", wrapped).Get()->TypeName(), "*errors.errorString");
}

// FormatFloat takes the value, a format letter, a precision and the width in bits. Precision -1
// asks for the fewest digits that read back to the same value, which is why 'g' gives "200000" but
// "2e+06". An unknown letter returns a percent sign and that letter. Exact ties go to the even
// digit: 1234500 with 'e' and 3 gives "1.234e+06", 1235500 gives "1.236e+06". Hex digits carry as
// well: 3.999969482421875 is 0x1.ffffp+01, and three digits make it "0x1.000p+02".
TEST(FormatFloat, StrconvTable) {
  // The doubles on either side of the one nearest to 1e23, each 2^24 away. 1e23 itself lies
  // exactly halfway between its own double and the upper one, so "1e+23" may stand for the lower
  // of those two only, and the upper one needs all its digits, "1.0000000000000001e+23".
  const double below1e23 = 99999999999999974834176.0, above1e23 = 100000000000000008388608.0;
  struct Case {
    double f;
    char fmt;
    // Digits after the point for 'e', 'f' and 'x', significant digits for 'g', where 0 counts as
    // 1: 32 gives "3e+01".
    int prec;
    std::string want;
  } cases[] = {
      {1, 'e', 5, "1.00000e+00"},
      {1, 'f', 5, "1.00000"},
      {1, 'g', 5, "1"},
      {1, 'g', -1, "1"},
      {1, 'x', -1, "0x1p+00"},
      {1, 'x', 5, "0x1.00000p+00"},
      {20, 'g', -1, "20"},
      {20, 'x', -1, "0x1.4p+04"},
      {1234567.8, 'g', -1, "1.2345678e+06"},
      {1234567.8, 'x', -1, "0x1.2d687cccccccdp+20"},
      {200000, 'g', -1, "200000"},
      {200000, 'x', -1, "0x1.86ap+17"},
      {200000, 'X', -1, "0X1.86AP+17"},
      {2000000, 'g', -1, "2e+06"},
      {1e10, 'g', -1, "1e+10"},
      {400, 'g', 2, "4e+02"},
      {40, 'g', 2, "40"},
      {4, 'g', 2, "4"},
      {.4, 'g', 2, "0.4"},
      {.04, 'g', 2, "0.04"},
      {.004, 'g', 2, "0.004"},
      {.0004, 'g', 2, "0.0004"},
      {.00004, 'g', 2, "4e-05"},
      {.000004, 'g', 2, "4e-06"},
      {0, 'e', 5, "0.00000e+00"},
      {0, 'f', 5, "0.00000"},
      {0, 'g', 5, "0"},
      {0, 'g', -1, "0"},
      {0, 'x', 5, "0x0.00000p+00"},
      {-1, 'e', 5, "-1.00000e+00"},
      {-1, 'f', 5, "-1.00000"},
      {-1, 'g', 5, "-1"},
      {-1, 'g', -1, "-1"},
      {12, 'e', 5, "1.20000e+01"},
      {12, 'f', 5, "12.00000"},
      {12, 'g', 5, "12"},
      {12, 'g', -1, "12"},
      {123456700, 'e', 5, "1.23457e+08"},
      {123456700, 'f', 5, "123456700.00000"},
      {123456700, 'g', 5, "1.2346e+08"},
      {123456700, 'g', -1, "1.234567e+08"},
      {1.2345e6, 'e', 5, "1.23450e+06"},
      {1.2345e6, 'f', 5, "1234500.00000"},
      {1.2345e6, 'g', 5, "1.2345e+06"},
      // round to even
      {1.2345e6, 'e', 3, "1.234e+06"},
      {1.2355e6, 'e', 3, "1.236e+06"},
      {1.2345, 'f', 3, "1.234"},
      {1.2355, 'f', 3, "1.236"},
      {1234567890123456.5, 'e', 15, "1.234567890123456e+15"},
      {1234567890123457.5, 'e', 15, "1.234567890123458e+15"},
      {108678236358137.625, 'g', -1, "1.0867823635813762e+14"},
      {1e23, 'e', 17, "9.99999999999999916e+22"},
      {1e23, 'f', 17, "99999999999999991611392.00000000000000000"},
      {1e23, 'g', 17, "9.9999999999999992e+22"},
      {1e23, 'e', -1, "1e+23"},
      {1e23, 'f', -1, "100000000000000000000000"},
      {1e23, 'g', -1, "1e+23"},
      {below1e23, 'e', 17, "9.99999999999999748e+22"},
      {below1e23, 'f', 17, "99999999999999974834176.00000000000000000"},
      {below1e23, 'g', 17, "9.9999999999999975e+22"},
      {below1e23, 'e', -1, "9.999999999999997e+22"},
      {below1e23, 'f', -1, "99999999999999970000000"},
      {below1e23, 'g', -1, "9.999999999999997e+22"},
      {above1e23, 'e', 17, "1.00000000000000008e+23"},
      {above1e23, 'f', 17, "100000000000000008388608.00000000000000000"},
      {above1e23, 'g', 17, "1.0000000000000001e+23"},
      {above1e23, 'e', -1, "1.0000000000000001e+23"},
      {above1e23, 'f', -1, "100000000000000010000000"},
      {above1e23, 'g', -1, "1.0000000000000001e+23"},
      {5e-324, 'g', -1, "5e-324"},
      {-5e-324, 'g', -1, "-5e-324"},
      {32, 'g', -1, "32"},
      {32, 'g', 0, "3e+01"},
      {100, 'x', -1, "0x1.9p+06"},
      {100, 'y', -1, "%y"},
      {kNaN, 'g', -1, "NaN"},
      {-kNaN, 'g', -1, "NaN"},
      {kInf, 'g', -1, "+Inf"},
      {-kInf, 'g', -1, "-Inf"},
      {-1, 'b', -1, "-4503599627370496p-52"},
      {0.9, 'f', 1, "0.9"},
      {0.09, 'f', 1, "0.1"},
      {0.0999, 'f', 1, "0.1"},
      {0.05, 'f', 1, "0.1"},
      {0.05, 'f', 0, "0"},
      {0.5, 'f', 1, "0.5"},
      {0.5, 'f', 0, "0"},
      {1.5, 'f', 0, "2"},
      {2.2250738585072012e-308, 'g', -1, "2.2250738585072014e-308"},
      {2.2250738585072011e-308, 'g', -1, "2.225073858507201e-308"},
      {383260575764816448.0, 'f', 0, "383260575764816448"},
      {383260575764816448.0, 'g', -1, "3.8326057576481645e+17"},
      {498484681984085570.0, 'f', -1, "498484681984085570"},
      {-5.8339553793802237e+23, 'g', -1, "-5.8339553793802237e+23"},
      {123.45, '?', 0, "%?"},
      {123.45, '?', -1, "%?"},
      {2.275555555555555, 'x', -1, "0x1.23456789abcdep+01"},
      {2.275555555555555, 'x', 0, "0x1p+01"},
      {2.275555555555555, 'x', 2, "0x1.23p+01"},
      {2.275555555555555, 'x', 16, "0x1.23456789abcde000p+01"},
      {2.275555555555555, 'x', 21, "0x1.23456789abcde00000000p+01"},
      {2.2755555510520935, 'x', -1, "0x1.2345678p+01"},
      {2.2755555510520935, 'x', 6, "0x1.234568p+01"},
      {2.275555431842804, 'x', -1, "0x1.2345668p+01"},
      {2.275555431842804, 'x', 6, "0x1.234566p+01"},
      {3.999969482421875, 'x', -1, "0x1.ffffp+01"},
      {3.999969482421875, 'x', 4, "0x1.ffffp+01"},
      {3.999969482421875, 'x', 3, "0x1.000p+02"},
      {3.999969482421875, 'x', 2, "0x1.00p+02"},
      {3.999969482421875, 'x', 1, "0x1.0p+02"},
      {3.999969482421875, 'x', 0, "0x1p+02"},
      {1.801439850948199e+16, 'g', -1, "1.801439850948199e+16"},
      {5.960464477539063e-08, 'g', -1, "5.960464477539063e-08"},
      {1.012e-320, 'g', -1, "1.012e-320"},
      {8177880169308380. * (1 << 1), 'e', 14, "1.63557603386168e+16"},
      {8393378656576888. * (1 << 1), 'e', 15, "1.678675731315378e+16"},
      {8738676561280626. * (1 << 4), 'e', 16, "1.3981882498049002e+17"},
      {8291032395191335. / (1 << 30), 'e', 5, "7.72163e+06"},
      {2384185791015625. * (1 << 12), 'e', 5, "9.76562e+18"},
      {2384185791015625. * (1 << 13), 'e', 5, "1.95312e+19"},
  };
  // The second check runs only if the value survives a trip through float unchanged. NaN never
  // compares equal, so it is tried at 64 bits only. 'b' is left out because it prints the raw
  // mantissa, which differs between the two widths even for 1.0.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloat(c.f, c.fmt, c.prec, 64), c.want) << c.f << " " << c.fmt << " " << c.prec;
    // Where the value is a float32 too, 32 bits give the same text.
    if (static_cast<double>(static_cast<float>(c.f)) == c.f && c.fmt != 'b' && c.f != 5.960464477539063e-08) {
      EXPECT_EQ(FormatFloat(c.f, c.fmt, c.prec, 32), c.want) << c.f << " " << c.fmt << " " << c.prec << " (32)";
    }
  }
  // This is 2^-24, exact in both widths, but the shortest text depends on how close the
  // neighbouring values lie: 8 digits single it out among floats, while a double needs 16. That is
  // why the loop above leaves it out.
  EXPECT_EQ(FormatFloat(5.960464477539063e-08, 'g', -1, 32), "5.9604645e-08");
  // Powers of two read back to themselves.
  for (int exp = -1074; exp <= 1023; ++exp) {
    // ldexp gives each power exactly. The loop runs from 2^-1074, the smallest positive double, to
    // 2^1023, the largest power of two a double can hold. At most powers of two the gap to the
    // next lower double is half the gap above, a case where shortest digits easily go wrong.
    double f = std::ldexp(1.0, exp);
    // Compared for exact equality, with no tolerance: precision -1 promises that reading the text
    // gives back the same double.
    EXPECT_EQ(std::strtod(FormatFloat(f, 'e', -1, 64).c_str(), nullptr), f) << exp;
  }
}

// Covers four related things: quoting texts, quoting single runes, whether a text can stand
// between backquotes, and which runes count as printable. The ASCII forms must escape whatever
// lies outside ASCII, even when it is printable.
TEST(Quote, StrconvTables) {
  struct Case {
    // The two results differ only where a printable character lies outside ASCII, as with ☺. The
    // NUL row gives its length explicitly, because building a string from a bare literal would
    // stop at the zero and test an empty text.
    std::string in, quoted, ascii;
  } cases[] = {
      {"\a\b\f\r\n\t\v", R"("\a\b\f\r\n\t\v")", R"("\a\b\f\r\n\t\v")"},
      {"\\", R"("\\")", R"("\\")"},
      {"abc\xff"
       "def",
       R"("abc\xffdef")", R"("abc\xffdef")"},
      {"\u263a", R"("☺")", R"("\u263a")"},
      {"\U0010ffff", R"("\U0010ffff")", R"("\U0010ffff")"},
      {"\x04", R"("\x04")", R"("\x04")"},
      {"!\u00a0!\u2000!\u3000!", R"("!\u00a0!\u2000!\u3000!")", R"("!\u00a0!\u2000!\u3000!")"},
      {"\x7f", R"("\x7f")", R"("\x7f")"},
      {std::string("\0", 1), R"("\x00")", R"("\x00")"},
      {"\u2028\u00ad\xc2\x85", R"("\u2028\u00ad\u0085")", R"("\u2028\u00ad\u0085")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.quoted) << c.in;
    EXPECT_EQ(QuoteToASCII(c.in), c.ascii) << c.in;
  }
  struct RuneCase {
    char32_t in;
    std::string quoted, ascii;
  } runes[] = {
      {'a', "'a'", "'a'"},
      {'\a', R"('\a')", R"('\a')"},
      {'\\', R"('\\')", R"('\\')"},
      {0xFF, "'ÿ'", R"('\u00ff')"},
      {0x263a, "'☺'", R"('\u263a')"},
      {0xdead, "'�'", R"('\ufffd')"},
      {0xfffd, "'�'", R"('\ufffd')"},
      {0x0010ffff, R"('\U0010ffff')", R"('\U0010ffff')"},
      {0x0010ffff + 1, "'�'", R"('\ufffd')"},
      {0x04, R"('\x04')", R"('\x04')"},
      {0x00a0, R"('\u00a0')", R"('\u00a0')"},
      {0x2000, R"('\u2000')", R"('\u2000')"},
      {0x3000, R"('\u3000')", R"('\u3000')"},
  };
  for (const RuneCase& c : runes) {
    // The code point is printed as a number on failure, since some of the rows are not valid
    // characters or would not show.
    EXPECT_EQ(QuoteRune(c.in), c.quoted) << static_cast<uint32_t>(c.in);
    EXPECT_EQ(QuoteRuneToASCII(c.in), c.ascii) << static_cast<uint32_t>(c.in);
  }
  struct Backquote {
    std::string in;
    // False for a backquote, for control characters other than tab, for DEL, for broken UTF-8 and
    // for U+FEFF anywhere in the text. The # flag of %q shows the effect: a tab stays between
    // backquotes, while a newline is escaped in double quotes.
    bool ok;
  } backquotes[] = {
      {"`", false},
      {std::string("\0", 1), false},
      {"\x01", false},
      {"\x1f", false},
      {"\t", true},
      {"\x7F", false},
      {R"(' !"#$%&'()*+,-./:;<=>?@[\]^_{|}~)", true},
      {"0123456789", true},
      {"☺", true},
      {"\x80", false},
      {"a\xe0\xa0z", false},
      {"\ufeffabc", false},
      {"a\ufeffz", false},
  };
  for (const Backquote& c : backquotes) EXPECT_EQ(CanBackquote(c.in), c.ok) << c.in;
  // Go's printable set: letters, marks, numbers, punctuation, symbols.
  struct Printable {
    char32_t r;
    // The plain space is the only space in the table that counts as printable; U+00A0 and U+2028
    // do not. Neither do unassigned code points such as U+0378 and U+0E00, although the next one,
    // U+0E01, is a letter, nor the private use one U+E000.
    bool ok;
  } printable[] = {{' ', true},     {0x7F, false},     {0xA0, false},   {0xAD, false},   {0xE9, true},
                   {0x0E00, false}, {0x0E01, true},    {0x2318, true},  {0xFEFF, false}, {0xE000, false},
                   {0x1D6C2, true}, {0x10FFFF, false}, {0x1F600, true}, {0x2028, false}, {0x0378, false}};
  for (const Printable& c : printable) EXPECT_EQ(IsPrint(c.r), c.ok) << static_cast<uint32_t>(c.r);
}

// Checked formats compile for the argument types they fit.
TEST(FormatCheck, LiteralFormatsThatFitTheirArguments) {
  using namespace std::chrono_literals;
  // A std::string as a value is fine in a checked call; only the format has to be known to the
  // compiler.
  const std::string s = "x";
  // Empty, so %v prints <nil>. The check sees only the type, so whether a value is present matters
  // first when the program runs.
  const std::optional<std::string> absent;
  // Covers six verbs and a literal percent sign, which takes no value. 1.5 under %5.2f is "1.50",
  // four wide, so one space comes before it.
  EXPECT_EQ(Sprintf("%d items, %s, %q, %v, %x, %5.2f%%", 3, s, "q", absent, 255, 1.5),
            "3 items, x, \"q\", <nil>, ff,  1.50%");
  // The check has to follow indexes too: %[2]s belongs to "a" and %[1]d to 1, though the values
  // are passed in the other order.
  EXPECT_EQ(Sprintf("%[2]s %[1]d", 1, "a"), "a 1");
  // Each star takes a value of its own before the one it formats, so three directives use six
  // values. 0.25 is exact in binary and lies halfway, so one decimal rounds to the even digit,
  // "0.2".
  EXPECT_EQ(Sprintf("%*d|%-*d|%.*f", 3, 1, 3, 2, 1, 0.25), "  1|2  |0.2");
  // The same duration fits both %s and %d, giving its text and its nanoseconds.
  EXPECT_EQ(Sprintf("%s %d %v %T", 2s, 2s, std::vector<int>{1}, 1.5f), "2s 2000000000 [1] float32");
  // Types with a GoFormat function or a String method have to get through the check as well as the
  // built-in ones.
  EXPECT_EQ(Sprintf("%v %+v %s", Point{1, 2}, Point{1, 2}, Named{}), "{1 2} {X:1 Y:2} <23>");
  // A char is accepted by %c and %U as a number: 'B' is 0x42, padded to four digits.
  EXPECT_EQ(Sprintf("%c%U %t %o %b %e", 'A', 'B', true, 8, 5, 1e6), "AU+0042 true 10 101 1.000000e+06");
  // Only %w wraps; the errors given to %v and %s add nothing but their text.
  EXPECT_EQ(Errorf("%w: %v %s", NewError("a"), NewError("b"), NewError("c")).Text(), "a: b c");
  // constexpr makes the contents known to the compiler, so a named format can be checked just like
  // a literal.
  constexpr std::string_view kConstant = "%s=%d";
  EXPECT_EQ(Sprintf(kConstant, "k", 1), "k=1");
  // A format made at run time is formatted as it stands.
  const std::string runtime = "%d and %s";
  // %s does not fit the int 2, so here the mismatch ends up in the output instead of failing the
  // build; the directive before it is not affected.
  EXPECT_EQ(Sprintf(RuntimeFormat(runtime), 1, 2), "1 and %!s(int=2)");
}

}  // namespace
}  // namespace tessaro
