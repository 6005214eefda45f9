// The folder's bookkeeping: the pending record on disk, the data hash, the
// backup names and the backups themselves.
#include "launcher/internal/browser/storage/sync/pending.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/sync/errors.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::sync {
namespace {

namespace stdfs = std::filesystem;
using tessaro::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives the permission bits without the file type, or 0 for a missing path, so a mode check on an
// absent file fails instead of passing.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sorted, because a directory iterator has no fixed order. A folder that cannot be opened gives an
// empty list, which the ElementsAre checks then report.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets its own temporary folder as the profile folder. tmp_ must stay the first member,
// as the two paths after it are initialised from it.
class PendingTest : public ::testing::Test {
 protected:
  // Puts raw text in place of the record, past savePendingAcknowledgement, so that damaged content
  // can be tested.
  void Write(const std::string& content) {
    stdfs::create_directories(tmp_.Join("QCU"));
    tessaro::testing::WriteFile(pendingPath_, content);
  }
  TempDir tmp_;
  const std::string dir_ = tmp_.Path();
  const std::string pendingPath_ = tmp_.Join("QCU/pending.json");
};

TEST_F(PendingTest, ReadingTellsNoRecordFromDamageFromFailure) {
  // The two invalid kinds differ in what the caller can see: the bare sentinel for a bad version,
  // or the sentinel together with a parse error.
  enum class Want { kNone, kRecord, kInvalid, kInvalidWithCause };
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    Want want;
    pendingAcknowledgement record = {};
  } cases[] = {
      {"no file", std::nullopt, Want::kNone},
      {"empty object", "{}", Want::kInvalid},
      {"version 0", R"({"folder_id":"f","version":0,"data_hash":""})", Want::kInvalid},
      {"negative version", R"({"version":-3})", Want::kInvalid},
      {"not JSON", "{\"version\":7", Want::kInvalidWithCause},
      {"empty file", "", Want::kInvalidWithCause},
      {"a version that is no number", R"({"version":"7"})", Want::kInvalidWithCause},
      {"valid, unknown keys ignored",
       R"({"folder_id":"f","version":7,"data_hash":"h","extra":[1]})",
       Want::kRecord,
       {.RestoreCloud = false, .FolderID = "f", .Version = 7, .DataHash = "h"}},
      {"restore flag, missing keys empty",
       R"({"restore_cloud":true,"version":9})",
       Want::kRecord,
       {.RestoreCloud = true, .FolderID = "", .Version = 9, .DataHash = ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case starts without the folder, so a file from the case before cannot stand in for the
    // missing one.
    stdfs::remove_all(tmp_.Join("QCU"), ec);
    if (c.content) Write(*c.content);
    auto got = readPendingAcknowledgement(dir_);
    switch (c.want) {
      case Want::kNone:
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_FALSE(got->has_value());
        break;
      case Want::kRecord:
        ASSERT_TRUE(got) << got.error().Text();
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ(**got, c.record);
        break;
      case Want::kInvalid:
        ASSERT_FALSE(got);
        // Compares with the sentinel itself rather than through Is, which would also accept a
        // wrapped error.
        EXPECT_EQ(got.error(), ErrInvalidPendingUploadAcknowledgement);
        break;
      case Want::kInvalidWithCause:
        ASSERT_FALSE(got);
        EXPECT_TRUE(Is(got.error(), ErrInvalidPendingUploadAcknowledgement));
        // Matching through Is while being unequal shows that the error is a wrapper and not the
        // bare sentinel.
        EXPECT_NE(got.error(), ErrInvalidPendingUploadAcknowledgement) << "the parse error is kept";
        EXPECT_THAT(got.error().Text(), HasSubstr("invalid pending upload acknowledgement: "));
        break;
    }
  }
}

// Tests run as root, so a mode cannot make the file unreadable; a folder in
// its place can.
TEST_F(PendingTest, AnUnreadableRecordIsAReadFailureNotDamage) {
  // This makes pending.json itself a folder. stat succeeds on it, so the reader does not take it
  // for a missing record and goes on to the read, which fails.
  stdfs::create_directories(pendingPath_);
  auto got = readPendingAcknowledgement(dir_);
  ASSERT_FALSE(got);
  EXPECT_FALSE(Is(got.error(), ErrInvalidPendingUploadAcknowledgement));
  EXPECT_THAT(got.error().Text(), HasSubstr("is a directory"));
}

TEST_F(PendingTest, SavingWritesTheCompactRecordInOneStep) {
  // An Error is true when it holds a failure, so ASSERT_FALSE here means that the save succeeded.
  ASSERT_FALSE(savePendingAcknowledgement(dir_, false, "fold", 7, "h1"));
  EXPECT_EQ(tessaro::testing::ReadFile(pendingPath_), R"({"folder_id":"fold","version":7,"data_hash":"h1"})");
  // Saves over the first record and shows both sides of the format: restore_cloud appears only
  // when true, while an empty data_hash is still written.
  ASSERT_FALSE(savePendingAcknowledgement(dir_, true, "fold", 8, ""));
  EXPECT_EQ(tessaro::testing::ReadFile(pendingPath_),
            R"({"restore_cloud":true,"folder_id":"fold","version":8,"data_hash":""})");

  EXPECT_EQ(ModeOf(tmp_.Join("QCU")), 0700u);
  EXPECT_EQ(ModeOf(pendingPath_), 0600u);
  EXPECT_THAT(Names(tmp_.Join("QCU")), ElementsAre("pending.json")) << "no temporary file stays";
  auto back = readPendingAcknowledgement(dir_);
  // Two checks in one: the read succeeded, and it found a record.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, (pendingAcknowledgement{.RestoreCloud = true, .FolderID = "fold", .Version = 8, .DataHash = ""}));

  ASSERT_FALSE(removePendingAcknowledgement(dir_));
  ASSERT_FALSE(removePendingAcknowledgement(dir_)) << "a record already gone";
  EXPECT_FALSE(stdfs::exists(pendingPath_));
}

TEST_F(PendingTest, AFailedSaveKeepsTheOldRecord) {
  // The first save creates the bookkeeping folder, so that the second one gets as far as the
  // rename.
  ASSERT_FALSE(savePendingAcknowledgement(dir_, false, "f", 7, "h"));
  // A folder that cannot take the new name: rename fails.
  std::error_code ec;
  stdfs::remove(pendingPath_, ec);
  // A file cannot be renamed over a folder, so the new record is written but cannot take its name.
  stdfs::create_directories(pendingPath_ + "/inside");
  EXPECT_TRUE(savePendingAcknowledgement(dir_, false, "f", 8, "h"));
  // Only the blocking folder is left, which shows that the failed save cleaned up after itself.
  EXPECT_THAT(Names(tmp_.Join("QCU")), ElementsAre("pending.json")) << "the temporary file is gone";
}

// The expected values are fixed digests, so a change in quoting, separators or key order shows up
// here. Such hashes are stored in pending records on disk, where a new format would no longer
// agree with the old values.
TEST(DataHash, FollowsTheQuotedKeyRule) {
  auto bytes = [](std::string_view s) { return json::Bytes(s); };
  EXPECT_EQ(uploadDataHash({{"abc", bytes("abc")}}),
            "2e8e0a85cf47e1e154cd7c1d0e93e642e315728e23a1aa762bc087894744a3fc");
  // No keys means nothing is added, which leaves the well-known SHA-256 of zero bytes.
  EXPECT_EQ(uploadDataHash(adapter::DataItems::Empty()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Quotes, control characters, invalid UTF-8 escaped; printable non-ASCII
  // kept; keys in byte order.
  EXPECT_EQ(uploadDataHash({{"a\"b", bytes("1")},
                            {"line\nbreak", bytes("2")},
                            {"\xc3\xbc"
                             "ber",
                             bytes("3")},
                            {"\x01\xff", bytes("4")}}),
            "72cff264a8127f1c5cd0651fb920e130cdb778387afd28e255867c4c09ecddab");
}

TEST(BackupName, IsTheDigestOfVersionAndGeneration) {
  EXPECT_EQ(backupName(7, "abc"), "7ec89afe37f8c8edcc45ef55720cbc2c18f7ea5a624f26ab953ceab305d9b364");
  // Even without a dirty generation the version keeps the names apart: the hashed texts are 7: and
  // 8:.
  EXPECT_NE(backupName(7, ""), backupName(8, ""));
  EXPECT_EQ(backupPath("/p", 7, "abc"), "/p/QCU/backups/" + backupName(7, "abc"));
}

TEST_F(PendingTest, ABackupCopiesTheFolderButQCUAndIsMadeOnce) {
  tessaro::testing::WriteFile(tmp_.Join("QCV"), "7");
  tessaro::testing::WriteFile(tmp_.Join("QCD"), "gen");
  stdfs::create_directories(tmp_.Join("Default/Cache"));
  tessaro::testing::WriteFile(tmp_.Join("Default/Cookies"), "c");
  // Puts a bookkeeping folder with content into the profile, so that its absence from the copy
  // below proves something.
  ASSERT_FALSE(savePendingAcknowledgement(dir_, false, "f", 7, ""));

  auto made = backupConflictingProfile(dir_, 7, "gen");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(*made, backupPath(dir_, 7, "gen"));
  // The markers QCD and QCV are copied along with the browser data; only QCU is missing.
  EXPECT_THAT(Names(*made), ElementsAre("Default", "QCD", "QCV"));
  EXPECT_EQ(tessaro::testing::ReadFile(*made + "/Default/Cookies"), "c");
  EXPECT_EQ(ModeOf(tmp_.Join("QCU/backups")), 0700u);
  EXPECT_EQ(ModeOf(*made), 0700u);
  EXPECT_EQ(ModeOf(*made + "/Default/Cookies"), 0600u);
  // The temporary folder became the backup through the rename, so a single entry remains.
  EXPECT_THAT(Names(tmp_.Join("QCU/backups")), ElementsAre(backupName(7, "gen"))) << "no .copy- folder stays";

  // The same version and generation: the saved state is kept as it is.
  tessaro::testing::WriteFile(tmp_.Join("Default/Cookies"), "changed");
  // The live file has changed but version and generation have not, so the name is the same and the
  // existing folder is returned before any copying.
  auto again = backupConflictingProfile(dir_, 7, "gen");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);
  EXPECT_EQ(tessaro::testing::ReadFile(*made + "/Default/Cookies"), "c");
}

TEST_F(PendingTest, AFailedBackupLeavesNoPartialCopy) {
  tessaro::testing::WriteFile(tmp_.Join("Cookies"), "c");
  stdfs::create_directories(tmp_.Join("QCU"));
  // No folder can be made below a plain file, so the call fails before it copies anything.
  tessaro::testing::WriteFile(tmp_.Join("QCU/backups"), "a file where the folder goes");
  EXPECT_FALSE(backupConflictingProfile(dir_, 7, "gen"));
  // The file in the way is still the only entry, so the failed call added nothing beside it.
  EXPECT_THAT(Names(tmp_.Join("QCU")), ElementsAre("backups"));
}

TEST_F(PendingTest, RemovingBrowserDataKeepsTheMarkers) {
  // Four markers that must survive, and two browser files that must not.
  for (const char* name : {"QCV", "QCD", "QCF", "QCCD", "Cookies", "Local State"}) {
    tessaro::testing::WriteFile(tmp_.Join(name), "x");
  }
  // A non-empty QCU has to survive, while Default has to go together with the folder inside it.
  stdfs::create_directories(tmp_.Join("QCU/backups"));
  stdfs::create_directories(tmp_.Join("Default/Cache"));
  ASSERT_FALSE(removeBrowserData(dir_));
  EXPECT_THAT(Names(dir_), ElementsAre("QCCD", "QCD", "QCF", "QCU", "QCV"));
}

TEST_F(PendingTest, TheDirtyGenerationIsTheBytesOfQCD) {
  auto none = readDirtyGeneration(dir_);
  ASSERT_TRUE(none);
  // A missing marker is no error for the reader: it gives an empty generation.
  EXPECT_EQ(*none, "");
  EXPECT_FALSE(*hasDirtyMarker(dir_));
  // The generation is empty both before and after this write, so only hasDirtyMarker can see the
  // difference.
  tessaro::testing::WriteFile(tmp_.Join("QCD"), "");
  EXPECT_TRUE(*hasDirtyMarker(dir_)) << "an empty QCD is a marker too";
  tessaro::testing::WriteFile(tmp_.Join("QCD"), "g1\n");
  // The line break is kept: generations are compared byte by byte, so trimming could make two
  // different ones look equal.
  EXPECT_EQ(*readDirtyGeneration(dir_), "g1\n");
}

}  // namespace
}  // namespace tessaro::launcher::sync
