/*
 * Builds small archives with libzip, extracts them into a temporary profile folder and compares
 * the resulting tree, contents and modes. Most failure tests also check that the destination is
 * unchanged, which covers the staging folder too, since tree would list any leftover. The fixture
 * puts one file into the destination first, so that replacing, keeping and restoring existing
 * content can be told apart. A table at the end tests the path check without any archive.
 */
#include "launcher/internal/fs/unzip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "testing/temp_dir.h"

namespace tessaro::launcher::fs {
namespace {

namespace stdfs = std::filesystem;
using tessaro::testing::ReadFile;
using tessaro::testing::TempDir;
using tessaro::testing::WriteFile;

// Without a mode the entry keeps the attributes libzip gives it by default. For a folder entry,
// data is not used.
struct ZipEntry {
  std::string name;
  std::string data{};
  std::optional<mode_t> mode{};  // Unix mode with its type bits
  bool dir = false;
};

// An archive made with libzip's writer.
std::string MakeZip(const std::vector<ZipEntry>& entries) {
  TempDir tmp;
  const std::string path = tmp.Join("a.zip");
  // libzip writes to a file here, and the bytes are read back before tmp goes out of scope.
  int errorp = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errorp);
  EXPECT_NE(z, nullptr);
  for (const ZipEntry& e : entries) {
    zip_int64_t idx;
    if (e.dir) {
      idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
      // zip_close. The strings in entries must therefore stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    EXPECT_GE(idx, 0) << e.name << ": " << zip_strerror(z);
    // The Unix mode sits in the upper 16 bits of the external attributes, and the extraction
    // shifts it down again. S_IFREG | 0666, octal 0100666, comes back with its type bits intact.
    if (e.mode) zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, *e.mode << 16);
  }
  EXPECT_EQ(zip_close(z), 0);
  return ReadFile(path);
}

std::set<std::string> tree(const std::string& root) {
  std::set<std::string> out;
  if (!stdfs::exists(root)) return out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    std::string rel = stdfs::relative(it->path(), root).string();
    // is_directory follows links, so the extra test lists a link to a folder as a plain name. Real
    // folders get a trailing "/", which lets one set comparison check names and kinds together.
    out.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  return out;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask 07777 keeps the set-id and sticky bits, so a set-id bit that survived extraction
  // would fail the comparison.
  return st.st_mode & 07777;
}

struct UnzipTest : ::testing::Test {
  TempDir dir;
  // Uses dir in its initializer, so dir has to be declared first.
  std::string dst = dir.Join("profile");
  void SetUp() override {
    stdfs::create_directories(dst);
    WriteFile(dst + "/QCV", "3");
  }
};

TEST_F(UnzipTest, ExtractsEntriesWithPrivateModes) {
  std::string zip = MakeZip({
      {.name = "Default", .dir = true},
      {.name = "Default/Cookies", .data = "cookies", .mode = S_IFREG | 0666},
      {.name = "Default/Sessions/s1", .data = "nested without a folder entry"},
      {.name = "tool", .data = "#!/bin/sh", .mode = S_IFREG | 04755},
      {.name = "QCV", .data = "9"},
  });
  ::testing::internal::CaptureStdout();
  // The folder message is written straight to descriptor 1, which gtest's capture redirects, so it
  // is caught although it bypasses stdio.
  Error err = Unzip(dst, zip);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err) << err.Text();
  // One line for the one folder entry: "Default/Sessions" is created only as the parent of s1 and
  // prints nothing.
  EXPECT_EQ(out, "creating directory...\n");
  EXPECT_EQ(tree(dst), (std::set<std::string>{"Default/", "Default/Cookies", "Default/Sessions/", "Default/Sessions/s1",
                                              "QCV", "tool"}));
  EXPECT_EQ(ReadFile(dst + "/Default/Cookies"), "cookies");
  EXPECT_EQ(ReadFile(dst + "/QCV"), "9");  // an existing file is replaced
  EXPECT_EQ(modeOf(dst + "/Default/Cookies"), 0600u);
  // 04755 includes the owner's execute bit, which is added to the base mode: 0600 | 0100 = 0700.
  // The group, other and set-id bits are never copied.
  EXPECT_EQ(modeOf(dst + "/tool"), 0700u);  // no set-id bit, owner only
  EXPECT_EQ(modeOf(dst + "/Default"), 0700u);
  EXPECT_EQ(modeOf(dst + "/Default/Sessions"), 0700u);
}

