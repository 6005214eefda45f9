// The real program's starts in folders with long names, and what is left of
// a run when the program is killed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "testing/e2e/end_to_end.h"

namespace tessaro::testing {
namespace {

class ProgramRunTest : public EndToEnd {
 protected:
  // A private folder below the test's folder whose path is at least length
  // characters long.
  std::string LongFolder(const std::string& prefix, size_t length) {
    std::string name = prefix;
    const size_t base = dir.Path().size() + 1;
    if (base + name.size() < length) name.append(length - base - name.size(), 'x');
    return PrivateFolder(name);
  }

  void InstallCore(const std::string& profile) {
    auto ws = WsClient::Connect(kAPI + 2, "/ws/data", "tessaro://app");
    ASSERT_TRUE(ws) << ws.error().Text();
    InstallCoreByStarting(profile, *ws);
  }
};

TEST_F(ProgramRunTest, ALocalStartAnswersADevToolsPortWhenHomeAndTmpdirAreLong) {
  ProgramOptions options{.home = LongFolder("home-", 120), .tmp = LongFolder("tmp-", 120)};
  ASSERT_GE(options.home.size(), 120u);
  ASSERT_GE(options.tmp.size(), 120u);
  ASSERT_NO_FATAL_FAILURE(StartProgram(options));
  if (IsSkipped()) return;
  const std::string id = facts["local_profile"];
  ASSERT_NO_FATAL_FAILURE(InstallCore(id));

  const int port = StartProfile(id);
  ASSERT_GT(port, 0);
  auto devtools = HttpDo(static_cast<uint16_t>(port), "GET", "/json/version");
  ASSERT_TRUE(devtools) << devtools.error().Text();
  EXPECT_EQ(devtools->status, 200);
  EXPECT_THAT(devtools->body, ::testing::HasSubstr("\"Browser\""));

  Curl stop = CurlGet(API("/profile/stop/p/" + id), token);
  EXPECT_EQ(stop.status, 200) << stop.body;
  EXPECT_TRUE(Eventually([&] { return RunProcesses().empty(); }, 30s)) << "a browser of the run is left";
}

TEST_F(ProgramRunTest, KillingTheProgramEndsItsAdapterAndBrowsersAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  if (IsSkipped()) return;
  // Two browsers of one adapter.
  ASSERT_NO_FATAL_FAILURE(InstallCore(facts["local_profile"]));
  ASSERT_GT(StartProfile(facts["local_profile"]), 0);
  ASSERT_GT(StartProfile(facts["cloud_profile"]), 0);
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
