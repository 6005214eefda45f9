/*
 * Runs the loader against real child processes: each test builds core folders holding a fake
 * adapter or a shell script, starts them through one loader and checks what is left after success,
 * failure, stop or death. The fake writes its startup and the calls it gets to a record in its
 * core folder, and the tests read that record to learn process ids, arguments and how often a call
 * arrived. A call is often held or delayed inside the fake, and the test waits until the record
 * shows it before it stops or kills, so that the intended overlap really happens. Most failure
 * paths end with the same three checks: no active adapter, no child process, no private host
 * folder.
 */
#include "browser_adapter_loader/pkg/loader/loader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "browser_adapter/pkg/plugin/errors.h"
#include "browser_adapter/pkg/plugin/wire.h"
#include "common/format.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_programs.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::loader {
namespace {

namespace fs = std::filesystem;
using testing::FakeAdapterConfig;
using testing::MakeFakeCore;
using testing::ReadFakeAdapterCalls;

// Every test gets its own TMPDIR, so that the host's private folders can be
// checked for leftovers.
class LoaderTest : public ::testing::Test {
 protected:
  // Must run before the members go: the log writer captures this, and log_ and logMu_, declared
  // last, are destroyed before loader_. The result is dropped because many tests have already
  // stopped their adapters.
  void TearDown() override { (void)loader_->StopAll(); }

  std::string Core(const std::string& name, const FakeAdapterConfig& cfg = {}) {
    auto folder = MakeFakeCore(cores_.Join(name), cfg);
    EXPECT_TRUE(folder) << folder.error().Text();
    return *folder;
  }

  // The writer serves both as the host's logger and as the sink for the child's stderr, so log_
  // holds the two mixed. InitTimeout stays zero here, which means kInitTimeout, 10 seconds, unless
  // a test sets it.
  AdapterConfig Config(const std::string& folder, bool keepOn = true) {
    return NewAdapterConfig(folder, "adapter.bin", "qvx", keepOn,
                            {WithLogOutput([this](std::string_view chunk) {
                               // Chunks may arrive while the test thread reads log_, so both sides
                               // take logMu_.
                               std::lock_guard lock(logMu_);
                               log_.append(chunk);
                             }),
                             WithHandshakeTimeout(std::chrono::seconds(10))});
  }

  // Process id of the adapter that answered the calls recorded in folder.
  static int AdapterPid(const std::string& folder) {
    auto calls = ReadFakeAdapterCalls(folder);
    // The last record wins, so after a restart in the same folder this is the new adapter's id. It
    // is 0 when nothing was recorded; check for that before passing it to kill, where 0 means the
    // caller's whole process group.
    return calls.empty() ? 0 : calls.back().pid;
  }

  // Counts over the whole record of the folder, which a restart adds to: one start, a death and
  // another start give 2 for "Plugin.Init". The name "main" counts launches of the program.
  static int Count(const std::string& folder, const std::string& method) {
    int n = 0;
    for (const auto& c : ReadFakeAdapterCalls(folder)) n += c.method == method;
    return n;
  }

  // Private folders of the host still on disk.
  std::vector<std::string> HostLeftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_.Path())) {
      // Looks only at the top level of the fixture's TMPDIR; folders nested deeper are not seen.
      if (e.path().filename().string().starts_with("tessaro-plugin-")) out.push_back(e.path().string());
    }
    return out;
  }

  // The order of these members matters: tmpEnv_ reads tmp_.Path() in its initialiser, so tmp_ has
  // to be built first, and as members are destroyed in reverse, tmp_ also outlasts it.
  testing::TempDir tmp_;
  testing::ScopedEnv tmpEnv_{"TMPDIR", tmp_.Path()};
  testing::TempDir cores_;
  std::shared_ptr<AdapterLoader> loader_ = NewLoader();
  std::mutex logMu_;
  std::string log_;
};

