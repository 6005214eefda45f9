/*
 * Tests how the helper programs, the scripts and the phone launcher reach the deps folder, and how
 * their paths reach app.yaml. A fake cloud answers the registered routes, a manager built by Make
 * runs RunDependencyManager over a temporary folder, and the checks then read files, modes and
 * request counts. The tool and the script runner arrive in the background through the dependency
 * manager, so tests wait for their version files and stop that manager before reading them.
 * Scripts and phone launcher are read as soon as the call returns. The later tests call the
 * download, config and address functions directly.
 */
#include "desktop-app/internal/service/helpers.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "desktop-app/internal/dependencymanager/dependencymanager.h"
#include "desktop-app/internal/service/dist_test_support.h"
#include "testing/archives.h"
#include "testing/fake_programs.h"
#include "testing/wait.h"

namespace tessaro::desktop::service {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::Answer;
using tessaro::testing::ReadFile;
using tessaro::testing::Text;

namespace fsys = std::filesystem;

// Creates the parent folders first, so a test can place a file in a folder that no run has made
// yet. The stream is a temporary, so the text is flushed and the file closed before the function
// returns.
void WriteText(const std::string& path, const std::string& text) {
  fsys::create_directories(fsys::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Serves as the identity of a file: the tests take a changed inode as proof that the file was
// replaced, and an unchanged one as proof that nothing was written. A missing file gives 0.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Adds to the base fixture the routes a full run asks for. Tests call ServeAll first and then
// register further routes or change a reply for the case they need.
class HelpersTest : public DistTest {
 protected:
  // The base fixture is set up first. The fatal assertion ends a test before its body when the
  // fake program cannot be read, because later checks compare installed files with these bytes and
  // would mean little if they were empty.
  void SetUp() override {
    DistTest::SetUp();
    echo = ReadFile(tessaro::testing::fake_programs::kEcho);
    ASSERT_FALSE(echo.empty());
  }
  // Every file of a full run, the phone launcher at version.
  void ServeAll(const std::string& prefix = "/qvx-dist", const std::string& phoneVersion = "3.0.0") {
    cloud.On("GET", prefix + "/cli/latest").Reply(Text(200, "1.0.0"));
    cloud.On("GET", prefix + "/cli/{v}/qvxctl_linux_amd64.tar.gz")
        .Reply(Text(200, tessaro::testing::MakeTarGz({{.name = "qvxctl", .data = echo}})));
    cloud.On("GET", prefix + "/script_runner/latest").Reply(Text(200, "2.0.0"));
    cloud.On("GET", prefix + "/script_runner/2.0.0/script_runner_linux_amd64.bin").Reply(Text(200, echo));
    ServeScripts({{.name = "lib/", .dir = true}, {.name = "lib/b.js", .data = "b"}, {.name = "a.js", .data = "a"}});
    cloud.On("GET", Dist("phone_launcher/latest")).Reply(Text(200, phoneVersion));
    // The address of the route is kept so that tests can count the launcher's downloads and swap
    // the reply for a failing one.
    phoneRoute = &cloud.On("GET", Dist("phone_launcher/latest-build/phone_launcher_linux_amd64_webkit2_41"))
                      .Reply(Text(200, echo));
  }
  // Kept apart from ServeAll so that a test can serve an archive of its own without the other
  // routes.
  void ServeScripts(const std::vector<tessaro::testing::ArchiveEntry>& entries) {
    cloud.On("GET", Dist("scripts/scripts.zip")).Reply(Text(200, tessaro::testing::MakeZip(entries)));
  }
  std::shared_ptr<dependencymanager::DependencyManager> DepsManager() {
    return dependencymanager::NewDependencyManager(nullptr, {.tempDir = TempFiles()});
  }
  std::string AppYaml() const { return tmp.Join("qvx/configs/app.yaml"); }
  std::string PhoneExe() const { return Deps("phone_launcher/phone_launcher_linux_amd64_webkit2_41"); }
  std::string PhoneVersion() const { return Deps("phone_launcher/version"); }

  std::string echo;
  tessaro::testing::Route* phoneRoute = nullptr;
  // Starts with its defaults. The full run waits for the tool under them, so they have to leave
  // CliAutoUpdate on; the test that needs it off sets it.
  cfg::AppConfig config;
};

// Checks the state after a first run, then runs again over the same folder to show that a settled
// installation causes neither a new config file nor another launcher download.
TEST_F(HelpersTest, AFullRunFillsDepsAndWritesTheSettingsOnce) {
  ServeAll();
  // A key the run does not own, put there to show that rewriting the file keeps the settings of
  // others.
  WriteText(AppYaml(), "foreign: kept\n");
  // Set during the run to show that a value coming from the environment does not leak into
  // app.yaml; the check for a missing loglevel key below depends on it.
  tessaro::testing::ScopedEnv level("QVX_LOGLEVEL", "debug");
  auto deps = DepsManager();
  auto m = Make(true, "1.2.0", deps);
  RunDependencyManager(*m, Background(), "", config);

  // The version files are the signal that the background installs are finished, since the
  // executables are checked right afterwards. The assertion is fatal because the later checks
  // would only repeat the same failure.
  ASSERT_TRUE(tessaro::testing::Eventually(
      [&] { return fsys::exists(Deps("cli/version")) && fsys::exists(Deps("script_runner/version")); }, 20s));
  deps->Stop();
  for (const std::string& exe : {Deps("cli/qvxctl"), Deps("script_runner/script_runner_linux_amd64.bin"), PhoneExe()}) {
    EXPECT_EQ(ModeOf(exe), 0755) << exe;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole executables into the
    // test output.
    EXPECT_TRUE(ReadFile(exe) == echo) << exe;
  }
  EXPECT_EQ(ReadFile(Deps("scripts/a.js")), "a");
  EXPECT_EQ(ReadFile(Deps("scripts/lib/b.js")), "b");
  EXPECT_EQ(ModeOf(Deps("scripts/a.js")), 0644);
  EXPECT_EQ(ModeOf(Deps("scripts/lib")), 0755);
  EXPECT_EQ(ReadFile(PhoneVersion()), "3.0.0");
  EXPECT_EQ(ModeOf(PhoneVersion()), 0644);

  YAML::Node yaml = YAML::LoadFile(AppYaml());
  EXPECT_EQ(yaml["foreign"].as<std::string>(), "kept");
  EXPECT_EQ(yaml["scriptsdirpath"].as<std::string>(), Deps("scripts"));
  EXPECT_EQ(yaml["scriptrunnerpath"].as<std::string>(), Deps("script_runner/script_runner_linux_amd64.bin"));
  EXPECT_EQ(yaml["phonelauncherpath"].as<std::string>(), PhoneExe());
  EXPECT_FALSE(yaml["loglevel"]);
  // Four keys are the foreign one plus the three helper paths, so this also catches a key that
  // none of the lines above names.
  EXPECT_EQ(yaml.size(), 4u);
  EXPECT_EQ(ModeOf(AppYaml()), 0644);
  EXPECT_TRUE(NoTempFiles());

  // Taken before the second run. Equal text alone would not show whether the file was written
  // again with the same content, so the inode is compared too.
  const ino_t written = InodeOf(AppYaml());
  const std::string content = ReadFile(AppYaml());
  RunDependencyManager(*m, Background(), "", config);
  EXPECT_EQ(InodeOf(AppYaml()), written);
  EXPECT_EQ(ReadFile(AppYaml()), content);
  // Counts both runs together: the first downloaded version 3.0.0, and the second found the same
  // version and the executable in place.
  EXPECT_EQ(phoneRoute->Hits(), 1u);
  EXPECT_TRUE(NoTempFiles());
}

// The first half runs with auto-update off and expects no trace of the tool, neither a folder nor
// a request. The second half pins a version and expects exactly that one to be installed.
TEST_F(HelpersTest, TheToolIsRegisteredOnlyWithAutoUpdateAndPinnedByItsVersion) {
  ServeAll();
  // The body differs from the one ServeAll serves for the tool, so the installed content shows
  // which version was fetched.
  cloud.On("GET", Dist("cli/0.9.0/qvxctl_linux_amd64.tar.gz"))
      .Reply(Text(200, tessaro::testing::MakeTarGz({{.name = "qvxctl", .data = "pinned"}})));
  {
    // This part has its own scope, so its manager and dependency manager are gone before the
    // second pair starts on the same folders.
    config.CliAutoUpdate = false;
    auto deps = DepsManager();
    auto m = Make(true, "1.2.0", deps);
    RunDependencyManager(*m, Background(), "", config);
    deps->Stop();
    EXPECT_FALSE(fsys::exists(Deps("cli")));
    EXPECT_TRUE(cloud.Requests("GET", Dist("cli/latest")).empty());
  }
  config.CliAutoUpdate = true;
  config.CliVersion = "0.9.0";
  auto deps = DepsManager();
  auto m = Make(true, "1.2.0", deps);
  // Registers the tool alone, without the rest of the run. A returned error is true in a
  // condition, so ASSERT_FALSE means success here and in the other tests.
  ASSERT_FALSE(configureCliDependency(*m, "", config));
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return fsys::exists(Deps("cli/version")); }, 20s));
  deps->Stop();
  EXPECT_EQ(ReadFile(Deps("cli/qvxctl")), "pinned");
  EXPECT_EQ(ReadFile(Deps("cli/version")), "0.9.0");
  // A pinned version needs no question about the latest one. The request list covers both halves
  // of the test, and neither may have asked.
  EXPECT_TRUE(cloud.Requests("GET", Dist("cli/latest")).empty());
}

