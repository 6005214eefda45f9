/*
 * Pins the command-line syntax, messages and usage text by parsing argument lists in memory and
 * comparing the returned record. Since ParseCommandLine prints nothing and does not exit, most
 * tests need no child process; only the last one does, to observe the real exit status and
 * standard error. Two tests go further than the parse: one counts the entries of the usage text,
 * the other replays list flags onto settings records.
 */
#include "desktop-app/internal/cfg/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop-app/internal/cfg/cfg.h"
#include "testing/temp_dir.h"

namespace tessaro::desktop::cfg {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kProgram = "/opt/tessaro/tessaro";

// The vector lives until the call returns, which is long enough because the result holds its own
// strings.
CommandLine Parse(std::vector<std::string> args) { return ParseCommandLine(kProgram, args); }

// Covers both dash forms, values after "=" and in the next argument, and each way that parsing can
// stop without an error. In the deep-link case "--headless" comes after the link, so it stays an
// argument and headless remains false.
TEST(CommandLine, EntryTable) {
  struct Case {
    std::vector<std::string> args;
    bool headless;
    std::vector<std::string> rest;  // from the first argument that is not a flag
    // The expected member names and raw texts, in the order given; numbers and flags without a
    // value are texts here too, such as "45100" and "true".
    std::vector<std::pair<std::string, std::string>> settings;
  } cases[] = {
      {{"--headless"}, true, {}, {}},
      {{"-headless"}, true, {}, {}},
      {{"--headless", "true"}, true, {"true"}, {}},  // a flag flag never takes the next argument
      {{"-headless=false", "x"}, false, {"x"}, {}},
      {{"--log-level=debug", "--origins", "a,b"}, false, {}, {{"LogLevel", "debug"}, {"Origins", "a,b"}}},
      {{"-port", "45100", "-log-console"}, false, {}, {{"Port", "45100"}, {"LogConsole", "true"}}},
      {{"qvxapp://auth/callback?code=x", "--headless"}, false, {"qvxapp://auth/callback?code=x", "--headless"}, {}},
      {{"--headless", "qvxapp://auth/callback?code=x"}, true, {"qvxapp://auth/callback?code=x"}, {}},
      {{"--", "-headless"}, false, {"-headless"}, {}},  // "--" ends the flags and is dropped
      {{"-", "-headless"}, false, {"-", "-headless"}, {}},
      {{"--cli-version", "-1.2"}, false, {}, {{"CliVersion", "-1.2"}}},  // a value may start with "-"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine cl = Parse(c.args);
    EXPECT_FALSE(cl.exitStatus) << cl.output;
    EXPECT_EQ(cl.output, "");
    EXPECT_EQ(cl.program.Headless, c.headless);
    EXPECT_THAT(cl.args, ElementsAreArray(c.rest));
    // Compares order as well as content, since replay depends on the order.
    EXPECT_THAT(cl.settings, ElementsAreArray(c.settings));
  }
}

TEST(CommandLine, ProgramFlagsAndTheirDefaults) {
  CommandLine none = Parse({});
  EXPECT_EQ(none.program.AppProtocol, "qvxapp");
  EXPECT_FALSE(none.program.RegisterAppProtocol);
  EXPECT_EQ(none.program.AppBinPath, "");

  // Uses three spellings at once: no value, value in the next argument, and value after "=".
  CommandLine all = Parse({"-register-app-protocol", "--app-protocol", "other", "-app-bin-path=/usr/bin/t"});
  EXPECT_TRUE(all.program.RegisterAppProtocol);
  EXPECT_EQ(all.program.AppProtocol, "other");
  EXPECT_EQ(all.program.AppBinPath, "/usr/bin/t");
  // Program flags go straight into their own record and must not be replayed as settings.
  EXPECT_TRUE(all.settings.empty());
}

// Each failure must give status 2 and its message followed by the full usage, while help gives
// status 0 and the usage alone. In "-help -nope" the unknown flag is not reached, because help
// ends the parse.
TEST(CommandLine, FailuresEndWithGosMessageAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // the first line; empty for help
  } cases[] = {
      {{"-nope"}, 2, "flag provided but not defined: -nope"},
      {{"--nope=1", "x"}, 2, "flag provided but not defined: -nope"},
      {{"-headless", "-tls-key-pem", "k"}, 2, "flag provided but not defined: -tls-key-pem"},  // secrets have none
      {{"-headless=maybe"}, 2, "invalid boolean value \"maybe\" for -headless: parse error"},
      {{"-port", "80x"}, 2, "invalid value \"80x\" for flag -port: parse error"},
      {{"-port=99999999999999999999"},
       2,
       "invalid value \"99999999999999999999\" for flag -port: value out of "
       "range"},
      {{"-log-level"}, 2, "flag needs an argument: -log-level"},
      {{"---x"}, 2, "bad flag syntax: ---x"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
      {{"-h"}, 0, ""},
      {{"-help", "-nope"}, 0, ""},
      {{"--help"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine cl = Parse(c.args);
    // An assertion that stops the test, because the next line reads the value.
    ASSERT_TRUE(cl.exitStatus);
    EXPECT_EQ(*cl.exitStatus, c.status);
    std::string want = c.message.empty() ? Usage(kProgram) : c.message + "\n" + Usage(kProgram);
    EXPECT_EQ(cl.output, want);
    EXPECT_THAT(cl.output, Not(HasSubstr("error reading flags")));
  }
}

TEST(CommandLine, UsageListsEveryFlagAsGoDoes) {
  std::string usage = Usage(kProgram);
  // The first entry checks the sort order as well as the heading. This flag has no usage text and
  // an empty default, so nothing follows the tab.
  EXPECT_THAT(usage, StartsWith("Usage of /opt/tessaro/tessaro:\n  -app-bin-path string\n    \t\n"));
  EXPECT_THAT(usage, HasSubstr("  -app-protocol string\n    \t (default \"qvxapp\")\n"));
  // A default of true is shown, whereas the false of -headless below is not.
  EXPECT_THAT(usage, HasSubstr("  -auto-upload-log-enabled\n    \tEnable / Disable "
                               "auto upload log feature (default true)\n"));
  EXPECT_THAT(usage, HasSubstr("  -headless\n    \t\n"));
  // Text defaults are quoted; true and numbers are not.
  EXPECT_THAT(usage, HasSubstr("  -log-level string\n    \tChange log level (default \"info\")\n"));
  EXPECT_THAT(usage, HasSubstr("  -origins value\n    \tSet allowed origins\n"));
  EXPECT_THAT(usage, HasSubstr("  -port int\n    \tSet port\n"));
  // The certificate and key members are in the settings table, so this fails if the secret tag
  // stops keeping them out of the flags.
  EXPECT_THAT(usage, Not(HasSubstr("pem")));
  EXPECT_THAT(usage, Not(HasSubstr("scramble")));
  size_t flags = 0;
  // The search includes the line break before each entry; the heading line supplies it for the
  // first one.
  for (size_t p = usage.find("\n  -"); p != std::string::npos; p = usage.find("\n  -", p + 1)) ++flags;
  // The settings table has seventeen rows, of which four are secret. Adding a flag to either table
  // means changing this number.
  EXPECT_EQ(flags, 17u);  // four program flags and thirteen settings flags
}

TEST(CommandLine, ListFlagsSplitAtCommasAndLineBreaksAndStayApartFromAbsent) {
  // Three records, because an applied list would stay in a shared one and hide the absent case.
  AppConfig given, empty, absent;
  ApplySettingsFlags(Parse({"--origins", "https://a.example,https://b.example\nhttps://c.example"}), given);
  EXPECT_THAT(given.Origins, ElementsAre("https://a.example", "https://b.example", "https://c.example"));
  // Given with an empty value: the list must exist and have no items, unlike the untouched list at
  // the end.
  ApplySettingsFlags(Parse({"--origins="}), empty);
  EXPECT_FALSE(empty.Origins.IsNil());
  EXPECT_TRUE(empty.Origins.empty());
  ApplySettingsFlags(Parse({"--log-level=warn"}), absent);
  EXPECT_TRUE(absent.Origins.IsNil());
}

TEST(CommandLineDeathTest, OrExitPrintsAndEndsWithTheStatus) {
  // In this style the child runs the test program anew instead of going on from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](std::vector<const char*> argv) {
    // The array has no null at its end, which works because only argc entries are read.
    ParseCommandLineOrExit(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
    // Reached only if the parse returns; status 7 differs from the 0 and 2 that the parser itself
    // exits with.
    std::_Exit(7);
  };
  EXPECT_EXIT(run({"tessaro", "-nope"}), ::testing::ExitedWithCode(2),
              "^flag provided but not defined: -nope\nUsage of tessaro:\n");
  EXPECT_EXIT(run({"tessaro", "-h"}), ::testing::ExitedWithCode(0), "^Usage of tessaro:\n");
  // Status 7 with empty standard error shows that a good command line returns and prints nothing.
  EXPECT_EXIT(run({"tessaro", "--headless"}), ::testing::ExitedWithCode(7), "^$");
}

}  // namespace
}  // namespace tessaro::desktop::cfg