TEST_F(LoaderTest, ConfigIsCheckedFieldByFieldBeforeAnythingStarts) {
  struct Case {
    AdapterConfig cfg;
    const Error* want;
  };
  // Each row fills in one field more than the row before, so each error also proves the order of
  // the checks: the first row lacks all four values and still reports only Path. The folder "/x"
  // need not exist, as Start looks at the disk after these checks.
  const Case cases[] = {
      {NewAdapterConfig("", "", "", std::nullopt), &ErrPathRequired},
      {NewAdapterConfig("/x", "", "", std::nullopt), &ErrBinaryNameRequired},
      {NewAdapterConfig("/x", "adapter.bin", "", std::nullopt), &ErrTenantIDRequired},
      {NewAdapterConfig("/x", "adapter.bin", "qvx", std::nullopt), &ErrShouldKeepOnRequired},
  };
  for (const auto& c : cases) {
    auto r = loader_->Start(Background(), c.cfg);
    ASSERT_FALSE(r);
    // Compared with == and not Is: these errors come back bare, without added text.
    EXPECT_EQ(r.error(), *c.want) << r.error().Text();
  }
  EXPECT_EQ(ErrPathRequired.Text(), "Path is required");
  EXPECT_EQ(ErrShouldKeepOnRequired.Text(), "ShouldKeepOn is required");
}

TEST_F(LoaderTest, MissingExecutableIsNotFound) {
  // The folder itself exists but has no adapter.bin in it, so stat fails with ENOENT, the one stat
  // failure Start turns into this error.
  auto r = loader_->Start(Background(), Config(cores_.Path()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "adapter file not found");
  EXPECT_FALSE(loader_->IsAdapterActive(cores_.Path()));
}

TEST_F(LoaderTest, StartsTheCoreFoldersAdapterWithTenantInItsFolder) {
  std::string folder = Core("verdin_120");
  auto adapter = loader_->Start(Background(), Config(folder));
  ASSERT_TRUE(adapter) << adapter.error().Text();
  EXPECT_EQ((*adapter)->ID(Background()), "verdin");
  EXPECT_EQ((*adapter)->Version(Background()), "1.0");
  EXPECT_TRUE(loader_->IsAdapterActive(folder));
  EXPECT_TRUE(loader_->ShouldKeepOn(folder));

  // Record 0 is the program's startup, with its arguments and working directory as JSON; record 1
  // is the first call, which has to be Init.
  auto calls = ReadFakeAdapterCalls(folder);
  ASSERT_GE(calls.size(), 2u);
  auto startup = nlohmann::json::parse(calls[0].arg);
  EXPECT_EQ(startup["args"], nlohmann::json::array({"--tenant", "qvx"}));
  // Both sides are made canonical because a temporary path may contain symbolic links, and the
  // child reports its directory in resolved form.
  EXPECT_EQ(fs::canonical(startup["cwd"].get<std::string>()), fs::canonical(folder));
  EXPECT_EQ(calls[1].method, "Plugin.Init");
  EXPECT_EQ(calls[1].arg, folder);  // the folder as given, not made absolute
}

TEST_F(LoaderTest, TheAdapterGetsAShortPrivateTmpdirWhateverOurs) {
  // A browser's own sockets below its TMPDIR take up to 48 more bytes, and
  // a Unix socket address holds 107.
  for (size_t length : {size_t(0), size_t(120), size_t(250)}) {
    SCOPED_TRACE(length);
    std::string ours = tmp_.Path();
    if (length > ours.size()) {
      // Pads the path to exactly the wanted length, with one byte set aside for the separator: if
      // tmp_ is 20 bytes long and length is 120, the name has 99 letters and 20 + 1 + 99 = 120. At
      // 250 the name must still fit the usual 255-byte limit of one path component.
      ours = tmp_.Join(std::string(length - ours.size() - 1, 't'));
      fs::create_directories(ours);
    }
    // Replaces the fixture's TMPDIR for this round only; it has to be in place before Start, since
    // the child's folder is chosen during the launch.
    testing::ScopedEnv env{"TMPDIR", ours};
    std::string folder = Core("verdin_" + std::to_string(length));
    ASSERT_TRUE(loader_->Start(Background(), Config(folder)));
    auto calls = ReadFakeAdapterCalls(folder);
    ASSERT_FALSE(calls.empty());
    const std::string given = nlohmann::json::parse(calls[0].arg).value("tmpdir", "");
    // This leaves at most 59 bytes for the folder, even when our own TMPDIR is 250 bytes long.
    EXPECT_LE(given.size() + 48, 107u) << given;
    // With lstat a symbolic link to a directory does not pass as one.
    struct stat st {};
    ASSERT_EQ(::lstat(given.c_str(), &st), 0) << given;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    // No permission bit for group or others may be set: 0700 & 077 is 0, while 0750 would give
    // 050.
    EXPECT_EQ(st.st_mode & 077, 0u) << given;
    ASSERT_TRUE(loader_->Stop(folder));
    EXPECT_FALSE(fs::exists(given)) << "the folder goes with the adapter";
  }
  EXPECT_TRUE(HostLeftovers().empty());
}

TEST_F(LoaderTest, SecondStartSharesTheAdapterAndKeepOnOnlyRises) {
  std::string folder = Core("verdin_121");
  auto first = loader_->Start(Background(), Config(folder, false));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_FALSE(loader_->ShouldKeepOn(folder));
  // This start finds the adapter running and launches nothing; it only raises the stored flag. The
  // third start asks for false and must leave the flag as it is.
  auto second = loader_->Start(Background(), Config(folder, true));
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_TRUE(loader_->ShouldKeepOn(folder));
  auto third = loader_->Start(Background(), Config(folder, false));
  ASSERT_TRUE(third);
  EXPECT_TRUE(loader_->ShouldKeepOn(folder));
  EXPECT_EQ(Count(folder, "main"), 1);
  EXPECT_EQ(Count(folder, "Plugin.Init"), 1);
}

TEST_F(LoaderTest, StopUnlessKeptOnSparesAnAdapterAStartKeepsOn) {
  std::string folder = Core("verdin_126");
  ASSERT_TRUE(loader_->Start(Background(), Config(folder, false)));
  ASSERT_TRUE(loader_->Start(Background(), Config(folder, true)));
  auto spared = loader_->StopUnlessKeptOn(folder);
  // The Result and the bool inside it say different things: sparing the adapter is a success whose
  // value is false, while a folder without an adapter is an error.
  ASSERT_TRUE(spared) << spared.error().Text();
  EXPECT_FALSE(*spared);
  EXPECT_TRUE(loader_->IsAdapterActive(folder));

  std::string checked = Core("verdin_127");
  ASSERT_TRUE(loader_->Start(Background(), Config(checked, false)));
  auto ended = loader_->StopUnlessKeptOn(checked);
  ASSERT_TRUE(ended) << ended.error().Text();
  EXPECT_TRUE(*ended);
  EXPECT_FALSE(loader_->IsAdapterActive(checked));
  auto again = loader_->StopUnlessKeptOn(checked);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ErrAdapterNotLoaded);
}

