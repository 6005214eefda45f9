// The real program's starts in folders with long names, and what is left of
// a run when the program is killed.
#include "testing/e2e/program_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

namespace tessaro::testing {
namespace {

using namespace std::chrono_literals;

class ProgramRunTest : public ProgramRun {
 protected:
  // A private folder below the test's folder whose path is at least length
  // characters long.
  std::string LongFolder(const std::string& prefix, size_t length) {
    std::string name = prefix;
    const size_t base = dir.Path().size() + 1;
    if (base + name.size() < length) name.append(length - base - name.size(), 'x');
    return PrivateFolder(name);
  }
};

TEST_F(ProgramRunTest, ALocalStartAnswersADevToolsPortWhenHomeAndTmpdirAreLong) {
  const ProgramFolders folders{LongFolder("home-", 120), LongFolder("tmp-", 120), runtime.Path()};
  ASSERT_GE(folders.home.size(), 120u);
  ASSERT_GE(folders.tmp.size(), 120u);
  ASSERT_NO_FATAL_FAILURE(StartProgram(folders));
  if (IsSkipped()) return;
  const std::string id = facts["local_profile"];
  ASSERT_NO_FATAL_FAILURE(InstallCoreByStarting(id));

  const int port = StartedPort(id);
  ASSERT_GT(port, 0);
  auto devtools = HttpDo(static_cast<uint16_t>(port), "GET", "/json/version");
  ASSERT_TRUE(devtools) << devtools.error().Text();
  EXPECT_EQ(devtools->status, 200);
  EXPECT_THAT(devtools->body, ::testing::HasSubstr("\"Browser\""));

  HttpReply stop = Api("/profile/stop/p/" + id);
  EXPECT_EQ(stop.status, 200) << stop.body;
  EXPECT_TRUE(Eventually([&] { return RunProcesses().empty(); }, 30s)) << "a browser of the run is left";
}

TEST_F(ProgramRunTest, KillingTheProgramEndsItsAdapterAndBrowsersAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartProgram(DefaultFolders()));
  if (IsSkipped()) return;
  // Two browsers of one adapter.
  ASSERT_NO_FATAL_FAILURE(InstallCoreByStarting(facts["local_profile"]));
  ASSERT_GT(StartedPort(facts["local_profile"]), 0);
  ASSERT_GT(StartedPort(facts["cloud_profile"]), 0);
  const std::vector<int> running = RunProcesses();
  ASSERT_GE(running.size(), 3u) << "an adapter and its browsers";

  ASSERT_FALSE(program->Signal(SIGKILL));
  (void)program->Wait();
  EXPECT_TRUE(Eventually([&] { return RunProcesses().empty(); }, 500ms))
      << ::testing::PrintToString(RunProcesses()) << " of " << ::testing::PrintToString(running)
      << " still run after 500 ms";
  // Whatever is left is not left for the next test.
  for (int pid : RunProcesses()) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace tessaro::testing
