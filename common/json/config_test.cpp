/*
 * Tests the settings loader with real files in temporary folders and an environment held in a map.
 * A test writes YAML, builds a ConfigSource from Env, loads a TestConfig and compares its members
 * with the defaults declared there. The cases cover precedence, conversion, broken files, refused
 * values and the choice of folder. The folder tests also change the working directory of the
 * process and restore it afterwards.
 */
#include "common/json/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "common/logger.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tessaro::common {
namespace {

using tessaro::testing::TempDir;
using tessaro::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Nested in TestConfig to exercise dotted keys: its member is "server.port" in the file and
// QVX_SERVER_PORT in the environment.
struct ServerSettings {
  int64_t Port = 0;
  static const json::Table& JsonTable() {
    static const json::Table t = json::Table::Of<ServerSettings>(
        "ServerSettings", {{"port", &ServerSettings::Port, json::Optional, {.name = "Port"}}});
    return t;
  }
};

// The defaults let a test tell a kept member from one that was written. The JSON keys contain
// underscores, but settings keys come from the names, so LogLevel is read as "loglevel" and not
// "log_level".
struct TestConfig {
  bool LogConsole = false;
  std::string LogLevel = "info";
  int32_t Port = 45000;
  json::List<std::string> Origins;
  Duration Grace{0};
  ServerSettings Server;
  // Tagged secret below, to check that a refused value stays out of the error text.
  int32_t Pin = 1234;
  // Tagged yaml "-" below, so Collect skips it and neither source can change it.
  std::string Hidden = "kept";

  static const json::Table& JsonTable() {
    using R = TestConfig;
    // Built on the first call and kept for the whole run; the loader holds pointers to its fields
    // while it works.
    static const json::Table t = json::Table::Of<R>(
        "TestConfig", {
                          {"log_console", &R::LogConsole, json::Optional, {.name = "LogConsole"}},
                          {"log_level", &R::LogLevel, json::Optional, {.name = "LogLevel"}},
                          {"port", &R::Port, json::Optional, {.name = "Port"}},
                          {"origins", &R::Origins, json::Optional, {.name = "Origins"}},
                          {"grace", &R::Grace, json::Optional, {.name = "Grace"}},
                          {"server", &R::Server, json::Optional, {.name = "Server"}},
                          {"pin", &R::Pin, json::Optional, {.name = "Pin", .tags = R"(secret:"true")"}},
                          {"hidden", &R::Hidden, json::Optional, {.name = "Hidden", .tags = R"(yaml:"-")"}},
                      });
    return t;
  }
};

// Stands in for the process environment, so variables set on the test machine, MODE among them,
// cannot affect a result.
struct Env {
  std::map<std::string, std::string> vars;
  ConfigSource Source() const {
    ConfigSource s;
    // The lambda owns a copy of the map, so the source still works after a temporary such as Env{}
    // is gone.
    s.env = [vars = vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    return s;
  }
};

TEST(Config, PrecedenceIsEnvironmentThenFileThenDefault) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> file;
    std::string want;
  } cases[] = {
      {"debug", std::nullopt, "debug"},     {std::nullopt, "warn", "warn"}, {"debug", "warn", "debug"},
      {std::nullopt, std::nullopt, "info"}, {"", "warn", "warn"},  // an empty variable counts as unset
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Without a file value nothing is written, so those cases also pass through the missing-file
    // path.
    if (c.file) WriteFile(dir.Join("app.yaml"), "loglevel: " + *c.file + "\n");
    Env env;
    // Sets the variable even for the empty string, which is how that case differs from an unset
    // one.
    if (c.env) env.vars["QVX_LOGLEVEL"] = *c.env;
    TestConfig cfg;
    EXPECT_EQ(ParseConfigFromDir(cfg, dir.Path(), "app.yaml", env.Source()), nullptr);
    EXPECT_EQ(cfg.LogLevel, c.want) << "env " << c.env.value_or("<unset>") << ", file " << c.file.value_or("<none>");
  }
}