// The third argument of RunDependencyManager is the base address under test. With "/dev" the tool
// comes from "/dev/cli-qvx" and the runner from "/dev/script_runner-qvx", while scripts and phone
// launcher still come from the usual folders.
TEST_F(HelpersTest, AppDevMovesTheToolAndRunnerFoldersButNotScriptsOrPhoneLauncher) {
  ServeAll();
  // These bodies differ from those of ServeAll, whose routes stay registered, so an install from
  // the wrong folder would show in the file content.
  cloud.On("GET", "/dev/cli-qvx/latest").Reply(Text(200, "1.0.0"));
  cloud.On("GET", "/dev/cli-qvx/1.0.0/qvxctl_linux_amd64.tar.gz")
      .Reply(Text(200, tessaro::testing::MakeTarGz({{.name = "qvxctl", .data = "dev cli"}})));
  cloud.On("GET", "/dev/script_runner-qvx/latest").Reply(Text(200, "2.0.0"));
  cloud.On("GET", "/dev/script_runner-qvx/2.0.0/script_runner_linux_amd64.bin").Reply(Text(200, "dev runner"));
  auto deps = DepsManager();
  auto m = Make(true, "1.2.0", deps);
  RunDependencyManager(*m, Background(), cloud.URL() + "/dev", config);
  ASSERT_TRUE(tessaro::testing::Eventually(
      [&] { return fsys::exists(Deps("cli/version")) && fsys::exists(Deps("script_runner/version")); }, 20s));
  deps->Stop();
  EXPECT_EQ(ReadFile(Deps("cli/qvxctl")), "dev cli");
  EXPECT_EQ(ReadFile(Deps("script_runner/script_runner_linux_amd64.bin")), "dev runner");
  EXPECT_EQ(ReadFile(Deps("scripts/a.js")), "a");
  EXPECT_TRUE(ReadFile(PhoneExe()) == echo);
  EXPECT_TRUE(cloud.Requests("GET", Dist("cli/latest")).empty());
}

