/*
 * Runs the core registry against a local fake cloud that serves links, the public-IP record, the
 * archives and the speed endpoint, with real folders and a fake adapter in each core. The fixture
 * builds one registry over a temporary "deps" folder; a test offers a version, sets the CDN's
 * answer, asks for the core, then waits on the status record or reads the hub's pushes. The status
 * registries, the loader, the hub and a manual clock are shared between fixture and registry, so a
 * test can see and steer what background tasks do. Gates hold an answer back where a test needs a
 * download to be still running. The registry has to go first at the end, because its destructor
 * joins the tasks that use the rest.
 */
#include "launcher/internal/browser/core/browser_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "browser_adapter_loader/pkg/loader/loader.h"
#include "launcher/internal/browser/core/test_support.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/rest/servers_test_support.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "testing/file_tree.h"
#include "testing/local_client.h"
#include "testing/wait.h"

namespace tessaro::launcher::core {
namespace {

using namespace std::chrono_literals;
using rest::testfixture::LogCatcher;
using tessaro::testing::Answer;
using tessaro::testing::ArchiveEntry;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::FakeAdapterConfig;
using tessaro::testing::Json;
using tessaro::testing::ModeOf;
using tessaro::testing::Names;
using tessaro::testing::Status;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using JsonValue = nlohmann::json;

constexpr const char* kProfile = "0b9a3f4e-8a4c-4d1e-9f43-3f7f9b1b2c11";
const std::string kWs(testing::kWorkspace);
const std::string kV(testing::kVersion);
const std::string kK(testing::kKey);

// A working core's archive, made once.
const std::string& GoodArchive() {
  // A function-local static is built on the first call, under the language's own lock, so CDN
  // handlers on other threads may call this too.
  static const std::string bytes = testing::CoreArchive();
  return bytes;
}

// The bytes are sent as they are under a gzip content type, so a body that is no archive passes
// the transfer and fails at unpacking.
Answer Tgz(const std::string& bytes) {
  Answer a = Status(200);
  a.Header("Content-Type", "application/gzip");
  a.body = bytes;
  return a;
}

// Opens once; waiters block until then.
class Gate {
 public:
  // Waiting on a shared_future does not use it up, so several handlers can wait here, and a wait
  // after Open returns at once.
  void Wait() { opened_.wait(); }
  // May be called once per gate: a second set_value on the same promise throws.
  void Open() { open_.set_value(); }