TEST_F(LoaderTest, ConcurrentStartsOfOneFolderLaunchOneChild) {
  std::string folder = Core("verdin_122");
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own slot
  // without a lock. A slot stays null if its start failed.
  std::vector<std::shared_ptr<adapter::BrowserAdapterV1>> got(6);
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = loader_->Start(Background(), Config(folder, i % 2 == 0));
      if (r) got[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : got) {
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), got[0].get());
  }
  // The folder lock lets one start through at a time: the first launches, and the other five find
  // its adapter in the cache.
  EXPECT_EQ(Count(folder, "main"), 1);
}

TEST_F(LoaderTest, ConcurrentCallsOnOneAdapterGetTheirOwnReplies) {
  std::string folder = Core("verdin_123");
  auto adapter = loader_->Start(Background(), Config(folder));
  ASSERT_TRUE(adapter) << adapter.error().Text();

  // One call is held inside the adapter while many others pass it.
  std::atomic<bool> heldDone{false};
  // A failure to begin with, so a thread that never stored its answer cannot pass for a success.
  Result<adapter::ExportCookiesResponse> held = Fail(NewError("not run"));
  std::thread holder([&] {
    // The fake holds a call whose ProfileID begins with "hold:" until an IsActive call names the
    // same suffix after "release:".
    held = (*adapter)->ExportCookies(Background(), {.ProfileID = "hold:a", .ProfileDirPath = "", .Format = "json"});
    heldDone = true;
  });

  constexpr int kCallers = 24;
  std::vector<std::string> answers(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      auto r = (*adapter)->ExportCookies(Background(),
                                         {.ProfileID = Sprintf("p%d", i), .ProfileDirPath = "", .Format = "json"});
      // Keeps the error text in place of the cookies, so a failed call shows its reason in the
      // comparison below.
      answers[i] = r ? r->Cookies : r.error().Text();
    });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(answers[i], Sprintf("cookies of p%d", i));
  // All 24 callers are answered while the held call is still out, so a call does not have to wait
  // for an earlier one on the same connection.
  EXPECT_FALSE(heldDone.load());

  // Has to come before the join: the held call has no deadline, and the join waits for it.
  auto released = (*adapter)->IsActive(Background(), "release:a");
  ASSERT_TRUE(released);
  holder.join();
  ASSERT_TRUE(held) << held.error().Text();
  EXPECT_EQ(held->Cookies, "cookies of hold:a");
}

