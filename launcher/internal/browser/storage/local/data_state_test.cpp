/*
 * Runs the profile data state on a real temporary profile folder with a scripted gateway, and
 * checks both what the calls return and which files are left on disk. The fixture makes a fresh
 * profile for each test. The tests plant and read marker files directly, past the interface, so
 * that a reader and a writer with the same mistake cannot hide each other. The last two tests deal
 * with killed writers: one plants leftovers by hand, the other kills a real child process in its
 * write loop.
 */
#include "launcher/internal/browser/storage/local/data_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "common/process/process.h"
#include "launcher/internal/browser/storage/local/test_support.h"
#include "launcher/internal/errors.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "utils/uuid.h"

namespace tessaro::launcher::local {
namespace {

using tessaro::testing::ReadFile;
using tessaro::testing::TempDir;
using tessaro::testing::WriteFile;
using ::testing::HasSubstr;
namespace stdfs = std::filesystem;

using testing::kProfile;
using testing::kUser;
using testing::kWorkspace;
// A well-formed id that is not created here, so the lookup fails because the profile is absent and
// not because of the id's form.
constexpr std::string_view kAbsent = "0b3c1f6e-7a2d-4c59-9e1f-3a5b7c9d1e2f";

// With an error code passed in, a directory that cannot be opened yields an empty set instead of
// an exception. An empty result therefore does not prove that the directory exists.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Uses lstat so that a link would show its own mode, not its target's. A missing path gives 0,
// which matches none of the wanted modes, so it fails the comparison.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class DataStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The captured log outlives a single test; without this, a text check could match a line from
    // an earlier one.
    testing::Logged().Clear();
    storage_->Init();
    auto made = storage_->Create(kUser, kWorkspace, kProfile);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty dir_.
    ASSERT_TRUE(made) << made.error().Text();
    dir_ = made->path;
  }
  std::string Marker(std::string_view name) const { return dir_ + "/" + std::string(name); }
  std::string Flag() const { return dir_ + "/QCU/needs-version"; }

  // Declaration order matters: storage_ is built from tmp_, and pds_ from storage_ and gw_.
  // Destruction runs in reverse, so the folder outlives its users.
  TempDir tmp_;
  std::shared_ptr<ProfileLocalStorage> storage_ = NewProfileLocalStorage(tmp_.Join("profiles"));
  // The same object is held by pds_, so a test can replace next or read Calls() at any point and
  // affect or see the requests pds_ makes.
  std::shared_ptr<testing::VersionGateway> gw_ = std::make_shared<testing::VersionGateway>();
  std::shared_ptr<ProfileDataState> pds_ = NewProfileDataState(storage_, gw_);
  std::string dir_;
};