// An override replaces the whole base: the file name follows "/alt" directly, and for the launcher
// the "latest-build" part of the usual address is gone.
TEST_F(HelpersTest, AddressOverridesReplaceScriptsAndPhoneLauncherBases) {
  ServeAll();
  cloud.On("GET", "/alt/scripts.zip").Reply(Text(200, tessaro::testing::MakeZip({{.name = "alt.js", .data = "x"}})));
  cloud.On("GET", "/alt/phone_launcher_linux_amd64_webkit2_41").Reply(Text(200, "alt phone"));
  const std::string alt = cloud.URL() + "/alt";
  // No dependency manager is passed, and the test looks only at the two helpers that the call
  // itself downloads, so there is nothing to wait for.
  auto m = Make(true);
  // The lookup takes the place of the process environment, so the test has no variables to set and
  // restore. A name it does not know counts as unset.
  RunDependencyManager(*m, Background(), "", config, [&](const std::string& name) -> std::optional<std::string> {
    if (name == "SCRIPTS_URL" || name == "PHONE_LAUNCHER_URL") return alt;
    return std::nullopt;
  });
  EXPECT_EQ(ReadFile(Deps("scripts/alt.js")), "x");
  EXPECT_EQ(ReadFile(PhoneExe()), "alt phone");
  EXPECT_EQ(phoneRoute->Hits(), 0u);
}

