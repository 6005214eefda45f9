/*
 * Runs the dependency manager against a local fake server and a temporary folder, and judges it by
 * the files, modes, events, log lines and requests it leaves. A test scripts the server with
 * Remote, sets up an earlier install with Installed and runs one check on its own thread through
 * Check. The dependency made by Dep has a job that waits an hour, so the scheduler does not
 * interfere; only the last test lets jobs run. progressReader is also tested alone, with a clock
 * moved by hand.
 */
#include "desktop-app/internal/dependencymanager/dependencymanager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "common/process/process.h"
#include "desktop-app/internal/dependencymanager/stream.h"
#include "testing/archives.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_programs.h"
#include "testing/file_tree.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::desktop::dependencymanager {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using tessaro::testing::Answer;
using tessaro::testing::FakeCloud;
using tessaro::testing::MakeTarGz;
using tessaro::testing::MakeZip;
using tessaro::testing::ModeOf;
using tessaro::testing::Names;
using tessaro::testing::ReadFile;
using tessaro::testing::TempDir;
using tessaro::testing::Text;
using tessaro::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Answer Binary(std::string body) {
  Answer a = tessaro::testing::Status(200);
  a.Header("Content-Type", "application/octet-stream");
  a.body = std::move(body);
  return a;
}

// The events of one dependency, as they arrived.
struct Events {
  // Needed because a job's events arrive on a scheduler thread while the test polls Finished.
  std::mutex mu;
  std::vector<UpdateEvent> all;
  // The callback keeps a pointer to this object, so the manager has to be stopped before the
  // object goes. TearDown does that for the fixture.
  UpdateCallback Callback() {
    return [this](const UpdateEvent& e) {
      std::lock_guard lock(mu);
      all.push_back(e);
    };
  }
  // Gives the event types as numbers, with neighbouring progress events folded into one, because
  // their count depends on timing. The sequence 0, 2, 2, 2, 1 comes out as 0, 2, 1.
  std::vector<int> Types() {
    std::lock_guard lock(mu);
    std::vector<int> out;
    for (const auto& e : all) {
      int t = static_cast<int>(e.Type);
      if (out.empty() || t != 2 || out.back() != 2) out.push_back(t);  // progress runs counted once
    }
    return out;
  }
  // Returns the first finished event, not the latest, so a test that runs several checks has to
  // clear the list between them.
  std::optional<UpdateEvent> Finished() {
    std::lock_guard lock(mu);
    for (const auto& e : all) {
      if (e.Type == UpdateEventType::kCheckFinished) return e;
    }
    return std::nullopt;
  }
};

class DependencyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.Start());
    // Only the folder for temporary files is made here. The install folder is left out on purpose
    // of the set-up, so a first install has to create it.
    stdfs::create_directories(tmp);
    auto cfg = std::make_shared<common::LoggerConfig>();
    cfg->Logger.Encoding = "console";
    cfg->Logger.Level = "debug";
    cfg->Logger.FileWriter = logs;
    logger = common::NewLogger(cfg);
    ManagerOptions o;
    o.stallTimeout = 2s;  // a TLS handshake under the sanitizers on a busy machine takes its time
    o.connectTimeout = 2s;
    o.tempDir = tmp;
    // Lets the manager accept the fake server's certificate; the https test makes a second manager
    // without it.
    o.extraCaPem = cloud.CertificatePEM();
    deps = NewDependencyManager(logger, o);
  }
  // Joins the jobs while events still exists. It is declared after deps and so destroyed before
  // it.
  void TearDown() override { deps->Stop(); }

  // A dependency checked only when the test asks (its own job waits an hour).
  Dependency Dep(std::string file = "cli.tar.gz") {
    Dependency d;
    d.Name = "cli";
    d.RemoteBasePath = cloud.URL() + "/dist";
    d.RemoteDir = "cli";
    d.RemoteVersionFile = "version.txt";
    d.LocalDir = local;
    // Two platforms are listed, so the check has to pick the file by PlatformKey and not just take
    // the only entry.
    d.FileNameTemplates = {{std::string(PlatformKey()), std::move(file)}, {"darwin/arm64", "cli-mac.zip"}};
    d.TargetFileName = "cli";
    // Satisfies AddDependency without an interval; together with the delay below it keeps the job
    // from running during a test.
    d.RunOnlyOnce = true;
    d.InitialDelay = 1h;
    d.OnUpdate = events.Callback();
    return d;
  }

  // Adding again under the same name replaces the earlier entry and its job, so a test can call
  // this repeatedly with changed settings.
  Error Check(Dependency d) {
    EXPECT_EQ(deps->AddDependency(d), nullptr);
    return deps->UpdateDependency(Background(), d.Name);
  }

  void Remote(const std::string& version, const std::string& file, Answer body) {
    // The line end is added so that the remote text has to be trimmed: the version files are later
    // expected without it.
    cloud.On("GET", "/dist/cli/version.txt").Reply(Text(200, version + "\n"));
    cloud.On("GET", "/dist/cli/" + version + "/" + file).Reply(std::move(body));
  }

  // Writes the state of an earlier install directly, without the manager, so a test can tell old
  // content from new.
  void Installed(const std::string& version, const std::string& helper) {
    stdfs::create_directories(local);
    WriteFile(local + "/version", version);
    WriteFile(local + "/cli", helper);
  }

  FakeCloud cloud;
  TempDir dir;
  // Both paths are built from dir, which therefore has to be declared above them.
  std::string local = dir.Join("deps/cli"), tmp = dir.Join("tmp");
  std::shared_ptr<tessaro::testing::CaptureWriter> logs = std::make_shared<tessaro::testing::CaptureWriter>();
  std::shared_ptr<common::Logger> logger;
  std::shared_ptr<DependencyManager> deps;
  Events events;
};

