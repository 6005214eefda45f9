/*
 * Runs storeToLocal and detectArchiveType on small archives built in memory and compares folder
 * listings, contents, modes and error texts. The two table tests of storeToLocal give each row a
 * fresh temporary folder and put the download beside the destination folder "desk", so a listing
 * of "desk" shows whatever a step left behind. The other tests look at causes reached through Is,
 * at the kind told for short and empty files, and at a program replaced while it runs.
 */
#include "desktop-app/internal/service/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>

#include "common/process/process.h"
#include "testing/archives.h"
#include "testing/fake_programs.h"
#include "testing/file_tree.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::desktop::service {
namespace {

namespace stdfs = std::filesystem;
using tessaro::testing::ArchiveEntry;
using tessaro::testing::Gzip;
using tessaro::testing::MakeTarGz;
using tessaro::testing::MakeZip;
using tessaro::testing::ModeOf;
using tessaro::testing::Names;
using tessaro::testing::ReadFile;
using tessaro::testing::TempDir;
using tessaro::testing::Tree;
using tessaro::testing::WriteFile;
using ::testing::HasSubstr;

// The second entry shows that the first one alone is taken: its text "rest" must not turn up at
// the destination.
std::string Tar(const std::string& name, const std::string& data) {
  return MakeTarGz({{.name = name, .data = data}, {.name = "ignored", .data = "rest"}});
}

// Files laid out beforehand hold "old". A failing row that expects "old" therefore proves the
// target was not replaced, and a succeeding row that expects another text proves it was.
TEST(StoreToLocal, CaseTable) {
  struct Case {
    std::string name;
    std::string source;            // the downloaded file
    std::string sourceName;        // its name, for the extension
    std::set<std::string> before;  // the destination folder before: "desktop.bin" a file, "desktop.bin/" a folder
    std::string wantError;         // a part of it; empty for success
    std::set<std::string> after;   // the destination folder afterwards
    // Compared when a regular file stands at the destination; rows that end with a folder or
    // nothing there leave it empty.
    std::string dstContent;        // the file at the destination, when it is one
  };
  const std::string bin = "desktop.bin";
  const Case cases[] = {
      {"a single zip entry moves onto desktop.bin",
       MakeZip({{.name = "tool", .data = "new"}}),
       "d.zip",
       {bin},
       "",
       {bin},
       "new"},
      {"a folder App moves onto the destination",
       MakeZip({{.name = "App/", .dir = true}, {.name = "App/bin/run", .data = "r"}}),
       "d.zip",
       {bin + "/", bin + "/old"},
       "",
       {bin + "/", bin + "/bin/", bin + "/bin/run"},
       ""},
      {"a single item already at the destination",
       MakeZip({{.name = bin, .data = "same"}}),
       "d.zip",
       {bin},
       "",
       {bin},
       "same"},
      {"two top-level files write nothing and fail",
       MakeZip({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}}),
       "d.zip",
       {},
       "the archive did not yield one item for the destination",
       {},
       ""},
      // The page's storage beside the program must survive an archive that
      // names it among other items.
      {"several items beside a folder of one's name leave the folder whole",
       MakeZip(
           {{.name = "webview/", .dir = true}, {.name = "webview/evil", .data = "x"}, {.name = "tool", .data = "t"}}),
       "d.zip",
       {bin, "webview/", "webview/token"},
       "the archive did not yield one item for the destination",
       {bin, "webview/", "webview/token"},
       "old"},
      {"a lone folder without files writes nothing and fails",
       MakeZip({{.name = "App/", .dir = true}, {.name = "App/sub/", .dir = true}}),
       "d.zip",
       {bin},
       "the archive did not yield one item for the destination",
       {bin},
       "old"},
      {"an entry climbing out is refused before anything is written",
       MakeZip({{.name = "fine", .data = "f"}, {.name = "../x", .data = "evil"}}),
       "d.zip",
       {bin},
       "../x: illegal file path",
       {bin},
       "old"},
      {"a zip link becomes a plain file holding its text",
       MakeZip({{.name = "tool", .symlink = "/etc/passwd"}}),
       "d.zip",
       {},
       "",
       {bin},
       "/etc/passwd"},
      {"a tar.gz gives its first entry", Tar("tool", "from tar"), "d.tar.gz", {bin}, "", {bin}, "from tar"},
      {"a tar.gz whose first entry is a folder",
       MakeTarGz({{.name = "App", .dir = true}, {.name = "App/tool", .data = "x"}}),
       "d.tar.gz",
       {bin},
       "expected regular file, got type 5",
       {bin},
       "old"},
      {"gzip without tar is decompressed whole",
       Gzip("#!/bin/sh\necho hi\n"),
       "d.gz",
       {},
       "",
       {bin},
       "#!/bin/sh\necho hi\n"},
      {"a gzip member holding ustar but shorter than 512 bytes is plain gzip",
       Gzip("ustar"),
       "d.gz",
       {},
       "",
       {bin},
       "ustar"},
      {"a 3-byte file is copied", "abc", "d", {bin}, "", {bin}, "abc"},
      {"three bytes of a zip signature are copied",
       std::string("PK\x03", 3),
       "d.zip",
       {},
       "",
       {bin},
       std::string("PK\x03", 3)},
      {"an empty .gz fails on its header", "", "d.gz", {bin}, "failed to create gzip reader: EOF", {bin}, "old"},
      {"an empty file without an extension is copied", "", "download", {bin}, "", {bin}, ""},
      {"a bad checksum fails and keeps the old file",
       [] {
         std::string g = Gzip("payload");
         // A gzip member ends with eight bytes, the CRC-32 and then the length, so this changes
         // the first byte of the CRC. The compressed data and the length stay right, which leaves
         // the checksum as the one thing to fail.
         g[g.size() - 8] ^= 0x55;
         return g;
       }(),
       "d.gz",
       {bin},
       "failed to decompress gzip content: gzip: invalid checksum",
       {bin},
       "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The source lies outside the listed folder, so it does not show up in the comparison with
    // c.after.
    const std::string src = dir.Join(c.sourceName), folder = dir.Join("desk"), dst = folder + "/" + bin;
    WriteFile(src, c.source);
    stdfs::create_directories(folder);
    // The set is sorted and a prefix sorts first: "desktop.bin/" comes before "desktop.bin/old",
    // so a folder exists by the time a file is written into it.
    for (const std::string& p : c.before) {
      if (p.ends_with("/")) {
        stdfs::create_directories(folder + "/" + p);
      } else {
        WriteFile(folder + "/" + p, "old");
      }
    }
    Error err = storeToLocal(src, dst);
    if (c.wantError.empty()) {
      EXPECT_EQ(err, nullptr) << err.Text();
    } else {
      // Matches a part, because a step may put its own text before the cause.
      EXPECT_THAT(err.Text(), HasSubstr(c.wantError));
    }
    EXPECT_EQ(Tree(folder), c.after);  // no temporary or staging file stays
    if (stdfs::is_regular_file(dst)) {
      EXPECT_EQ(ReadFile(dst), c.dstContent);
      // The mode is checked after success alone; after a failure the file is the old one, with the
      // mode the test's own WriteFile gave it.
      if (c.wantError.empty()) {
        EXPECT_EQ(ModeOf(dst), 0755u);
      }
    }
    // Reaches files below a destination that is a folder, such as desktop.bin/bin/run, which the
    // check on dst above skips.
    for (const std::string& p : c.after) {
      if (c.wantError.empty() && !p.ends_with("/")) {
        EXPECT_EQ(ModeOf(folder + "/" + p), 0755u) << p;
      }
    }
    EXPECT_EQ(ReadFile(src), c.source);  // the source is never changed
  }
}

// Besides the text, the sentinel must be found in the returned error, so callers can branch on the
// kind of failure without comparing strings.
TEST(StoreToLocal, ErrorsKeepTheirCauseReachable) {
  TempDir dir;
  WriteFile(dir.Join("a.zip"), MakeZip({{.name = "../x", .data = "evil"}}));
  Error err = storeToLocal(dir.Join("a.zip"), dir.Join("out/desktop.bin"));
  EXPECT_EQ(err.Text(), "../x: illegal file path");
  EXPECT_TRUE(Is(err, launcher::fs::ErrIllegalFilePath));

  WriteFile(dir.Join("b.zip"), MakeZip({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}}));
  EXPECT_TRUE(Is(storeToLocal(dir.Join("b.zip"), dir.Join("out/desktop.bin")), ErrDestinationNotCreated));

