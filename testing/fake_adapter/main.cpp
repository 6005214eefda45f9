// The fake adapter program. It reads fake_adapter.json from its working
// folder (the core folder), records every call in fake_adapter_calls.jsonl
// there, and answers as configured, or with a real headless Chromium.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "browser_adapter/pkg/adapter/adapter.h"
#include "browser_adapter/pkg/plugin/plugin.h"
#include "browser_adapter/pkg/plugin/serve.h"
#include "common/format.h"
#include "testing/fake_adapter/chromium.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/temp_dir.h"

namespace tessaro::testing {
namespace {

using namespace tessaro::adapter;
using Clock = std::chrono::steady_clock;

// Answers the plug-in's calls, mostly through Enter or Answer. Both record first, then wait the
// delay, then raise the configured error, so a call shows in the log while it is still delayed and
// also when it fails. mu_ guards the maps, released_ and releaseAll_. It is not held during a
// delay or while a browser starts or stops, so other calls can go on meanwhile.
class FakeAdapter final : public BrowserAdapterV1 {
 public:
  FakeAdapter(std::string folder, FakeAdapterConfig cfg) : folder_(std::move(folder)), cfg_(std::move(cfg)) {}

  Result<WindowActionResponse> BringToFrontWindow(const Ctx&, const BringToFrontWindowRequest& r) override {
    return Answer<WindowActionResponse>("Plugin.BringToFrontWindow", r);
  }
  Result<ExportBookmarksResponse> ExportBookmarks(const Ctx&, const ExportBookmarksRequest& r) override {
    auto resp = Answer<ExportBookmarksResponse>("Plugin.ExportBookmarks", r);
    // A configured answer wins over the kept file: Answer has already filled resp from it.
    if (resp && !cfg_.answers.count("Plugin.ExportBookmarks")) {
      auto kept = ReadBookmarks(r.ProfileDirPath);
      if (!kept) return Fail(kept.error());
      resp->Bookmarks = std::move(*kept);
    }
    return resp;
  }
  Result<ExportCookiesResponse> ExportCookies(const Ctx&, const ExportCookiesRequest& r) override {
    // The hold comes after the recording, so a test that sees the call in the log knows it has
    // arrived and can send the release.
    auto resp = Answer<ExportCookiesResponse>("Plugin.ExportCookies", r, [&] { HoldAt(r.ProfileID); });
    if (resp && !cfg_.answers.count("Plugin.ExportCookies")) {
      std::string kept = ProfileFile(r.ProfileDirPath, kFakeCookiesFile);
      // Imported cookies come back unchanged; without an import, profile "p1" gets "cookies of
      // p1".
      resp->Cookies = std::filesystem::exists(kept) ? ReadFile(kept) : "cookies of " + r.ProfileID;
    }
    return resp;
  }
  Result<GetProfileDataResponse> GetBrowserData(const Ctx&, const GetProfileDataRequest& r) override {
    return Answer<GetProfileDataResponse>("Plugin.GetBrowserData", r);
  }
  Result<HashResponse> GetHash(const Ctx&, const HashRequest& r) override {
    return Answer<HashResponse>("Plugin.GetHash", r);
  }
  // The return type has no room for an error, so errors configured for this method have no effect;
  // Version works the same way.
  std::string ID(const Ctx&) override {
    Record("Plugin.ID", "");
    Delay("Plugin.ID");
    return cfg_.id;
  }
  Result<ImportBookmarksResponse> ImportBookmarks(const Ctx&, const ImportBookmarksRequest& r) override {
    auto resp = Answer<ImportBookmarksResponse>("Plugin.ImportBookmarks", r);
    if (resp && !cfg_.answers.count("Plugin.ImportBookmarks")) {
      // Reached only after the delay and without a configured error, so an import told to fail
      // leaves the kept bookmarks as they were.
      if (Error err = KeepBookmarks(r)) return Fail(err);
    }
    return resp;
  }
  Result<ImportCookiesResponse> ImportCookies(const Ctx&, const ImportCookiesRequest& r) override {
    auto resp = Answer<ImportCookiesResponse>("Plugin.ImportCookies", r);
    if (resp && !cfg_.answers.count("Plugin.ImportCookies")) {
      if (Error err = KeepFile(r.ProfileDirPath, kFakeCookiesFile, r.Cookies)) return Fail(err);
    }
    return resp;
  }
  Result<void> Init(const Ctx&, const std::string& coreFolder) override {
    if (Error err = Enter("Plugin.Init", coreFolder)) return Fail(err);
    // Unlike an entry in errors, this text does not depend on errorProfile, which Enter would
    // compare with the core folder here.
    if (!cfg_.initError.empty()) return Fail(NewError(cfg_.initError));
    return {};
  }
  Result<bool> IsActive(const Ctx&, const std::string& profileID) override {
    if (Error err = Enter("Plugin.IsActive", profileID)) return Fail(err);
    // Locked only after Enter, whose delay would otherwise block the other calls that need mu_.
    std::unique_lock lock(mu_);
    if (profileID.starts_with("release:")) {
      // Cuts off "release:", so "release:a" stores "a", the name a call for "hold:a" waits for.
      // Names stay in the set, so a release that comes before its hold lets that call pass as
      // well.
      released_.insert(profileID.substr(8));
      cv_.notify_all();
      return true;
    }
    if (cfg_.mode == "chromium") {
      auto it = browsers_.find(profileID);
      return it != browsers_.end() && it->second->Alive();
    }
    auto it = fakes_.find(profileID);
    if (it == fakes_.end()) return false;
    // With a lifetime of 500 the profile is active until 500 ms after its Start and inactive from
    // then on. The entry stays in the map, and a new Start sets its time again.
    return cfg_.browserLifetimeMs <= 0 || Clock::now() - it->second < std::chrono::milliseconds(cfg_.browserLifetimeMs);
  }
  Result<void> LoadBrowserData(const Ctx&, const LoadProfileDataRequest& r) override {
    auto text = json::Marshal(r);
    // The recorded argument is the whole request, so the profile is passed separately for the
    // errorProfile comparison.
    if (Error err = Enter("Plugin.LoadBrowserData", text ? *text : "", r.ProfileID)) return Fail(err);
    if (cfg_.mode == "chromium" || cfg_.keepLoadedData) {
      if (Error err = KeepData(r)) return Fail(err);
    }
    // Recorded only once the data are in place; a load that fails leaves no such entry.
    if (cfg_.keepLoadedData) Record("Plugin.LoadBrowserData.done", r.ProfileID);
    return {};
  }
  Result<WindowActionResponse> MaximizeWindow(const Ctx&, const MaximizeWindowRequest& r) override {
    return Answer<WindowActionResponse>("Plugin.MaximizeWindow", r);
  }
  Result<WindowActionResponse> MinimizeWindow(const Ctx&, const MinimizeWindowRequest& r) override {
    return Answer<WindowActionResponse>("Plugin.MinimizeWindow", r);
  }
  Result<WindowActionResponse> MoveWindow(const Ctx&, const MoveWindowRequest& r) override {
    return Answer<WindowActionResponse>("Plugin.MoveWindow", r);
  }
  Result<WindowActionResponse> RestoreWindow(const Ctx&, const RestoreWindowRequest& r) override {
    return Answer<WindowActionResponse>("Plugin.RestoreWindow", r);
  }
  Result<WindowActionResponse> SendToBackWindow(const Ctx&, const SendToBackWindowRequest& r) override {
    return Answer<WindowActionResponse>("Plugin.SendToBackWindow", r);
  }

