/*
 * Runs the copy functions against real folders in a temporary directory and checks the resulting
 * tree, contents, modes and error texts. The fixture builds a source with nested folders, an
 * executable file and links that lead outside, and each test copies it or a variation of it. The
 * separate outside folder shows whether anything was read or written through a link.
 */
#include "launcher/internal/copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "testing/temp_dir.h"

namespace tessaro::launcher {
namespace {

namespace stdfs = std::filesystem;
using tessaro::testing::ReadFile;
using tessaro::testing::TempDir;
using tessaro::testing::WriteFile;

// lstat reports on the entry itself, so a link would show its own mode and not its target's; the
// mask drops the file type bits.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The relative paths below root, folders marked with a trailing "/".
std::set<std::string> tree(const std::string& root) {
  std::set<std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    std::string rel = stdfs::relative(it->path(), root).string();
    // is_directory follows links, so without the is_symlink test a link to a folder would be
    // listed with a "/" like a real folder.
    out.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  return out;
}

// dir is declared first because the paths after it are initialised from it, in declaration order.
struct CopyTest : ::testing::Test {
  TempDir dir;
  std::string src = dir.Join("src");
  // The parent "out" does not exist at first, so a plain copy also has to make parents.
  std::string dst = dir.Join("out/dst");
  std::string outside = dir.Join("outside");