 private:
  std::promise<void> open_;
  // Must stay below open_: members are initialised in the order they are declared, and this one
  // takes its future from the promise.
  std::shared_future<void> opened_ = open_.get_future().share();
};

// A test that needs other downloader options or another loader calls Build again; the folders,
// registries, clock and cloud stay the same across that.
class BrowserCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)rest::testfixture::Captured();
    // Comes first, because Offer and the gateway build their addresses from the running cloud.
    ASSERT_TRUE(cloud_.Start());
    Offer(132, kV);
    cloud_.On("GET", "/gw/bcs/core/links").Handle([this](const tessaro::testing::RecordedRequest& r) {
      // Parsing with exceptions off turns a malformed body into a discarded value. That is not an
      // object, so the request ends in the 404 answer instead of a throw inside the handler.
      JsonValue body = JsonValue::parse(r.body, nullptr, false);
      // The handler runs while the test goes on, and the test may change the offers through Offer
      // at that moment.
      std::lock_guard lock(mu_);
      auto it = body.is_object() ? offered_.find(body.value("core_version", 0)) : offered_.end();
      if (it == offered_.end()) return Json(404, EnvelopeJson(404, "CORE_NOT_FOUND", "no such core"));
      return Json(200, EnvelopeJson(200, "", "", testing::LinksJson(it->second.first, it->second.second)));
    });
    cloud_.On("GET", "/gw/proxy/ip").Reply(Json(200, EnvelopeJson(200, "", "", testing::kIpData)));
    cloud_.On("POST", "/speed").Reply(Status(201));
    gateway_->Serve(cloud_.URL() + "/gw");
    std::filesystem::create_directories(temp_);
    std::filesystem::create_directories(deps_);
    // Last, since the registry needs the cloud's address and certificate and both folders.
    Build();
  }

  void TearDown() override {
    // The destructor ends and joins running downloads, so nothing uses the loader, the hub or the
    // cloud on the registry's behalf once the lines below take them down.
    cores_.reset();
    (void)loader_->StopAll();
    ws_.reset();
    if (servers_) servers_->Shutdown(Background());
  }

  // Replaces the registry by one with empty maps and an empty link cache over the same "deps"
  // folder. Cores already on disk are unknown to it until Init.
  void Build(DownloaderOptions d = {}) {
    // The old registry is joined before the new one exists, so two of them never work on the same
    // folders at once.
    cores_.reset();
    d.countryServiceURL = "";
    d.tempDir = temp_;
    // Lets the downloader accept the certificate of the fake cloud, which serves the archives over
    // HTTPS.
    d.extraCaPem = cloud_.CertificatePEM();
    d.clock = clock_;
    // An untouched stall timeout is cut to 3 s so that stalled transfers fail quickly; a test that
    // sets its own, such as 60 s, keeps it.
    if (d.stallTimeout == DownloaderOptions{}.stallTimeout) d.stallTimeout = 3s;
    cores_ = newImpl(deps_, cloud_.URL() + "/speed", loader_, newDownloaderImpl(false, NewIoUtils(), d), gateway_,
                     status_, exports_, imports_, hub_, {.clock = clock_});
  }

  // The cloud offers version under major, at url (the CDN's route by default).
  std::string Offer(int major, const std::string& version, std::optional<std::string> url = std::nullopt) {
    // An empty string counts as a given address, so Offer(150, "150.0.1", "") yields a record with
    // an empty link, while leaving the argument out yields the CDN's route.
    const std::string at = url.value_or(cloud_.HttpsURL() + "/cores/verdin_" + version + ".tar.gz");
    std::lock_guard lock(mu_);
    // One offer is held per major version: a second call for the same major replaces the first.
    offered_[major] = {version, at};
    return at;
  }
  tessaro::testing::Route& Cdn(const std::string& version) {
    return cloud_.On("GET", "/cores/verdin_" + version + ".tar.gz");
  }

  Result<std::string> Get(int major = 132, std::optional<int> minor = std::nullopt, const Ctx& ctx = Background()) {
    return cores_->GetCoreInRoutine(ctx, kWs, "verdin", major, minor);
  }
  // Success gives the empty string, so comparing with a code also fails when a folder was
  // returned.
  static std::string Code(const Result<std::string>& r) { return r ? "" : ErrorCode(r.error()); }

  bool WaitFor(const std::string& key, const char* word) {
    // Polls the status record for up to 30 s of real time; the manual clock plays no part in this
    // wait.
    return tessaro::testing::Eventually([&] { return status_->GetStatus(key).Status == word; }, 30s);
  }

  // An installed core folder: the fake adapter, its configuration, VERSION.
  std::string Installed(const std::string& name, const std::string& version, FakeAdapterConfig cfg = {}) {
    auto folder = tessaro::testing::MakeFakeCore(deps_ + "/" + name, cfg);
    EXPECT_TRUE(folder.has_value());
    // The text is written without a line end, byte for byte, so a caller can put stray blanks into
    // VERSION. An empty version leaves the file out.
    if (!version.empty()) std::ofstream(*folder + "/VERSION") << version;
    return *folder;
  }

  // Call it before the action whose pushes matter, and once per test: the wait below expects
  // exactly one client.
  tessaro::testing::WsClient& Listen() {
    servers_ = rest::NewLocalServers(rest::testfixture::Settings(), nullptr, hub_);
    auto started = servers_->Start();
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    auto c = tessaro::testing::WsClient::Connect(servers_->Port("WS"), "/ws/data");
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    ws_ = std::make_unique<tessaro::testing::WsClient>(std::move(*c));
    // Connecting returns before the hub is known to have registered the client, and a push sent in
    // between would be lost to the test.
    EXPECT_TRUE(tessaro::testing::Eventually([&] { return hub_->ClientCount() == 1; }, 10s));
    return *ws_;
  }

  // Pushes read until one satisfies done; every push read.
  std::vector<JsonValue> ReadUntil(const std::function<bool(const JsonValue&)>& done) {
    // The push that satisfied done is the last element. When no push comes within 20 s the test is
    // marked as failed and the pushes read so far are returned, so callers must be ready for a
    // list without the wanted one.
    std::vector<JsonValue> out;
    for (;;) {
      auto frame = ws_->Read(20s);
      if (!frame) {
        ADD_FAILURE() << "no push: " << frame.error().Text();
        return out;
      }
      out.push_back(JsonValue::parse(*frame));
      if (done(out.back())) return out;
    }
  }
  static std::vector<JsonValue> Entries(const JsonValue& push, const std::string& id) {
    std::vector<JsonValue> out;
    for (const auto& e : push["Cores"]) {
      if (e["CoreID"] == id) out.push_back(e);
    }
    return out;
  }
  // True when at least one entry of the core has the status word, even if the same push lists the
  // core more than once.
  static bool Lists(const JsonValue& push, const std::string& id, const std::string& word) {
    for (const auto& e : Entries(push, id)) {
      if (e["Status"] == word) return true;
    }
    return false;
  }

  // Declared before the paths and the services that use it, so it is built first and destroyed
  // last.
  tessaro::testing::TempDir dir_;
  const std::string deps_ = dir_.Join("deps");
  const std::string temp_ = dir_.Join("tmp");
  tessaro::testing::FakeCloud cloud_;
  std::mutex mu_;
  // Major version to version text and download address; guarded by mu_.
  std::map<int64_t, std::pair<std::string, std::string>> offered_;
  std::shared_ptr<testing::CoreGateway> gateway_ = std::make_shared<testing::CoreGateway>();
  // Moves when a test advances it, so progress pushes and cache expiry happen at chosen moments
  // rather than with real time.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<status::ProfileStatus> status_ = status::NewProfileStatus(nullptr);
  std::shared_ptr<status::ExportProfileStatus> exports_ = status::NewExportProfileStatus();
  std::shared_ptr<status::ImportProfileStatus> imports_ = status::NewImportProfileStatus();
  std::shared_ptr<loader::AdapterLoader> loader_ = loader::NewLoader();
  std::shared_ptr<wsConnection::Hub> hub_ = wsConnection::NewHub();
  std::shared_ptr<rest::LocalServers> servers_;
  std::unique_ptr<tessaro::testing::WsClient> ws_;
  // Declared last so that, even without TearDown, it is destroyed before the objects it works
  // with.
  std::shared_ptr<BrowserCore> cores_;
};