TEST_F(LoaderTest, DeadAdapterIsNoticedAndStartedAgain) {
  std::string folder = Core("verdin_124");
  auto adapter = loader_->Start(Background(), Config(folder));
  ASSERT_TRUE(adapter) << adapter.error().Text();
  int pid = AdapterPid(folder);
  ASSERT_GT(pid, 0);
  // A call held in the adapter (or not sent yet) fails when it dies.
  Result<adapter::ExportCookiesResponse> held = Fail(NewError("not run"));
  std::thread holder([&] {
    held = (*adapter)->ExportCookies(Background(), {.ProfileID = "hold:x", .ProfileDirPath = "", .Format = "json"});
  });
  // Kill only once the adapter holds the call, so the call is in flight.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return Count(folder, "Plugin.ExportCookies") == 1; }));

  // SIGKILL leaves the adapter no chance to answer the held call or to say goodbye, so the host
  // has to notice the death by itself.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(testing::WaitForExit(pid, std::chrono::seconds(10)));
  holder.join();
  ASSERT_FALSE(held);
  EXPECT_TRUE(Is(held.error(), adapter::plugin::ErrConnectionClosed)) << held.error().Text();
  EXPECT_FALSE(loader_->IsAdapterActive(folder));
  EXPECT_EQ((*adapter)->ID(Background()), "");  // a broken connection answers empty, not an error
  EXPECT_FALSE((*adapter)->IsActive(Background(), "p"));

  // The dead adapter is still in the cache, but its client reports that it exited. Start therefore
  // launches a new one, stores it over the old entry and then cleans up the old client.
  auto again = loader_->Start(Background(), Config(folder));
  ASSERT_TRUE(again) << again.error().Text();
  // The old pointer is still held here, so its address cannot have been reused and a different
  // address means a new object.
  EXPECT_NE(again->get(), adapter->get());
  EXPECT_TRUE(loader_->IsAdapterActive(folder));
  EXPECT_EQ((*again)->ID(Background()), "verdin");
  EXPECT_NE(AdapterPid(folder), pid);
  EXPECT_EQ(Count(folder, "Plugin.Init"), 2);
}

TEST_F(LoaderTest, StopAllEndsEveryAdapterAndLeavesNoChild) {
  std::vector<std::string> folders = {Core("verdin_1"), Core("verdin_2"), Core("tarsier_3")};
  std::vector<int> pids;
  for (const auto& f : folders) {
    auto a = loader_->Start(Background(), Config(f));
    ASSERT_TRUE(a) << a.error().Text();
    pids.push_back(AdapterPid(f));
  }
  auto r = loader_->StopAll();
  ASSERT_TRUE(r) << r.error().Text();
  for (size_t i = 0; i < folders.size(); ++i) {
    EXPECT_FALSE(loader_->IsAdapterActive(folders[i]));
    // A wait of zero seconds: each child must already be gone when StopAll returns.
    EXPECT_TRUE(testing::WaitForExit(pids[i], std::chrono::seconds(0)));
  }
  EXPECT_FALSE(testing::HasChildProcesses());
  EXPECT_TRUE(HostLeftovers().empty());
  // Stop on an unknown folder fails with ErrAdapterNotLoaded, but StopAll with an empty cache has
  // nothing to go through and reports success.
  EXPECT_TRUE(loader_->StopAll());  // nothing remembered: success
}