TEST_F(DependencyManagerTest, InstallsTheHelperThenItsVersion) {
  Remote("1.2", "cli.tar.gz", Binary(MakeTarGz({{.name = "cli", .data = "#!/bin/sh\necho v1.2\n"}})));
  ASSERT_EQ(Check(Dep()), nullptr);
  EXPECT_EQ(ReadFile(local + "/cli"), "#!/bin/sh\necho v1.2\n");
  EXPECT_EQ(ModeOf(local + "/cli"), 0755u);
  EXPECT_EQ(ReadFile(local + "/version"), "1.2");
  EXPECT_EQ(ModeOf(local + "/version"), 0644u);
  // Comparing the whole set of names also proves that no temporary file was left beside the
  // helper.
  EXPECT_EQ(Names(local), (std::set<std::string>{"cli", "version"}));
  struct stat helper {
  }, version{};
  ASSERT_EQ(::stat((local + "/cli").c_str(), &helper), 0);
  ASSERT_EQ(::stat((local + "/version").c_str(), &version), 0);
  // The helper may not be newer than the version file. Equal times are allowed, since both writes
  // can fall within one step of the file system's clock.
  EXPECT_LE(std::chrono::seconds(helper.st_mtim.tv_sec) + std::chrono::nanoseconds(helper.st_mtim.tv_nsec),
            std::chrono::seconds(version.st_mtim.tv_sec) + std::chrono::nanoseconds(version.st_mtim.tv_nsec));
  // No progress event is expected: this small download is over well within the default interval of
  // 300 ms.
  EXPECT_THAT(events.Types(), ElementsAre(0, 1));
  auto done = events.Finished();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->CurrentVersion, "1.2");
  EXPECT_EQ(done->Error, nullptr);
  EXPECT_THAT(logs->Text(), HasSubstr("\tDependency updated successfully, dependency: cli, version: 1.2\n"));
  EXPECT_THAT(logs->Text(), HasSubstr("\tdownloading cli\n"));
}

TEST_F(DependencyManagerTest, AnEqualVersionDownloadsNothing) {
  // The spaces and the line end must not count. Local " 1.2 \n" and remote "1.2\n" both trim to
  // "1.2", so the versions are equal.
  Installed(" 1.2 \n", "old");
  Remote("1.2", "cli.tar.gz", Binary("never fetched"));
  ASSERT_EQ(Check(Dep()), nullptr);
  // The list of requests is the real proof here, since a download with a bad body would also have
  // left the old helper in place.
  EXPECT_TRUE(cloud.Requests("GET", "/dist/cli/1.2/cli.tar.gz").empty());
  EXPECT_EQ(ReadFile(local + "/cli"), "old");
  EXPECT_THAT(logs->Text(), HasSubstr("\tDependency is up to date. map[dependency:cli version:1.2]\n"));
  EXPECT_EQ(events.Finished()->CurrentVersion, "1.2");
}

TEST_F(DependencyManagerTest, AnOlderRemoteVersionIsInstalledToo) {
  // The check asks whether the versions differ, not which is higher, so going from 2.0 back to 1.9
  // counts as an update.
  Installed("2.0", "newer");
  Remote("1.9", "cli", Binary("older"));
  ASSERT_EQ(Check(Dep("cli")), nullptr);
  EXPECT_EQ(ReadFile(local + "/cli"), "older");
  EXPECT_EQ(ReadFile(local + "/version"), "1.9");
}