TEST_F(BrowserCoreTest, AMissingCoreDownloadsInTheBackgroundAndIsThenInstalled) {
  // Listening starts before the first request so that the push announcing the download is among
  // those read.
  Listen();
  status_->OnStartBrowser(kProfile, {});  // pending: listed under "Cores" too
  exports_->OnStart("5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f", kProfile);
  Gate cdn;
  Cdn(kV).Handle([&](const tessaro::testing::RecordedRequest&) {
    // Keeps the transfer open while the second call is made; without it the download could be over
    // and that call would return the folder.
    cdn.Wait();
    return Tgz(GoodArchive());
  });

  auto [ctx, cancel] = WithCancel(Background());
  EXPECT_EQ(Code(Get(132, std::nullopt, ctx)), "CORE_DOWNLOADING_STARTED");
  cancel();  // the caller goes away; the download goes on
  EXPECT_EQ(Code(Get()), "CORE_DOWNLOADING_ALREADY_STARTED");
  ASSERT_TRUE(cloud_.WaitForRequests(1, 10s));
  cdn.Open();

  auto pushes = ReadUntil([&](const JsonValue& p) { return Lists(p, kK, "download_core_finished"); });
  ASSERT_FALSE(pushes.empty());
  EXPECT_TRUE(Lists(pushes.front(), kK, "download_browser_core")) << pushes.front().dump();
  EXPECT_TRUE(Lists(pushes.front(), kProfile, "start_browser")) << "every pending change is listed";
  ASSERT_EQ(pushes.front()["Exports"].size(), 1u);
  EXPECT_EQ(pushes.front()["Exports"][0]["profile_id"], kProfile);
  // Counted over entries, not pushes: a push that listed the finished core twice would give 2 and
  // fail.
  size_t finished = 0;
  for (const auto& p : pushes) {
    for (const auto& e : Entries(p, kK)) {
      if (e["Status"] != "download_core_finished") continue;
      ++finished;
      // The whole object is compared, so an additional field fails as well, and the finished entry
      // has to carry progress 0.
      EXPECT_EQ(e, JsonValue::parse(R"({"CoreID":"verdin_132.0.6834.83","Status":"download_core_finished",)"
                                    R"("Message":"","Progress":0})"));
    }
  }
  EXPECT_EQ(finished, 1u);

  // Later pushes (another core's failure here) no longer list it.
  Cdn("133.0.1").Reply(Status(404));
  Offer(133, "133.0.1");
  EXPECT_EQ(Code(Get(133)), "CORE_DOWNLOADING_STARTED");
  auto later = ReadUntil([&](const JsonValue& p) { return Lists(p, "verdin_133.0.1", "download_core_error"); });
  for (const auto& p : later) EXPECT_TRUE(Entries(p, kK).empty()) << p.dump();

  auto folder = Get();
  ASSERT_TRUE(folder) << folder.error().Text();
  EXPECT_EQ(*folder, deps_ + "/" + kK);
  EXPECT_EQ(ModeOf(*folder), 0755u);
  EXPECT_EQ(ModeOf(*folder + "/VERSION"), 0644u);
  EXPECT_EQ(tessaro::testing::ReadFile(*folder + "/VERSION"), kV);
  EXPECT_EQ(ModeOf(*folder + "/adapter.bin"), 0755u);
  EXPECT_EQ(ModeOf(*folder + "/fake_adapter.json"), 0644u);
  EXPECT_EQ(Names(temp_), std::set<std::string>{}) << "the archive is gone";
  EXPECT_THAT(cores_->GetLocalCores("verdin"), ElementsAre(kV));
  EXPECT_FALSE(loader_->IsAdapterActive(*folder)) << "checked, then stopped";
  // One transfer in total: neither the call made during the download nor the one after it fetched
  // the archive again.
  EXPECT_EQ(cloud_.Requests("GET", "/cores/verdin_" + kV + ".tar.gz").size(), 1u);
}

