/*
 * Writes lines into temporary folders and reads back the names and contents of the files that
 * result. Tests about dates and backups run on a ManualClock, so midnight or an expired backup is
 * reached by Advance instead of by waiting. Trimming and gzip run on the mill's own thread, so
 * tests that look at their results call WaitIdle after the last write and before listing the
 * folder.
 */
#include "common/logfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "testing/local_time.h"
#include "testing/temp_dir.h"

namespace tessaro::common {
namespace {

using tessaro::testing::LocalTime;
using tessaro::testing::ReadFile;
using tessaro::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr Duration kWait = std::chrono::seconds(10);

// Directory order is unspecified; the set sorts the names, and as backup names carry the time from
// the year down, older backups come first.
std::set<std::string> Files(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A file that cannot be opened gives a marker text, so the comparison fails with a readable value.
// gzread returns 0 at the end and a negative number on error; both end the loop.
std::string Gunzip(const std::string& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return "<cannot open>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(gz);
  return out;
}

// Limits small enough to reach with a few writes. Ten backups and 28 days keep trimming out of
// play unless a test lowers them.
RotationSettings Small(int64_t maxSize = 100) {
  RotationSettings s;
  s.MaxSize = maxSize;
  s.MaxBackups = 10;
  s.MaxAge = std::chrono::hours(24 * 28);
  s.Compress = true;
  return s;
}

TEST(DailyFile, NameIsPrefixAndLocalDate) {
  Time t = LocalTime(2026, 12, 16, 0, 0, 0, 0);
  EXPECT_EQ(DailyLogFilename("/x/logs", "phone_launcher", t), "/x/logs/phone_launcher_20261216.log");
  // One millisecond before midnight is still the 15th, and a trailing slash on the folder is not
  // doubled.
  EXPECT_EQ(DailyLogFilename("/x/logs/", "launcher", t.Add(-std::chrono::milliseconds(1))),
            "/x/logs/launcher_20261215.log");
}

TEST(DailyFile, MidnightStartsTheNewDaysFileWithoutLosingALine) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>(LocalTime(2026, 12, 16, 23, 59, 59, 999));
  dateBasedFileWriter w(dir.Path(), "launcher", Small(1000), clock);
  EXPECT_TRUE(Files(dir.Path()).empty());  // nothing is opened before the first line

  ASSERT_TRUE(w.Write("last of the day\n"));
  clock->Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(w.Write("first of the next\n"));
  clock->Advance(std::chrono::hours(48));  // a day without lines makes no file
  ASSERT_TRUE(w.Write("two days later\n"));

  EXPECT_THAT(Files(dir.Path()),
              UnorderedElementsAre("launcher_20261216.log", "launcher_20261217.log", "launcher_20261219.log"));
  EXPECT_EQ(ReadFile(dir.Join("launcher_20261216.log")), "last of the day\n");
  EXPECT_EQ(ReadFile(dir.Join("launcher_20261217.log")), "first of the next\n");
  EXPECT_EQ(ReadFile(dir.Join("launcher_20261219.log")), "two days later\n");
}

TEST(DailyFile, SizeLimitRotatesAndGzipsTheOldFile) {
  TempDir dir;
  Time start = LocalTime(2026, 12, 16, 22, 0, 0, 0);
  auto clock = std::make_shared<ManualClock>(start);
  dateBasedFileWriter w(dir.Path(), "phone_launcher", Small(100), clock);
  std::string a(60, 'a'), b(60, 'b');
  ASSERT_TRUE(w.Write(a));
  // The extra half second must show up as .500 in the backup name.
  clock->Advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(w.Write(b));  // 120 > 100: the first file is rotated
  ASSERT_TRUE(w.WaitIdle(kWait));

  // The clock has stood still since the rotation, so it still gives the backup's time. That time
  // is UTC while the date before it is local, so the two can name different days.
  Time::CivilFields u = clock->Now().UTC().Fields();
  std::string backup = Sprintf("phone_launcher_20261216-%04d-%02d-%02dT%02d-%02d-%02d.%03d.log", u.year, u.month, u.day,
                               u.hour, u.minute, u.second, u.nanosecond / 1'000'000);
  EXPECT_THAT(Files(dir.Path()), UnorderedElementsAre("phone_launcher_20261216.log", backup + ".gz"));
  EXPECT_EQ(ReadFile(dir.Join("phone_launcher_20261216.log")), b);
  EXPECT_EQ(Gunzip(dir.Join(backup + ".gz")), a);
}

// A line is 41 bytes: two make 82 and fit, a third would make 123 > 100. So the backup holds two
// lines and the day's file one, and the write after midnight must leave both alone.
TEST(DailyFile, MidnightAndSizeLimitTogether) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>(LocalTime(2026, 12, 16, 23, 59, 59, 0));
  dateBasedFileWriter w(dir.Path(), "launcher", Small(100), clock);
  std::string line(40, 'x');
  line += '\n';
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.Write(line));  // the third rotates the day's file
  clock->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(w.Write("new day\n"));
  ASSERT_TRUE(w.WaitIdle(kWait));

