/*
 * Runs Extract and unpack on small archives built in memory and checks the resulting tree, the
 * permission bits and the error texts. The fixture gives each test its own temporary folder:
 * archives are saved directly in it, while the destination lies two levels down, below a "deps"
 * folder that the fixture does not create. A test can therefore list the whole temporary folder
 * before and after a refusal and see leftovers as well as files that landed outside the
 * destination.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "launcher/internal/browser/core/downloader.h"
#include "testing/archives.h"
#include "testing/file_tree.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::core {
namespace {

namespace stdfs = std::filesystem;
using tessaro::testing::ArchiveEntry;
using tessaro::testing::ModeOf;
using ::testing::HasSubstr;

// Every path below root as written (links not resolved), folders with a
// trailing "/"; empty when root is missing.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  std::error_code ec;
  // With the error_code forms a missing root or a failed step ends the loop instead of throwing.
  // The iterator does not descend through folder links by default, so a link such as "self" to "."
  // cannot make it run in circles.
  for (stdfs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    // symlink_status examines the link itself, so a link to a folder is listed without the
    // trailing "/".
    out.insert(it->symlink_status().type() == stdfs::file_type::directory ? rel + "/" : rel);
  }
  return out;
}

class ExtractTest : public ::testing::Test {
 protected:
  // The archive as a file beside the destination's parent.
  std::string Archive(const std::vector<ArchiveEntry>& entries) { return Save(tessaro::testing::MakeTarGz(entries)); }
  std::string Save(const std::string& bytes) {
    // The counter gives a second archive in the same test its own name: "core-1.tar.gz", then
    // "core-2.tar.gz".
    const std::string path = dir_.Join("core-" + std::to_string(++n_) + ".tar.gz");
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Outside() const { return dir_.Join("deps"); }
  std::string Dest() const { return dir_.Join("deps/verdin_1.0"); }

  tessaro::testing::TempDir dir_;
  int n_ = 0;
};

TEST_F(ExtractTest, WritesFoldersFilesAndLinksInsideWithSafeModes) {
  // "bin/chrome" and "./share/notes.txt" come without folder entries, so their parents have to be
  // made for them. The hard link follows the file it names, because only a file written before may
  // be its target.
  const std::string archive = Archive({
      {.name = "lib/", .dir = true},
      {.name = "lib/libx.so.1", .data = "elf"},
      {.name = "lib/libx.so", .symlink = "libx.so.1"},
      {.name = "bin/chrome", .data = "#!/bin/sh\n", .mode = 04777},
      {.name = "bin/chrome-alias", .hardlink = "bin/chrome"},
      {.name = "./share/notes.txt", .data = "n", .mode = 0666},
      {.name = "private.key", .data = "k", .mode = 0600},
      {.name = "self", .symlink = "."},
  });
  // The trailing "/" checks that a destination spelled this way gives the same tree.
  ASSERT_EQ(Extract(archive, Dest() + "/"), nullptr);

  EXPECT_EQ(Tree(Dest()), (std::set<std::string>{"bin/", "bin/chrome", "bin/chrome-alias", "lib/", "lib/libx.so",
                                                 "lib/libx.so.1", "private.key", "self", "share/", "share/notes.txt"}));
  EXPECT_EQ(ModeOf(Dest()), 0755u);
  EXPECT_EQ(ModeOf(Dest() + "/lib"), 0755u);
  EXPECT_EQ(ModeOf(Dest() + "/share"), 0755u) << "a folder made for a file entry";
  // The three file results agree with a mask of 0755: 04777 becomes 0755, 0666 becomes 0644 and
  // 0600 stays as it is.
  EXPECT_EQ(ModeOf(Dest() + "/bin/chrome"), 0755u) << "no set-id, no group or other write";
  EXPECT_EQ(ModeOf(Dest() + "/share/notes.txt"), 0644u);
  EXPECT_EQ(ModeOf(Dest() + "/private.key"), 0600u);
  EXPECT_EQ(stdfs::read_symlink(Dest() + "/lib/libx.so"), "libx.so.1");
  EXPECT_EQ(tessaro::testing::ReadFile(Dest() + "/lib/libx.so"), "elf");
  // equivalent compares the identity of the files, so a mere copy with the same content would fail
  // here.
  EXPECT_TRUE(stdfs::equivalent(Dest() + "/bin/chrome", Dest() + "/bin/chrome-alias"));
  EXPECT_EQ(tessaro::testing::ReadFile(Dest() + "/bin/chrome-alias"), "#!/bin/sh\n");
}

TEST_F(ExtractTest, AFolderEntryAndAFileInsideIt) {
  // The folder already exists from its own entry when the file's parent is needed, and that must
  // not count as a conflict.
  ASSERT_EQ(Extract(Archive({{.name = "a/", .dir = true}, {.name = "a/b", .data = "x"}}), Dest()), nullptr);
  EXPECT_EQ(Tree(Dest()), (std::set<std::string>{"a/", "a/b"}));
}

// Whatever the archive holds, a refused one leaves nothing: neither in the
// destination (which this call made) nor beside it.
TEST_F(ExtractTest, RefusedArchivesLeaveNothingAnywhere) {
  // The error is a substring of the expected text. In the case of a link through another link,
  // "s/../../../x" seen from "a/b" looks like "x" inside the destination when only the text is
  // reduced. But "s" leads to the top-level "c", and three steps up from there end two levels
  // above the destination, so links have to be followed to notice it.
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    std::string error;
    ExtractLimits limits{};
  } cases[] = {
      {"an entry climbing out",
       {{.name = "ok", .data = "1"}, {.name = "../x", .data = "evil"}},
       "../x: illegal file path"},
      {"a deeper climb", {{.name = "a/../../x", .data = "evil"}}, "a/../../x: illegal file path"},
      {"a link to a system file", {{.name = "passwd", .symlink = "/etc/passwd"}}, "unsafe archive entry"},
      {"a relative link out", {{.name = "a/up", .symlink = "../../x"}}, "unsafe archive entry"},
      {"a link out through another link",
       {{.name = "a/b/s", .symlink = "../../c"},
        {.name = "a/b/l", .symlink = "s/../../../x"},
        {.name = "c/", .dir = true}},
       "a/b/l: unsafe archive entry: the link leads out of the folder"},
      {"links that loop", {{.name = "p", .symlink = "q"}, {.name = "q", .symlink = "p"}}, "the link leads out"},
      {"a file written through a link",
       {{.name = "d", .symlink = "/tmp"}, {.name = "d/x", .data = "evil"}},
       "unsafe archive entry"},
      {"a file through a link inside",
       {{.name = "sub/", .dir = true}, {.name = "d", .symlink = "sub"}, {.name = "d/x", .data = "x"}},
       "d: unsafe archive entry: not a folder"},
      {"a hard link to an entry not written",
       {{.name = "h", .hardlink = "etc/passwd"}},
       "hard link to \"etc/passwd\", which is no file written before"},
      {"a hard link out", {{.name = "h", .hardlink = "../x"}}, "../x: illegal file path"},
      {"a hard link to a link",
       {{.name = "l", .symlink = "x"}, {.name = "h", .hardlink = "l"}},
       "no file written before"},
      {"a fifo", {{.name = "pipe", .fifo = true}}, "pipe: unsafe archive entry: entries of type '6' are refused"},
      {"too many entries",
       {{.name = "a", .data = "1"}, {.name = "b", .data = "2"}, {.name = "c", .data = "3"}},
       "archive exceeds the extraction limits: more than 2 entries",
       {.maxEntries = 2}},
      {"too many bytes",
       {{.name = "a", .data = "12345"}, {.name = "b", .data = "678901"}},
       "archive exceeds the extraction limits: more than 10 bytes",
       {.maxBytes = 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = Archive(c.entries);
    // Taken after the archive is saved, so the archive is in both listings. "deps" is not there
    // yet, so a refusal has to remove that parent too, not just the destination.
    const auto before = Tree(dir_.Path());
    // The limit cases go over by one: three entries against 2, and 5 + 6 = 11 bytes against 10.
    Error err = Extract(archive, Dest(), c.limits);
    ASSERT_NE(err, nullptr);
    EXPECT_THAT(err.Text(), HasSubstr(c.error));
    EXPECT_EQ(Tree(dir_.Path()), before) << "the folders made are removed, nothing lands beside them";
    // An unrelated "/tmp/x" may exist on the machine, so only one with the archive's own content
    // counts as a failure.
    EXPECT_FALSE(stdfs::exists("/tmp/x") && tessaro::testing::ReadFile("/tmp/x") == "evil");
  }
}

TEST_F(ExtractTest, WhatIsNotAGzipTarFails) {
  EXPECT_THAT(Extract(Save("not an archive"), Dest()).Text(), HasSubstr("gzip: invalid header"));
  // This payload gets past the gzip layer and has to fail as a tar. The check asks only that there
  // is an error, not for a certain wording.
  EXPECT_THAT(Extract(Save(tessaro::testing::Gzip("not a tar")), Dest()).Text(), Not(HasSubstr("<nil>")));
  EXPECT_FALSE(stdfs::exists(Outside()));
  // The destination's nearest existing ancestor is a file.
  std::ofstream(dir_.Join("file")) << "x";
  // No folder can be made below a regular file, so this valid archive fails before its entry is
  // written.
  EXPECT_THAT(Extract(Archive({{.name = "a", .data = "1"}}), dir_.Join("file/deps/x")).Text(),
              HasSubstr("mkdir error"));
}

TEST_F(ExtractTest, UnpackReplacesTheFolderAndRemovesItOnFailure) {
  // An older folder and file are put in place first; the exact tree compared below shows that
  // unpack clears them instead of merging.
  stdfs::create_directories(Dest() + "/old");
  std::ofstream(Dest() + "/stale") << "stale";
  ASSERT_EQ(unpack(Archive({{.name = "adapter.bin", .data = "new"}}), Dest()), nullptr);
  EXPECT_EQ(Tree(Dest()), (std::set<std::string>{"adapter.bin"}));
  EXPECT_EQ(ModeOf(Dest()), 0755u);

  // The destination now holds the good result of the first call. A failed unpack does not bring it
  // back: the folder is gone afterwards.
  EXPECT_NE(unpack(Archive({{.name = "../x", .data = "evil"}}), Dest()), nullptr);
  EXPECT_FALSE(stdfs::exists(Dest()));
  // Tree is empty for an empty folder and for a missing one; what this rules out is a "deps/x"
  // written by the "../x" entry.
  EXPECT_EQ(Tree(Outside()), std::set<std::string>{});
}

}  // namespace
}  // namespace tessaro::launcher::core