TEST_F(BrowserCoreTest, TwentyConcurrentCallersStartOneDownload) {
  Gate cdn;
  Cdn(kV).Handle([&](const tessaro::testing::RecordedRequest&) {
    cdn.Wait();
    return Tgz(GoodArchive());
  });
  // Releases the threads together once the twentieth has arrived, which makes their calls overlap
  // as far as possible.
  std::latch ready(20);
  std::vector<std::string> codes(20);
  std::vector<std::thread> callers;
  for (int i = 0; i < 20; ++i) {
    callers.emplace_back([&, i] {
      ready.arrive_and_wait();
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
      codes[i] = Code(Get());
    });
  }
  for (auto& t : callers) t.join();
  // Opened after all callers have returned. Were the download able to finish earlier, a late
  // caller could get the folder and an empty code, and the counts would not be 1 and 19.
  cdn.Open();

  EXPECT_EQ(std::count(codes.begin(), codes.end(), "CORE_DOWNLOADING_STARTED"), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "CORE_DOWNLOADING_ALREADY_STARTED"), 19);
  EXPECT_EQ(gateway_->LinkCalls().size(), 1u) << "one link request for callers asking at once";
  ASSERT_TRUE(WaitFor(kK, status::StatusDownloadCoreFinished));
  EXPECT_TRUE(Get().has_value());
  EXPECT_EQ(cloud_.Requests("GET", "/cores/verdin_" + kV + ".tar.gz").size(), 1u);
}

// Every failed download: the code in the status record, no archive left,
// no folder where unpacking failed, nothing outside "deps", and the
// progress pushes end.
TEST_F(BrowserCoreTest, FailedDownloadsReportTheirCodeAndLeaveNothing) {
  FakeAdapterConfig dead;
  dead.handshake = "exit";
  Answer stalled = Tgz(GoodArchive());
  stalled.stallAfter = 10;
  struct Case {
    std::string name;
    std::optional<Answer> answer;  // none: the link is refused before anything is sent
    std::string code;
    // False for the two archives that unpack well but hold no working adapter: their folder stays
    // on disk, yet it is not registered.
    bool folderGone = true;
  } cases[] = {
      {"404", Status(404), "DOWNLOADING_BROWSER_ERROR"},
      {"an entry climbing out", Tgz(testing::CoreArchive({}, {{.name = "../x", .data = "evil"}})),
       "UNPACKING_BROWSER_ERROR"},
      {"a link to a system file", Tgz(testing::CoreArchive({}, {{.name = "pw", .symlink = "/etc/passwd"}})),
       "UNPACKING_BROWSER_ERROR"},
      {"a fifo", Tgz(testing::CoreArchive({}, {{.name = "pipe", .fifo = true}})), "UNPACKING_BROWSER_ERROR"},
      {"not an archive", Tgz("not gzip"), "UNPACKING_BROWSER_ERROR"},
      {"no adapter", Tgz(tessaro::testing::MakeTarGz({{.name = "x", .data = "1"}})), "LOCAL_STORAGE_ACCESS_FAILED",
       false},
      {"an adapter that does not start", Tgz(testing::CoreArchive(dead)), "STARTING_ADAPTER_ERROR", false},
      {"a stalled transfer", stalled, "DOWNLOADING_BROWSER_ERROR"},
      {"plain http to another machine", std::nullopt, "DOWNLOADING_BROWSER_ERROR"},
  };
  int major = 140;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new major for each case, 141 for the first up to 149 for the ninth, keeps the cached
    // links, status records and folders of the cases apart.
    const std::string version = std::to_string(++major) + ".0.1";
    const std::string key = "verdin_" + version;
    if (c.answer) {
      Cdn(version).Reply(*c.answer);
      Offer(major, version);
    } else {
      Offer(major, version, "http://198.51.100.1/cores/" + key + ".tar.gz");
    }
    // Created anew for each case, so the count of the pusher's closing line below starts at zero.
    LogCatcher log;
    EXPECT_EQ(Code(Get(major)), "CORE_DOWNLOADING_STARTED");
    ASSERT_TRUE(WaitFor(key, status::StatusDownloadCoreError));
    EXPECT_EQ(status_->GetStatus(key).ErrorCode, c.code);
    EXPECT_EQ(Names(temp_), std::set<std::string>{});
    EXPECT_EQ(std::filesystem::exists(deps_ + "/" + key), !c.folderGone);
    EXPECT_EQ(Names(dir_.Path()), (std::set<std::string>{"deps", "tmp"})) << "nothing outside the folder";
    // An entry "../x" unpacked in "deps/verdin_142.0.1" would land in "deps" itself, where the
    // check of the parent folder's names does not see it.
    EXPECT_FALSE(std::filesystem::exists(deps_ + "/x"));
    EXPECT_THAT(cores_->GetLocalCores("verdin"), ::testing::IsEmpty());
    EXPECT_TRUE(tessaro::testing::Eventually([&] {
      // The pusher sleeps on the manual clock, so each poll moves time on by one interval until
      // the pusher wakes, finds the download over and logs its end.
      clock_->Advance(kProgressPushInterval);
      return log.Count("Finished sending core download progress") == 1;
    }));
  }
  EXPECT_EQ(cloud_.Requests("GET", "/cores/verdin_149.0.1.tar.gz").size(), 0u);
}

