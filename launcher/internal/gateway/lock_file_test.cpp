// Cloud profile locks against the fake profile data service, on a lock file
// in a real temporary folder: what the requests carry, what each reply does
// to the file, and the start-up cleanup.
#include "launcher/internal/gateway/lock_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/gateway/gateway.h"
#include "testing/fake_cloud/profile_data.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::gateway {
namespace {

using tessaro::testing::Answer;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using tessaro::testing::RecordedRequest;
using tessaro::testing::Status;
using tessaro::testing::Text;
using ::testing::HasSubstr;
using testing::kWorkspace;
using testing::Logged;
using ::testing::Not;

const std::string W(kWorkspace);

// The line feed is included, so Line("P") + Line("Q") is the text of a whole file. The folder is
// "F", as in the fixture's Lock and Release.
std::string Line(std::string_view profile) { return W + ",F," + std::string(profile) + "\n"; }

// Runs a gateway against the fake cloud with its lock file in a temporary folder. Tests act
// through gw and compare the bytes at path, so they see what a later process would read.
class LockTest : public testing::CloudTest {
 protected:
  void SetUp() override {
    // The base goes first, since the routes and the gateway below are built from its members.
    CloudTest::SetUp();
    bpds.emplace(tessaro::testing::InstallProfileDataRoutes(cloud, "/gw"));
    file = std::make_shared<LockFile>(path);
    // The gateway shares this LockFile with the tests, which pass it to CleanupProfiles. A second
    // object on the same path would have its own guards and its own set of locked profiles, and
    // the cleanup would not see what gw locked.
    gw = NewGateway(Base(), "", jwt, {.lockFile = file});
  }

  std::string Content() const { return tessaro::testing::ReadFile(path); }
  // Looks at the path itself without following a link, so even a dangling link counts as existing.
  bool Exists() const { return std::filesystem::exists(std::filesystem::symlink_status(path)); }
  void Write(const std::string& text) const { tessaro::testing::WriteFile(path, text); }
  // An Error converts to true when it holds a failure, so ASSERT_FALSE(Lock("P")) asserts success.
  Error Lock(std::string_view profile) {
    return gw->LockProfile(Background(), kWorkspace, "F", profile, std::string("start"), 7);
  }
  Error Release(std::string_view profile) { return gw->RemoveProfileLock(Background(), kWorkspace, "F", profile); }