// One starting state of the phone launcher folder and what a run makes of it. No localVersion
// means no version file, and wantVersion is the content of that file after the run.
struct PhoneCase {
  std::string name;
  std::optional<std::string> localVersion;
  bool exePresent;
  bool downloadFails;
  bool wantDownload;
  std::string wantVersion;
  bool wantExe;
};

TEST_F(HelpersTest, PhoneLauncherVersionRules) {
  // A download is skipped only when the local version equals the served "3.0.0" byte for byte and
  // the executable exists. "3.0.0" plus a line feed therefore downloads again and leaves a plain
  // "3.0.0". After a failed download the file still says "2.0.0", which keeps differing from the
  // served version, so a later run has a reason to try again.
  const PhoneCase cases[] = {
      {"first start", std::nullopt, false, false, true, "3.0.0", true},
      {"equal and present", "3.0.0", true, false, false, "3.0.0", true},
      {"a trailing line feed differs", "3.0.0\n", true, false, true, "3.0.0", true},
      {"a deleted executable comes again", "3.0.0", false, false, true, "3.0.0", true},
      {"a failed download keeps the old version", "2.0.0", false, true, true, "2.0.0", false},
  };
  for (const PhoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the folder, otherwise the files of the case before would decide the
    // result.
    fsys::remove_all(Deps("phone_launcher"));
    if (c.localVersion) WriteText(PhoneVersion(), *c.localVersion);
    if (c.exePresent) WriteText(PhoneExe(), "old");
    // Registering the routes again also renews phoneRoute. The hit counts below are meant per
    // case, and three cases in a row expect exactly one download.
    ServeAll();
    if (c.downloadFails) phoneRoute->Reply(tessaro::testing::Status(500));
    auto m = Make(true);
    // Cleared per case so that the message looked for below can only come from this run.
    tessaro::testing::AppLog().Clear();
    RunDependencyManager(*m, Background(), "", config);
    EXPECT_EQ(phoneRoute->Hits(), c.wantDownload ? 1u : 0u);
    EXPECT_EQ(ReadFile(PhoneVersion()), c.wantVersion);
    EXPECT_EQ(fsys::exists(PhoneExe()), c.wantExe);
    if (c.downloadFails) {
      EXPECT_TRUE(
          Logged("error downloading phone launcher: error downloading Phone Launcher: "
                 "error downloading Phone Launcher, status: 500"));
    }
  }
}

// The good entry stands before the climbing one, so its absence shows that an illegal name
// anywhere in the archive stops the unpacking before a file lands in the scripts folder.
TEST_F(HelpersTest, AScriptsArchiveClimbingOutWritesNothingOfIt) {
  ServeScripts({{.name = "good.js", .data = "g"}, {.name = "../x", .data = "bad"}});
  auto m = Make(true);
  Error err = DownloadScripts(*m, Background(), "");
  ASSERT_TRUE(err);
  // "../x" taken from the scripts folder resolves to "x" beside it, and the message names that
  // resolved path.
  EXPECT_EQ(err.Text(), "failed to unpack archive: illegal file path: " + Deps("x"));
  EXPECT_FALSE(fsys::exists(Deps("scripts/good.js")));
  EXPECT_FALSE(fsys::exists(Deps("x")));
  EXPECT_TRUE(NoTempFiles());
}

// Unpacking merges into the existing folder. A file that is no longer in the archive stays, so
// removing a script from the archive does not remove it from an installation.
TEST_F(HelpersTest, ScriptsOverwriteFilesOfTheSameNameAndKeepOthers) {
  WriteText(Deps("scripts/a.js"), "old");
  WriteText(Deps("scripts/gone.js"), "stays");
  ServeScripts({{.name = "a.js", .data = "new"}});
  auto m = Make(true);
  ASSERT_FALSE(DownloadScripts(*m, Background(), ""));
  EXPECT_EQ(ReadFile(Deps("scripts/a.js")), "new");
  EXPECT_EQ(ReadFile(Deps("scripts/gone.js")), "stays");
}