TEST_F(BrowserCoreTest, AfterAFailureTheNextCallStartsOver) {
  Cdn(kV).Once(Status(503)).Reply(Tgz(GoodArchive()));
  EXPECT_EQ(Code(Get()), "CORE_DOWNLOADING_STARTED");
  ASSERT_TRUE(WaitFor(kK, status::StatusDownloadCoreError));
  // Asked as soon as the error status can be read, so by then the failed run must no longer count
  // as running; otherwise the answer would be that a download has already started.
  EXPECT_EQ(Code(Get()), "CORE_DOWNLOADING_STARTED");
  ASSERT_TRUE(WaitFor(kK, status::StatusDownloadCoreFinished));
  EXPECT_TRUE(Get().has_value());
}

TEST_F(BrowserCoreTest, ABrokenCoreIsDownloadedAgainIntoACleanFolder) {
  const std::string folder = Installed(kK, kV);
  std::ofstream(folder + "/stale") << "left from before";
  cores_->Init();
  // The core is registered while its adapter still works. It is broken afterwards, so the failure
  // shows up in the check made by Get and not in the scan.
  ASSERT_TRUE(cores_->GetLocalCore("verdin", kV));
  FakeAdapterConfig dead;
  dead.handshake = "exit";
  ASSERT_EQ(tessaro::testing::WriteFakeAdapterConfig(folder, dead), nullptr);
  Gate cdn;
  Cdn(kV).Handle([&](const tessaro::testing::RecordedRequest&) {
    cdn.Wait();
    return Tgz(GoodArchive());
  });

  LogCatcher log;
  EXPECT_EQ(Code(Get()), "CORE_REPAIR_STARTED");
  EXPECT_EQ(log.Count("installed core " + folder + " is broken, downloading it again: "), 1u);
  // While the folder is being replaced it is not handed out, even when an
  // adapter in it would start.
  ASSERT_EQ(tessaro::testing::WriteFakeAdapterConfig(folder, {}), nullptr);
  EXPECT_EQ(Code(Get()), "CORE_DOWNLOADING_ALREADY_STARTED");
  // Written again while the archive is held back: emptying the folder when the repair starts would
  // not be enough, it has to be clean when the new core is put in place.
  std::ofstream(folder + "/stale") << "left from before";
  cdn.Open();
  ASSERT_TRUE(WaitFor(kK, status::StatusDownloadCoreFinished));
  auto again = Get();
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, folder);
  EXPECT_FALSE(std::filesystem::exists(folder + "/stale"));
  EXPECT_EQ(tessaro::testing::ReadFakeAdapterConfig(folder)->handshake, "normal");
}