  void SetUp() override {
    stdfs::create_directories(src + "/Default/Cache");
    stdfs::create_directories(src + "/QCU/pending");
    stdfs::create_directories(outside);
    WriteFile(outside + "/secret", "secret");
    WriteFile(src + "/Preferences", "prefs");
    WriteFile(src + "/Default/Cookies", "cookies");
    WriteFile(src + "/Default/Cache/blob", "cache");
    WriteFile(src + "/QCU/pending/x.json", "{}");
    WriteFile(src + "/QCV", "7");
    WriteFile(src + "/run.sh", "#!/bin/sh\n");
    ::chmod((src + "/Preferences").c_str(), 0644);
    ::chmod((src + "/run.sh").c_str(), 0755);
    // One link to a file and one to a folder, at different depths; a copy that followed either
    // would bring "secret" into dst.
    stdfs::create_symlink(outside + "/secret", src + "/link-to-file");
    stdfs::create_directory_symlink(outside, src + "/Default/link-to-dir");
  }
};

TEST_F(CopyTest, CopiesTreeWithLeaveOutsAndPrivateModes) {
  // "/QCV" with a leading "/" never matches; "Default/Cache" leaves out a subtree.
  ASSERT_FALSE(CopyFilesAndDirectories(src, dst, {"QCU", "/QCV", "Default/Cache"}));
  // The exact set also proves that both links were skipped, since neither name appears in it.
  EXPECT_EQ(tree(dst), (std::set<std::string>{"Default/", "Default/Cookies", "Preferences", "QCV", "run.sh"}));
  EXPECT_EQ(ReadFile(dst + "/Default/Cookies"), "cookies");
  EXPECT_EQ(modeOf(dst + "/Preferences"), 0600u);
  EXPECT_EQ(modeOf(dst + "/run.sh"), 0700u);
  EXPECT_EQ(modeOf(dst + "/Default"), 0700u);
  EXPECT_EQ(modeOf(dst), 0700u);
}

// "QCU" leaves out the top folder but not "Default/QCU", whose relative path differs;
// "Default/Cookies" shows that a single file can be left out too.
TEST_F(CopyTest, LeaveOutMatchesExactRelativePathsOnly) {
  stdfs::create_directories(src + "/Default/QCU");
  WriteFile(src + "/Default/QCU/kept", "k");
  ASSERT_FALSE(CopyFilesAndDirectories(src, dst, {"QCU", "Default/Cookies"}));
  EXPECT_TRUE(stdfs::exists(dst + "/Default/QCU/kept"));
  EXPECT_FALSE(stdfs::exists(dst + "/QCU"));
  EXPECT_FALSE(stdfs::exists(dst + "/Default/Cookies"));
}

// A link in the destination is never followed: the copy fails rather than
// writing outside the tree.
TEST_F(CopyTest, DoesNotWriteThroughLinksInDestination) {
  stdfs::create_directories(dst);
  stdfs::create_directory_symlink(outside, dst + "/Default");
  stdfs::create_symlink(outside + "/secret", dst + "/Preferences");
  // Either planted link may be met first, depending on the order in which names are read, so the
  // test asks only for some error and an untouched outside folder.
  Error err = CopyFilesAndDirectories(src, dst);
  ASSERT_TRUE(err);
  EXPECT_EQ(ReadFile(outside + "/secret"), "secret");
  EXPECT_EQ(tree(outside), (std::set<std::string>{"secret"}));
}

// The old text is longer on purpose: without truncation the file would read "prefsnd longer".
TEST_F(CopyTest, OverwritesExistingFiles) {
  stdfs::create_directories(dst);
  WriteFile(dst + "/Preferences", "old and longer");
  ASSERT_FALSE(CopyFilesAndDirectories(src, dst));
  EXPECT_EQ(ReadFile(dst + "/Preferences"), "prefs");
}

// The destination is made before the walk, so the walk does meet "Default/backup" and must
// recognise it as its own root.
TEST_F(CopyTest, DestinationInsideSourceIsNotCopiedIntoItself) {
  ASSERT_FALSE(CopyFilesAndDirectories(src, src + "/Default/backup", {"QCU"}));
  EXPECT_TRUE(stdfs::exists(src + "/Default/backup/Default/Cookies"));
  EXPECT_FALSE(stdfs::exists(src + "/Default/backup/Default/backup"));
}

TEST_F(CopyTest, MissingSource) {
  const std::string missing = dir.Join("nope");
  Error err = CopyFilesAndDirectories(missing, dst);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "failed to walk through source directory: error accessing path " + missing + ": lstat " +
                            missing + ": no such file or directory");
  EXPECT_TRUE(stdfs::is_directory(dst));  // the destination is made first
}

// A regular file stands where a parent folder is needed, so making "file/sub" fails before any
// walk starts.
TEST_F(CopyTest, DestinationCannotBeMade) {
  WriteFile(dir.Join("file"), "x");
  Error err = CopyFilesAndDirectories(src, dir.Join("file/sub"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("failed to create destination directory: ")) << err.Text();
}

// O_NOFOLLOW makes the open of the link itself fail, so the destination is never created.
TEST_F(CopyTest, CopyFileRefusesNonRegularSource) {
  Error err = copyFile(src + "/link-to-file", dir.Join("copy"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("failed to open source file: ")) << err.Text();
  EXPECT_FALSE(stdfs::exists(dir.Join("copy")));
}

TEST_F(CopyTest, CopyFileOfAFifoFailsAtOnce) {
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The copy runs on its own thread so that a blocked open shows up as a timeout instead of
  // hanging the test run.
  std::promise<Error> done;
  auto result = done.get_future();
  std::thread copier([&] { done.set_value(copyFile(fifo, dir.Join("copy"))); });
  const bool returned = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) {
    // A writer lets the blocked open go on, so the test ends.
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  // Joined before the assertion, because ASSERT_TRUE returns on failure and destroying a joinable
  // thread ends the process.
  copier.join();
  ASSERT_TRUE(returned) << "copyFile waited for a writer of the FIFO";
  Error err = result.get();
  ASSERT_TRUE(err);
  // A non-blocking read open of a FIFO succeeds without a writer, so the refusal has to come from
  // the type check that follows.
  EXPECT_NE(err.Text().find("not a regular file"), std::string::npos) << err.Text();
  EXPECT_FALSE(stdfs::exists(dir.Join("copy")));
}

}  // namespace
}  // namespace tessaro::launcher