// One app.yaml with the variables of its run. When wantWrite is false the file has to stay
// untouched, and want is then not looked at.
struct ConfigCase {
  std::string name;
  std::string file;
  std::map<std::string, std::string> env;
  bool wantWrite;
  std::map<std::string, std::string> want;  // keys of the written file; "" for absent
};

TEST_F(HelpersTest, UpdateAppConfigWritesOnlyItsOwnMissingKeys) {
  const std::string scripts = Deps("scripts"), runner = Deps("script_runner/script_runner_linux_amd64.bin");
  const std::string phone = PhoneExe();
  const std::string all =
      "scriptsdirpath: " + scripts + "\nscriptrunnerpath: " + runner + "\nphonelauncherpath: " + phone + "\n";
  // A launcher path outside the phone folder is the user's choice and stays, while a path to
  // another file inside that folder is replaced by the current executable. That case also spells
  // the key "PhoneLauncherPath", and the correction has to land on this spelling. In the last case
  // the scripts path is set by a variable, so only the other two paths are added.
  const ConfigCase cases[] = {
      {"all three correct", all, {}, false, {}},
      {"a phone launcher elsewhere is kept",
       "scriptsdirpath: /s\nscriptrunnerpath: /r\nphonelauncherpath: /elsewhere/pl\n",
       {},
       false,
       {}},
      {"another file of the phone folder is corrected",
       "scriptsdirpath: /s\nscriptrunnerpath: /r\nPhoneLauncherPath: " + Deps("phone_launcher/old") + "\nport: 7\n",
       {},
       true,
       {{"scriptsdirpath", "/s"}, {"scriptrunnerpath", "/r"}, {"PhoneLauncherPath", phone}, {"port", "7"}}},
      {"a QVX_ value counts as set and is not written",
       "loglevel: warn\n",
       {{"QVX_SCRIPTSDIRPATH", "/from/env"}, {"QVX_LOGCONSOLE", "true"}},
       true,
       {{"loglevel", "warn"},
        {"scriptsdirpath", ""},
        {"logconsole", ""},
        {"scriptrunnerpath", runner},
        {"phonelauncherpath", phone}}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(AppYaml(), c.file);
    // Read after the case's file is in place, so a later difference comes from UpdateAppConfig
    // alone.
    const ino_t before = InodeOf(AppYaml());
    auto env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    ASSERT_FALSE(UpdateAppConfig(env));
    EXPECT_EQ(InodeOf(AppYaml()) != before, c.wantWrite);
    // Without a write the whole text is compared, which also covers layout that a parsed
    // comparison would miss.
    if (!c.wantWrite) {
      EXPECT_EQ(ReadFile(AppYaml()), c.file);
      continue;
    }
    EXPECT_EQ(ModeOf(AppYaml()), 0644);
    YAML::Node yaml = YAML::LoadFile(AppYaml());
    for (const auto& [key, value] : c.want) {
      if (value.empty()) {
        EXPECT_FALSE(yaml[key]) << key;
      } else {
        EXPECT_EQ(yaml[key].as<std::string>(), value) << key;
      }
    }
  }
}

// A fresh configs folder gets "app.yaml", empty when the variables already
// name every helper.
TEST_F(HelpersTest, UpdateAppConfigCreatesAMissingFile) {
  // keys is the number of entries expected in the new file: three helper paths when nothing is
  // set, none when the variables supply them all.
  struct Row {
    std::string name;
    std::map<std::string, std::string> env;
    size_t keys;
  };
  for (const Row& r : std::vector<Row>{
           {"nothing set", {}, 3},
           {"every helper from the variables",
            {{"QVX_SCRIPTSDIRPATH", "/s"}, {"QVX_SCRIPTRUNNERPATH", "/r"}, {"QVX_PHONELAUNCHERPATH", "/elsewhere/p"}},
            0},
       }) {
    SCOPED_TRACE(r.name);
    // The folder itself is removed, so the call has to create it along with the file.
    fsys::remove_all(fsys::path(AppYaml()).parent_path());
    auto env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = r.env.find(name);
      if (it == r.env.end()) return std::nullopt;
      return it->second;
    };
    ASSERT_FALSE(UpdateAppConfig(env));
    ASSERT_TRUE(fsys::is_regular_file(AppYaml()));
    EXPECT_EQ(ModeOf(AppYaml()), 0644);
    // An empty file is compared as text, because parsing it gives a null node and would not show
    // stray content such as an empty map.
    if (r.keys == 0) {
      EXPECT_EQ(ReadFile(AppYaml()), "");
    } else {
      EXPECT_EQ(YAML::LoadFile(AppYaml()).size(), r.keys);
    }
    // No temporary is left beside it.
    EXPECT_EQ(std::distance(fsys::directory_iterator(fsys::path(AppYaml()).parent_path()), fsys::directory_iterator()),
              1);
  }
}