TEST_F(DependencyManagerTest, TargetRemoteVersionSkipsTheVersionFile) {
  // The version file gets no scripted answer, and the request list below shows that it was not
  // asked for.
  cloud.On("GET", "/dist/cli/3.1/cli").Reply(Binary("pinned"));
  Dependency d = Dep("cli");
  d.TargetRemoteVersion = "3.1";
  ASSERT_EQ(Check(d), nullptr);
  EXPECT_TRUE(cloud.Requests("GET", "/dist/cli/version.txt").empty());
  EXPECT_EQ(ReadFile(local + "/cli"), "pinned");
  EXPECT_EQ(ReadFile(local + "/version"), "3.1");
}

TEST_F(DependencyManagerTest, FailuresKeepTheHelperAndTheVersion) {
  struct Case {
    std::string name, file;
    Answer body;
    std::string want;
  };
  // Each case breaks the update at another stage, from the status to the second archive entry. The
  // type numbers in the messages are character codes: 53 is '5', a directory, and 50 is '2', a
  // symbolic link.
  std::vector<Case> cases = {
      {"two entries in a zip", "cli.zip", Binary(MakeZip({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}})),
       "failed to download and extract dependency: failed to extract archive: expected exactly one file in archive, "
       "got 2"},
      {"a folder in a zip", "cli.zip", Binary(MakeZip({{.name = "d/", .dir = true}})),
       "expected a file in archive, got a directory"},
      {"a folder first in a tar.gz", "cli.tar.gz",
       Binary(MakeTarGz({{.name = "App", .dir = true}, {.name = "App/cli", .data = "x"}})),
       "failed to extract archive: expected a regular file in archive, got type 53"},
      {"a link in a tar.gz", "cli.tar.gz", Binary(MakeTarGz({{.name = "cli", .symlink = "/bin/sh"}})),
       "expected a regular file in archive, got type 50"},
      {"two entries in a tar.gz", "cli.tar.gz",
       Binary(MakeTarGz({{.name = "cli", .data = "1"}, {.name = "more", .data = "2"}})),
       "failed to extract archive: expected exactly one file in archive"},
      {"an empty tar", "cli.tar.gz", Binary(MakeTarGz({})), "failed to extract archive: archive is empty"},
      {"not gzip", "cli.tar.gz", Binary("plain text"), "failed to create gzip reader: gzip: invalid header"},
      {"not a zip", "cli.zip", Binary("plain text"), "failed to create zip reader: "},
      {"a missing file", "cli", tessaro::testing::Status(404), "failed to download file: status code 404"},
      {"a stall after the head", "cli",
       [] {
         Answer a = Binary(std::string(4096, 'x'));
         // Only 100 of the 4096 announced bytes arrive. The manager's stall limit of 2 s then ends
         // the transfer, and the partial file must not replace the helper.
         a.stallAfter = 100;
         return a;
       }(),
       "failed to download and extract dependency: failed to copy file contents: "},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the old state for each case, so a failure in one does not carry over into the next.
    Installed("1.0", "old helper");
    Remote("1.1", c.file, c.body);
    Error err = Check(Dep(c.file));
    EXPECT_THAT(err.Text(), HasSubstr(c.want));
    EXPECT_EQ(ReadFile(local + "/cli"), "old helper");
    EXPECT_EQ(ReadFile(local + "/version"), "1.0");
    EXPECT_EQ(Names(local), (std::set<std::string>{"cli", "version"}));  // no temporary file stays
    EXPECT_TRUE(Names(tmp).empty());                                     // nor the saved zip
    auto done = events.Finished();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->CurrentVersion, "1.0");
    // The event has to carry the same error that the caller receives, not a shortened one.
    EXPECT_EQ(done->Error, err);
    // Needed because Finished returns the first match. No lock is taken, as the check ran on this
    // thread and the job is still waiting.
    events.all.clear();
  }
}