TEST_F(UnzipTest, FileEntriesOnlyPrintNothing) {
  ::testing::internal::CaptureStdout();
  ASSERT_FALSE(Unzip(dst, MakeZip({{.name = "a/b", .data = "1"}})));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Any entry leaving the folder fails the whole archive, and the folder is
// left exactly as it was, even when good entries came first.
TEST_F(UnzipTest, RefusesEscapingNamesAndLeavesNothing) {
  // The first four names climb out of the destination; the last three clean to the destination
  // itself, which is refused just the same. For example "a/.." leaves nothing below it.
  for (std::string bad : {"../evil", "a/../../evil", "/../evil", "/a/../../evil", ".", "a/..", "./"}) {
    SCOPED_TRACE(bad);
    std::string zip = MakeZip({
        {.name = "good", .dir = true},
        {.name = "good/file", .data = "g"},
        {.name = "QCV", .data = "overwritten"},
        {.name = bad, .data = "evil"},
    });
    Error err = Unzip(dst, zip);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), bad + ": illegal file path");
    EXPECT_TRUE(Is(err, ErrIllegalFilePath));
    // Names are checked before the staging folder is made, so the good entries ahead of the bad
    // one were never unpacked.
    EXPECT_EQ(tree(dst), (std::set<std::string>{"QCV"}));
    EXPECT_EQ(ReadFile(dst + "/QCV"), "3");
    EXPECT_FALSE(stdfs::exists(dir.Join("evil")));
  }
}

// An absolute name is placed below the destination.
TEST_F(UnzipTest, NamesThatStayInsideAreAccepted) {
  // Names are cleaned before use: "a/../b" becomes "b" and "c//d" becomes "c/d". A leading "/"
  // counts as one more separator after the destination.
  Error err = Unzip(dst, MakeZip({{.name = "a/../b", .data = "1"},
                                  {.name = "c//d", .data = "2"},
                                  {.name = "/a/b.txt", .data = "3"},
                                  {.name = "/etc/passwd", .data = "4"}}));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ReadFile(dst + "/b"), "1");
  EXPECT_EQ(ReadFile(dst + "/c/d"), "2");
  EXPECT_EQ(ReadFile(dst + "/a/b.txt"), "3");
  EXPECT_EQ(ReadFile(dst + "/etc/passwd"), "4");
  EXPECT_FALSE(stdfs::exists(dir.Join("a")));
}

// The two entries unpack to 600 bytes each. The first case fails on the entry count, 2 against 1;
// the second fails when the declared sizes add up to 1200 against 1000.
TEST_F(UnzipTest, CapsOnEntriesAndBytes) {
  std::string zip =
      MakeZip({{.name = "a", .data = std::string(600, 'a')}, {.name = "b", .data = std::string(600, 'b')}});
  struct Case {
    UnzipOptions limits;
  } cases[] = {{{.maxEntries = 1, .maxBytes = 1 << 20, .skip = {}}},
               {{.maxEntries = 10, .maxBytes = 1000, .skip = {}}}};
  for (const Case& c : cases) {
    Error err = Unzip(dst, zip, c.limits);
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, ErrArchiveTooLarge)) << err.Text();
    EXPECT_TRUE(err.Text().starts_with("archive exceeds the extraction limits: ")) << err.Text();
    EXPECT_EQ(tree(dst), (std::set<std::string>{"QCV"}));
  }
  // Limits that are met exactly still pass, because only a count or size above them is refused.
  EXPECT_FALSE(Unzip(dst, zip, {.maxEntries = 2, .maxBytes = 1200, .skip = {}}));
}

