// Roads through the running program that must end in bounded time or at a
// limit, whatever the other side does, and that finish what they began: a
// caller that hangs up while its start waits for a stop or while its data
// come down or its data load runs, an adapter that never answers Init, an upload over its size
// limit. The fake cloud holds 127.0.0.1:47800 and 47802, the
// program 45000 to 45003; CTest runs these tests under the fixed-ports lock.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "common/fd.h"
#include "testing/e2e/end_to_end.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/file_tree.h"

namespace tessaro::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

namespace stdfs = std::filesystem;

class Bounded : public EndToEnd {
 protected:
  // Starts the program, opens the data socket and installs the profiles'
  // core by a first start of the local profile.
  void StartWithCore() {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    if (IsSkipped()) return;
    auto socket = WsClient::Connect(kAPI + 2, "/ws/data", "tessaro://app");
    ASSERT_TRUE(socket) << socket.error().Text();
    ws.emplace(std::move(*socket));
    ASSERT_NO_FATAL_FAILURE(InstallCoreByStarting(facts["local_profile"], *ws));
  }

  std::string CoreFolder(const std::string& key) { return home + "/qvx/deps/" + key; }

  // Changes the fake adapter's configuration in a core folder; the adapter
  // that the next start of the core launches reads it. Its calls are
  // recorded from then on.
  void EditAdapter(const std::string& core, const std::function<void(FakeAdapterConfig&)>& edit) {
    auto cfg = ReadFakeAdapterConfig(core);
    ASSERT_TRUE(cfg) << cfg.error().Text();
    cfg->record = true;
    edit(*cfg);
    ASSERT_FALSE(WriteFakeAdapterConfig(core, *cfg));
  }

  static size_t AdapterCalls(const std::string& core, const std::string& method) {
    size_t n = 0;
    for (const FakeAdapterCall& c : ReadFakeAdapterCalls(core)) n += c.method == method;
    return n;
  }

  // What the program reports of the profile: its status record.
  json StatusRecord(const std::string& profile) { return CurlGet(API("/profile/status/p/" + profile), token).Data(); }

  std::optional<WsClient> ws;
};

constexpr const char* kProfilesCore = "verdin_134.0.6998.35";

// Whether a connection to port is established on loopback (from
// /proc/net/tcp): a caller that is gone leaves its server side closing.
bool ConnectedTo(int port) { return !LocalSockets(port, "01").empty(); }

// How many of the storage's downloads the fake cloud holds now.
int HeldDownloads() {
  auto r = HttpDo(kCloudPort, "GET", "/fake-cloud/hold/downloads");
  if (!r) return -1;
  std::istringstream in(r->body);
  std::string word;
  int n = -1;
  in >> word >> n;
  return word == "waiting" ? n : -1;
}
constexpr const char* kOtherCore = "verdin_133.0.6943.53";

// The adapter holds the stop of the local profile for 6 s. A start of the
// profile through curl waits for it; once the curl is killed, the start
// gives up at once, leaving the profile's record as it was, and the stop
// goes on to its end. Then a start runs.
TEST_F(Bounded, AStartWaitingForAHeldStopEndsWhenItsCurlIsKilledAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartWithCore());
  if (IsSkipped()) return;
  const std::string id = facts["local_profile"];
  const std::string core = CoreFolder(kProfilesCore);
  ASSERT_NO_FATAL_FAILURE(EditAdapter(core, [](FakeAdapterConfig& cfg) { cfg.delays["Plugin.Stop"] = 6000; }));
  ASSERT_GT(StartProfile(id), 0);
  auto stop = std::async(std::launch::async, [&] { return CurlGet(API("/profile/stop/p/" + id), token); });
  ASSERT_TRUE(Eventually([&] { return AdapterCalls(core, "Plugin.Stop") == 1; }, 30s));
  const json held = StatusRecord(id);
  ASSERT_FALSE(held.empty());

  // A start of the same profile waits for the stop, until its curl is killed.
  auto start =
      common::Process::Start({.path = "curl",
                              .args = {"-s", "-o", "/dev/null", "-H", "Authorization: Bearer " + token, StartURL(id)},
                              .output = common::OutputMode::kDiscard});
  ASSERT_TRUE(start) << start.error().Text();
  EXPECT_FALSE(Eventually([&] { return (*start)->Exited(); }, 1s)) << "the start did not wait for the stop";
  ASSERT_FALSE((*start)->Signal(SIGKILL));
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(program->WaitFor("profile " + id + " start gave up waiting for its stop: context canceled"));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 3s);
  EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout) << "the start gave up only once the stop had ended";
  EXPECT_EQ(StatusRecord(id), held);

  Curl stopped = stop.get();
  EXPECT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(ProfileState(id), "stopped");
  EXPECT_GT(StartProfile(id), 0);
}