// What a marker reader gives for a marker's content (nullopt: no file).
TEST_F(DataStateTest, MarkerReaders) {
  using Want = std::variant<int64_t, std::pair<std::string, std::string>, std::string, Error>;
  // The alternative held by want selects the check: an Error means the read must fail with it,
  // anything else is the exact value. 9223372036854775807 is the largest int64_t, and one more
  // must fail instead of being clamped. "tarsier," has one comma and so two parts, the second
  // empty, while "verdin,120,1" has two commas and is rejected.
  struct Case {
    std::string_view file;
    std::optional<std::string> content;
    Want want;
  } cases[] = {
      {"QCV", "7", int64_t{7}},
      {"QCV", "7\n", ErrLocalVersionMissing},
      {"QCV", " 7", ErrLocalVersionMissing},
      {"QCV", "-5", int64_t{-5}},
      {"QCV", "+5", int64_t{5}},
      {"QCV", "9223372036854775807", int64_t{9223372036854775807}},
      {"QCV", "9223372036854775808", ErrLocalVersionMissing},
      {"QCV", "", ErrLocalVersionMissing},
      {"QCV", "-", ErrLocalVersionMissing},
      {"QCV", "+-5", ErrLocalVersionMissing},
      {"QCV", "0x10", ErrLocalVersionMissing},
      {"QCV", std::nullopt, ErrLocalVersionMissing},
      {"QCCD", "verdin,120.0.6099.71", std::pair<std::string, std::string>{"verdin", "120.0.6099.71"}},
      {"QCCD", "tarsier,", std::pair<std::string, std::string>{"tarsier", ""}},
      {"QCCD", "verdin", ErrLocalVersionMissing},
      {"QCCD", "verdin,120,1", ErrLocalVersionMissing},
      {"QCCD", std::nullopt, ErrLocalCoreDataMissing},
      {"QCF", "quickprofiles", std::string("quickprofiles")},
      {"QCF", " folder\n", std::string(" folder\n")},
      {"QCF", std::nullopt, ErrFolderMissing},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.file) + " " + (c.content ? "\"" + *c.content + "\"" : "missing");
    // Rows share marker names, so the previous row's file must go first, or a "missing" row would
    // read it. Removing an absent file is not an error.
    stdfs::remove(Marker(c.file));
    if (c.content) WriteFile(Marker(c.file), *c.content);
    std::variant<int64_t, std::pair<std::string, std::string>, std::string, Error> got;
    if (c.file == "QCV") {
      auto v = pds_->GetLocalVersion(kUser, kWorkspace, kProfile);
      // Both arms are wrapped in Want because the conditional operator needs one common type.
      got = v ? Want(*v) : Want(v.error());
    } else if (c.file == "QCCD") {
      auto v = pds_->GetBrowserVersion(kUser, kWorkspace, kProfile);
      got = v ? Want(*v) : Want(v.error());
    } else {
      auto v = pds_->GetFolder(kUser, kWorkspace, kProfile);
      got = v ? Want(*v) : Want(v.error());
    }
    if (const Error* err = std::get_if<Error>(&c.want)) {
      // Must be fatal: std::get<Error> below throws when another alternative is held.
      ASSERT_TRUE(std::holds_alternative<Error>(got)) << what;
      EXPECT_EQ(std::get<Error>(got), *err) << what << ": " << std::get<Error>(got).Text();
    } else {
      // Variant equality compares the held alternative before the value, so a result of the wrong
      // kind fails too.
      EXPECT_TRUE(got == c.want) << what;
    }
  }
  EXPECT_THAT(testing::Logged().Text(), HasSubstr("local version of profile " + std::string(kProfile) + ": -5"));
}

// An Error is true when it holds a failure, so ASSERT_FALSE around a call means that it succeeded.
// The steps build on each other's files.
TEST_F(DataStateTest, CloudSyncAndDirtyFlags) {
  EXPECT_FALSE(pds_->IsCloudSync(kUser, kWorkspace, kProfile));
  ASSERT_FALSE(pds_->EnableCloudSync(kUser, kWorkspace, kProfile));
  EXPECT_EQ(ReadFile(Marker("QCV")), "0");
  EXPECT_TRUE(pds_->IsCloudSync(kUser, kWorkspace, kProfile));

  // Any value other than "0" would do; it makes an unwanted rewrite by EnableCloudSync visible.
  WriteFile(Marker("QCV"), "12");
  ASSERT_FALSE(pds_->EnableCloudSync(kUser, kWorkspace, kProfile));
  EXPECT_EQ(ReadFile(Marker("QCV")), "12") << "an existing version stays";

  ASSERT_FALSE(pds_->DisableCloudSync(kUser, kWorkspace, kProfile));
  EXPECT_FALSE(stdfs::exists(Marker("QCV")));
  EXPECT_FALSE(pds_->IsCloudSync(kUser, kWorkspace, kProfile));
  // QCV is already gone here; disabling twice must still succeed.
  EXPECT_FALSE(pds_->DisableCloudSync(kUser, kWorkspace, kProfile));

  EXPECT_FALSE(pds_->IsProfileDirty(kUser, kWorkspace, kProfile));
  ASSERT_FALSE(pds_->MarkProfileDirty(kUser, kWorkspace, kProfile));
  const std::string first = ReadFile(Marker("QCD"));
  EXPECT_TRUE(pds_->IsProfileDirty(kUser, kWorkspace, kProfile));
  ASSERT_FALSE(pds_->MarkProfileDirty(kUser, kWorkspace, kProfile));
  const std::string second = ReadFile(Marker("QCD"));
  EXPECT_TRUE(pds_->IsProfileDirty(kUser, kWorkspace, kProfile));
  for (const std::string& g : {first, second}) {
    EXPECT_TRUE(utils::IsCanonicalUUID(g)) << g;
    // In the 8-4-4-4-12 layout the third group starts at index 8 + 1 + 4 + 1 = 14, and its first
    // digit is the UUID version.
    EXPECT_EQ(g[14], '4') << g;
  }
  // Marking an already dirty profile must change the generation; otherwise comparing generations
  // could not reveal a marking made in between.
  EXPECT_NE(first, second);
  EXPECT_THAT(testing::Logged().Text(), HasSubstr("mark profile " + std::string(kProfile) + " data dirty"));

  ASSERT_FALSE(pds_->ClearProfileDirty(kUser, kWorkspace, kProfile));
  EXPECT_FALSE(pds_->IsProfileDirty(kUser, kWorkspace, kProfile));
  EXPECT_FALSE(pds_->ClearProfileDirty(kUser, kWorkspace, kProfile));

  ASSERT_FALSE(pds_->SetFolder(kUser, kWorkspace, kProfile, "quickprofiles"));
  EXPECT_EQ(ReadFile(Marker("QCF")), "quickprofiles");
  ASSERT_FALSE(pds_->UpdateBrowserVersion(kUser, kWorkspace, kProfile, "verdin", "120"));
  EXPECT_EQ(ReadFile(Marker("QCCD")), "verdin,120");

  // Only markers and the bookkeeping folder, which holds no leftovers.
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"QCCD", "QCF", "QCU"}));
  // The set above contains QCU, so empty here means no leftovers and not a missing folder.
  EXPECT_TRUE(Names(dir_ + "/QCU").empty());
}

