/*
 * Builds the start-up settings in layers: a fresh record with its defaults, then app.yaml and the
 * environment, then the settings flags of a command line parsed earlier. The field table ties the
 * parts together, since the flag parser picks its flags from the tags there and the printed form
 * walks the same rows. A read failure is printed and the layering goes on, so callers get a usable
 * record with no error to check.
 */
#include "desktop-app/internal/cfg/cfg.h"

#include <cstdio>

#include "common/format.h"
#include "common/json/config.h"
#include "desktop-app/internal/cfg/flags.h"
#include "desktop-app/internal/service/build_values.h"

namespace tessaro::desktop::cfg {
namespace {

// The error text follows the file name with no space between them, and the tests compare this
// output.
void PrintReadError(const Error& err) {
  std::string line = Sprintf("error reading app.yaml%v\n", err);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// Fills a fresh record from the file and the environment; prints failures.
AppConfig ReadFileAndEnvironment(std::string_view configsDir) {
  AppConfig c;
  common::ConfigSource source;
  // With a malformed file and QVX_LOGLEVEL=debug, the level still ends as debug.
  source.envDespiteFileError = true;
  // The record is kept after an error: "loglevel: warn" beside "port: many" gives level warn and
  // port 0.
  if (Error err = common::ParseConfigFromDir(c, configsDir, "app.yaml", source)) PrintReadError(err);
  return c;
}

}  // namespace

// PhoneAppSecret is not set here and starts empty, unlike the other three secrets.
AppConfig::AppConfig()
    : TLSCertPEM(service::TLSCertPEM), TLSKeyPEM(service::TLSKeyPEM), LogsServiceAPIKey(service::LogsServiceAPIKey) {}

// A new setting needs a row here; a flag tag makes it a flag, a secret tag keeps it out of both
// the flags and String().
const json::Table& AppConfig::JsonTable() {
  using R = AppConfig;
  constexpr auto O = json::Optional;
  // Static because the flag list keeps pointers to these fields for the rest of the process.
  static const json::Table t = json::Table::Of<R>(
      "AppConfig",
      {
          {"logconsole",
           &R::LogConsole,
           O,
           {.name = "LogConsole", .tags = R"(flag:"log-console" usage:"Write log to console")"}},
          {"loglevel", &R::LogLevel, O, {.name = "LogLevel", .tags = R"(flag:"log-level" usage:"Change log level")"}},
          {"gwenv", &R::GwEnv, O, {.name = "GwEnv", .tags = R"(flag:"gw-env")"}},
          {"autouploadlogenabled",
           &R::AutoUploadLogEnabled,
           O,
           {.name = "AutoUploadLogEnabled",
            .tags = R"(flag:"auto-upload-log-enabled" usage:"Enable / Disable auto upload log feature")"}},
          {"cliautoupdate",
           &R::CliAutoUpdate,
           O,
           {.name = "CliAutoUpdate", .tags = R"(flag:"cli-auto-update" usage:"Enable / Disable cli auto updates")"}},
          {"cliversion",
           &R::CliVersion,
           O,
           {.name = "CliVersion", .tags = R"(flag:"cli-version" usage:"Force CLI to update to specific version")"}},
          {"isdevelopment", &R::IsDevelopment, O, {.name = "IsDevelopment", .tags = R"(flag:"is-development")"}},
          {"scriptrunnerpath",
           &R::ScriptRunnerPath,
           O,
           {.name = "ScriptRunnerPath", .tags = R"(flag:"script-runner-path")"}},
          {"scriptsdirpath", &R::ScriptsDirPath, O, {.name = "ScriptsDirPath", .tags = R"(flag:"scripts-dir-path")"}},
          {"phonelauncherpath",
           &R::PhoneLauncherPath,
           O,
           {.name = "PhoneLauncherPath", .tags = R"(flag:"phone-launcher-path")"}},
          {"exportdirectory",
           &R::ExportDirectory,
           O,
           {.name = "ExportDirectory", .tags = R"(flag:"export-directory" usage:"Profile export directory")"}},
          {"origins", &R::Origins, O, {.name = "Origins", .tags = R"(flag:"origins" usage:"Set allowed origins")"}},
          {"port", &R::Port, O, {.name = "Port", .tags = R"(flag:"port" usage:"Set port")"}},
          {"tlscertpem", &R::TLSCertPEM, O, {.name = "TLSCertPEM", .tags = R"(secret:"true")"}},
          {"tlskeypem", &R::TLSKeyPEM, O, {.name = "TLSKeyPEM", .tags = R"(secret:"true")"}},
          {"logsserviceapikey", &R::LogsServiceAPIKey, O, {.name = "LogsServiceAPIKey", .tags = R"(secret:"true")"}},
          {"phoneappsecret", &R::PhoneAppSecret, O, {.name = "PhoneAppSecret", .tags = R"(secret:"true")"}},
      },
      {.policy = json::Policy::Plain});
  return t;
}

std::string AppConfig::String() const {
  std::string out = "{";
  for (const json::Field& f : JsonTable().Fields()) {
    if (f.Tag("secret") == "true") continue;
    // Only the brace is there before the first printed member, so that one gets no space in front.
    if (out.size() > 1) out += ' ';
    out += f.Name();
    out += ':';
    out += detail::MemberText(f, this, true);
  }
  return out + "}";
}

void GetStartupConfig(std::string_view configsDir, AppConfig& cfg, const CommandLine& cl) {
  AppConfig c = ReadFileAndEnvironment(configsDir);
  ApplySettingsFlags(cl, c);
  // Must come after all layers: "--log-level=" over QVX_LOGLEVEL=debug clears the level, which
  // then becomes info and not debug.
  if (c.LogLevel.empty()) c.LogLevel = "info";
  cfg = std::move(c);
}

void GetStartupConfigWithoutFlag(std::string_view configsDir, AppConfig& cfg) {
  // An empty CommandLine holds no settings, so the flag step changes nothing.
  GetStartupConfig(configsDir, cfg, CommandLine{});
}

}  // namespace tessaro::desktop::cfg