TEST_F(LoaderTest, StopForgetsTheAdapterAndEndsCallsInFlight) {
  std::string folder = Core("verdin_125");
  auto adapter = loader_->Start(Background(), Config(folder));
  ASSERT_TRUE(adapter) << adapter.error().Text();

  Result<adapter::ExportCookiesResponse> held = Fail(NewError("not run"));
  // A call held in the adapter is answered or failed when the adapter is
  // stopped; it never hangs.
  std::thread holder([&] {
    held = (*adapter)->ExportCookies(Background(), {.ProfileID = "hold:never", .ProfileDirPath = "", .Format = "json"});
  });
  ASSERT_TRUE((*adapter)->IsActive(Background(), "p"));

  ASSERT_TRUE(loader_->Stop(folder));
  holder.join();
  // Whether the held call is answered or fails depends on timing, so both are accepted; what
  // counts is that the join above returned.
  if (held) {
    EXPECT_EQ(held->Cookies, "cookies of hold:never");
  }
  EXPECT_FALSE(loader_->IsAdapterActive(folder));
  EXPECT_FALSE((*adapter)->IsActive(Background(), "p"));
  // The adapter was started with keep-on true, so false here shows that the whole entry is gone,
  // flag included.
  EXPECT_FALSE(loader_->ShouldKeepOn(folder));
  auto twice = loader_->Stop(folder);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Text(), "adapter not loaded");
  EXPECT_FALSE(testing::HasChildProcesses());
}

TEST_F(LoaderTest, ASlowInitHoldsNoOtherCoreAndAStopDuringItWins) {
  FakeAdapterConfig slowCfg;
  slowCfg.delays["Plugin.Init"] = 60000;
  std::string slow = Core("verdin_slow", slowCfg), fast = Core("verdin_fast");
  Result<std::shared_ptr<adapter::BrowserAdapterV1>> slowStart = Fail(NewError("not run"));
  std::thread starter([&] { slowStart = loader_->Start(Background(), Config(slow)); });
  // Once Init is on record, the start is registered as in progress and its child is running, so
  // the Stop below meets a start and not an empty folder.
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return Count(slow, "Plugin.Init") == 1; }, std::chrono::seconds(20)));
  const int slowPid = AdapterPid(slow);

  // Another core starts while the slow one is inside its Init.
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(20));
  const auto before = std::chrono::steady_clock::now();
  auto other = loader_->Start(ctx, Config(fast));
  ASSERT_TRUE(other) << other.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));

  // A Stop of the folder that is starting wins: the start fails, its child
  // is gone by the time Stop returns, and nothing is remembered.
  ASSERT_TRUE(loader_->Stop(slow));
  // slowStart is written by the other thread and may be read only after this join.
  starter.join();
  ASSERT_FALSE(slowStart);
  // Needs Is and not ==, because the error wraps ErrAdapterStopped together with the error the
  // cancelled launch returned.
  EXPECT_TRUE(Is(slowStart.error(), ErrAdapterStopped)) << slowStart.error().Text();
  // No waiting is needed: Stop returns only after the start has marked itself done, which it does
  // after ending its child.
  EXPECT_TRUE(testing::WaitForExit(slowPid, std::chrono::seconds(0)));
  EXPECT_FALSE(loader_->IsAdapterActive(slow));
  EXPECT_TRUE(loader_->IsAdapterActive(fast));
  EXPECT_EQ((*other)->ID(Background()), "verdin");
}

TEST_F(LoaderTest, AStartGivesUpWhenItsCtxEnds) {
  FakeAdapterConfig slowCfg;
  slowCfg.delays["Plugin.Init"] = 60000;
  std::string slow = Core("verdin_deadline", slowCfg);
  // Half a second is far below the 10 seconds Init gets by default, so the caller's deadline
  // passes first. In that case the loader returns the ctx's own error and not ErrInitTimeout.
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(500));
  auto r = loader_->Start(ctx, Config(slow));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), DeadlineExceeded)) << r.error().Text();
  EXPECT_FALSE(loader_->IsAdapterActive(slow));
  EXPECT_FALSE(testing::HasChildProcesses());
  EXPECT_TRUE(HostLeftovers().empty());
}

