#include "launcher/internal/browser/storage/profileexport/zip_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "launcher/internal/browser/storage/profileexport/test_support.h"
#include "testing/file_tree.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::profileexport {
namespace {

using transfer_testing::Files;
using transfer_testing::WriteFiles;

// The central directory's view of one entry.
struct CentralEntry {
  std::string name;
  uint16_t flags, method, time, date;
  uint32_t crc;
  std::string extra;
};

std::vector<CentralEntry> CentralDirectory(const std::string& bytes) {
  auto u16 = [&](size_t o) { return uint16_t(uint8_t(bytes[o]) | uint8_t(bytes[o + 1]) << 8); };
  auto u32 = [&](size_t o) { return uint32_t(u16(o)) | uint32_t(u16(o + 2)) << 16; };
  std::vector<CentralEntry> out;
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    const size_t nameLen = u16(at + 28), extraLen = u16(at + 30);
    out.push_back({bytes.substr(at + 46, nameLen), u16(at + 8), u16(at + 10), u16(at + 12), u16(at + 14), u32(at + 16),
                   bytes.substr(at + 46 + nameLen, extraLen)});
  }
  return out;
}

TEST(ZipWithPassword, EveryEntryIsDeflatedUnderAes256) {
  tessaro::testing::TempDir tmp;
  WriteFiles(tmp.Join("src"), {{"b/x", "tiny"}, {"a", std::string(100, 'a')}, {"B", "upper"}});
  std::filesystem::create_directories(tmp.Join("src/empty"));
  std::filesystem::create_symlink("/etc/passwd", tmp.Join("src/link"));
  const std::string archive = tmp.Join("out.zip");
  ASSERT_FALSE(zipWithPassword(Background(), tmp.Join("src"), archive, "pw"));

  const auto entries = CentralDirectory(tessaro::testing::ReadFile(archive));
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_THAT(names, ::testing::ElementsAre("B", "a", "b/x"));  // byte order, files only
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.flags & 1, 1);  // encrypted
    EXPECT_EQ(e.method, 99);    // WinZip AES
    EXPECT_EQ(e.time, 0);
    EXPECT_EQ(e.date, 0x21);  // 1980-01-01
    // 0x9901: 7 bytes, AE-2, "AE", AES-256, deflate.
    EXPECT_EQ(e.extra, std::string("\x01\x99\x07\x00\x02\x00"
                                   "AE\x03\x08\x00",
                                   11));
  }
  EXPECT_EQ(entries[2].crc, 0u);  // an entry under 20 bytes keeps no CRC
  EXPECT_EQ(tessaro::testing::ModeOf(archive), 0600u);
}

TEST(ZipWithPassword, FailureLeavesNoArchive) {
  tessaro::testing::TempDir tmp;
  WriteFiles(tmp.Join("src"), {{"a", "1"}});
  struct Case {
    const char* name;
    std::string src;
    bool cancelled;
  };
  for (const Case& c : std::vector<Case>{{"missing folder", tmp.Join("none"), false},
                                         {"empty folder", tmp.Join("empty"), false},
                                         {"ended Ctx", tmp.Join("src"), true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(tmp.Join("empty"));
    auto [ctx, cancel] = WithCancel(Background());
    if (c.cancelled) cancel();
    EXPECT_TRUE(zipWithPassword(ctx, c.src, tmp.Join("out.zip"), "pw"));
    EXPECT_FALSE(std::filesystem::exists(tmp.Join("out.zip")));
  }
  // An existing file is never replaced.
  WriteFiles(tmp.Path(), {{"out.zip", "keep"}});
  EXPECT_TRUE(zipWithPassword(Background(), tmp.Join("src"), tmp.Join("out.zip"), "pw"));
  EXPECT_EQ(tessaro::testing::ReadFile(tmp.Join("out.zip")), "keep");
}

}  // namespace
}  // namespace tessaro::launcher::profileexport