TEST_F(DependencyManagerTest, ArchivesGiveTheirOneFileUnderTheTargetName) {
  // The entry lies in a folder and has its own extension. The folder is dropped and ".bin" joined
  // to the target name "tool", which gives "tool.bin".
  Remote("1.2", "cli.zip", Binary(MakeZip({{.name = "sub/tool.bin", .data = "from zip"}})));
  Dependency d = Dep("cli.zip");
  d.TargetFileName = "tool";
  ASSERT_EQ(Check(d), nullptr);
  EXPECT_EQ(Names(local), (std::set<std::string>{"tool.bin", "version"}));
  EXPECT_EQ(ReadFile(local + "/tool.bin"), "from zip");
  EXPECT_EQ(ModeOf(local + "/tool.bin"), 0755u);
  EXPECT_TRUE(Names(tmp).empty());

  // Without a target name the remote name less its extension, and a name
  // without one stays whole.
  stdfs::remove_all(local);
  Remote("1.3", "runner", Binary("plain"));
  Dependency plain = Dep("runner");
  plain.TargetFileName = "";
  ASSERT_EQ(Check(plain), nullptr);
  EXPECT_EQ(Names(local), (std::set<std::string>{"runner", "version"}));
}

TEST_F(DependencyManagerTest, ABombIsRefused) {
  Installed("1.0", "old helper");
  // One byte above the limit, 1073741825 zeros, is the smallest file that must fail. Zeros
  // compress well, so the archive that travels stays small.
  Remote("1.1", "cli.tar.gz", Binary(MakeTarGz({{.name = "cli", .zeros = kMaxHelperSize + 1}})));
  Error err = Check(Dep());
  EXPECT_THAT(err.Text(), HasSubstr("decompression bomb detected: file larger than 1073741824 bytes"));
  EXPECT_EQ(ReadFile(local + "/cli"), "old helper");
  EXPECT_EQ(Names(local), (std::set<std::string>{"cli", "version"}));
}

TEST_F(DependencyManagerTest, AStalledServerEndsTheCheckAtTheStallLimit) {
  Installed("1.0", "old helper");
  Answer stall = Text(200, "1.1\n");
  stall.stallAfter = 0;  // the head, then nothing
  cloud.On("GET", "/dist/cli/version.txt").Reply(stall);
  const auto start = std::chrono::steady_clock::now();
  Error err = Check(Dep());
  const auto took = std::chrono::steady_clock::now() - start;
  // Finds the transport error inside the wrapped one, which shows that the added wording keeps the
  // cause reachable for callers.
  auto transport = common::http::AsTransportError(err);
  ASSERT_NE(transport, nullptr) << err.Text();
  EXPECT_EQ(transport->Kind(), common::http::TransportKind::kStalled);
  EXPECT_THAT(err.Text(), HasSubstr("no byte moved for 2s"));
  // The lower bound is the fixture's stall limit. The upper one is wide, so that a busy machine
  // does not fail the test while a missing limit still would.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(ReadFile(local + "/version"), "1.0");

  // A version body cut short after its first byte.
  stall.stallAfter = 1;
  cloud.On("GET", "/dist/cli/version.txt").Reply(stall);
  EXPECT_THAT(Check(Dep()).Text(), HasSubstr("failed to read response body: "));
  EXPECT_EQ(ReadFile(local + "/version"), "1.0");
}

TEST_F(DependencyManagerTest, AddressesOtherThanHttpsOrLoopbackAreRefusedUnsent) {
  Dependency d = Dep();
  d.RemoteBasePath = "http://192.0.2.10/dist";  // never reached: refused before any connection
  Error err = Check(d);
  EXPECT_EQ(err.Text(),
            "failed to get remote version: refusing to download \"http://192.0.2.10/dist/cli/version.txt\": plain "
            "http is allowed only to a loopback address");
  // With a pinned version the version file is skipped, so this check reaches the second place
  // where the address is tested, just before the download.
  d.TargetRemoteVersion = "1.0";
  EXPECT_THAT(Check(d).Text(), HasSubstr("failed to download file: refusing to download"));

  // The whole 127 range and the IPv6 loopback pass, and the host name in any case. A name that
  // merely begins like a loopback address is refused, and so is another scheme even on loopback.
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://dist.example/x", true},     {"http://127.0.0.1:47800/x", true},
      {"http://127.9.9.9/x", true},         {"http://[::1]:8080/x", true},
      {"http://LOCALHOST/x", true},         {"http://example.com/x", false},
      {"http://127.0.0.1.nip.io/x", false}, {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},        {"no address", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckDownloadURL(c.url) == nullptr, c.ok) << c.url;
}