  Result<StartResponse> Start(const Ctx&, const StartRequest& r) override {
    auto text = json::Marshal(r);
    if (Error err = Enter("Plugin.Start", text ? *text : "", r.ProfileID)) return Fail(err);
    if (cfg_.mode == "chromium") return StartChromium(r);
    {
      std::lock_guard lock(mu_);
      // A second Start of the same profile only renews its time; Chromium mode refuses it while
      // the browser is alive.
      fakes_[r.ProfileID] = Clock::now();
    }
    if (auto it = cfg_.answers.find("Plugin.Start"); it != cfg_.answers.end()) {
      StartResponse resp;
      if (Error err = json::Unmarshal(it->second, resp)) return Fail(err);
      return resp;
    }
    return StartResponse{std::to_string(cfg_.port)};
  }

  // Stopping a profile that is not running succeeds. In either mode IsActive answers false as soon
  // as the entry is gone, even if the browser is still ending.
  Result<void> Stop(const Ctx&, const std::string& profileID) override {
    if (Error err = Enter("Plugin.Stop", profileID)) return Fail(err);
    std::unique_ptr<HeadlessChromium> browser;
    {
      std::lock_guard lock(mu_);
      fakes_.erase(profileID);
      if (auto it = browsers_.find(profileID); it != browsers_.end()) {
        // Taken out of the map under the lock and stopped after it, because the stop waits for the
        // browser's processes to end.
        browser = std::move(it->second);
        browsers_.erase(it);
      }
    }
    if (browser) {
      if (Error err = browser->Stop()) return Fail(err);
    }
    return {};
  }