// The stages run on one folder: sync off, a granted version, a refused one, then unreadable
// markers. Each starts from what the stage before left.
TEST_F(DataStateTest, IncreaseLocalVersion) {
  // Sync off: neither the disk nor the cloud is touched.
  ASSERT_FALSE(pds_->IncreaseLocalVersion(Ctx(), kUser, kWorkspace, kProfile));
  EXPECT_TRUE(gw_->Calls().empty());
  // Not even QCU may appear, so the needs-version flag is not written while sync is off.
  EXPECT_TRUE(Names(dir_).empty());

  WriteFile(Marker("QCV"), "41");
  WriteFile(Marker("QCF"), "folder-1");
  bool flagDuringRequest = false;
  // The flag is gone again once a successful call returns, so its presence can only be observed
  // from inside the request.
  gw_->next = [&](const testing::VersionRequest&) -> Result<int64_t> {
    flagDuringRequest = stdfs::exists(Flag());
    return 42;
  };
  ASSERT_FALSE(pds_->IncreaseLocalVersion(Ctx(), kUser, kWorkspace, kProfile));
  ASSERT_EQ(gw_->Calls().size(), 1u);
  const testing::VersionRequest call = gw_->Calls()[0];
  EXPECT_EQ(call.workspaceID, kWorkspace);
  EXPECT_EQ(call.folderID, "folder-1");
  EXPECT_EQ(call.profileID, kProfile);
  // The request carries the version read from QCV, 41; the gateway's answer, 42, is what gets
  // stored.
  EXPECT_EQ(call.currentVersion, 41);
  EXPECT_TRUE(flagDuringRequest) << "the flag exists before the version request";
  EXPECT_EQ(ReadFile(Marker("QCV")), "42");
  EXPECT_FALSE(stdfs::exists(Flag()));
  EXPECT_THAT(testing::Logged().Text(),
              HasSubstr("increase profile " + std::string(kProfile) + " local version to 42"));

  // A refused request leaves the version and keeps the flag.
  const Error refused = NewError("version refused");
  gw_->next = [&](const testing::VersionRequest&) -> Result<int64_t> { return Fail(refused); };
  Error err = pds_->IncreaseLocalVersion(Ctx(), kUser, kWorkspace, kProfile);
  EXPECT_EQ(err, refused);
  EXPECT_EQ(ReadFile(Marker("QCV")), "42");
  // The version is still owed after a refusal, and the flag is what records that on disk.
  EXPECT_TRUE(stdfs::exists(Flag()));

  // Unreadable markers stop it before the cloud is asked.
  struct Case {
    // The marker to delete after both have been rewritten; empty means none. The first row has a
    // valid QCV but no QCF. The second has both, but the newline makes "42\n" unparsable.
    std::string_view remove;
    std::string qcv;
    std::string want;
    Error cause;
  } cases[] = {
      {"QCF", "42", "read folder file", ErrFolderMissing},
      {"", "42\n", "read version file", ErrLocalVersionMissing},
  };
  for (const Case& c : cases) {
    WriteFile(Marker("QCF"), "folder-1");
    WriteFile(Marker("QCV"), c.qcv);
    // Marker("") would be the path of the profile folder itself, hence the guard.
    if (!c.remove.empty()) stdfs::remove(Marker(c.remove));
    // Calls() still holds the requests of the earlier stages, so only the difference counts.
    const size_t calls = gw_->Calls().size();
    Error e = pds_->IncreaseLocalVersion(Ctx(), kUser, kWorkspace, kProfile);
    EXPECT_EQ(e.Text(), "can't access local launcher storage: " + c.want + " of profile " + std::string(kProfile) +
                            ": " + c.cause.Text());
    EXPECT_TRUE(Is(e, ErrLocalStorageAccess));
    EXPECT_TRUE(Is(e, c.cause));
    EXPECT_EQ(gw_->Calls().size(), calls) << c.want;
  }
}

