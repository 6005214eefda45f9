// The program itself, started as a child: headless runs, second starts and
// the scheme registration flags.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>

#include "common/fd.h"
#include "common/process/process.h"
#include "desktop-app/app_test_support.h"
#include "testing/wait.h"
#include "testing/watched_child.h"
#include "testing/xvfb.h"

namespace tessaro::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Generous: a window start under ASan on a busy machine can take a while.
constexpr auto kPatience = std::chrono::seconds(90);

using Variables = std::vector<std::pair<std::string, std::string>>;

// display off: no display of any kind, unless vars names one.
common::Command ProgramCommand(std::vector<std::string> args, bool display, Variables vars) {
  common::Command cmd{.path = TESSARO_PROGRAM, .args = std::move(args)};
  cmd.env = {{"QVX_LOGCONSOLE", "true"}};
  cmd.env.insert(cmd.env.end(), vars.begin(), vars.end());
  // GDK_BACKEND goes with them, so that no inherited choice of backend steers GTK.
  if (!display) cmd.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"};
  return cmd;
}

// One start of the program with its log on standard output.
class Program : public tessaro::testing::WatchedChild {
 public:
  explicit Program(std::vector<std::string> args, bool display = true, Variables vars = {})
      : WatchedChild(ProgramCommand(std::move(args), display, std::move(vars)), kPatience) {}
};

// A connection to loopback succeeds just when something listens on the port there. Every failure,
// a refused connection as much as a socket that could not be made, reads as not listening. The
// descriptor closes on return.
bool Listening(int port) {
  common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Logged by a headless run. The tests signal such a run only after this line, since a signal that
// comes before the program handles it would end it by the default action.
constexpr const char* kWaiting = "waiting for a termination signal";

// Gives each test the shared environment, a display and no leftover registration record.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = &testenv::Setup();
    auto display = testing::HeadlessDisplay();
    ASSERT_TRUE(display) << display.error().Text();
    // An old record would otherwise pass for one written by this test.
    std::filesystem::remove(env_->xdgRecord);
  }
  const testenv::Env* env_ = nullptr;
};

TEST_F(ProgramTest, HeadlessStopsCleanlyOnHangUpAndNeverListens) {
  Program headless({"-headless"});
  ASSERT_TRUE(headless.Started());
  ASSERT_TRUE(headless.WaitFor(kWaiting)) << headless.Output();
  EXPECT_THAT(headless.Output(), HasSubstr("Running in headless mode"));
  EXPECT_FALSE(Listening(45000));
  // Signal returns an error, so false means the signal was sent.
  ASSERT_FALSE(headless.Signal(SIGHUP));
  auto st = headless.Wait();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(st->Success()) << st->String() << "\n" << headless.Output();
  // Looked for after Wait, when the shut-down has run to its end.
  EXPECT_THAT(headless.Output(), HasSubstr("start to unlock all profiles"));
  EXPECT_THAT(headless.Output(), HasSubstr("application shutdown complete"));
}

TEST_F(ProgramTest, SecondStartWithoutLinkEndsAndLeavesTheFirstAlone) {
  Program first({"-headless"});
  ASSERT_TRUE(first.WaitFor(kWaiting)) << first.Output();
  // Marks where the first program's output stood, so that the later check sees only what was
  // logged since.
  const size_t before = first.Output().size();
  // One plain start and two with a link. While the first program runs headless, all three must end
  // with status 0 and the same message, and the link's code must not show in the log.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"-headless", "qvxapp://auth/callback?code=abc"}, {"qvxapp://auth/callback?code=abc"}}) {
    Program second(args);
    auto st = second.Wait();
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_TRUE(st->Success()) << st->String() << "\n" << second.Output();
    EXPECT_THAT(second.Output(), HasSubstr("Desktop app is already running. Close it before starting a new one"));
    EXPECT_THAT(second.Output(), Not(HasSubstr("code=abc")));
  }
  // Nothing of the second starts reached the first.
  EXPECT_THAT(first.Output().substr(before), Not(HasSubstr("deep link")));
  EXPECT_THAT(first.Output(), Not(HasSubstr("code=abc")));
  ASSERT_FALSE(first.Signal(SIGTERM));
  auto st = first.Wait();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Success()) << st->String();
}