  std::string Version(const Ctx&) override {
    Record("Plugin.Version", "");
    Delay("Plugin.Version");
    return cfg_.version;
  }

  // Lets every held call go; the launcher is letting the adapter go.
  void ReleaseAll() {
    // Ends the running delays first, then the holds. releaseAll_ stays set, so a hold that arrives
    // later passes at once; setting it under mu_ means no waiter can miss the wake-up.
    stopping_.second();
    std::lock_guard lock(mu_);
    releaseAll_ = true;
    cv_.notify_all();
  }

  // Ends every browser still running, all at once (each stop waits for its
  // browser's end); the program calls it on its way out.
  void StopAll() {
    std::map<std::string, std::unique_ptr<HeadlessChromium>> all;
    {
      std::lock_guard lock(mu_);
      // The swap leaves the shared map empty, so a Stop call arriving now finds nothing and each
      // browser is stopped from one place only.
      all.swap(browsers_);
    }
    std::vector<std::thread> stops;
    // Each thread refers to its own element of all, which outlives the threads because they are
    // joined below. Errors are dropped, as nobody is left to answer.
    for (auto& [id, b] : all) stops.emplace_back([&b = b] { (void)b->Stop(); });
    for (auto& t : stops) t.join();
  }

 private:
  void Record(const std::string& method, const std::string& arg, int browserPid = 0) {
    if (!cfg_.record) return;
    RecordFakeAdapterCall(folder_, FakeAdapterCall{method, arg, static_cast<int>(::getpid()), browserPid});
  }
  void Delay(const std::string& method) {
    // Delays come from the configuration read at start, even with liveErrors.
    auto it = cfg_.delays.find(method);
    // Cut short when the launcher lets the adapter go.
    if (it != cfg_.delays.end() && it->second > 0) stopping_.first.WaitFor(std::chrono::milliseconds(it->second));
  }
  // Records the call, waits its delay and answers its configured error. The
  // call is about profileID, or about arg when none is given.
  Error Enter(const std::string& method, const std::string& arg,
              const std::optional<std::string>& profileID = std::nullopt) {
    Record(method, arg);
    Delay(method);
    return ConfiguredError(method, profileID.value_or(arg));
  }

  // The error configured for a call about the profile, if any.
  Error ConfiguredError(const std::string& method, const std::string& profileID) {
    // Declared outside the branch because cfg may point to it until the function returns. If the
    // file cannot be read again, the configuration from the start still holds.
    FakeAdapterConfig live;
    const FakeAdapterConfig* cfg = &cfg_;
    if (cfg_.liveErrors) {
      if (auto read = ReadFakeAdapterConfig(folder_)) {
        live = std::move(*read);
        cfg = &live;
      }
    }
    // With errorProfile "p1", a call about "p2" gets no error; when it is empty, the errors hold
    // for calls about any profile.
    if (!cfg->errorProfile.empty() && cfg->errorProfile != profileID) return {};
    if (auto it = cfg->errors.find(method); it != cfg->errors.end()) return NewError(it->second);
    return {};
  }

  static std::string ProfileFile(const std::string& profileDir, const char* name) {
    return (std::filesystem::path(profileDir) / name).string();
  }

  // Creates the profile folder if needed and replaces the file. Reading it back is how a failed
  // write is noticed here.
  static Error KeepFile(const std::string& profileDir, const char* name, const std::string& data) {
    std::error_code ec;
    std::filesystem::create_directories(profileDir, ec);
    if (ec) return Errorf("create %s: %s", profileDir, ec.message());
    std::string path = ProfileFile(profileDir, name);
    WriteFile(path, data);
    if (ReadFile(path) != data) return Errorf("write %s", path);
    return {};
  }

  // Every item lands in the profile folder under its key, as the browser's
  // own adapter puts it; a key that would leave the folder fails the call.
  static Error KeepData(const LoadProfileDataRequest& r) {
    namespace stdfs = std::filesystem;
    for (const auto& [key, bytes] : r.Data) {
      // Normalizing first resolves inner "..": "a/../b" becomes "b" and stays inside, while
      // "a/../../b" becomes "../b" and is refused. Items handled before a refused key remain on
      // disk.
      const stdfs::path rel = stdfs::path(key).lexically_normal();
      if (key.empty() || rel.is_absolute() || *rel.begin() == "..") return Errorf("data key %q leaves the folder", key);
      const stdfs::path path = stdfs::path(r.ProfileDirPath) / rel;
      std::error_code ec;
      // A key may name subfolders, as in "a/b/c", and these must exist before the file is written.
      stdfs::create_directories(path.parent_path(), ec);
      if (ec) return Errorf("create %s: %s", path.parent_path().string(), ec.message());
      WriteFile(path.string(), std::string(bytes.View()));
      if (ReadFile(path.string()) != bytes.View()) return Errorf("write %s", path.string());
    }
    return {};
  }