// The adapter takes 6 s to load the cloud profile's data. A start through
// curl is killed once the adapter has the load: the cloud hears no release
// of the lock while the adapter writes the folder, and the download counts,
// the folder holding the cloud's version once the load ended.
TEST_F(Bounded, AStartWhoseCurlIsKilledDuringTheDataLoadKeepsTheLockUntilTheLoadEnds) {
  ASSERT_NO_FATAL_FAILURE(StartWithCore());
  if (IsSkipped()) return;
  const std::string id = facts["cloud_profile"];
  const std::string core = CoreFolder(kProfilesCore);
  ASSERT_NO_FATAL_FAILURE(EditAdapter(core, [](FakeAdapterConfig& cfg) {
    cfg.delays["Plugin.LoadBrowserData"] = 6000;
    cfg.keepLoadedData = true;
  }));
  const std::map<std::string, std::string> theirs = {{"Default/Preferences", R"({"from":"the cloud"})"},
                                                     {"Local State", R"({"loaded":1})"}};
  Curl up =
      CurlDo("POST", CloudURL("/fake-cloud/profiles/" + id + "/data"), "", {"--data-binary", json(theirs).dump()});
  ASSERT_EQ(up.status, 200) << up.body;
  const std::string version = up.body.substr(up.body.find(' ') + 1, up.body.find('\n') - up.body.find(' ') - 1);
  const std::string release = "DELETE /bpds/profile/lock";
  const size_t releasesBefore = CloudRecordCount(release);

  auto start =
      common::Process::Start({.path = "curl",
                              .args = {"-s", "-o", "/dev/null", "-H", "Authorization: Bearer " + token, StartURL(id)},
                              .output = common::OutputMode::kDiscard});
  ASSERT_TRUE(start) << start.error().Text();
  ASSERT_TRUE(Eventually([&] { return AdapterCalls(core, "Plugin.LoadBrowserData") == 1; }, 30s));
  ASSERT_FALSE((*start)->Signal(SIGKILL));

  // A release heard before the adapter recorded the end of its load came
  // while it still wrote.
  bool early = false;
  ASSERT_TRUE(Eventually(
      [&] {
        const bool heard = CloudRecordCount(release) > releasesBefore;
        if (AdapterCalls(core, "Plugin.LoadBrowserData.done") == 1) return true;
        early = early || heard;
        return false;
      },
      30s));
  EXPECT_FALSE(early) << "the lock was given up during the load: " << ::testing::PrintToString(CloudRecord());

  const std::string folder = ProfileFolder(id);
  EXPECT_TRUE(Eventually([&] { return ReadFile(folder + "/QCV") == version; }, 30s))
      << "the completed download was thrown away";
  for (const auto& [key, text] : theirs) EXPECT_EQ(ReadFile(folder + "/" + key), text) << key;
}

// The fake cloud holds the data download of a cloud profile's start, and
// its curl is killed meanwhile. Once the download is let go, the start that
// lost its caller gives the cloud lock back and drops its line from
// "profiles.lock"; the next start brings the data down whole. Transfers
// are not cut by their caller, so the start learns of the hang-up only
// when the data are in.
TEST_F(Bounded, ACloudStartWhoseCurlIsKilledDuringItsDownloadGivesItsLockBack) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  if (IsSkipped()) return;
  auto socket = WsClient::Connect(kAPI + 2, "/ws/data", "tessaro://app");
  ASSERT_TRUE(socket) << socket.error().Text();
  const std::string id = facts["cloud_profile"];
  ASSERT_NO_FATAL_FAILURE(InstallCoreByStarting(id, *socket));
  const std::string lockFile = home + "/qvx/profiles.lock";

  ASSERT_TRUE(HttpDo(kCloudPort, "POST", "/fake-cloud/hold/downloads"));
  auto start =
      common::Process::Start({.path = "curl",
                              .args = {"-s", "-o", "/dev/null", "-H", "Authorization: Bearer " + token, StartURL(id)},
                              .output = common::OutputMode::kDiscard});
  ASSERT_TRUE(start) << start.error().Text();
  ASSERT_TRUE(Eventually([] { return HeldDownloads() > 0; }, 30s)) << ::testing::PrintToString(CloudRecord());
  EXPECT_TRUE(CloudRecordHas("PUT /bpds/profile/lock"));
  EXPECT_THAT(ReadFile(lockFile), HasSubstr(id)) << "the lock is recorded while it is held";
  ASSERT_FALSE((*start)->Signal(SIGKILL));
  ASSERT_TRUE((*start)->Wait(Background()));
  ASSERT_TRUE(Eventually([] { return !ConnectedTo(kAPI); }, 10s)) << "the program kept the killed curl's connection";
  // The listener looks at its callers every half second and shows nothing
  // of it outside: the download is let go once it has surely looked.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(HttpDo(kCloudPort, "DELETE", "/fake-cloud/hold/downloads"));

  ASSERT_TRUE(Eventually([&] { return CloudRecordHas("DELETE /bpds/profile/lock"); }, 30s))
      << "the lock was not given back: " << ::testing::PrintToString(CloudRecord());
  EXPECT_TRUE(Eventually([&] { return ReadFile(lockFile).find(id) == std::string::npos; }, 10s)) << ReadFile(lockFile);
  EXPECT_EQ(ProfileState(id), "start_browser_error");

  // The browser rewrites "Local State" as it starts; the version marker
  // says that the cloud's version came down.
  ASSERT_GT(StartProfile(id), 0);
  EXPECT_EQ(ReadFile(ProfileFolder(id) + "/Default/Preferences"), R"({"fake_cloud":true})");
  EXPECT_EQ(ReadFile(ProfileFolder(id) + "/QCV"), "3");
  ASSERT_NO_FATAL_FAILURE(StopProfile(id));
}

