/*
 * Checks that TarReader returns entry names byte for byte when the process runs in the C locale.
 * The archives are built in memory, with the name in a pax record ahead of the real entry, and fed
 * to the reader through a ReadFn over a string. Reading the content afterwards shows that the
 * reader still stands at the right place.
 */
#include "launcher/internal/fs/archive.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/format.h"
#include "testing/c_locale.h"

namespace tessaro::launcher::fs {
namespace {

// One 512-byte ustar header.
std::string UstarHeader(const std::string& name, char type, size_t size) {
  // Starts as zeros, so fields not set below are empty and the text fields end in a NUL.
  std::string h(512, '\0');
  auto put = [&](size_t at, const std::string& v) { std::memcpy(h.data() + at, v.data(), v.size()); };
  put(0, name);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  put(124, Sprintf("%011o", size));
  put(136, "00000000000");
  h[156] = type;
  put(257, std::string("ustar\0", 6));
  put(263, "00");
  // The checksum is summed with its own field taken as eight spaces, then written over them as six
  // octal digits, a NUL and the space that remains.
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(148, Sprintf("%06o", sum));
  h[154] = '\0';
  return h;
}

std::string Padded(std::string data) {
  // Rounds up to whole 512-byte blocks: 1 byte becomes 512, 512 stay 512, and 0 stay 0.
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

// A tar whose one file entry is named by a pax "path" record, which the
// format says is UTF-8.
std::string PaxNamed(const std::string& path) {
  std::string record = " path=" + path + "\n";
  // A pax record starts with its own length, digits included, so len grows until it fits. For
  // "plain.txt" the rest is 16 bytes and 18 fits at once; a rest of 98 bytes starts at 100 and
  // settles at 101.
  size_t len = record.size() + 2;
  while (std::to_string(len).size() + record.size() != len) ++len;
  record = std::to_string(len) + record;
  // Two zero blocks end the archive.
  return UstarHeader("PaxHeaders/entry", 'x', record.size()) + Padded(record) + UstarHeader("entry", '0', 1) +
         Padded("a") + std::string(1024, '\0');
}

ReadFn StringReader(const std::string& data) {
  // Refers to data without copying it, so the string must outlive the reader; at remembers the
  // position between calls.
  return [&data, at = size_t{0}](std::span<char> buf) mutable -> Result<size_t> {
    const size_t n = std::min(buf.size(), data.size() - at);
    std::memcpy(buf.data(), data.data() + at, n);
    at += n;
    return n;
  };
}

// Under LC_ALL=C a non-ASCII name is read as the UTF-8 it is (bytes that
// are no UTF-8 come as they are).
TEST(TarReader, NamesAreUtf8InAnyLocale) {
  testing::ScopedCLocale c;
  // This is glibc's name for ASCII. If the C locale were not in force, the names could pass
  // without testing anything.
  ASSERT_STREQ(::nl_langinfo(CODESET), "ANSI_X3.4-1968");
  for (const std::string name :
       {"Caf\xc3\xa9.txt", "\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x98\x80", "plain.txt", "Caf\xe9.txt"}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const std::string tar = PaxNamed(name);
    auto reader = TarReader::Open(StringReader(tar));
    ASSERT_TRUE(reader) << reader.error().Text();
    auto h = (*reader)->Next();
    ASSERT_TRUE(h) << h.error().Text();
    ASSERT_TRUE(h->has_value());
    EXPECT_EQ((*h)->name, name);
    char byte = 0;
    auto n = (*reader)->Read(std::span<char>(&byte, 1));
    ASSERT_TRUE(n && *n == 1);
    EXPECT_EQ(byte, 'a');
  }
  EXPECT_STREQ(::nl_langinfo(CODESET), "ANSI_X3.4-1968") << "the process's locale is left as it was";
}

}  // namespace
}  // namespace tessaro::launcher::fs