  tessaro::testing::TempDir dir;
  // Must be declared after dir, because members are initialised in the order of declaration.
  const std::string path = dir.Join("profiles.lock");
  std::optional<tessaro::testing::ProfileDataRoutes> bpds;
  std::shared_ptr<LockFile> file;
  std::shared_ptr<Gateway> gw;
};

// The umask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
// the whole process, not to one thread.
mode_t Umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

TEST_F(LockTest, FirstLockCreatesTheFileWithItsLine) {
  ASSERT_FALSE(Lock("P"));
  auto sent = Sent("PUT", "/bpds/profile/lock");
  ASSERT_EQ(sent.size(), 1u);
  // The text is compared exactly, so the order of the keys counts as well as their values.
  EXPECT_EQ(sent[0].body, R"({"folder_id":"F","profile_id":"P","reason":"start","version":7})");
  EXPECT_EQ(*sent[0].Header("Authorization"), "Bearer " + token);
  EXPECT_EQ(Content(), Line("P"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The expected mode follows the umask of the machine: 022 leaves 0644, while 077 leaves 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~Umask());

  // A 201 without a code is a lock too; no reason given, none sent.
  bpds->LockProfile.Reply(Json(201, EnvelopeJson(201)));
  ASSERT_FALSE(gw->LockProfile(Background(), kWorkspace, "F", "Q", std::nullopt, 3));
  // Requests pile up in the fake, so the newest one is at the back.
  EXPECT_EQ(Sent("PUT", "/bpds/profile/lock").back().body, R"({"folder_id":"F","profile_id":"Q","version":3})");
  EXPECT_EQ(Content(), Line("P") + Line("Q"));
}

TEST_F(LockTest, FailedLocksWriteNoLine) {
  struct Case {
    std::string name;
    Answer answer;
    ErrorReply want;
    std::string wantLog;
  };
  // The status alone does not decide: a 200 whose envelope carries an error code is a refusal too,
  // and here comes out as a 409.
  const std::vector<Case> cases = {
      {"200 without JSON",
       Text(200, "locked"),
       {"LOCK_PROFILE_ERROR", 503, "can't lock profile"},
       "lock profile P response status 200 without a body"},
      {"an error code",
       Json(200, EnvelopeJson(200, "PROFILE_LOCKED", "in use elsewhere")),
       {"PROFILE_LOCKED", 409, "in use elsewhere"},
       "profile P lock request error PROFILE_LOCKED: in use elsewhere"},
      {"403 with a code",
       Json(403, EnvelopeJson(403, "NO_ACCESS", "not yours")),
       {"NO_ACCESS", 403, "not yours"},
       "lock profile P response status 403: NO_ACCESS: not yours"},
      {"503",
       Status(503),
       {"EXT_CONN_ERROR", 503, "service is temporarily unavailable"},
       "lock profile P response status 503: service is temporarily unavailable"},
      {"undecodable",
       Json(200, "{"),
       {"EXT_CONN_ERROR", 503, "service is temporarily unavailable: lock profile request failed"},
       "lock profile request failed P: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared for each case, or text logged by an earlier one could satisfy the search
    // below.
    Logged().Clear();
    bpds->LockProfile.Reply(c.answer);
    EXPECT_EQ(HandleError(Lock("P")), c.want);
    EXPECT_THAT(Logged().Text(), HasSubstr(c.wantLog));
    // The file must not even be created. As no case creates it, one fixture can serve them all.
    EXPECT_FALSE(Exists());
  }
}

TEST_F(LockTest, ReleaseSendsOnlySessionOnlyAndDropsEveryLineOfTheProfile) {
  // The third line has blanks around it and a carriage return. Reading drops the carriage return
  // and the comparison trims the blanks, so it counts as a line of P and goes with the first.
  Write(Line("P") + Line("Q") + "  " + W + ",F,P \r\n" + Line("R"));
  ASSERT_FALSE(Release("P"));
  auto sent = Sent("DELETE", "/bpds/profile/lock");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/gw/bpds/profile/lock?session_only=true");
  EXPECT_EQ(sent[0].body, R"({"folder_id":"F","profile_id":"P"})");
  EXPECT_EQ(*sent[0].Header("Authorization"), "Bearer " + token);
  EXPECT_EQ(Content(), Line("Q") + Line("R"));
  EXPECT_THAT(Logged().Text(), HasSubstr("profile " + W + ",F,P already removed"));
  // No stray temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

  // Not in the file: still released; the file stays as it was.
  ASSERT_FALSE(Release("P"));
  // The request had succeeded by then, so the missing line is logged and Release still returns no
  // error.
  EXPECT_THAT(Logged().Text(), HasSubstr("profile " + W + ",F,P not found in file"));
  EXPECT_EQ(Content(), Line("Q") + Line("R"));
}

// A line may go only after the cloud has confirmed the release. Otherwise a lock still held would
// be forgotten, and no later cleanup could release it.
TEST_F(LockTest, FailedReleasesKeepTheLine) {
  struct Case {
    std::string name;
    Answer answer;
    Error want;
  };
  const std::vector<Case> cases = {
      {"404", Json(404, EnvelopeJson(404, "NOT_LOCKED", "no lock")), ErrGetNewVersionRequest},
      {"200 without JSON", Text(200, "ok"), ErrGetNewVersionRequest},
      {"an error code", Json(200, EnvelopeJson(200, "LOCKED_BY_OTHER", "x")), ErrErrorCode},
      {"undecodable", Json(200, "{"), ErrHTTPClientError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that every case starts from the same single line.
    Write(Line("P"));
    bpds->RemoveProfileLock.Reply(c.answer);
    Error err = Release("P");
    EXPECT_EQ(err, c.want) << err.Text();
    EXPECT_EQ(Content(), Line("P"));
  }
  // A 404 with no envelope gives the same error as one with a code; its exact text is checked
  // here.
  bpds->RemoveProfileLock.Reply(Status(404));
  EXPECT_EQ(Release("P").Text(), "get new version request error");
}

TEST_F(LockTest, ALinkAtTheFilesPlaceIsNotWrittenThrough) {
  // The target exists and is empty, so a single byte written through the link would show.
  const std::string victim = dir.Join("victim");
  tessaro::testing::WriteFile(victim, "");
  std::filesystem::create_symlink(victim, path);
  // Taking the lock succeeds although its line cannot be recorded: the failed open is logged, not
  // returned.
  ASSERT_FALSE(Lock("P"));
  EXPECT_EQ(tessaro::testing::ReadFile(victim), "");
  EXPECT_THAT(Logged().Text(), HasSubstr("open " + path + ": too many levels of symbolic links"));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST_F(LockTest, UnreadableFileIsLeftAlone) {
  // 70 KiB is 71680 bytes, above the limit of 65536, so the read fails.
  const std::string longLine(70 * 1024, 'x');
  Write(Line("P") + longLine + "\n");
  ASSERT_FALSE(Release("P"));
  EXPECT_THAT(Logged().Text(), HasSubstr("error on reading file: read " + path + ": line too long"));
  // The line of P stands before the long one and could have been dropped, but a failed read ends
  // the removal before anything is written.
  EXPECT_EQ(Content(), Line("P") + longLine + "\n");
  // The start-up cleanup fails on it and releases nothing.
  Error err = CleanupProfiles(Background(), *gw, file);
  EXPECT_THAT(err.Text(), HasSubstr("error reading profile lock lines file, " + path + " error: "));
  // The one request is from the Release above; the cleanup sent none.
  EXPECT_EQ(Sent("DELETE", "/bpds/profile/lock").size(), 1u);
}

// Releases answered by profile id: failing ones get 500.
void AnswerReleases(tessaro::testing::ProfileDataRoutes& bpds, std::vector<std::string> failing) {
  // The list is captured by value, since the handler runs after this function has returned. The
  // search includes the quotes, so "P2" does not match an id such as "P20".
  bpds.RemoveProfileLock.Handle([failing](const RecordedRequest& r) {
    for (const auto& p : failing) {
      if (r.body.find("\"" + p + "\"") != std::string::npos) return Status(500);
    }
    return Json(200, EnvelopeJson(200));
  });
}

std::vector<std::string> ReleasedProfiles(const std::vector<RecordedRequest>& sent) {
  std::vector<std::string> out;
  // The offset 13 skips the ten letters of profile_id and the three characters between it and the
  // value: a quote, a colon and a quote. Exactly two characters are taken, so this works only for
  // ids of that length, such as P1.
  for (const auto& r : sent) out.push_back(r.body.substr(r.body.find("profile_id") + 13, 2));
  return out;
}

TEST_F(LockTest, CleanupAtStartUp) {
  // No file: nothing but the start line.
  ASSERT_FALSE(CleanupProfiles(Background(), *gw, file));
  ASSERT_EQ(Logged().Lines().size(), 1u);
  EXPECT_THAT(Logged().Text(), HasSubstr("Starting clean up from profile locks file"));
  EXPECT_EQ(cloud.RequestCount(), 0u);

  // An empty file stays.
  Write("");
  ASSERT_FALSE(CleanupProfiles(Background(), *gw, file));
  // The cleanup returns as soon as it has read no lines, before the step that would delete the
  // file.
  EXPECT_TRUE(Exists());
  EXPECT_EQ(cloud.RequestCount(), 0u);

  // Both releases succeed: the file goes, invalid line and all.
  Write(Line("P1") + "garbage\n" + Line("P2"));
  AnswerReleases(*bpds, {});
  Logged().Clear();
  ASSERT_FALSE(CleanupProfiles(Background(), *gw, file));
  EXPECT_EQ(ReleasedProfiles(Sent("DELETE", "/bpds/profile/lock")), (std::vector<std::string>{"P1", "P2"}));
  // The lines of P1 and P2 go with their releases and the invalid one in FinishCleanup, which then
  // finds nothing left and deletes the file.
  EXPECT_FALSE(Exists());
  const std::string logged = Logged().Text();
  EXPECT_THAT(logged, HasSubstr("the profile lock file content is invalid garbage"));
  EXPECT_THAT(logged, HasSubstr("profiles.lock file removed"));

  // P2's release fails: what is left stays.
  cloud.ClearRequests();
  Write(Line("P1") + "garbage\n" + Line("P2"));
  AnswerReleases(*bpds, {"P2"});
  ASSERT_FALSE(CleanupProfiles(Background(), *gw, file));
  EXPECT_EQ(ReleasedProfiles(Sent("DELETE", "/bpds/profile/lock")), (std::vector<std::string>{"P1", "P2"}));
  // The line of P1 went with its own release. The invalid line stays because the failure of P2
  // skips FinishCleanup.
  EXPECT_EQ(Content(), "garbage\n" + Line("P2"));
  EXPECT_THAT(Logged().Text(), HasSubstr("couldn't remove profile lock P2: get new version request error"));
}

// A line is a lock by its first three fields; what follows them does not
// keep it in the file once that lock is released.
TEST_F(LockTest, ALineWithMoreFieldsGoesWithItsRelease) {
  // The split yields four fields and the release uses the first three. The removal then accepts
  // the line, because a comma follows the id.
  Write(W + ",F,P1,x\n");
  AnswerReleases(*bpds, {});
  ASSERT_FALSE(CleanupProfiles(Background(), *gw, file));
  EXPECT_EQ(ReleasedProfiles(Sent("DELETE", "/bpds/profile/lock")), (std::vector<std::string>{"P1"}));
  EXPECT_FALSE(Exists());
  // The next start releases nothing again.
  ASSERT_FALSE(CleanupProfiles(Background(), *gw, file));
  // Still the one request from the first cleanup: the second found no file and returned.
  EXPECT_EQ(Sent("DELETE", "/bpds/profile/lock").size(), 1u);

  // A release in a run drops it too, and no line of a profile whose id
  // merely begins with the same text.
  Write(W + ",F,P,x,y\n" + Line("P2") + W + ",F,P2,x\n" + W + ",F,P\n");
  ASSERT_FALSE(Release("P"));
  // Both lines of P2 begin with the text searched for, but the next character is 2 and not a
  // comma, so they stay. The first and last lines go.
  EXPECT_EQ(Content(), Line("P2") + W + ",F,P2,x\n");
}

TEST_F(LockTest, CleanupKeepsWhatThisRunLocked) {
  Write(Line("P1") + Line("P2"));
  // Appends a second line for P2 next to the one left by an earlier run, and marks the profile as
  // locked by this process.
  ASSERT_FALSE(Lock("P2"));
  ASSERT_FALSE(CleanupProfiles(Background(), *gw, file));
  EXPECT_EQ(ReleasedProfiles(Sent("DELETE", "/bpds/profile/lock")), (std::vector<std::string>{"P1"}));
  // Neither line of P2 is touched: the cleanup skips the profile at both, and with no invalid
  // lines FinishCleanup has nothing to rewrite.
  EXPECT_EQ(Content(), Line("P2") + Line("P2"));
  // The run's own release later drops both.
  ASSERT_FALSE(Release("P2"));
  EXPECT_EQ(Content(), "");
}

TEST_F(LockTest, CleanupKeepsALineAppendedWhileItRuns) {
  Write(Line("P1") + "bad\n");
  // The handler takes a lock from inside a release. That can finish only because the cleanup holds
  // the guard of P1, not of P3, and does not hold the file's mutex during the request.
  bpds->RemoveProfileLock.Handle([&](const RecordedRequest&) {
    // A start locks P3 while the cleanup releases P1.
    EXPECT_FALSE(Lock("P3"));
    return Json(200, EnvelopeJson(200));
  });
  ASSERT_FALSE(CleanupProfiles(Background(), *gw, file));
  // The line of P1 went with its release and the invalid one in the last step. P3 was not among
  // the lines the cleanup had read, so it is kept.
  EXPECT_EQ(Content(), Line("P3"));
}

// A lock under way when the cleanup reaches its profile is waited for, so
// the cleanup never releases it.
TEST_F(LockTest, CleanupWaitsForALockOfTheSameProfile) {
  Write(Line("P"));
  std::mutex mu;
  std::condition_variable cv;
  bool answer = false;
  // Holding back the answer keeps LockProfile inside its request, and so keeps the guard of P
  // taken.
  bpds->LockProfile.Handle([&](const RecordedRequest&) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return answer; });
    return Json(200, EnvelopeJson(200));
  });
  std::thread locker([&] { EXPECT_FALSE(Lock("P")); });
  // The cleanup may start only once the lock request has arrived; otherwise it could take the
  // guard first and release P.
  ASSERT_TRUE(cloud.WaitForRequests(1, std::chrono::seconds(5)));
  std::thread cleaner([&] { EXPECT_FALSE(CleanupProfiles(Background(), *gw, file)); });
  // The log line shows that the cleanup has begun, not that it waits for the guard yet. The result
  // is the same either way, since P is marked as locked by the time the guard is free.
  ASSERT_TRUE(tessaro::testing::Eventually(
      [] { return Logged().Text().find("Starting clean up from profile locks file") != std::string::npos; }));
  {
    std::lock_guard l(mu);
    answer = true;
  }
  cv.notify_all();
  locker.join();
  cleaner.join();
  EXPECT_TRUE(Sent("DELETE", "/bpds/profile/lock").empty());
  // One line is from the earlier run and one from the lock just taken; neither was released.
  EXPECT_EQ(Content(), Line("P") + Line("P"));
}

// Mixes appends with removals that rewrite the whole file. An append falling between the read and
// the rewrite of a removal would be lost, and its line would be missing at the end.
TEST_F(LockTest, ConcurrentLocksAndReleasesLeaveTheHeldLines) {
  constexpr int kPairs = 32;
  std::vector<std::thread> threads;
  for (int i = 0; i < kPairs; ++i) {
    threads.emplace_back([this, i] {
      // Two digits make the order of the text equal to the order of the numbers, which the sorted
      // comparison relies on.
      const std::string p = Sprintf("P%02d", i);
      EXPECT_FALSE(Lock(p));
      if (i % 2 == 1) {
        EXPECT_FALSE(Release(p));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> lines;
  std::string content = Content();
  for (size_t start = 0; start < content.size();) {
    size_t lf = content.find('\n', start);
    // The line feed is kept in each piece, so that it equals what Line returns.
    lines.push_back(content.substr(start, lf + 1 - start));
    start = lf + 1;
  }
  // The threads append in no fixed order, so only the set of lines can be compared.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> want;
  // Odd numbers were released, which leaves the 16 even ones from P00 to P30.
  for (int i = 0; i < kPairs; i += 2) want.push_back(Line(Sprintf("P%02d", i)));
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace tessaro::launcher::gateway