// Each row starts the program headless and compares what was recorded at registration. Without
// flags the display decides: with one the scheme is registered, without one it is not. The
// explicit flag registers in either case, and a missing binary is reported without stopping that.
TEST_F(ProgramTest, SchemeRegistrationFlags) {
  struct Row {
    std::string name;
    bool display;
    std::vector<std::string> flags;
    // The expected record, empty for no registration, and a log line to look for, empty for none.
    std::string record, line;
  };
  const std::string missing = env_->root + "/no-such-binary";
  for (const Row& r : std::vector<Row>{
           {"display", true, {}, "set default-url-scheme-handler qvxapp qvxapp.desktop\n", ""},
           {"no display", false, {}, "", ""},
           {"missing binary",
            true,
            {"-register-app-protocol", "-app-bin-path=" + missing},
            "set default-url-scheme-handler qvxapp qvxapp.desktop\n",
            "app binary file " + missing + " don't exist"},
           {"explicit, no display",
            false,
            {"-register-app-protocol", "-app-bin-path=" + std::string(TESSARO_PROGRAM)},
            "set default-url-scheme-handler qvxapp qvxapp.desktop\n",
            "registering app protocol 'qvxapp'"},
       }) {
    // Rows share the record file, so each one clears it first.
    std::filesystem::remove(env_->xdgRecord);
    std::vector<std::string> args = r.flags;
    args.insert(args.begin(), "-headless");
    Program p(args, r.display);
    ASSERT_TRUE(p.WaitFor(kWaiting)) << r.name << "\n" << p.Output();
    ASSERT_FALSE(p.Signal(SIGINT));
    auto st = p.Wait();
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->Success()) << r.name << ": " << st->String();
    // Read once the program has ended, so a late write is seen too.
    EXPECT_EQ(testing::ReadFile(env_->xdgRecord), r.record) << r.name;
    if (!r.line.empty()) {
      EXPECT_THAT(p.Output(), HasSubstr(r.line)) << r.name;
    }
  }
}

// Other programs on this machine may hold the ports for a while: wait
// until all four are free.
bool PortsFree() {
  return testing::Eventually(
      [] {
        for (int port = 45000; port <= 45003; ++port) {
          if (Listening(port)) return false;
        }
        return true;
      },
      std::chrono::seconds(60));
}

// Counts occurrences that do not overlap: "aa" in "aaaa" is found at 0 and 2, which makes 2. part
// must not be empty, as the search would then stay in place.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(ProgramTest, WindowServesTakesLinksAndEndsCleanlyOnTerm) {
  ASSERT_TRUE(PortsFree());
  Program window({});
  ASSERT_TRUE(window.WaitFor("window page ready")) << window.Output();
  EXPECT_TRUE(Listening(45000));
  // A second start hands its link over with a display and without any; a
  // query with characters a strict URL parse refuses is still read.
  struct Row {
    bool display;
    std::string link;
  };
  const Row rows[] = {{true, "qvxapp://auth/callback?code=abc&state=s1"},
                      {false, "qvxapp://auth/callback?code=abc&state=a|b c"}};
  // The log lines add up over the rows: one after the first link, two after the second. Asking for
  // the exact total rather than a mere match keeps the first link's line from passing for the
  // second's.
  size_t delivered = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.link);
    Program second({r.link}, r.display);
    auto st = second.Wait();
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->Success()) << second.Output();
    ++delivered;
    // The second program may end before the window has logged the link, hence the waiting.
    EXPECT_TRUE(testing::Eventually([&] {
      return Count(window.Output(), "social auth callback received: hasCode=true") == delivered;
    })) << window.Output();
  }
  EXPECT_THAT(window.Output(), Not(HasSubstr("dropping deep link")));
  ASSERT_FALSE(window.Signal(SIGTERM));
  auto st = window.Wait();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(st->Success()) << st->String() << "\n" << window.Output();
  EXPECT_THAT(window.Output(), HasSubstr("application shutdown complete"));
  EXPECT_THAT(window.Output(), Not(HasSubstr("code=abc")));
  EXPECT_FALSE(Listening(45000));
}

TEST_F(ProgramTest, TakenPortEndsTheWindowStartWithStatusOne) {
  common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(45000);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Asked before the bind: once this test listens on 45000 itself, PortsFree would wait in vain.
  // The socket made above does not hold the port yet.
  ASSERT_TRUE(PortsFree());
  ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port 45000 is taken already";
  ASSERT_EQ(::listen(fd.Get(), 4), 0);
  Program window({});
  auto st = window.Wait();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(st->code, 1) << window.Output();
  EXPECT_THAT(window.Output(), HasSubstr("failed to start REST web server"));
}

// Without an X display the window start still goes to the shell, which
// tries every display GTK knows (a Wayland socket among them) and says why
// none opened.
TEST_F(ProgramTest, WithoutAnXDisplayTheWindowStartReachesTheShell) {
  struct Row {
    std::string name;
    Variables vars;
  };
  // Neither row leaves a display that opens: the first names a Wayland socket that is not meant to
  // exist, the second names none.
  for (const Row& r : std::vector<Row>{{"a Wayland session", {{"WAYLAND_DISPLAY", "wayland-tessaro-test-none"}}},
                                       {"no display at all", {}}}) {
    SCOPED_TRACE(r.name);
    Program p({}, false, r.vars);
    auto st = p.Wait();
    ASSERT_TRUE(st);
    // The failure shows in the output alone; the exit status is still 0.
    EXPECT_TRUE(st->Success()) << st->String() << "\n" << p.Output();
    EXPECT_THAT(p.Output(), HasSubstr("Error: cannot open the display")) << p.Output();
  }
}

TEST_F(ProgramTest, UnknownFlagEndsWithStatusTwo) {
  Program p({"-no-such-flag"});
  auto st = p.Wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 2);
}

}  // namespace
}  // namespace tessaro::desktop