TEST_F(BrowserCoreTest, TheScanRegistersWhatItsAdaptersReport) {
  // The blanks and the line end must be trimmed: this core is looked up as "1.0.0" below. Its
  // folder name says "1", which plays no part in the lookup.
  const std::string good = Installed("verdin_1", " 1.0.0 \n");
  const std::string kept = Installed("verdin_2", "2.0");
  // Has a working adapter and a version, so its name alone is what keeps it out of the scan.
  Installed("launcher_verdin", "3.0");
  Installed("verdin_no_version", "");
  FakeAdapterConfig dead;
  dead.handshake = "exit";
  Installed("verdin_dead", "4.0", dead);
  FakeAdapterConfig tester;
  tester.id = "tester";
  // The folder name says nothing about the browser; the core is registered as "tester" because its
  // adapter reports that id.
  const std::string test = Installed("any_name", "1.0", tester);
  std::ofstream(deps_ + "/notes") << "a file";
  // The link leads to a good core, yet it must not show up among the found folders.
  std::filesystem::create_directory_symlink(good, deps_ + "/a_link");
  // A profile runs on verdin_2: its adapter must stay on.
  ASSERT_TRUE(loader_->Start(Background(), loader::NewAdapterConfig(kept, "adapter.bin", "qvx", true)));

  LogCatcher log;
  cores_->Init();
  EXPECT_THAT(cores_->GetLocalCores("verdin"), UnorderedElementsAre("1.0.0", "2.0"));
  EXPECT_EQ(*cores_->GetLocalCore("verdin", "1.0.0"), good);
  EXPECT_EQ(Code(cores_->GetLocalCore("verdin", "4.0")), "BROWSER_VERSION_NOT_FOUND");
  EXPECT_EQ(Code(cores_->GetLocalCore("tarsier", "1.0.0")), "BROWSER_VERSION_NOT_FOUND");
  EXPECT_TRUE(tessaro::testing::ReadFakeAdapterCalls(deps_ + "/launcher_verdin").empty()) << "never started";
  EXPECT_FALSE(loader_->IsAdapterActive(good));
  // The scan checks this adapter too, but must not stop one that was started to be kept on.
  EXPECT_TRUE(loader_->IsAdapterActive(kept));

  std::vector<std::string> found;
  for (const std::string& line : log.Lines()) {
    if (auto at = line.find("found possible dependency "); at != std::string::npos)
      found.push_back(line.substr(at + 26));
  }
  // The order counts here: folders are visited by name. The file, the link and the launcher's
  // folder are absent, while the cores that later fail their check are present.
  EXPECT_THAT(found, ElementsAre("any_name", "verdin_1", "verdin_2", "verdin_dead", "verdin_no_version"));
  EXPECT_EQ(log.Count("found cores for verdin: ["), 1u);

  // Test mode answers the tester core whatever is asked.
  EXPECT_EQ(Code(cores_->GetLocalCore("verdin", "9.9")), "BROWSER_VERSION_NOT_FOUND");
  cores_->SetUseTestAdapter();
  EXPECT_EQ(*cores_->GetLocalCore("verdin", "9.9"), test);
  EXPECT_EQ(*cores_->GetLocalCore("tarsier", "1.0.0"), test);
}

// The real loader, with a hook that runs once where a core check decides
// about the adapter it started, as a concurrent start would fall there.
class InterleavingLoader final : public loader::AdapterLoader {
 public:
  explicit InterleavingLoader(std::shared_ptr<loader::AdapterLoader> real) : real_(std::move(real)) {}

  void Arm(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }

  bool IsAdapterActive(const std::string& folder) override { return real_->IsAdapterActive(folder); }
  bool ShouldKeepOn(const std::string& folder) override {
    // The answer is taken before the hook runs, so it is out of date once the hook has claimed the
    // adapter. A check that asked here and then stopped the adapter would end one in use.
    const bool keep = real_->ShouldKeepOn(folder);
    Fire();
    return keep;
  }
  Result<std::shared_ptr<adapter::BrowserAdapterV1>> Start(const Ctx& ctx,
                                                           const loader::AdapterConfig& config) override {
    return real_->Start(ctx, config);
  }
  Result<void> Stop(const std::string& folder) override { return real_->Stop(folder); }
  Result<void> Abort(const std::string& folder) override { return real_->Abort(folder); }
  Result<bool> StopUnlessKeptOn(const std::string& folder) override {
    // Runs before the real call, which decides and stops in one step and therefore sees the claim
    // the hook has made.
    Fire();
    return real_->StopUnlessKeptOn(folder);
  }
  Result<void> StopAll() override { return real_->StopAll(); }

 private:
  void Fire() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      // Taking the hook out under the lock makes it run once, even if two checks arrive together.
      hook = std::exchange(hook_, nullptr);
    }
    // Called without the lock, since a hook that came back into this loader would otherwise block
    // on mu_.
    if (hook) hook();
  }

  std::shared_ptr<loader::AdapterLoader> real_;
  std::mutex mu_;
  std::function<void()> hook_;
};

TEST_F(BrowserCoreTest, ACheckNeverEndsTheAdapterAStartHasJustTaken) {
  const std::string folder = Installed(kK, kV);
  auto real = loader_;
  auto hooked = std::make_shared<InterleavingLoader>(real);
  loader_ = hooked;
  // The registry from SetUp still holds the plain loader; a new one is needed to send its checks
  // through the hook.
  Build();
  cores_->Init();
  // Gets the real loader, so that its own calls do not set off the hook.
  auto bp = process::New(real, status_, nullptr, Duration::zero(), hub_);
  const std::string other = "5d2f1c7a-1b2e-4c3d-8e9f-0a1b2c3d4e5f";
  process::ProfileMeta meta;
  meta.UserID = "u";
  meta.ProfileID = other;
  meta.BrowserPath = folder;
  meta.BrowserType = "verdin";
  // Starts as a failure, so the test also fails when the check never reaches the hook.
  Result<void> claimed = Fail(NewError("not run"));
  // Armed after Init, because the scan checks the same adapter and would have used the hook up.
  hooked->Arm([&] { claimed = bp->StartAdapter(meta, "adapter.bin"); });

  auto checked = Get();
  ASSERT_TRUE(checked) << checked.error().Text();
  EXPECT_EQ(*checked, folder);
  ASSERT_TRUE(claimed) << claimed.error().Text();

  process::StartParam param;
  param.AdapterStartRequest.ProfileID = other;
  param.AdapterStartRequest.ProfileDirPath = dir_.Join("profiles/" + other);
  param.AdapterStartRequest.Headless = true;
  auto started = bp->Start(param);
  // Starting the profile needs the adapter claimed in the hook to be alive still, which is what
  // the check must not have undone.
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_TRUE(bp->IsProfileRunning(other));
  (void)bp->StopAllAdapters();
}