TEST_F(DataStateTest, FolderErrors) {
  struct Case {
    // The two ids fail for different reasons: kAbsent names no existing profile, while ".." is
    // refused as an id. The reasons map to different HTTP statuses, 500 and 400.
    std::string_view profile;
    Error reason;
    int status;
  } profiles[] = {{kAbsent, ErrProfileNotExists, 500}, {"..", ErrWorkspacesNotExist, 400}};
  for (const Case& c : profiles) {
    const std::string p(c.profile);
    // Readers: the folder error as it came.
    auto v = pds_->GetLocalVersion(kUser, kWorkspace, p);
    auto f = pds_->GetFolder(kUser, kWorkspace, p);
    auto b = pds_->GetBrowserVersion(kUser, kWorkspace, p);
    // ClearProfileDirty and MarkProfileDirty are held to the readers' rule here: their folder
    // error carries no ErrLocalStorageAccess.
    for (const Error& e : {v.error(), f.error(), b.error(), pds_->ClearProfileDirty(kUser, kWorkspace, p),
                           pds_->MarkProfileDirty(kUser, kWorkspace, p)}) {
      EXPECT_TRUE(Is(e, c.reason)) << p << ": " << e.Text();
      EXPECT_FALSE(Is(e, ErrLocalStorageAccess)) << p << ": " << e.Text();
    }
    // Writers: wrapped, sentinel and cause both matchable.
    for (const Error& e : {pds_->SetFolder(kUser, kWorkspace, p, "f"), pds_->EnableCloudSync(kUser, kWorkspace, p),
                           pds_->DisableCloudSync(kUser, kWorkspace, p),
                           pds_->UpdateBrowserVersion(kUser, kWorkspace, p, "verdin", "1")}) {
      EXPECT_EQ(e.Text(),
                "can't access local launcher storage: find directory of profile " + p + ": " + c.reason.Text());
      EXPECT_TRUE(Is(e, ErrLocalStorageAccess)) << p;
      EXPECT_TRUE(Is(e, c.reason)) << p;
      // The status must come from the wrapped cause, since the outer sentinel is the same for both
      // rows.
      EXPECT_EQ(HandleError(e).HTTPStatus, c.status) << p;
    }
    EXPECT_FALSE(pds_->IsCloudSync(kUser, kWorkspace, p));
    EXPECT_FALSE(pds_->IsProfileDirty(kUser, kWorkspace, p));
    // A folder that cannot be resolved counts as sync off, so this succeeds, and the check after
    // the loop confirms that no request was made.
    EXPECT_FALSE(pds_->IncreaseLocalVersion(Ctx(), kUser, kWorkspace, p));
  }
  EXPECT_TRUE(gw_->Calls().empty());
}

TEST_F(DataStateTest, AFailedWriteKeepsTheMarkerAndLeavesNoTemporaryFile) {
  // A file cannot be renamed over a directory, so the write fails at its last step, when the
  // temporary already exists and has to be cleaned up.
  stdfs::create_directory(Marker("QCF"));
  Error err = pds_->SetFolder(kUser, kWorkspace, kProfile, "f");
  EXPECT_THAT(err.Text(), ::testing::StartsWith("can't access local launcher storage: write folder file of profile "));
  EXPECT_TRUE(Is(err, ErrLocalStorageAccess));
  EXPECT_TRUE(stdfs::is_directory(Marker("QCF")));

  stdfs::create_directory(Marker("QCD"));
  EXPECT_EQ(pds_->MarkProfileDirty(kUser, kWorkspace, kProfile), ErrMarkFileDirty);
  EXPECT_THAT(testing::Logged().Text(), HasSubstr(std::string(kProfile)));
  EXPECT_TRUE(Names(dir_ + "/QCU").empty());

  // A link in place of QCU is refused, never followed.
  stdfs::remove(dir_ + "/QCU");
  stdfs::create_directory_symlink(tmp_.Path(), dir_ + "/QCU");
  EXPECT_TRUE(Is(pds_->UpdateBrowserVersion(kUser, kWorkspace, kProfile, "verdin", "1"), ErrLocalStorageAccess));
  EXPECT_FALSE(stdfs::exists(Marker("QCCD")));
  // The link points at this directory, so a file left through it would show up beside "profiles".
  EXPECT_EQ(Names(tmp_.Path()), (std::set<std::string>{"profiles"}));
}