// The profiles' core's adapter never answers Init. A start checks the
// installed core by starting its adapter: once Init's limit (10 s) passes,
// the adapter is ended, the start answers that the core is broken and being
// downloaded again, and the download mends it. A quick profile on the other
// core, started meanwhile, runs.
TEST_F(Bounded, AnAdapterWhoseInitHangsFailsItsStartInTimeAndAStartOnAnotherCoreRuns) {
  ASSERT_NO_FATAL_FAILURE(StartWithCore());
  if (IsSkipped()) return;
  Curl load = CurlGet(API("/load_browser_core?version=133"), token);
  ASSERT_EQ(load.status, 200) << load.body;
  ASSERT_TRUE(ReadUntil(*ws, [&](const json& v) { return CoreChange(v, kOtherCore, "download_core_finished"); }));
  const std::string id = facts["local_profile"];
  const std::string core = CoreFolder(kProfilesCore);
  ASSERT_NO_FATAL_FAILURE(EditAdapter(core, [](FakeAdapterConfig& cfg) { cfg.delays["Plugin.Init"] = 120000; }));

  const auto began = std::chrono::steady_clock::now();
  auto hung = std::async(std::launch::async, [&] { return CurlGet(StartURL(id), token); });
  ASSERT_TRUE(Eventually([&] { return AdapterCalls(core, "Plugin.Init") == 1; }, 30s));
  Curl quick = CurlPost("http://127.0.0.1:45000/api/v3/profile/quick", token,
                        json{{"browser_type", "verdin"}, {"core_version", 133}}.dump());
  EXPECT_EQ(hung.wait_for(0s), std::future_status::timeout) << "the other core's start came after the hung one";
  ASSERT_EQ(quick.status, 200) << quick.body;
  EXPECT_EQ(quick.Data().value("core_version", 0), 133) << quick.body;
  const std::string port = quick.Data().value("port", "");
  ASSERT_FALSE(port.empty()) << quick.body;
  auto devtools = HttpDo(static_cast<uint16_t>(std::stoi(port)), "GET", "/json/version");
  ASSERT_TRUE(devtools) << devtools.error().Text();
  EXPECT_EQ(devtools->status, 200);

  ASSERT_EQ(hung.wait_for(30s), std::future_status::ready);
  Curl failed = hung.get();
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 25s);
  EXPECT_EQ(StatusOf(failed), "500 CORE_REPAIR_STARTED installed core is broken, downloading it again") << failed.body;
  EXPECT_THAT(program->Output(), HasSubstr("adapter did not answer Init in time"));
  EXPECT_TRUE(Eventually([&] { return ProcessesMentioning(core).empty(); }, 10s)) << "the hung adapter was left";

  // The core downloaded again, the next start of the profile runs.
  ASSERT_TRUE(ReadUntil(*ws, [&](const json& v) { return CoreChange(v, kProfilesCore, "download_core_finished"); }));
  EXPECT_GT(StartProfile(id), 0);
}

// An archive one byte over the limit of a cloud import: the form is read
// whole, refused with the limit's reply, and nothing stays in TMPDIR.
TEST_F(Bounded, AnUploadOneByteOverTheCloudLimitIsRefusedAndLeavesNothingInTmp) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  if (IsSkipped()) return;
  const std::string tmp = dir.Join("tmp");
  const std::set<std::string> before = Tree(tmp);

  // Sparse: it costs no disk and reads as zeros.
  const std::string archive = PrivateFolder("upload") + "/big.zip";
  {
    common::Fd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.Get(), (off_t{100} << 20) + 1), 0);
  }
  const auto began = std::chrono::steady_clock::now();
  Curl refused =
      CurlDo("POST", API("/profile/import/upload"), token, {"-F", "file=@" + archive, "-F", "is_local=false"});
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(refused.status, 413) << refused.body;
  EXPECT_EQ(StatusOf(refused), "413 FILE_TOO_LARGE File size exceeds the maximum limit of 100 MB") << refused.body;
  EXPECT_LT(took, 10s) << "loopback moves 100 MiB in well under a second";

  EXPECT_EQ(Tree(tmp), before) << "the upload left something in TMPDIR";
  EXPECT_TRUE(CloudHolds("imports").empty());
}

}  // namespace
}  // namespace tessaro::testing