// The bracket is never closed, so the YAML parser fails. The call has to report this and leave the
// text alone, since writing over it would destroy settings the user could still repair.
TEST_F(HelpersTest, UpdateAppConfigRefusesAFileItCannotRead) {
  WriteText(AppYaml(), "a: [unclosed\n");
  Error err = UpdateAppConfig();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("error reading app config file: ")) << err.Text();
  EXPECT_EQ(ReadFile(AppYaml()), "a: [unclosed\n");
}

// ---- The cloud download step ----

TEST_F(HelpersTest, WindowModeReportsProgressAndEndsWithDone) {
  // Both routes serve the same 300000 bytes, one with an announced length and one in chunks of
  // 4096, which makes 74 chunks. A chunked reply announces no length, so the percentage has no
  // real total to refer to.
  const std::string body(300000, 'z');
  cloud.On("GET", Dist("known/data.bin")).Reply(Text(200, body));
  Answer chunked = Text(200, body);
  chunked.chunked = true;
  chunked.chunkSize = 4096;
  cloud.On("GET", Dist("unknown/data.bin")).Reply(chunked);
  auto m = Make(false);

  struct Row {
    std::string path;
    bool negative;
  };
  for (const Row& row : {Row{"known/data.bin", false}, Row{"unknown/data.bin", true}}) {
    SCOPED_TRACE(row.path);
    {
      // The events are guarded by mu. They are cleared per row so that the progress list below
      // belongs to one download.
      std::lock_guard lock(mu);
      events.clear();
    }
    auto file = downloadCloudData(*m, Background(), cloud.URL() + Dist(row.path), "Scripts");
    ASSERT_TRUE(file) << file.error().Text();
    EXPECT_EQ(file->ReadAll().value(), body);
    EXPECT_EQ(ModeOf(file->Path()), 0600);
    const std::string name = fsys::path(file->Path()).filename().string();
    // The name is the data type, an underscore, 32 hexadecimal digits and the extension: 8 + 32 +
    // 4 = 44 characters.
    EXPECT_EQ(name.size(), std::string("Scripts_").size() + 32 + 4) << name;
    EXPECT_TRUE(name.starts_with("Scripts_") && name.ends_with(".bin")) << name;
    // The search starts at index 8, behind "Scripts_". The first character that is no hexadecimal
    // digit has to be the dot at index 40, which is 44 - 4.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 8), name.size() - 4) << name;
    auto progress = Events("download-progress");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back(), nlohmann::json::parse(R"({"dataType":"Scripts","progress":100,"status":"done"})"));
    // The last event is the "done" one checked above, so the loop stops before it.
    for (size_t i = 0; i + 1 < progress.size(); ++i) {
      EXPECT_EQ(progress[i]["status"], "downloading");
      EXPECT_EQ(progress[i]["dataType"], "Scripts");
      const double p = progress[i]["progress"].get<double>();
      if (row.negative) {
        // With no announced length the percentage is computed against a negative number. An empty
        // file then gives -0.0, which is not less than zero, so the sign bit is tested.
        EXPECT_TRUE(std::signbit(p)) << p;
      } else {
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 100);
      }
    }
  }
}

TEST_F(HelpersTest, HeadlessEmitsNoEvent) {
  cloud.On("GET", Dist("a.zip")).Reply(Text(200, "x"));
  auto m = Make(true);
  int sent = 0;
  // Installs a context whose emit function counts calls, so the test notices an event even if it
  // has an unexpected name.
  m->AssignDesktopContext({Background(), [&](std::string_view, std::vector<std::string>) { ++sent; }});
  auto file = downloadCloudData(*m, Background(), cloud.URL() + Dist("a.zip"), "Scripts");
  ASSERT_TRUE(file);
  EXPECT_EQ(sent, 0);
}