TEST_F(DataStateTest, ModesUnderAnOpenUmask) {
  // With a umask of 0 nothing is masked off, so the modes found are exactly those the code asked
  // for. The umask is process-wide, and the fixture's folders were made before this, so the test
  // builds a second storage.
  const mode_t old = ::umask(0);
  TempDir tmp;
  auto storage = NewProfileLocalStorage(tmp.Join("profiles"));
  auto pds = NewProfileDataState(storage, gw_);
  storage->Init();
  auto made = storage->Create(kUser, kWorkspace, kProfile);
  ASSERT_TRUE(made);
  const std::string dir = made->path;
  // A wide-open marker from before: the write has to replace the file and its mode, not just its
  // content.
  WriteFile(dir + "/QCF", "old");
  ::chmod((dir + "/QCF").c_str(), 0777);
  EXPECT_FALSE(pds->EnableCloudSync(kUser, kWorkspace, kProfile));
  EXPECT_FALSE(pds->SetFolder(kUser, kWorkspace, kProfile, "f"));
  EXPECT_FALSE(pds->MarkProfileDirty(kUser, kWorkspace, kProfile));
  EXPECT_FALSE(pds->UpdateBrowserVersion(kUser, kWorkspace, kProfile, "verdin", "1"));
  // A refused request is what keeps needs-version on disk, so that its mode can be checked below.
  gw_->next = [](const testing::VersionRequest&) -> Result<int64_t> { return Fail(NewError("no")); };
  EXPECT_TRUE(pds->IncreaseLocalVersion(Ctx(), kUser, kWorkspace, kProfile));
  ::umask(old);

  const std::string profiles = tmp.Join("profiles");
  const std::string user = profiles + "/" + std::string(kUser);
  const std::string workspace = user + "/" + std::string(kWorkspace);
  struct Want {
    std::string path;
    mode_t mode;
  } wants[] = {
      {profiles, 0700},     {user, 0700},
      {workspace, 0700},    {dir, 0700},
      {dir + "/QCV", 0600}, {dir + "/QCF", 0600},
      {dir + "/QCD", 0600}, {dir + "/QCCD", 0600},
      {dir + "/QCU", 0700}, {dir + "/QCU/needs-version", 0600},
  };
  // The mode is repeated in octal because gtest prints the compared values in decimal.
  for (const Want& w : wants) EXPECT_EQ(ModeOf(w.path), w.mode) << w.path << " " << std::oct << ModeOf(w.path);
}

// What a killed writer left in QCU goes at the next marker write; what this
// process is writing and the bookkeeping stay.
TEST_F(DataStateTest, TheNextMarkerWriteRemovesTemporariesThatAKillLeft) {
  const std::string hex(32, 'a');
  const std::string own = std::to_string(::getpid());
  // The pid decides between equal forms: 1 and 77 belong to others, own is this process. The name
  // built with hex.substr(1) has 31 digits instead of 32, so it is not taken for a temporary and
  // must stay.
  struct Case {
    std::string name;
    bool stale;
  } cases[] = {
      {".QCV." + hex + ".tmp", true},               // an earlier build's marker temporary
      {".QCV.1." + hex + ".tmp", true},             // another process's
      {".pending.json.77." + hex + ".tmp", true},   // another process's record
      {"pending-" + hex, true},                     // an earlier build's record
      {".QCV." + own + "." + hex + ".tmp", false},  // ours, being written
      {".QCV.1." + hex.substr(1) + ".tmp", false},  // no temporary's name
      {"needs-version", false},
      {"pending.json", false},
      {"notes.tmp", false},
  };
  stdfs::create_directories(dir_ + "/QCU/backups");
  for (const Case& c : cases) {
    EXPECT_EQ(IsStaleTemporary(c.name, ::getpid()), c.stale) << c.name;
    WriteFile(dir_ + "/QCU/" + c.name, "x");
  }
  // Writes QCF although the planted temporaries are for other targets: the clean-up covers QCU as
  // a whole, not just the marker being written.
  ASSERT_FALSE(pds_->SetFolder(kUser, kWorkspace, kProfile, "f"));
  std::set<std::string> want{"backups"};
  for (const Case& c : cases) {
    if (!c.stale) want.insert(c.name);
  }
  EXPECT_EQ(Names(dir_ + "/QCU"), want);
  // A profile folder that does not exist has no QCU either, which counts as success.
  EXPECT_FALSE(RemoveStaleTemporaries(tmp_.Join("no-such-profile")));
}