TEST(Config, ValuesOfEveryKindFromFileAndEnvironment) {
  TempDir dir;
  WriteFile(dir.Join("app.yaml"),
            "LogConsole: true\n"  // keys match without regard to case
            "port: 0x10\n"
            "origins: [https://a.example, https://b.example]\n"
            "grace: 1m30s\n"
            "server:\n  port: 8080\n");
  // First the file alone: 0x10 is read as 16, 1m30s as 90 seconds, and the indented port lands in
  // the nested record.
  TestConfig fromFile;
  ASSERT_EQ(ParseConfigFromDir(fromFile, dir.Path(), "app.yaml", Env{}.Source()), nullptr);
  EXPECT_TRUE(fromFile.LogConsole);
  EXPECT_EQ(fromFile.Port, 16);
  EXPECT_THAT(fromFile.Origins, ElementsAre("https://a.example", "https://b.example"));
  EXPECT_EQ(fromFile.Grace, std::chrono::seconds(90));
  EXPECT_EQ(fromFile.Server.Port, 8080);

  // The same file stays in place, so these results also show the environment winning over values
  // that are present there. The trailing comma in QVX_ORIGINS yields an empty third item.
  Env env{{{"QVX_LOGCONSOLE", "0"},
           {"QVX_PORT", "45100"},
           {"QVX_ORIGINS", "x,y,"},
           {"QVX_GRACE", "250ms"},
           {"QVX_SERVER_PORT", "-1"},
           {"QVX_HIDDEN", "changed"}}};
  TestConfig fromEnv;
  ASSERT_EQ(ParseConfigFromDir(fromEnv, dir.Path(), "app.yaml", env.Source()), nullptr);
  EXPECT_FALSE(fromEnv.LogConsole);
  EXPECT_EQ(fromEnv.Hidden, "kept");  // a member without a settings key
  EXPECT_EQ(fromEnv.Port, 45100);
  EXPECT_THAT(fromEnv.Origins, ElementsAre("x", "y", ""));
  EXPECT_EQ(fromEnv.Grace, std::chrono::milliseconds(250));
  EXPECT_EQ(fromEnv.Server.Port, -1);
}

TEST(Config, MissingFileIsNoError) {
  TempDir dir;
  // Shows that the environment still applies when there is no file to read.
  Env env{{{"QVX_PORT", "1"}}};
  TestConfig cfg;
  EXPECT_EQ(ParseConfigFromDir(cfg, dir.Path(), "app.yaml", env.Source()), nullptr);
  EXPECT_EQ(cfg.Port, 1);
}

TEST(Config, InvalidYAMLKeepsEveryDefaultAndIsLogged) {
  TempDir dir;
  // The bracket is never closed, so the YAML parser throws and the loader takes its file-error
  // path.
  WriteFile(dir.Join("app.yaml"), "loglevel: [warn\nport: 1\n");
  // Captures the log output in memory, so the warning can be checked as well as the returned
  // error.
  auto out = std::make_shared<tessaro::testing::CaptureWriter>();
  auto cfgLog = std::make_shared<LoggerConfig>();
  cfgLog->Logger.Encoding = "console";
  cfgLog->Logger.FileWriter = out;
  // Both variables hold usable values, so unchanged members prove that the loader returned before
  // reading the environment.
  ConfigSource source = Env{{{"QVX_PORT", "7"}, {"QVX_LOGLEVEL", "debug"}}}.Source();
  source.log = NewLogger(cfgLog);

  TestConfig cfg;
  Error err = ParseConfigFromDir(cfg, dir.Path(), "app.yaml", source);
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(err.Text(), HasSubstr("while parsing config"));
  EXPECT_EQ(cfg.LogLevel, "info");  // the environment does not apply either
  EXPECT_EQ(cfg.Port, 45000);
  // The tabs around the level tie the match to the level column and not to the message.
  EXPECT_THAT(out->Text(), HasSubstr("\twarn\t"));
  EXPECT_THAT(out->Text(), HasSubstr("the defaults stay"));
}

TEST(Config, OnRequestTheEnvironmentAppliesDespiteABrokenFile) {
  TempDir dir;
  WriteFile(dir.Join("app.yaml"), "loglevel: [warn\nport: 1\n");
  // One good variable and one bad one: the first must apply, and the second must add its own
  // failure to that of the file.
  ConfigSource source = Env{{{"QVX_LOGLEVEL", "debug"}, {"QVX_PIN", "x"}}}.Source();
  source.envDespiteFileError = true;
  TestConfig cfg;
  Error err = ParseConfigFromDir(cfg, dir.Path(), "app.yaml", source);
  EXPECT_THAT(err.Text(), HasSubstr("while parsing config"));
  EXPECT_THAT(err.Text(), HasSubstr("pin: the value of QVX_PIN is not an integer"));  // both failures told
  EXPECT_EQ(cfg.LogLevel, "debug");
  EXPECT_EQ(cfg.Port, 45000);  // nothing of the file
}