TEST_F(HelpersTest, FailedDownloadsNameTheirDataTypeAndLeaveNoFile) {
  cloud.On("GET", Dist("missing")).Reply(tessaro::testing::Status(404));
  Answer cut = Text(200, std::string(1000, 'x'));
  // The server sends 10 of the 1000 announced bytes and then falls silent, so the download can
  // only end through the stall limit.
  cut.stallAfter = 10;
  cloud.On("GET", Dist("stalls.zip")).Reply(cut);
  // The current limits are read first so that just the stall timeout changes; one second keeps the
  // test short.
  auto limits = GetDownloadLimits();
  limits.stallTimeout = 1s;
  SetDownloadLimits(limits);
  auto m = Make(false);

  auto missing = downloadCloudData(*m, Background(), cloud.URL() + Dist("missing"), "Version");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "error downloading Version, status: 404");

  auto stalled = downloadCloudData(*m, Background(), cloud.URL() + Dist("stalls.zip"), "Scripts");
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().Text().starts_with("error downloading Scripts: ")) << stalled.error().Text();
  // A failed download may have reported progress before it broke off, but it must not claim to be
  // complete.
  for (const auto& e : Events("download-progress")) EXPECT_NE(e["status"], "done");

  // An address outside the fake cloud. Only the start of the message is compared, so the test does
  // not fix the wording of the cause.
  auto refused = downloadCloudData(*m, Background(), "http://example.com/x", "Scripts");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("error downloading Scripts: ")) << refused.error().Text();
  EXPECT_TRUE(NoTempFiles());
}

TEST(DownloadProgressTest, PercentOfTheAnnouncedLength) {
  tessaro::testing::TempDir tmp;
  const std::string path = tmp.Join("f");
  std::ofstream(path) << std::string(50, 'x');
  struct Row {
    int64_t announced;
    double want;
  };
  // The file holds 50 bytes: 50 of 200 is 25 percent and 50 of 50 is 100. An announced 0 gives 0
  // instead of a division by zero, and -1, the unknown length, gives 50 * 100 / -1 = -5000.
  for (const Row& r : {Row{200, 25}, Row{50, 100}, Row{0, 0}, Row{-1, -5000}}) {
    EXPECT_EQ(checkDownloadProgress(path, r.announced).value(), r.want) << r.announced;
  }
  EXPECT_FALSE(checkDownloadProgress(tmp.Join("gone"), 10));
}

TEST(DownloadAddressTest, ExtensionsAndJoins) {
  // A last segment with a dot gives its final suffix, so "qvxctl.tar.gz" yields ".gz". For
  // "latest" the ".tar.gz" of the folder before it counts, but the plain dot in "a.b" does not. A
  // query is not part of the extension.
  const std::pair<std::string, std::string> exts[] = {
      {"http://h/a/scripts.zip", ".zip"},  {"http://h/a/latest", ""},       {"http://h/x.tar.gz/latest", ".tar.gz"},
      {"http://h/a/qvxctl.tar.gz", ".gz"}, {"http://h/a.b/latest?q=1", ""},
  };
  for (const auto& [url, want] : exts) EXPECT_EQ(downloadExtension(url), want) << url;

  struct Join {
    std::string base, name;
    std::optional<std::string> want;
  };
  // The joined path is cleaned: a trailing slash is not doubled, and "." and ".." are resolved in
  // the base as well as in the name. Text without a scheme and host gives an error instead of an
  // address.
  const Join joins[] = {
      {"http://h/a", "b", "http://h/a/b"},
      {"http://h/a/", "b", "http://h/a/b"},
      {"http://h/a/../c", "d", "http://h/c/d"},
      {"http://h/a", "./b/../c", "http://h/a/c"},
      {"no url", "x", std::nullopt},
      {"", "x", std::nullopt},
  };
  for (const Join& j : joins) {
    auto got = joinURLPath(j.base, {j.name});
    if (j.want) {
      // A failed join turns into "<error>", so it shows up as an ordinary mismatch beside the
      // wanted address.
      EXPECT_EQ(got.value_or("<error>"), *j.want) << j.base;
    } else {
      EXPECT_FALSE(got) << j.base;
    }
  }
}

}  // namespace
}  // namespace tessaro::desktop::service