// A writer killed at random moments leaves QCV old or new, never torn, and
// no file beside the markers.
TEST_F(DataStateTest, KilledWritersLeaveWholeMarkers) {
  // The large base exposes a torn write: a cut-off "10000" would still parse as a number, but
  // falls below kBase.
  constexpr int64_t kBase = 100000000000000000;  // the rewriter's versions are kBase + n
  std::random_device seed;
  // Printed with a failure so that the same pauses can be replayed; where exactly the kill lands
  // still varies.
  const unsigned s = seed();
  std::mt19937 rng(s);
  std::uniform_int_distribution<int> pause(0, 3000);
  SCOPED_TRACE("seed " + std::to_string(s));

  // The version read in the previous round. A smaller one later would mean that a finished write
  // was lost.
  int64_t last = 0;
  for (int round = 0; round < 50; ++round) {
    // Atomic because the output callback sets it while the test polls it. Declared before proc, so
    // it outlives the process object whose callback refers to it.
    std::atomic<bool> ready{false};
    common::Command cmd{
        .path = QCV_REWRITER,
        .args = {tmp_.Join("profiles"), std::string(kUser), std::string(kWorkspace), std::string(kProfile)},
        .output = common::OutputMode::kSeparate};
    cmd.onLine = [&](common::OutputStream, std::string_view line) {
      if (line == "ready") ready = true;
    };
    auto proc = common::Process::Start(cmd);
    ASSERT_TRUE(proc) << proc.error().Text();
    // Also stops waiting when the child exits early, so that a failed start is reported with its
    // stderr by the next check instead of as a timeout.
    ASSERT_TRUE(tessaro::testing::Eventually([&] { return ready.load() || (*proc)->Exited(); })) << "round " << round;
    ASSERT_TRUE(ready) << (*proc)->Stderr();
    // A random moment inside the rewriter's loop.
    std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
    ASSERT_FALSE((*proc)->Signal(SIGKILL));
    // Waits for the child to be gone before reading, so that nothing is still writing to the
    // folder.
    auto st = (*proc)->Wait(Ctx());
    ASSERT_TRUE(st);
    // Confirms that the kill ended the child; one that had stopped by itself would prove nothing
    // about interrupted writes.
    ASSERT_EQ(st->signal, SIGKILL) << (*proc)->Stderr();

    auto v = pds_->GetLocalVersion(kUser, kWorkspace, kProfile);
    ASSERT_TRUE(v) << "round " << round << ": QCV \"" << ReadFile(Marker("QCV")) << "\"";
    EXPECT_GE(*v, kBase) << "round " << round;
    EXPECT_GE(*v, last) << "round " << round;
    last = *v;
    EXPECT_EQ(pds_->GetFolder(kUser, kWorkspace, kProfile).value_or(""), "quickprofiles");
    const std::set<std::string> names = Names(dir_);
    // A temporary found here would sit among the browser data, which is why temporaries belong in
    // QCU.
    for (const std::string& n : names) EXPECT_TRUE(n == "QCV" || n == "QCF" || n == "QCU") << n;
    for (const std::string& n : Names(dir_ + "/QCU")) {
      // QCU need not be empty: a kill between creating a temporary and renaming it leaves that
      // file, and one during a version change may leave the flag.
      EXPECT_TRUE(n == "needs-version" || (n.starts_with(".") && n.ends_with(".tmp"))) << n;
    }
  }
}

}  // namespace
}  // namespace tessaro::launcher::local