TEST_F(LoaderTest, NothingTheAdapterStartedOutlivesItsStop) {
  // The adapter leaves a helper behind that ignores SIGTERM.
  std::string folder = Core("verdin_tree");
  fs::remove(folder + "/adapter.bin");
  // The shell starts the helper in the background and then replaces itself by the fake through
  // exec, so the fake keeps the process id the host launched and gets the host's arguments through
  // "$@". The relative helper.txt lands in the core folder because the child is started with that
  // folder as its working directory.
  std::ofstream(folder + "/adapter.bin") << Sprintf("#!/bin/sh\n%s > helper.txt 2>&1 &\nexec %s \"$@\"\n",
                                                    testing::fake_programs::kStubborn, testing::FakeAdapterPath());
  ::chmod((folder + "/adapter.bin").c_str(), 0755);
  auto adapter = loader_->Start(Background(), Config(folder));
  ASSERT_TRUE(adapter) << adapter.error().Text();
  int helper = 0;
  // The helper prints "ready" and its process id; sscanf returns 1 once the number could be read,
  // and until then the file may be missing or empty.
  ASSERT_TRUE(tessaro::testing::Eventually(
      [&] { return std::sscanf(testing::ReadFile(folder + "/helper.txt").c_str(), "ready %d", &helper) == 1; }));
  // Shows that the helper is alive before the Stop; without this, its absence afterwards would
  // prove nothing.
  ASSERT_FALSE(testing::WaitForExit(helper, std::chrono::seconds(0)));

  ASSERT_TRUE(loader_->Stop(folder));
  EXPECT_TRUE(testing::WaitForExit(helper, std::chrono::seconds(5))) << "the helper outlived its adapter";
  EXPECT_FALSE(testing::HasChildProcesses());
}

TEST_F(LoaderTest, InitFailureIsReturnedAndTheChildEnded) {
  FakeAdapterConfig cfg;
  cfg.initError = "core folder holds no browser";
  std::string folder = Core("verdin_126", cfg);
  auto r = loader_->Start(Background(), Config(folder));
  ASSERT_FALSE(r);
  // An Init failure that is not a timeout is passed on word for word, without the folder in front.
  EXPECT_EQ(r.error().Text(), "core folder holds no browser");
  EXPECT_FALSE(loader_->IsAdapterActive(folder));
  EXPECT_FALSE(testing::HasChildProcesses());
  EXPECT_TRUE(HostLeftovers().empty());
}

// Programs that are not the plug-in, or do not prove they were started by
// us, are refused with a clear error and ended.
TEST_F(LoaderTest, ProgramsThatFailTheHandshakeAreRefused) {
  struct Case {
    std::string name;
    std::string handshake;  // fake adapter mode, or empty for the script
    std::string script;     // a plain program put in place of the adapter
    const Error* want;
    std::string mention;
  };
  const Case cases[] = {
      {"wrong token", "wrong_token", "", &adapter::plugin::ErrWrongToken, "wrong token"},
      {"prints something else", "impostor", "", &adapter::plugin::ErrNotPlugin, "usage: adapter.bin"},
      {"silent", "silent", "", &adapter::plugin::ErrHandshakeTimeout, "in time"},
      {"exits at once", "exit", "", &adapter::plugin::ErrExitedBeforeHandshake, "configured to fail"},
      {"six fields", "six_fields", "", &adapter::plugin::ErrNotPlugin, "|***|extra"},
      {"shell program", "", "#!/bin/sh\necho 'hello from a shell script'\nexec sleep 30\n",
       &adapter::plugin::ErrNotPlugin, "hello from a shell script"},
      {"program that ends", "", "#!/bin/sh\necho oops >&2\nexit 7\n", &adapter::plugin::ErrExitedBeforeHandshake,
       "(exit status 7): oops"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder;
    // An empty script means the fake adapter in the given handshake mode; otherwise the folder is
    // built by hand with the script as its adapter.bin.
    if (c.script.empty()) {
      FakeAdapterConfig cfg;
      cfg.handshake = c.handshake;
      folder = Core("refused_" + std::to_string(n++), cfg);
    } else {
      folder = cores_.Join("script_" + std::to_string(n++));
      fs::create_directories(folder);
      std::ofstream(folder + "/adapter.bin") << c.script;
      ::chmod((folder + "/adapter.bin").c_str(), 0755);
    }
    auto cfg = Config(folder);
    // Only the silent program is meant to run into the limit, so it gets 300 ms. The others get 10
    // seconds, so that a slow machine does not turn their own error into a timeout.
    cfg.HandshakeTimeout = std::chrono::milliseconds(c.handshake == "silent" ? 300 : 10000);
    auto r = loader_->Start(Background(), cfg);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), *c.want)) << r.error().Text();
    EXPECT_NE(r.error().Text().find(c.mention), std::string::npos) << r.error().Text();
    EXPECT_NE(r.error().Text().find("adapter.bin"), std::string::npos) << r.error().Text();
    // The launch token never reaches an error or the log.
    for (const auto& call : ReadFakeAdapterCalls(folder)) {
      if (call.method != "announce") continue;
      // Cuts the 64-character token out of the announced line. Searching back from size - 7 skips
      // the last six characters, exactly the length of "|extra", so in the six-field case the bar
      // found is the one before the token. When the token ends the line, the search starts inside
      // it and finds the same bar.
      std::string token = call.arg.substr(call.arg.rfind('|', call.arg.size() - 7) + 1, 64);
      ASSERT_EQ(token.size(), 64u) << call.arg;
      EXPECT_EQ(r.error().Text().find(token), std::string::npos) << r.error().Text();
      std::lock_guard lock(logMu_);
      EXPECT_EQ(log_.find(token), std::string::npos) << log_;
    }
    EXPECT_FALSE(loader_->IsAdapterActive(folder));
    EXPECT_FALSE(testing::HasChildProcesses());
    EXPECT_TRUE(HostLeftovers().empty());
  }
}