// A link entry becomes a plain file holding the link's text; nothing is
// created through it.
TEST_F(UnzipTest, LinkEntriesBecomePlainFiles) {
  ASSERT_FALSE(Unzip(dst, MakeZip({{.name = "link", .data = "/etc/passwd", .mode = S_IFLNK | 0777}})));
  struct stat st {};
  ASSERT_EQ(::lstat((dst + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dst + "/link"), "/etc/passwd");
  // The mode 0777 has the execute bit, but that bit counts only for regular file entries, so a
  // link entry gets 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Links already in the folder are never written through: a folder entry
// over a link fails the archive; a file entry replaces the link itself.
TEST_F(UnzipTest, LinksInTheDestinationAreNotFollowed) {
  const std::string outside = dir.Join("outside");
  stdfs::create_directories(outside);
  WriteFile(outside + "/target", "keep");
  stdfs::create_directory_symlink(outside, dst + "/data");
  stdfs::create_symlink(outside + "/target", dst + "/file-link");

  // Both entries are unpacked into staging, but planning finds the link at "data" before any move
  // runs, so "new" never reaches the destination.
  Error err = Unzip(dst, MakeZip({{.name = "new", .data = "n"}, {.name = "data/x", .data = "evil"}}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, ErrExtractConflict)) << err.Text();
  EXPECT_FALSE(stdfs::exists(dst + "/new"));
  EXPECT_EQ(tree(outside), (std::set<std::string>{"target"}));

  // The old link is renamed aside and the staged file takes its place; rename acts on the link, so
  // the file it points to keeps its content.
  ASSERT_FALSE(Unzip(dst, MakeZip({{.name = "file-link", .data = "plain"}})));
  EXPECT_FALSE(stdfs::is_symlink(dst + "/file-link"));
  EXPECT_EQ(ReadFile(dst + "/file-link"), "plain");
  EXPECT_EQ(ReadFile(outside + "/target"), "keep");
}

TEST_F(UnzipTest, FileOverFolderFailsCleanly) {
  stdfs::create_directories(dst + "/Default");
  // "x" alone would be fine; it stays out because the clash at "Default" stops the plan as a
  // whole.
  Error err = Unzip(dst, MakeZip({{.name = "x", .data = "1"}, {.name = "Default", .data = "file"}}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, ErrExtractConflict)) << err.Text();
  EXPECT_EQ(tree(dst), (std::set<std::string>{"Default/", "QCV"}));
}

// A folder that refuses new entries: immutable for root (who ignores
// modes), read-only for anyone else. Undone when it goes.
class LockedFolder {
 public:
  explicit LockedFolder(std::string path) : path_(std::move(path)) {
    if (::geteuid() == 0) {
      immutable_ = SetImmutable(true);
    } else {
      // 0500 still allows listing and entering the folder but not adding, renaming or removing
      // entries in it.
      locked_ = ::chmod(path_.c_str(), 0500) == 0;
    }
  }
  // A LockedFolder declared in a test body is destroyed before the fixture's members, so the
  // folder can be changed again when the temporary folder is cleaned up. The mode becomes 0700
  // whatever it was before.
  ~LockedFolder() {
    if (immutable_) SetImmutable(false);
    if (locked_) ::chmod(path_.c_str(), 0700);
  }
  // False when neither way worked, for instance as root on a file system without the immutable
  // flag. A test has to check this before it relies on the lock.
  bool Locked() const { return immutable_ || locked_; }

 private:
  bool SetImmutable(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first so that only the immutable bit changes. If reading fails,
    // the && below skips the write and the result is false.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  std::string path_;
  bool immutable_ = false, locked_ = false;
};

// "added" is missing in the destination, so it moves as a whole folder, before keep.txt. When
// locked/new fails, the undo runs backwards: the new keep.txt returns to staging, the old one
// comes back from the aside folder, then "added" is taken out again.
TEST_F(UnzipTest, AMoveThatFailsUndoesTheMovesBeforeIt) {
  WriteFile(dst + "/keep.txt", "old");
  stdfs::create_directories(dst + "/locked");
  WriteFile(dst + "/locked/inside", "old inside");
  LockedFolder locked(dst + "/locked");
  ASSERT_TRUE(locked.Locked()) << "cannot make a folder refuse entries here";
  // Moves run in name order: keep.txt is replaced, then locked/new fails.
  Error err = Unzip(dst, MakeZip({{.name = "keep.txt", .data = "new"},
                                  {.name = "added/a", .data = "a"},
                                  {.name = "locked/new", .data = "n"}}));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("rename"), std::string::npos) << err.Text();
  EXPECT_EQ(ReadFile(dst + "/keep.txt"), "old");
  EXPECT_EQ(tree(dst), (std::set<std::string>{"QCV", "keep.txt", "locked/", "locked/inside"}));
}

TEST_F(UnzipTest, RelativeDestinationAboveTheWorkingFolder) {
  // From a working folder below dir, "../profile" names dst.
  stdfs::create_directories(dir.Join("cwd"));
  // The working folder belongs to the whole process. Both extractions run and the old folder is
  // restored before the first assertion, so a failing check cannot leave later tests in a deleted
  // folder.
  const auto old = stdfs::current_path();
  stdfs::current_path(dir.Join("cwd"));
  Error err = Unzip("../profile", MakeZip({{.name = "Default/Cookies", .data = "c"}}));
  // The joined path cleans to "../cwd/x", which is inside the working folder but not below
  // "../profile/", and only the latter counts.
  Error escape = Unzip("../profile", MakeZip({{.name = "../cwd/x", .data = "evil"}}));
  stdfs::current_path(old);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ReadFile(dst + "/Default/Cookies"), "c");
  ASSERT_TRUE(escape);
  EXPECT_TRUE(Is(escape, ErrIllegalFilePath)) << escape.Text();
  EXPECT_FALSE(stdfs::exists(dir.Join("cwd/x")));
}

TEST_F(UnzipTest, MissingDestinationIsMadeAndRemovedOnFailure) {
  const std::string fresh = dir.Join("a/b/c");
  // "ok" is unpacked as a file, so making it the parent folder of "ok/sub" fails. None of a, b and
  // c existed, so the cleanup starts at "a", the topmost folder made for this call.
  ASSERT_TRUE(Unzip(fresh, MakeZip({{.name = "ok", .data = "1"}, {.name = "ok/sub", .data = "2"}})));
  EXPECT_FALSE(stdfs::exists(dir.Join("a")));
  ASSERT_FALSE(Unzip(fresh, MakeZip({{.name = "ok", .data = "1"}})));
  EXPECT_EQ(ReadFile(fresh + "/ok"), "1");
}

TEST_F(UnzipTest, SkippedPathsStayOut) {
  // Skipping compares whole path components from the destination down. "QCU" covers
  // "QCU/pending.json" but not "QCUx", and "QCV" does not cover "Default/QCV".
  ASSERT_FALSE(Unzip(dst,
                     MakeZip({{.name = "QCV", .data = "99"},
                              {.name = "QCU/pending.json", .data = "{}"},
                              {.name = "QCUx", .data = "kept"},
                              {.name = "Default/QCV", .data = "kept"}}),
                     {.maxEntries = 100, .maxBytes = 1 << 20, .skip = {"QCV", "QCU"}}));
  EXPECT_EQ(tree(dst), (std::set<std::string>{"QCV", "QCUx", "Default/", "Default/QCV"}));
  EXPECT_EQ(ReadFile(dst + "/QCV"), "3");
}

TEST_F(UnzipTest, NotAnArchive) {
  Error err = Unzip(dst, "this is not a zip file at all");
  ASSERT_TRUE(err);
  // The part after "zip: " is libzip's own message. The archive is opened before the destination
  // is touched.
  EXPECT_EQ(err.Text(), "zip: Not a zip archive");
  EXPECT_EQ(tree(dst), (std::set<std::string>{"QCV"}));
}

TEST(SanitizeExtractPath, Table) {
  // The prefix compared ends in a slash: "/data/p" with "../p2/x" gives "/data/p2/x", which does
  // not begin with "/data/p/". For ".." with "../x" the target "../../x" does begin with "../",
  // and it is the remaining "../x" that gets it refused.
  struct Case {
    std::string dst, name, want;  // want empty: refused
  } cases[] = {
      {"/data/p", "a/b", "/data/p/a/b"},
      {"/data/p/", "a//./b/", "/data/p/a/b"},
      {"/data/p", "a/../b", "/data/p/b"},
      {"data/p", "x", "data/p/x"},
      {"/data/p", "../p2/x", ""},
      {"/data/p", "..", ""},
      {"/data/p", "", ""},
      {"/data/p", "/x", "/data/p/x"},
      {"/data/p", "/a/b.txt", "/data/p/a/b.txt"},
      {"/data/p", "//a", "/data/p/a"},
      {"/data/p", "/", ""},
      {"/data/p", "/../x", ""},
      {"/data/p", "a/../../x", ""},
      {"data/p", "../../p/x", ""},
      {".", "x/y", "x/y"},
      {"./", "../x", ""},
      {".", ".", ""},
      {"../out", "a/b", "../out/a/b"},
      {"../../out", "x", "../../out/x"},
      {"..", "x", "../x"},
      {"..", "../x", ""},
      {"../out", "../out2/x", ""},
      {"../out", "..", ""},
      {"/", "etc/x", "/etc/x"},
      {"/", "..", ""},
  };
  for (const Case& c : cases) {
    auto got = sanitizeExtractPath(c.dst, c.name);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      // The error quotes the name as given, not its cleaned form.
      EXPECT_EQ(got.error().Text(), c.name + ": illegal file path");
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace tessaro::launcher::fs