  Error missing = storeToLocal(dir.Join("none"), dir.Join("out/x"));
  // The text names the failed step first, then the path and the system's reason.
  EXPECT_EQ(missing.Text(), "failed to open source file: open " + dir.Join("none") + ": no such file or directory");
}

// The first row can trip on the entry count alone: "a/", "a/1" and "a/2" make three entries, the
// folder counted, with two bytes of data. The other rows hold one item each and go over 1000 bytes
// with 1001, 100000 and 5000.
TEST(StoreToLocal, CapsLeaveNothingBehind) {
  ArchiveLimits limits;
  limits.maxEntries = 2;
  limits.maxBytes = 1000;
  struct Case {
    std::string name, source, file;
  } cases[] = {
      {"too many zip entries",
       MakeZip({{.name = "a/", .dir = true}, {.name = "a/1", .data = "1"}, {.name = "a/2", .data = "2"}}), "d.zip"},
      {"a zip larger than the cap", MakeZip({{.name = "big", .data = std::string(1001, 'z')}}), "d.zip"},
      {"a gzip bomb", Gzip(std::string(100000, '\0')), "d.gz"},
      {"a tar entry larger than the cap", MakeTarGz({{.name = "big", .zeros = 5000}}), "d.tgz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.Join(c.file), c.source);
    stdfs::create_directories(dir.Join("desk"));
    WriteFile(dir.Join("desk/desktop.bin"), "old");
    Error err = storeToLocal(dir.Join(c.file), dir.Join("desk/desktop.bin"), limits);
    // Both caps, entries and bytes, report the same sentinel.
    EXPECT_TRUE(Is(err, launcher::fs::ErrArchiveTooLarge)) << err.Text();
    EXPECT_EQ(Tree(dir.Join("desk")), std::set<std::string>{"desktop.bin"});
    EXPECT_EQ(ReadFile(dir.Join("desk/desktop.bin")), "old");
  }
}

// The two bytes 1f 8b are enough for "gz" although no whole gzip header follows, while two bytes
// of plain text give "unknown". A gzip stream is "tar.gz" only when its unpacked start shows a
// tar.
TEST(DetectArchiveType, ByContentOfTheFirstRead) {
  struct Case {
    std::string content, want;
  } cases[] = {
      {MakeZip({{.name = "x", .data = "y"}}), "zip"},
      {MakeTarGz({{.name = "x", .data = "y"}}), "tar.gz"},
      {Gzip("no tar here, but long enough to fill the first read " + std::string(600, '.')), "gz"},
      {Gzip("ustar"), "gz"},  // the stream ends within the first 512 bytes
      {std::string("\x1f\x8b", 2), "gz"},
      {"ab", "unknown"},
      {"#!/bin/sh\n", "unknown"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteFile(dir.Join("f"), c.content);
    auto kind = detectArchiveType(dir.Join("f"));
    // Stops the test here, since reading *kind without a value is undefined.
    ASSERT_TRUE(kind.has_value()) << c.want;
    EXPECT_EQ(*kind, c.want);
  }
  // Nothing to read is an error and not "unknown", so a caller can tell an empty file from content
  // of no known kind.
  WriteFile(dir.Join("empty"), "");
  auto empty = detectArchiveType(dir.Join("empty"));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "EOF");
}

// Linux refuses to open a running program's file for writing (ETXTBSY). A rename only points the
// path at a new file, and the process keeps the old one, so both checks at the end can hold
// together.
TEST(StoreToLocal, ARunningProgramKeepsRunningWhileTheNewFileTakesItsPath) {
  TempDir dir;
  const std::string helper = dir.Join("helper");
  stdfs::copy_file(tessaro::testing::fake_programs::kExit, helper);
  // The copy must be executable by its owner, or the start below fails.
  stdfs::permissions(helper, stdfs::perms::owner_all);
  auto proc = common::Process::Start({.path = helper, .args = {"wait"}, .output = common::OutputMode::kDiscard});
  ASSERT_TRUE(proc.has_value()) << proc.error().Text();

  WriteFile(dir.Join("new.gz"), Gzip("#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(storeToLocal(dir.Join("new.gz"), helper), nullptr);
  EXPECT_EQ(ReadFile(helper), "#!/bin/sh\nexit 0\n");
  // Means something only because the helper was started before the store and has to outlive it.
  EXPECT_FALSE((*proc)->Exited()) << "the old program ended";
  (*proc)->Terminate();
}

}  // namespace
}  // namespace tessaro::desktop::service