TEST_F(DependencyManagerTest, HttpsChecksTheCertificate) {
  cloud.On("GET", "/dist/cli/version.txt").Reply(Text(200, "1.0"));
  cloud.On("GET", "/dist/cli/1.0/cli").Reply(Binary("over tls"));
  Dependency d = Dep("cli");
  d.RemoteBasePath = cloud.HttpsURL() + "/dist";
  ASSERT_EQ(Check(d), nullptr);  // trusted through extraCaPem
  EXPECT_EQ(ReadFile(local + "/cli"), "over tls");

  // No extra certificate is given, so the same server that was accepted above must now be refused.
  auto untrusting = NewDependencyManager(logger, {.connectTimeout = 2s, .stallTimeout = 2s, .tempDir = tmp});
  d.Name = "other";
  ASSERT_EQ(untrusting->AddDependency(d), nullptr);
  Error err = untrusting->UpdateDependency(Background(), "other");
  // The failure comes at the version file, the first request of a check, so no helper is
  // downloaded over the untrusted connection.
  EXPECT_THAT(err.Text(), HasSubstr("failed to get remote version: "));
  untrusting->Stop();
}

TEST_F(DependencyManagerTest, ARunningHelperKeepsRunningWhileTheNewFileTakesItsPath) {
  // A real program is installed, because the test has to start it from its path and keep it
  // running.
  Remote("1", "cli", Binary(ReadFile(tessaro::testing::fake_programs::kExit)));
  ASSERT_EQ(Check(Dep("cli")), nullptr);
  auto proc =
      common::Process::Start({.path = local + "/cli", .args = {"wait"}, .output = common::OutputMode::kDiscard});
  ASSERT_TRUE(proc.has_value()) << proc.error().Text();

  Remote("2", "cli", Binary("#!/bin/sh\necho two\n"));
  // Runs the check again on the stored dependency without adding it anew, as a later run of a job
  // would.
  ASSERT_EQ(deps->UpdateDependency(Background(), "cli"), nullptr);
  EXPECT_EQ(ReadFile(local + "/cli"), "#!/bin/sh\necho two\n");
  // The rename gives the path a new file while the process keeps the old one. Writing into the old
  // file would fail on Linux while it is being executed.
  EXPECT_FALSE((*proc)->Exited()) << "the running helper ended";
  (*proc)->Terminate();
}

TEST_F(DependencyManagerTest, ProgressComesFromTheAnnouncedLength) {
  std::string body(3 << 20, 'p');
  Remote("1", "cli", Binary(body));
  // With a zero interval the time limit between events falls away, so progress shows even in a
  // fast local download. Plain http to loopback needs no certificate.
  auto fast = NewDependencyManager(logger, {.progressInterval = Duration(0), .tempDir = tmp});
  Dependency d = Dep("cli");
  ASSERT_EQ(fast->AddDependency(d), nullptr);
  ASSERT_EQ(fast->UpdateDependency(Background(), "cli"), nullptr);
  std::vector<int> percents;
  for (const auto& e : events.all) {
    if (e.Type == UpdateEventType::kDownloadProgress) percents.push_back(e.Progress);
  }
  ASSERT_FALSE(percents.empty());
  // The percentages come from a growing byte count, so they may repeat but not fall, and the last
  // has to be 100.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  EXPECT_THAT(logs->Text(), HasSubstr("\tdependency downloading. map[dependency:cli progress %:100]\n"));

  // Chunked: the length is unknown and the percent negative.
  events.all.clear();
  Answer chunked = Binary("#!/bin/sh\n");
  // A chunked answer has no Content-Length, so the length handed to progressReader is -1.
  chunked.chunked = true;
  Remote("2", "cli", chunked);
  ASSERT_EQ(fast->UpdateDependency(Background(), "cli"), nullptr);
  bool negative = false;
  for (const auto& e : events.all) negative |= e.Type == UpdateEventType::kDownloadProgress && e.Progress < 0;
  EXPECT_TRUE(negative);
  fast->Stop();
}

