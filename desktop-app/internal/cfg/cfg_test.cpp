/*
 * Checks the start-up settings end to end: each test writes an app.yaml into a temporary folder,
 * sets QVX_ variables, reads the record and compares both its members and what was printed to
 * standard error. Most go through ReadSettings, which also runs the real command-line parser, so
 * flag parsing and flag application are covered together. The cases pin the order of the sources,
 * what survives a broken file or a bad value, and that secrets can be set but do not show up in
 * printed text.
 */
#include "desktop-app/internal/cfg/cfg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/format.h"
#include "desktop-app/internal/cfg/flags.h"
#include "desktop-app/internal/service/build_values.h"
#include "testing/temp_dir.h"

namespace tessaro::desktop::cfg {
namespace {

using tessaro::testing::ScopedEnv;
using tessaro::testing::TempDir;
using tessaro::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The settings and what went to standard error while they were read.
struct Read {
  AppConfig cfg;
  std::string stderrText;
};

// Captures standard error only around the settings read, so the text holds nothing from the flag
// parse. A command line that ends the program would make the read pointless, hence the check on
// exitStatus first.
Read ReadSettings(const TempDir& dir, std::vector<std::string> args) {
  CommandLine cl = ParseCommandLine("tessaro", args);
  EXPECT_FALSE(cl.exitStatus) << cl.output;
  Read r;
  ::testing::internal::CaptureStderr();
  GetStartupConfig(dir.Path(), r.cfg, cl);
  r.stderrText = ::testing::internal::GetCapturedStderr();
  return r;
}

TEST(StartupConfig, PrecedenceIsFlagThenEnvironmentThenFileThenDefault) {
  struct Case {
    std::vector<std::string> args;
    // No value here means the variable is unset, which differs from set but empty.
    std::optional<std::string> env;
    // No value here means that no app.yaml is written at all.
    std::optional<std::string> file;
    std::string want;
  } cases[] = {
      {{"--log-level=error"}, "debug", "loglevel: warn\n", "error"},
      {{}, "debug", "loglevel: warn\n", "debug"},
      {{}, std::nullopt, "loglevel: warn\n", "warn"},
      {{}, std::nullopt, std::nullopt, "info"},
      {{"--log-level="}, "debug", std::nullopt, "info"},  // an empty level becomes info
      {{}, std::nullopt, "loglevel: ''\n", "info"},
      {{"-headless", "--log-level", "warn"}, std::nullopt, std::nullopt, "warn"},  // program flags mix in
  };
  // A new folder for each case keeps one case's app.yaml from reaching the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(Sprintf("args %v, env %v, file %v", c.args, c.env.value_or("<unset>"), c.file.value_or("<none>")));
    TempDir dir;
    if (c.file) WriteFile(dir.Join("app.yaml"), *c.file);
    ScopedEnv env("QVX_LOGLEVEL", c.env);
    Read r = ReadSettings(dir, c.args);
    EXPECT_EQ(r.cfg.LogLevel, c.want);
    // Holds for the cases without a file too: a missing app.yaml is silent.
    EXPECT_EQ(r.stderrText, "");
  }
}

TEST(StartupConfig, AMalformedFilePrintsTheErrorAndTheEnvironmentStillApplies) {
  TempDir dir;
  // The bracket is never closed, so the whole file fails to parse, including the valid logconsole
  // line after it.
  WriteFile(dir.Join("app.yaml"), "loglevel: [warn\nlogconsole: true\n");
  ScopedEnv env("QVX_LOGLEVEL", "debug");
  Read r = ReadSettings(dir, {});
  EXPECT_EQ(r.cfg.LogLevel, "debug");
  EXPECT_FALSE(r.cfg.LogConsole);  // nothing of the broken file
  // This default is true, so the check shows that the failure left the defaults in place and did
  // not zero the record.
  EXPECT_TRUE(r.cfg.AutoUploadLogEnabled);
  EXPECT_THAT(r.stderrText, ::testing::StartsWith("error reading app.yamlwhile parsing config " + dir.Path()));
}

// Each member below is set by one source only, so a wrong value points at the source that failed.
// The block ends before the second half, which needs QVX_CLIAUTOUPDATE gone to see the default of
// true again.
TEST(StartupConfig, EveryKindFromEachSourceAndDefaultsOtherwise) {
  {
    TempDir dir;
    WriteFile(dir.Join("app.yaml"),
              "autouploadlogenabled: false\n"
              "origins: [https://a.example]\n"
              "port: 45100\n"
              "PhoneLauncherPath: /opt/phone\n");
    ScopedEnv cli("QVX_CLIAUTOUPDATE", "false");
    ScopedEnv scripts("QVX_SCRIPTSDIRPATH", "/srv/scripts");
    Read r = ReadSettings(dir, {"--export-directory", "/x", "-is-development"});
    EXPECT_EQ(r.stderrText, "");
    EXPECT_FALSE(r.cfg.AutoUploadLogEnabled);
    EXPECT_FALSE(r.cfg.CliAutoUpdate);
    EXPECT_THAT(r.cfg.Origins, ElementsAre("https://a.example"));
    EXPECT_EQ(r.cfg.Port, 45100);
    EXPECT_EQ(r.cfg.PhoneLauncherPath,
              "/opt/phone");  // keys match without regard to case
    EXPECT_EQ(r.cfg.ScriptsDirPath, "/srv/scripts");
    EXPECT_EQ(r.cfg.ExportDirectory, "/x");
    EXPECT_TRUE(r.cfg.IsDevelopment);
    EXPECT_EQ(r.cfg.GwEnv, "");
  }

  TempDir empty;
  Read d = ReadSettings(empty, {});
  EXPECT_TRUE(d.cfg.AutoUploadLogEnabled);
  EXPECT_TRUE(d.cfg.CliAutoUpdate);
  EXPECT_TRUE(d.cfg.Origins.IsNil());  // absent, not empty
  // Compared with the build's constants and not with literals, so the test holds whatever values
  // are built in.
  EXPECT_EQ(d.cfg.TLSCertPEM, service::TLSCertPEM);
  EXPECT_EQ(d.cfg.LogsServiceAPIKey, service::LogsServiceAPIKey);
}

TEST(StartupConfig, SecretsComeFromTheEnvironmentAndTheFileAndAreNeverPrinted) {
  TempDir dir;
  WriteFile(dir.Join("app.yaml"), "tlscertpem: Y2ChgS1hth8dZWPjuAB=\n");
  ScopedEnv key("QVX_TLSKEYPEM", "a2K1JGFwq48kPI86");
  ScopedEnv logs("QVX_LOGSSERVICEAPIKEY", "logs-key-123456");
  ScopedEnv phone("QVX_PHONEAPPSECRET", "phone-secret-value");
  // An ordinary flag is given as well, to show in the printed text that flags and secrets were
  // read in the same run.
  Read r = ReadSettings(dir, {"--log-level=debug"});
  EXPECT_EQ(r.cfg.TLSCertPEM, "Y2ChgS1hth8dZWPjuAB=");
  EXPECT_EQ(r.cfg.TLSKeyPEM, "a2K1JGFwq48kPI86");
  EXPECT_EQ(r.cfg.LogsServiceAPIKey, "logs-key-123456");
  EXPECT_EQ(r.cfg.PhoneAppSecret, "phone-secret-value");

  std::string printed = r.cfg.String();
  EXPECT_THAT(printed, ::testing::StartsWith("{LogConsole:false LogLevel:debug GwEnv: AutoUploadLogEnabled:true"));
  // The secret members are the last rows of the table, so once they are skipped the text must end
  // with Port.
  EXPECT_THAT(printed, ::testing::EndsWith(" Origins:[] Port:0}"));
  // Besides the secret values, the list has parts of member names such as "TLS" and "Secret": the
  // names must be left out too, not just the values.
  for (std::string secret : {"Y2ChgS1hth8dZWPjuAB=", "a2K1JGFwq48kPI86", "logs-key-123456", "phone-secret-value", "33",
                             "TLS", "Scramble", "Secret"}) {
    EXPECT_THAT(printed, Not(HasSubstr(secret)));
    // Formatting the record with %v must hide the same members as String() does.
    EXPECT_THAT(Sprintf("%v", r.cfg), Not(HasSubstr(secret)));
  }
}

TEST(StartupConfig, BadValuesArePrintedAndKeepTheirDefaults) {
  TempDir dir;
  // Valid YAML with one value of the wrong type: only port is refused, and loglevel from the same
  // file is kept.
  WriteFile(dir.Join("app.yaml"), "loglevel: warn\nport: many\n");
  ScopedEnv phone("QVX_PHONEAPPSECRET", std::nullopt);
  Read r = ReadSettings(dir, {});
  EXPECT_EQ(r.cfg.LogLevel, "warn");
  EXPECT_EQ(r.cfg.Port, 0);
  EXPECT_THAT(r.stderrText, HasSubstr("error reading app.yamlinvalid settings: port: \"many\""));
}

TEST(StartupConfig, WithoutFlagReadsFileAndEnvironmentOnly) {
  TempDir dir;
  // The empty level shows that the fallback to info also applies on the path without flags.
  WriteFile(dir.Join("app.yaml"), "logconsole: true\nloglevel: ''\n");
  AppConfig c;
  c.Port = 7;  // the caller's record is replaced by a fresh one
  ::testing::internal::CaptureStderr();
  GetStartupConfigWithoutFlag(dir.Path(), c);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(c.LogConsole);
  EXPECT_EQ(c.LogLevel, "info");
  EXPECT_EQ(c.Port, 0);
}

}  // namespace
}  // namespace tessaro::desktop::cfg