TEST_F(BrowserCoreTest, TestModeWithoutATesterCoreFindsNothing) {
  // The version matches the test version but the browser does not, so a lookup by version alone
  // would wrongly succeed.
  Installed("verdin_1", "1.0");
  cores_->Init();
  cores_->SetUseTestAdapter();
  EXPECT_EQ(Code(cores_->GetLocalCore("verdin", "1.0")), "BROWSER_VERSION_NOT_FOUND");
}

TEST_F(BrowserCoreTest, DeleteTakesOnlyTheExactMajorVersion) {
  Installed("verdin_13.0", "13.0");
  Installed("verdin_132.0", "132.0");
  FakeAdapterConfig tarsier;
  tarsier.id = "tarsier";
  Installed("tarsier_13.0", "13.0", tarsier);
  cores_->Init();
  ASSERT_THAT(cores_->GetLocalCores("verdin"), UnorderedElementsAre("13.0", "132.0"));

  // Folder "verdin_132.0" does not match, because the prefix compared is "verdin_13." with its
  // dot.
  EXPECT_TRUE(cores_->Delete("verdin", 13));
  EXPECT_EQ(Names(deps_), (std::set<std::string>{"tarsier_13.0", "verdin_132.0"}));
  EXPECT_THAT(cores_->GetLocalCores("verdin"), ElementsAre("132.0"));
  EXPECT_THAT(cores_->GetLocalCores("tarsier"), ElementsAre("13.0"));

  EXPECT_EQ(ErrorCode(cores_->Delete("verdin", 13).error()), "BROWSER_VERSION_NOT_FOUND");
  EXPECT_EQ(ErrorCode(cores_->Delete("verdin", 1).error()), "BROWSER_VERSION_NOT_FOUND");
  // Joined to the "deps" path, this type would lead back to the existing "verdin_132.0". It is
  // refused because it is no browser word, and the next call shows the folder is still there.
  EXPECT_EQ(ErrorCode(cores_->Delete("../deps/verdin", 132).error()), "BROWSER_VERSION_NOT_FOUND");
  EXPECT_TRUE(cores_->Delete("verdin", 132));
  EXPECT_EQ(Names(deps_), std::set<std::string>{"tarsier_13.0"});
}

// Refused calls start nothing: no download, no status record, no change
// in "deps"; asked again they answer the same.
TEST_F(BrowserCoreTest, RefusedCallsStartNothing) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string code;
  } cases[] = {
      {"no links for the version", [] {}, "BROWSER_VERSION_NOT_FOUND"},
      {"a version that would climb out", [&] { Offer(150, "../x"); }, "BROWSER_VERSION_NOT_FOUND"},
      {"a version with a slash", [&] { Offer(150, "150/../../x"); }, "BROWSER_VERSION_NOT_FOUND"},
      {"no link for this platform", [&] { Offer(150, "150.0.1", ""); }, "UNSUPPORTED_OS_ERROR"},
      {"no public-IP record",
       [&] {
         Offer(150, "150.0.2");
         // Replaces the good answer set up by the fixture for the rest of the test, which is why
         // this case is the last.
         cloud_.On("GET", "/gw/proxy/ip").Reply(Json(500, EnvelopeJson(500, "LOOKUP_FAILED", "no data")));
       },
       "GET_DIRECT_CONNECTION_IP_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();  // a fresh link cache
    c.arrange();
    const size_t ipCalls = gateway_->IpCalls();
    EXPECT_EQ(Code(Get(150)), c.code);
    // A refused call that had left a running mark behind would answer differently the second time.
    EXPECT_EQ(Code(Get(150)), c.code);
    if (c.code == "BROWSER_VERSION_NOT_FOUND") {
      EXPECT_EQ(gateway_->IpCalls(), ipCalls) << "refused before the lookup";
    }
    EXPECT_TRUE(status_->GetStatuses().empty());
    // The tree holds just the two empty folders, so not even a partial archive or an empty core
    // folder was left.
    EXPECT_EQ(tessaro::testing::Tree(dir_.Path()), (std::set<std::string>{"deps/", "tmp/"}));
  }
  EXPECT_EQ(cloud_.Requests("GET", "/cores/verdin_150.0.1.tar.gz").size(), 0u);
}