TEST_F(LoaderTest, HostLogLinesAndAdapterStderrReachTheLogOutput) {
  std::string folder = Core("verdin_127");
  auto adapter = loader_->Start(Background(), Config(folder));
  ASSERT_TRUE(adapter) << adapter.error().Text();
  // Stopped before the log is read, so that the line about the exit is there too.
  ASSERT_TRUE(loader_->Stop(folder));
  std::lock_guard lock(logMu_);
  EXPECT_NE(log_.find("[TRACE] plugin: starting plugin"), std::string::npos) << log_;
  EXPECT_NE(log_.find("plugin exited"), std::string::npos) << log_;
  EXPECT_EQ(log_.find(adapter::plugin::kEnvToken), std::string::npos);
}

// An adapter that never answers Init is ended once Init's limit passes,
// though the start's own ctx lives on: its start fails and nothing is
// remembered.
TEST_F(LoaderTest, AnInitPastItsLimitEndsTheChildAndFailsTheStart) {
  FakeAdapterConfig hung;
  hung.delays["Plugin.Init"] = 600000;
  std::string folder = Core("verdin_hung", hung);
  auto cfg = Config(folder);
  cfg.InitTimeout = std::chrono::milliseconds(300);
  const auto began = std::chrono::steady_clock::now();
  auto r = loader_->Start(Background(), cfg);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrInitTimeout)) << r.error().Text();
  // The limit runs on a ctx derived from the caller's, and the loader replaces that inner deadline
  // error by one that wraps ErrInitTimeout alone; a caller can thus tell a hung adapter from its
  // own ctx ending.
  EXPECT_FALSE(Is(r.error(), DeadlineExceeded)) << "the start's own ctx did not end";
  EXPECT_EQ(r.error().Text(), Sprintf("%s: adapter did not answer Init in time (waited 300ms)", folder));
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_FALSE(loader_->IsAdapterActive(folder));
  EXPECT_FALSE(testing::HasChildProcesses());
  EXPECT_TRUE(HostLeftovers().empty());
  // A start that timed out is not tried again.
  EXPECT_EQ(Count(folder, "Plugin.Init"), 1);
}