// Traces the limit by hand. At 0 and 299 ms nothing is sent; at 300 ms 333 of 1000 bytes give 33.
// At 400 ms all bytes are in, but only 100 ms have passed since that event. At 700 ms the next
// call sends 100.
TEST(ProgressReader, AtMostOneEventPerInterval) {
  auto clock = std::make_shared<ManualClock>();
  std::vector<int> seen;
  auto logs = std::make_shared<tessaro::testing::CaptureWriter>();
  auto cfg = std::make_shared<common::LoggerConfig>();
  cfg->Logger.Encoding = "console";
  cfg->Logger.FileWriter = logs;
  auto logger = common::NewLogger(cfg);
  progressReader known(
      1000, [&](const UpdateEvent& e) { seen.push_back(e.Progress); }, "cli", 300ms, clock, *logger);
  known.Read(100);  // at the start: no event yet
  clock->Advance(299ms);
  known.Read(100);
  clock->Advance(1ms);
  known.Read(133);  // 333 of 1000
  clock->Advance(100ms);
  known.Read(667);
  clock->Advance(300ms);
  // A read of no bytes still reports, once the interval is over, what the earlier read had added.
  known.Read(0);
  EXPECT_THAT(seen, ElementsAre(33, 100));
  EXPECT_EQ(known.BytesRead(), 1000u);

  seen.clear();
  progressReader unknown(
      -1, [&](const UpdateEvent& e) { seen.push_back(e.Progress); }, "cli", 300ms, clock, *logger);
  clock->Advance(300ms);
  unknown.Read(5);
  // With a length of -1 the percentage is 5 * 100 / -1 = -500, so a negative value still shows how
  // many bytes came.
  EXPECT_THAT(seen, ElementsAre(-500));
}

TEST_F(DependencyManagerTest, AddDependencyRefusalsStartNoJob) {
  Dependency unnamed = Dep();
  unnamed.Name = "";
  EXPECT_EQ(deps->AddDependency(unnamed).Text(), "dependency name cannot be empty");
  Dependency never = Dep();
  never.RunOnlyOnce = false;
  never.UpdateInterval = Duration(0);
  never.InitialDelay = Duration(0);
  EXPECT_EQ(deps->AddDependency(never).Text(), "dependency can be checked only once or checked periodically");
  // The refused dependency was not stored either, so a check by name finds nothing and sends no
  // request.
  EXPECT_EQ(deps->UpdateDependency(Background(), "cli").Text(), "dependency cli not found");
  EXPECT_EQ(deps->GetDependencyStatus("cli").error().Text(), "dependency cli not found");
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

TEST_F(DependencyManagerTest, JobsRunOnceOrOnTheirIntervalAndStopJoinsThem) {
  cloud.On("GET", "/dist/cli/version.txt").Reply(Text(200, "1"));
  cloud.On("GET", "/dist/cli/1/cli").Reply(Binary("x"));
  cloud.On("GET", "/dist/tick/version.txt").Reply(Text(200, "1"));
  cloud.On("GET", "/dist/tick/1/cli").Reply(Binary("y"));

  Dependency once = Dep("cli");
  once.InitialDelay = Duration(0);
  ASSERT_EQ(deps->AddDependency(once), nullptr);
  // The job runs on a scheduler thread, so the test has to wait. The finished event follows the
  // version file, which makes the read below it certain to find the file.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return events.Finished().has_value(); }));
  EXPECT_EQ(ReadFile(local + "/version"), "1");
  auto status = deps->GetDependencyStatus("cli");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->LocalVersion, "1");
  EXPECT_TRUE(status->Available);

  Dependency tick = Dep("cli");
  // A name of its own is needed, as the same one would replace the first dependency instead of
  // adding a second.
  tick.Name = "tick";
  tick.RemoteDir = "tick";
  tick.LocalDir = dir.Join("deps/tick");
  tick.RunOnlyOnce = false;
  tick.UpdateInterval = 50ms;
  tick.InitialDelay = Duration(0);
  // Also covers a dependency without a callback, for which events are skipped.
  tick.OnUpdate = nullptr;
  ASSERT_EQ(deps->AddDependency(tick), nullptr);
  // Three requests show that the job repeats on its interval and does not stop after its first
  // run, although the later checks find equal versions.
  ASSERT_TRUE(
      tessaro::testing::Eventually([&] { return cloud.Requests("GET", "/dist/tick/version.txt").size() >= 3; }));
  deps->Stop();
  const size_t after = cloud.Requests("GET", "/dist/tick/version.txt").size();
  // Gives a request still under way time to arrive, so that comparing the counts would reveal a
  // job that outlived Stop.
  ASSERT_TRUE(cloud.WaitIdle(5s));
  EXPECT_EQ(cloud.Requests("GET", "/dist/tick/version.txt").size(), after);  // nothing runs after Stop
  EXPECT_EQ(cloud.Requests("GET", "/dist/cli/version.txt").size(), 1u);      // the one-shot job ran once
  // After Stop the scheduler takes no more jobs, so an otherwise valid dependency is refused.
  EXPECT_NE(deps->AddDependency(tick), nullptr);
  EXPECT_EQ(ReadFile(dir.Join("deps/tick/cli")), "y");
}

}  // namespace
}  // namespace tessaro::desktop::dependencymanager