TEST(CoreKeys, NameAFolderOnlyForABrowserWordAndAPlainVersion) {
  struct Case {
    std::string type, version;
    bool ok;
  } cases[] = {
      {"verdin", "132.0.6834.83", true},
      {"tarsier", "128.0b3", true},
      {"tester", "1.0", true},
      {"verdin", "1.0-rc_2", true},
      {"chrome", "1.0", false},
      {"verdin", "", false},
      {"verdin", ".", false},
      {"verdin", "..", false},
      {"verdin", "../x", false},
      {"verdin", "1/2", false},
      {"verdin", "1 2", false},
      {"Verdin", "1.0", false},
  };
  // The type is compared with case, so "Verdin" is refused, and "chrome" shows that a well-formed
  // word is not enough.
  for (const Case& c : cases) EXPECT_EQ(IsCoreKey(c.type, c.version), c.ok) << c.type << " " << c.version;
}

class LinkCacheTest : public BrowserCoreTest {
 protected:
  // The gateway answers a fresh record per call, of version text.
  void Respond(std::string version) {
    // The version is captured by value because the function outlives this call. As a new record is
    // made per request, equal pointers in a test prove that the cache answered.
    gateway_->links = [version](const testing::LinkRequest&) -> Result<std::shared_ptr<LinkRecord>> {
      auto l = std::make_shared<LinkRecord>();
      l->BrowserVersion = version;
      l->UrlLinuxAmd64 = "https://cores.tessaro.app/" + version;
      return l;
    };
  }
};

TEST_F(LinkCacheTest, LinksAreFetchedOncePerKeyForFiveMinutes) {
  Respond("132.0.1");
  auto withMinor = cores_->GetCoreInfo(Background(), kWs, "verdin", 132, 0);
  ASSERT_NE(withMinor, nullptr);
  // One request with minor 0 fills two keys, major with minor and major alone, so this lookup gets
  // the same pointer without a second call.
  EXPECT_EQ(cores_->GetCoreInfo(Background(), kWs, "verdin", 132, std::nullopt), withMinor)
      << "the major key was refreshed by the request with a minor version";
  ASSERT_EQ(gateway_->LinkCalls().size(), 1u);
  // A minor of 0 is a given minor version and must reach the gateway as 0, not as none.
  EXPECT_EQ(gateway_->LinkCalls()[0].minorVersion, 0);
  EXPECT_EQ(gateway_->LinkCalls()[0].workspaceID, kWs);

  // Exactly five minutes, so an entry whose age equals the limit is already stale. The sweep comes
  // at ten, so the lookup itself has to notice the age.
  clock_->Advance(kLinkCacheTTL);
  Respond("132.0.2");
  auto fresh = cores_->GetCoreInfo(Background(), kWs, "verdin", 132, std::nullopt);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->BrowserVersion, "132.0.2");
  EXPECT_EQ(gateway_->LinkCalls().size(), 2u);
  EXPECT_EQ(gateway_->LinkCalls()[1].minorVersion, std::nullopt);
  EXPECT_EQ(withMinor->BrowserVersion, "132.0.1") << "a record handed out never changes";
}

TEST_F(LinkCacheTest, AFailureIsNotCached) {
  gateway_->links = [](const testing::LinkRequest&) -> Result<std::shared_ptr<LinkRecord>> {
    return Fail(NewError("service down"));
  };
  EXPECT_EQ(cores_->GetCoreInfo(Background(), kWs, "verdin", 132, std::nullopt), nullptr);
  // A successful answer that holds no record counts as a failure too, and must not be stored as
  // one.
  gateway_->links = [](const testing::LinkRequest&) -> Result<std::shared_ptr<LinkRecord>> { return nullptr; };
  EXPECT_EQ(cores_->GetCoreInfo(Background(), kWs, "verdin", 132, std::nullopt), nullptr) << "no record, no answer";
  Respond("132.0.1");
  EXPECT_NE(cores_->GetCoreInfo(Background(), kWs, "verdin", 132, std::nullopt), nullptr);
  // Three requests for three lookups show that neither the error nor the null record was served
  // from the cache.
  EXPECT_EQ(gateway_->LinkCalls().size(), 3u);
}

TEST_F(BrowserCoreTest, ShutDownEndsAndJoinsADownload) {
  Cdn(kV).Reply(tessaro::testing::Stall());
  // With 60 s the transfer cannot end by stalling within the 10 s allowed below, so a quick end
  // has to come from the shutdown.
  Build({.stallTimeout = 60s});
  EXPECT_EQ(Code(Get()), "CORE_DOWNLOADING_STARTED");
  // Lets the requests reach the cloud first, so that the registry is taken down with work under
  // way.
  ASSERT_TRUE(cloud_.WaitForRequests(3, 10s));
  const auto start = std::chrono::steady_clock::now();
  cores_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The archive's temporary file has to be removed on the aborted path as well, before the
  // destructor returns.
  EXPECT_EQ(Names(temp_), std::set<std::string>{});
}

}  // namespace
}  // namespace tessaro::launcher::core