// An adapter that ignores Quit and SIGTERM is killed as soon as it has
// missed a limit, whether its handshake or its Init came too late or a
// call on it hung and its user aborts it; Stop's long graces are not
// waited out.
TEST_F(LoaderTest, AnAdapterPastItsLimitThatIgnoresQuitIsKilledAtOnce) {
  using namespace std::chrono_literals;
  struct Case {
    std::string name;
    std::string handshake;
    std::string delayed;  // the call that hangs
    bool aborted;         // the start succeeds and the hung call is aborted
    const Error* want;
  };
  // The first two rows fail inside Start, at the handshake and at Init. In the third Start
  // succeeds and a later call hangs, so it has no error to expect and its null want is never
  // dereferenced.
  const Case cases[] = {
      {"silent handshake", "silent", "", false, &adapter::plugin::ErrHandshakeTimeout},
      {"Init past its limit", "normal", "Plugin.Init", false, &ErrInitTimeout},
      {"ID hangs, then Abort", "normal", "Plugin.ID", true, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdapterConfig stubborn;
    stubborn.handshake = c.handshake;
    stubborn.ignoresQuit = true;
    if (!c.delayed.empty()) stubborn.delays[c.delayed] = 600000;
    std::string folder = Core("stubborn_" + std::to_string(n++), stubborn);
    auto cfg = Config(folder);
    cfg.HandshakeTimeout = 300ms;
    cfg.InitTimeout = 300ms;

    const auto began = std::chrono::steady_clock::now();
    auto r = loader_->Start(Background(), cfg);
    if (c.aborted) {
      ASSERT_TRUE(r) << r.error().Text();
      // The lambda holds its own shared_ptr, so the adapter object outlives the loader's entry,
      // which Abort removes while the call is still running.
      auto hung = std::async(std::launch::async, [a = *r] { return a->ID(Background()); });
      // Abort must meet a call that is already hanging in the adapter, not one still to be sent.
      ASSERT_TRUE(testing::Eventually([&] { return Count(folder, "Plugin.ID") == 1; }, 10s));
      const auto aborting = std::chrono::steady_clock::now();
      ASSERT_TRUE(loader_->Abort(folder));
      EXPECT_LT(std::chrono::steady_clock::now() - aborting, 3s) << "Abort waited out the graces";
      ASSERT_EQ(hung.wait_for(5s), std::future_status::ready);
      // ID has no way to return an error, so a call cut off by the abort gives an empty string.
      EXPECT_EQ(hung.get(), "");
      EXPECT_TRUE(Is(loader_->Abort(folder).error(), ErrAdapterNotLoaded));
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(Is(r.error(), *c.want)) << r.error().Text();
      EXPECT_LT(std::chrono::steady_clock::now() - began, 3s) << "the failed start waited out the graces";
    }
    EXPECT_FALSE(loader_->IsAdapterActive(folder));
    EXPECT_FALSE(testing::HasChildProcesses());
    EXPECT_TRUE(HostLeftovers().empty());
  }
}

// A reply too large for a frame fails its call at once; the adapter and
// its connection serve on.
TEST_F(LoaderTest, AReplyTooLargeToSendFailsItsCallAndTheAdapterServesOn) {
  FakeAdapterConfig cfg;
  // The limit is 65536 bytes, and the answer below carries 98304 letters, so it cannot fit; the
  // GetHash answer is far below the limit.
  cfg.maxReplyBytes = 64 << 10;
  cfg.answers["Plugin.GetBrowserData"] = Sprintf(R"({"Data":{"Big":"%s"}})", std::string(96 << 10, 'A'));
  cfg.answers["Plugin.GetHash"] = R"({"Hashes":{"h":"Big"}})";
  std::string folder = Core("verdin_big", cfg);
  auto adapter = loader_->Start(Background(), Config(folder));
  ASSERT_TRUE(adapter) << adapter.error().Text();

  // Bounds both calls: if the oversized reply were just dropped, the first call would end with
  // DeadlineExceeded, which is ruled out below.
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(20));
  auto big = (*adapter)->GetBrowserData(ctx, {{.ProfileID = "p", .ProfileDirPath = folder}});
  ASSERT_FALSE(big);
  EXPECT_FALSE(Is(big.error(), DeadlineExceeded)) << "the call waited for a reply that never came";
  EXPECT_NE(big.error().Text().find("reply to Plugin.GetBrowserData cannot be sent: plugin frame exceeds the limit"),
            std::string::npos)
      << big.error().Text();

  // Goes through the same adapter object without a new start, so an answer shows that the refused
  // reply did not break the connection.
  auto small = (*adapter)->GetHash(ctx, {{.ProfileID = "p", .ProfileDirPath = folder}});
  ASSERT_TRUE(small) << small.error().Text();
  EXPECT_EQ(small->Hashes.at("h"), "Big");
  EXPECT_TRUE(loader_->IsAdapterActive(folder));
}

}  // namespace
}  // namespace tessaro::loader