TEST(Config, AValueOfTheWrongKindKeepsThatFieldsDefault) {
  TempDir dir;
  WriteFile(dir.Join("app.yaml"), "logconsole: maybe\nloglevel: warn\n");
  // Three refused variables and one refused file value, next to a good loglevel, show that one
  // failure does not stop the other keys.
  Env env{{{"QVX_PORT", "abc"}, {"QVX_PIN", "12ab"}, {"QVX_GRACE", "soon"}}};
  TestConfig cfg;
  Error err = ParseConfigFromDir(cfg, dir.Path(), "app.yaml", env.Source());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(cfg.Port, 45000);
  EXPECT_FALSE(cfg.LogConsole);
  EXPECT_EQ(cfg.Grace, Duration(0));
  EXPECT_EQ(cfg.Pin, 1234);
  EXPECT_EQ(cfg.LogLevel, "warn");  // the good values still apply
  // Quotes the value because Port is not secret; Pin below names only its variable.
  EXPECT_THAT(err.Text(), HasSubstr("port: QVX_PORT=\"abc\" is not an integer"));
  EXPECT_THAT(err.Text(), HasSubstr("logconsole: \"maybe\""));
  EXPECT_THAT(err.Text(), HasSubstr("pin: the value of QVX_PIN is not an integer"));
  EXPECT_THAT(err.Text(), Not(HasSubstr("12ab")));  // a secret's value is never printed
}

TEST(Config, ATopLevelThatIsNoMappingIsRefused) {
  TempDir dir;
  // Valid YAML, but a sequence, so it is the loader's own check that refuses it and not the
  // parser.
  WriteFile(dir.Join("app.yaml"), "- a\n- b\n");
  TestConfig cfg;
  EXPECT_NE(ParseConfigFromDir(cfg, dir.Path(), "app.yaml", Env{}.Source()), nullptr);
  EXPECT_EQ(cfg.LogLevel, "info");
}

// Runs the loader with an empty folder argument from a working folder of its own.
class SearchFolder : public ::testing::Test {
 protected:
  // Puts a different loglevel in each candidate folder, so the loaded text tells which was used.
  // From a/b, "configs" resolves to a/b/configs and "../../configs" to the one at the top of the
  // temporary folder.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_.Join("a/b/configs"));
    std::filesystem::create_directories(dir_.Join("configs"));
    WriteFile(dir_.Join("a/b/configs/app.yaml"), "loglevel: relative\n");
    WriteFile(dir_.Join("configs/app.yaml"), "loglevel: tests\n");
    std::filesystem::current_path(dir_.Join("a/b"));
  }
  // The working directory belongs to the whole process. It is restored before dir_ is destroyed,
  // so the process has left the folder by then.
  void TearDown() override { std::filesystem::current_path(old_); }

  // Returns only the log level. The error is dropped because a load that finds no file shows as
  // the default "info".
  std::string Load(std::optional<std::string> mode, std::string_view file = "app.yaml") {
    Env env;
    if (mode) env.vars["MODE"] = *mode;
    TestConfig cfg;
    (void)ParseConfigFromDir(cfg, "", file, env.Source());
    return cfg.LogLevel;
  }

  TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(SearchFolder, ChosenByMode) {
  EXPECT_EQ(Load(std::nullopt), "relative");
  EXPECT_EQ(Load("docker"), "relative");  // the mode word is matched exactly
  EXPECT_EQ(Load("TESTS"), "tests");
  // The DOCKER folder is an absolute path outside the temporary folder, so the check runs only
  // where no such file exists.
  if (!std::filesystem::exists("/configs/app.yaml")) {
    EXPECT_EQ(Load("DOCKER"), "info");
  }
}

TEST_F(SearchFolder, DefaultFileName) {
  // Sits beside app.yaml with another value, so the result shows that an empty file name selects
  // config.yaml.
  WriteFile(dir_.Join("a/b/configs/config.yaml"), "loglevel: default-name\n");
  EXPECT_EQ(Load(std::nullopt, ""), "default-name");
}

}  // namespace
}  // namespace tessaro::common