  // Bookmarks are kept as one flat list; "override" replaces it, any other
  // operation appends to it.
  static Error KeepBookmarks(const ImportBookmarksRequest& r) {
    // With two bookmarks kept and a request holding lists of one and three, "override" leaves four
    // and any other operation six; duplicates are not removed.
    nlohmann::json all = nlohmann::json::array();
    if (r.Operation != "override") {
      auto kept = ReadBookmarks(r.ProfileDirPath);
      // An unreadable list fails an append instead of being lost; "override" never reads the old
      // file and so replaces it.
      if (!kept) return kept.error();
      for (const auto& b : *kept) all.push_back({{"name", b.Name}, {"url", b.URL}, {"path", b.Path}});
    }
    for (const auto& list : r.Bookmarks) {
      for (const auto& b : list.Bookmarks) all.push_back({{"name", b.Name}, {"url", b.URL}, {"path", b.Path}});
    }
    return KeepFile(r.ProfileDirPath, kFakeBookmarksFile, all.dump());
  }

  static Result<json::List<Bookmark>> ReadBookmarks(const std::string& profileDir) {
    json::List<Bookmark> out = json::List<Bookmark>::Empty();
    std::string path = ProfileFile(profileDir, kFakeBookmarksFile);
    // No file yet means an empty list, so an export or append before the first import succeeds.
    if (!std::filesystem::exists(path)) return out;
    nlohmann::json all = nlohmann::json::parse(ReadFile(path), nullptr, false);
    // The parser does not throw here; text that fails to parse gives a value that is not an array,
    // so this check covers both cases.
    if (!all.is_array()) return Fail(Errorf("%s is not a JSON list", path));
    for (const auto& b : all) {
      out.push_back(Bookmark{b.value("name", ""), b.value("url", ""), b.value("path", "")});
    }
    return out;
  }

  // A call for profile "hold:X" waits until IsActive("release:X") arrives,
  // so that tests can hold one call while others pass it.
  void HoldAt(const std::string& profileID) {
    if (!profileID.starts_with("hold:")) return;
    std::unique_lock lock(mu_);
    // Waiting gives up mu_, which IsActive needs to store the release. The condition is tested
    // before sleeping, so a name released earlier does not wait at all.
    cv_.wait(lock, [&] { return releaseAll_ || released_.count(profileID.substr(5)) > 0; });
  }

  // Does the work of Enter for requests with a ProfileID and then builds the reply. afterRecord
  // runs between the recording and the delay. Without a configured answer the reply is a default
  // one, which callers such as ExportCookies fill in themselves.
  template <class Resp, class Req>
  Result<Resp> Answer(const std::string& method, const Req& req, const std::function<void()>& afterRecord = {}) {
    auto text = json::Marshal(req);
    Record(method, text ? *text : "");
    if (afterRecord) afterRecord();
    Delay(method);
    if (Error err = ConfiguredError(method, req.ProfileID)) return Fail(err);
    Resp resp;
    if (auto it = cfg_.answers.find(method); it != cfg_.answers.end()) {
      if (Error err = json::Unmarshal(it->second, resp)) return Fail(err);
    }
    return resp;
  }

  // Starts a browser for the profile and keeps it under its ID. One that is still alive makes the
  // call fail; one that ended by itself is cleared away and replaced.
  Result<StartResponse> StartChromium(const StartRequest& r) {
    std::unique_ptr<HeadlessChromium> dead;
    {
      std::lock_guard lock(mu_);
      if (auto it = browsers_.find(r.ProfileID); it != browsers_.end()) {
        if (it->second->Alive()) return Fail(Errorf("browser of profile %s is already running", r.ProfileID));
        dead = std::move(it->second);
        browsers_.erase(it);
      }
    }
    if (dead) (void)dead->Stop();  // reaps it and removes its run folder
    ChromiumOptions opts;
    opts.userDataDir = r.ProfileDirPath;
    opts.inheritOutput = true;
    // Runs without the lock, since waiting for the DevTools port may take up to the start timeout
    // of 30 seconds.
    auto browser = HeadlessChromium::Start(opts);
    if (!browser) return Fail(browser.error());
    // Read before the browser is moved into the map, after which this pointer is empty.
    int port = (*browser)->Port();
    // A separate entry carries the browser's process ID, because "Plugin.Start" was recorded
    // before the browser existed.
    Record("browser_started", (*browser)->UserDataDir(), (*browser)->Pid());
    std::lock_guard lock(mu_);
    browsers_[r.ProfileID] = std::move(*browser);
    return StartResponse{std::to_string(port)};
  }