  std::set<std::string> files = Files(dir.Path());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(files.count("launcher_20261216.log"));
  EXPECT_TRUE(files.count("launcher_20261217.log"));
  std::string gz;
  for (const auto& f : files) {
    if (f.ends_with(".log.gz")) gz = f;
  }
  ASSERT_THAT(gz, ::testing::StartsWith("launcher_20261216-"));
  EXPECT_EQ(Gunzip(dir.Join(gz)), line + line);
  EXPECT_EQ(ReadFile(dir.Join("launcher_20261216.log")), line);
  EXPECT_EQ(ReadFile(dir.Join("launcher_20261217.log")), "new day\n");
}

// Each 8-byte write after the first would make 16 > 10 and so rotates. The clock moves a second
// per write, which puts the backup names in time order.
TEST(RotatingFile, KeepsTheNewestBackupsWithinCountAndAge) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>(Time::FromUnix(1'800'000'000));
  RotationSettings s = Small(10);
  s.MaxBackups = 2;
  s.MaxAge = std::chrono::hours(1);
  // A backup older than the age limit, left by an earlier run.
  tessaro::testing::WriteFile(dir.Join("app-2020-01-01T00-00-00.000.log"), "old\n");
  // Files of other names stay.
  tessaro::testing::WriteFile(dir.Join("other-2020-01-01T00-00-00.000.log"), "other\n");

  auto mill = std::make_shared<LogMill>(clock);
  RotatingFileWriter w(dir.Join("app.log"), s, clock, mill);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(w.Write(std::string(8, static_cast<char>('0' + i))));
    clock->Advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE(mill->WaitIdle(kWait));

  // Four rotations made backups of "0".."3"; the two newest are kept, gzipped.
  std::vector<std::string> gz;
  // The backup from 2020 also starts with "app-", so a count of two shows that it was removed.
  for (const auto& f : Files(dir.Path())) {
    if (f.starts_with("app-")) gz.push_back(f);
  }
  ASSERT_EQ(gz.size(), 2u);
  EXPECT_THAT(gz[0], ::testing::EndsWith(".log.gz"));
  EXPECT_EQ(Gunzip(dir.Join(gz[0])), "22222222");
  EXPECT_EQ(Gunzip(dir.Join(gz[1])), "33333333");
  EXPECT_EQ(ReadFile(dir.Join("app.log")), "44444444");
  EXPECT_TRUE(std::filesystem::exists(dir.Join("other-2020-01-01T00-00-00.000.log")));
}

// The clock never moves, so both rotations ask for a backup name at the same instant, and
// overwriting one would lose a text. Each part fills the limit of 4 exactly, so the next one
// rotates.
TEST(RotatingFile, TwoRotationsInOneMillisecondKeepBothBackups) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>(Time::FromUnix(1'800'000'000));
  RotationSettings s = Small(4);
  s.Compress = false;
  RotatingFileWriter w(dir.Join("app.log"), s, clock);
  for (const char* part : {"aaaa", "bbbb", "cccc"}) ASSERT_TRUE(w.Write(part));
  std::vector<std::string> contents;
  for (const auto& f : Files(dir.Path())) contents.push_back(ReadFile(dir.Join(f)));
  EXPECT_THAT(contents, UnorderedElementsAre("aaaa", "bbbb", "cccc"));
}

TEST(RotatingFile, AppendsToAnExistingFileAndRotatesAtOpenWhenFull) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>(Time::FromUnix(1'800'000'000));
  RotationSettings s = Small(10);
  s.Compress = false;
  tessaro::testing::WriteFile(dir.Join("a.log"), "123");
  {
    RotatingFileWriter w(dir.Join("a.log"), s, clock);
    ASSERT_TRUE(w.Write("45"));
  }
  EXPECT_EQ(ReadFile(dir.Join("a.log")), "12345");
  {
    RotatingFileWriter w(dir.Join("a.log"), s, clock);
    ASSERT_TRUE(w.Write("67890"));  // 5 + 5 reaches the limit: a new file
  }
  EXPECT_EQ(ReadFile(dir.Join("a.log")), "67890");
  EXPECT_EQ(Files(dir.Path()).size(), 2u);
}

// The refusal must come before the file is opened, or an empty file would be left behind.
TEST(RotatingFile, RefusesAWriteLargerThanTheLimit) {
  TempDir dir;
  RotatingFileWriter w(dir.Join("a.log"), Small(100), SystemClock());
  auto r = w.Write(std::string(101, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "write length 101 exceeds maximum file size 100");
  EXPECT_FALSE(std::filesystem::exists(dir.Join("a.log")));
}

TEST(RotatingFile, NewFilesAndFoldersAreNotWorldWritable) {
  TempDir dir;
  // The umask would hide permission bits the writer asks for; with 0, the modes read below are the
  // requested ones.
  mode_t old = ::umask(0);
  {
    RotatingFileWriter w(dir.Join("sub/a.log"), Small(100), SystemClock());
    // EXPECT, not ASSERT: a failed ASSERT returns from the test and would leave the umask at 0 for
    // the whole process.
    EXPECT_TRUE(w.Write("x"));
  }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("sub/a.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(dir.Join("sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0744u);
}

TEST(RotatingFile, AFailedOpenIsReportedAndTheNextWriteTriesAgain) {
  TempDir dir;
  // A plain file stands where the folder is needed. Once it is gone, the same writer must create
  // folder and file, so a failed open may leave nothing behind that blocks it.
  tessaro::testing::WriteFile(dir.Join("blocker"), "");
  RotatingFileWriter w(dir.Join("blocker/a.log"), Small(100), SystemClock());
  auto r = w.Write("x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), ::testing::HasSubstr("blocker/a.log: not a directory"));
  std::filesystem::remove(dir.Join("blocker"));
  EXPECT_TRUE(w.Write("y"));
  EXPECT_EQ(ReadFile(dir.Join("blocker/a.log")), "y");
}

// 2000 lines of 31 bytes make 62000 bytes, more than two files of 16384 can hold, so a size
// rotation is certain besides the change of date. The backups stay below ten, so trimming removes
// no line.
TEST(DailyFile, ConcurrentWritersAcrossMidnightKeepEveryLineWhole) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>(LocalTime(2026, 12, 16, 23, 59, 59, 900));
  dateBasedFileWriter w(dir.Path(), "launcher", Small(16 * 1024), clock);
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (w.Write(Sprintf("t%d-%03d........................\n", t, i))) written++;
      }
    });
  }
  // Twenty steps of 10 ms lead from 23:59:59.900 to 00:00:00.100.
  for (int i = 0; i < 20; ++i) {
    clock->Advance(std::chrono::milliseconds(10));  // crosses midnight while the writers run
    std::this_thread::yield();
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(w.WaitIdle(kWait));
  EXPECT_EQ(written.load(), 2000);

  int lines = 0;
  for (const auto& f : Files(dir.Path())) {
    std::string text = f.ends_with(".gz") ? Gunzip(dir.Join(f)) : ReadFile(dir.Join(f));
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      ASSERT_NE(nl, std::string::npos);
      EXPECT_THAT(text.substr(start, nl - start), ::testing::MatchesRegex("t[0-3]-[0-9]{3}\\.{24}"));
      ++lines;
      start = nl + 1;
    }
  }
  EXPECT_EQ(lines, 2000);
}

}  // namespace
}  // namespace tessaro::common