  const std::string folder_;
  // Never changes after construction, so it is read without the lock.
  const FakeAdapterConfig cfg_;
  // Ends when the launcher lets the adapter go.
  const std::pair<Ctx, CancelFunc> stopping_ = WithCancel(Background());
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> released_;
  bool releaseAll_ = false;
  // Fake mode: the time of each profile's latest Start, kept until its Stop.
  std::map<std::string, Clock::time_point> fakes_;
  // Chromium mode: owns the browsers by profile ID. A browser that has died stays here until the
  // next Start or Stop of its profile, or StopAll.
  std::map<std::string, std::unique_ptr<HeadlessChromium>> browsers_;
};

[[noreturn]] void WaitToBeKilled() {
  // pause returns after a handled signal, hence the loop. SIGTERM still ends the process unless it
  // is ignored.
  for (;;) ::pause();
}

int Main(int argc, char** argv) {
  std::error_code ec;
  std::string folder = std::filesystem::current_path(ec).string();
  const char* tmpdir = std::getenv("TMPDIR");
  nlohmann::json startup = {
      {"args", std::vector<std::string>(argv + 1, argv + argc)}, {"cwd", folder}, {"tmpdir", tmpdir ? tmpdir : ""}};
  // Written before the configuration is read and whatever its record flag says, so a start that
  // fails below still leaves its "main" entry.
  RecordFakeAdapterCall(folder, FakeAdapterCall{"main", startup.dump(), static_cast<int>(::getpid()), 0});

  auto cfg = ReadFakeAdapterConfig(folder);
  if (!cfg) {
    std::fprintf(stderr, "fake adapter: %s\n", cfg.error().Text().c_str());
    return 2;
  }
  // Set before the handshake cases, so that an adapter waiting in one of them ignores SIGTERM too.
  if (cfg->ignoresQuit) ::signal(SIGTERM, SIG_IGN);
  if (cfg->handshake == "exit") {
    std::fprintf(stderr, "fake adapter: configured to fail before the handshake\n");
    return 3;
  }
  if (cfg->handshake == "impostor") {
    std::printf("usage: adapter.bin [--help]\n");
    // Output to a pipe is buffered and the process does not exit by itself, so without the flush
    // the text would never arrive.
    std::fflush(stdout);
    WaitToBeKilled();
  }
  if (cfg->handshake == "silent") WaitToBeKilled();
  if (cfg->handshake == "six_fields") {
    // A true announcement with one field too many; recorded so a test can
    // look for the token in what the host says.
    auto env = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
    // The sixth field is "extra"; the five before it are the core protocol version, the offered
    // versions, "unix", the socket path and the token.
    std::string line = Sprintf("%d|%s|unix|%s/plugin.sock|%s|extra", plugin::kCoreProtocolVersion,
                               env(plugin::kEnvProtocolVersions), env(plugin::kEnvSocketDir), env(plugin::kEnvToken));
    RecordFakeAdapterCall(folder, FakeAdapterCall{"announce", line, static_cast<int>(::getpid()), 0});
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    WaitToBeKilled();
  }
  // Changed before Serve runs, so that the announcement carries a token other than the launcher's.
  if (cfg->handshake == "wrong_token" && std::getenv(plugin::kEnvToken)) {
    ::setenv(plugin::kEnvToken, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 1);
  }
  // Shared, because the plug-in set and the stop callback use the same object, and StopAll needs
  // it after Serve has returned.
  auto impl = std::make_shared<FakeAdapter>(folder, *cfg);
  plugin::ServeConfig serve;
  serve.handshake = Handshake();
  serve.plugins = AdapterPluginSet(impl);
  serve.onStop = [impl, ignoresQuit = cfg->ignoresQuit] {
    // With ignoresQuit, delays and holds are not cut short when the launcher lets go.
    if (!ignoresQuit) impl->ReleaseAll();
  };
  serve.maxReplyBytes = cfg->maxReplyBytes;
  int rc = plugin::Serve(serve);
  // Ends the remaining browsers together; left to the destructors, they would be stopped one after
  // another.
  impl->StopAll();
  return rc;
}

}  // namespace
}  // namespace tessaro::testing

int main(int argc, char** argv) { return tessaro::testing::Main(argc, argv); }
