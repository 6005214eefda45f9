/*
 * Fetches the latest desktop program into the app data folder and hands over to a separate updater
 * process. A download runs from URL to temporary file, then through storeToLocal to the program
 * file, and last to the version file; downloadLatestVersion and CheckUpdateReady hold env.filesMu
 * while they work on these two files. The periodic checker downloads and announces, RunStartUpdate
 * downloads on demand, and RunApplyUpdate takes what is already there. The last two then unpack
 * the updater, start it detached and quit, in that order, so a failed start leaves the app
 * running.
 */
#include "desktop-app/internal/service/update_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "desktop-app/internal/service/log_upload.h"
#include "desktop-app/internal/service/manager.h"
#include "desktop-app/internal/service/store.h"
#include "desktop-app/internal/service/update_check.h"
#include "desktop-app/tools/updater/spawn.h"
#include "desktop-app/tools/updater/updater.h"
#include "utils/files.h"
#include "utils/path.h"

namespace tessaro::desktop::service {

const Error ErrNoUpdateAvailable = NewError("no update available");

namespace {

const char* const kOsName = "linux";
const char* const kUpdaterFile = "app_updater.bin";

SemVersion Zero() { return {}; }

std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return t && *t ? t : "/tmp";
}

std::string OsReleasePath(const UpdateEnv& env) {
  return env.osReleasePath.empty() ? std::string(kDefaultOsRelease) : env.osReleasePath;
}

Result<std::string> ExecutablePath(const UpdateEnv& env) {
  if (!env.executablePath.empty()) return env.executablePath;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return std::unexpected(common::PathError("readlink", "/proc/self/exe", errno));
  // readlink writes no terminating zero, so the string is built from the returned length.
  return std::string(buf, static_cast<size_t>(n));
}

// The payload travels as one string of serialized JSON, the single argument of the event.
void Send(const Manager& m, std::string_view event, const nlohmann::json& payload) { m.Emit(event, {payload.dump()}); }
nlohmann::json ErrorPayload(std::string_view message) {
  return {{"status", "error"}, {"message", std::string(message)}};
}

}  // namespace

// ---- Latch ----

void Latch::Release() {
  {
    // The lock ends before the notify, so a woken waiter can take the mutex at once.
    std::lock_guard lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

// Returns true once released and false when ctx ends first. The latch is looked at before ctx, so
// a wait on an open latch succeeds even with a finished ctx.
bool Latch::Wait(const Ctx& ctx) {
  std::unique_lock lock(mu_);
  while (!open_) {
    if (ctx.Done()) return false;
    // The end of ctx does not signal cv_, hence the short timeout: a cancelled wait is noticed
    // after about 20 ms.
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

// ---- Names and paths ----

Result<std::map<std::string, std::string>> getLinuxDistro(const std::string& path) {
  std::ifstream in(path);
  // A failed stream open need not set errno; ENOENT then stands in, so the error still has a
  // cause.
  if (!in) return std::unexpected(common::PathError("open", path, errno ? errno : ENOENT));
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    // A line of 65536 bytes still passes, one byte more ends the read with an error.
    if (line.size() > 64 * 1024) return std::unexpected(NewError("bufio.Scanner: token too long"));
    const size_t b = line.find_first_not_of(" \t\r\n\v\f");
    // Blank lines are skipped, and so are lines with '#' in the first column.
    if (b == std::string::npos || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Cuts at the first '=', so further ones stay in the value.
    std::string value = line.substr(eq + 1);
    const size_t vb = value.find_first_not_of('"');
    // Strips double quotes from both ends: for "22.04" in quotes vb is 1 and the last other
    // character is at 5, which keeps 5 characters, 22.04. A value that is empty or all quotes
    // becomes empty.
    value = vb == std::string::npos ? "" : value.substr(vb, value.find_last_not_of('"') - vb + 1);
    // A key given twice keeps its last value.
    out[line.substr(0, eq)] = std::move(value);
  }
  // Tells a read error from the normal end of the file, since both end the loop.
  if (in.bad()) return std::unexpected(common::PathError("read", path, EIO));
  return out;
}

// With ID=demo and VERSION_ID=1.2 the name is desktop-linux-demo-1.2_amd64.bin.tar.gz. A key
// absent from the file gives an empty part, not an error.
Result<std::string> getCloudAppFileName(const std::string& osReleasePath) {
  const std::string prefix = Sprintf("desktop-%s", kOsName);
  auto distro = getLinuxDistro(osReleasePath);
  if (!distro) return std::unexpected(Errorf("error geteting linux distro: %w", distro.error()));
  auto get = [&](const char* key) {
    auto it = distro->find(key);
    return it == distro->end() ? std::string() : it->second;
  };
  const std::string tag = Sprintf("%s-%s", get("ID"), get("VERSION_ID"));
#if defined(__x86_64__)
  return Sprintf("%s-%s_amd64.bin.tar.gz", prefix, tag);
#else
  return std::unexpected(NewError("unsupported Linux architecture"));
#endif
}

Result<std::string> getLocalAppFileName() {
#if defined(__x86_64__)
  return std::string("desktop.bin");
#else
  return std::unexpected(NewError("unsupported Linux architecture"));
#endif
}

Result<std::string> getLocalBinaryPath(std::string_view dir) {
  auto name = getLocalAppFileName();
  if (!name) return std::unexpected(name.error());
  return utils::JoinPath(dir, *name);
}

// The path goes through the folder "latest" and carries no version number; the version recorded
// after the download is therefore the one the caller passes along.
Result<std::string> getLatestCloudBinaryPath(const Manager& m, const UpdateEnv& env, std::string_view /*key*/) {
  auto name = getCloudAppFileName(OsReleasePath(env));
  if (!name) return std::unexpected(name.error());
  return joinURLPath(getDistsURL(m), {distDesktopDir(), "latest", *name});
}

// Cuts a path inside a bundle down to the bundle: "/opt/T.app/bin/t" gives "/opt/T.app". A path
// without ".app/" comes back unchanged.
std::string getAppBundleRoot(std::string_view path) {
  if (path.find(".app/") == std::string_view::npos) return std::string(path);
  return std::string(path.substr(0, path.find(".app") + 4));
}

// ---- Local files ----

bool isFileExists(const Manager& m, const std::string& path) {
  // stat follows links, and a folder counts as existing too. Each failure, not just a missing
  // file, is logged and reads as absent.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  LogOf(m).Warnf("%v", common::PathError("stat", path, errno));
  return false;
}

// A missing file and a text that does not parse both give the zero version; an error is left for a
// file that exists but cannot be read. needToDownloadApp turns that error into a download,
// CheckUpdateReady into "no update".
Result<SemVersion> getLatestAppVersionOnLocal(const Manager& m, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Zero();
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return std::unexpected(common::PathError("open", path, errno));
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    // A signal interrupted the read before it delivered data, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(common::PathError("read", path, errno));
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    // The check follows each read of up to 4096 bytes, so at most 8192 are held.
    if (content.size() > 4096) break;  // no version is this long
  }
  auto v = ParseVersion(content);
  if (!v) {
    LogOf(m).Warnf("cloud version in local is not correct, version: %s, err: %v", content, v.error());
    return Zero();
  }
  return *v;
}

Error writeLocalVersionFile(const Manager& m, const std::string& path, std::string_view text) {
  if (Error err = utils::WriteFileAtomic(path, text, 0644)) {
    LogOf(m).Errorf("update cloud version file on local error: %v", err);
    return err;
  }
  return nullptr;
}

bool needToDownloadApp(const Manager& m, const std::string& versionFile, const SemVersion& wanted,
                       const std::string& programFile) {
  SemVersion local = Zero();
  if (auto v = getLatestAppVersionOnLocal(m, versionFile); v) {
    local = *v;
  } else {
    LogOf(m).Warnf("cannot read local version file, fallback to 0.0.0: %v", v.error());
  }
  const bool exists = isFileExists(m, programFile);
  LogOf(m).Infof(
      "[needToDownloadApp] local version: %s, cloud version: %s, local binary path: %s, local binary exists: %v",
      local.String(), wanted.String(), programFile, exists);
  // Asks for different, not older: with 2.1.0 on disk and 2.0.0 wanted, the program is fetched
  // too. A missing program file forces a download even when the versions match.
  return local.Compare(wanted) != 0 || !exists;
}

// ---- Download ----

Result<TempDownload> getLatestCloudBinary(const Manager& m, const UpdateEnv& env, const Ctx& ctx,
                                          std::string_view key) {
  auto url = getLatestCloudBinaryPath(m, env, key);
  if (!url) {
    LogOf(m).Errorf("error get latest %s version path on getLatestCloudBinary: %v", key, url.error());
    return std::unexpected(url.error());
  }
  auto file = downloadCloudData(m, ctx, *url, key);
  if (!file) {
    LogOf(m).Errorf("error downloading latest %s version on getLatestCloudBinary, downloadURL: %s, err: %v", key, *url,
                    file.error());
    // The cause and the URL go to the log; the returned text names the key alone.
    return std::unexpected(Errorf("error downloading latest %s version", key));
  }
  return std::move(*file);
}

Error downloadLatestBinary(const Manager& m, const UpdateEnv& env, const Ctx& ctx, const std::string& programFile,
                           const std::string& versionFile, std::string_view version) {
  auto file = getLatestCloudBinary(m, env, ctx, kAppBinary);
  if (!file) return Errorf("app getLatestCloudBinary error: %w", file.error());
  if (Error err = storeToLocal(file->Path(), programFile)) return Errorf("app storeToLocal error: %w", err);
  // Written after the program is in place. If this fails, the old version text stays beside the
  // new program, and the next needToDownloadApp finds a mismatch and fetches again. In the other
  // order a failed store would leave the new version recorded for the old program.
  if (Error err = writeLocalVersionFile(m, versionFile, version)) {
    return Errorf("app writeLocalVersionFile error: %w", err);
  }
  return nullptr;
}

Error downloadLatestVersion(const Manager& m, UpdateEnv& env, const Ctx& ctx, const SemVersion& version) {
  auto programFile = getLocalBinaryPath(m.GetAppDataDir());
  if (!programFile) return Errorf("app getLocalBinaryPath error: %w", programFile.error());
  const std::string versionFile = utils::JoinPath(m.GetAppDataDir(), kLocalVersionFile);
  // Held across the decision, the download and both writes. When the checker and RunStartUpdate
  // meet, the second waits, then finds the version already there and returns without a download.
  std::lock_guard lock(env.filesMu);
  if (!needToDownloadApp(m, versionFile, version, *programFile)) return nullptr;
  return downloadLatestBinary(m, env, ctx, *programFile, versionFile, version.String());
}

// ---- The checker ----

void checkAndUpdateApp(Manager& m, UpdateEnv& env, const Ctx& ctx) {
  // A failure is logged and ends this round only; the checker's next round tries again.
  auto verdict = checkAppVersionPolicy(m, ctx);
  if (!verdict) {
    LogOf(m).Errorf("%s", verdict.error().Text());
    return;
  }
  if (!verdict->NeedUpdate) return;
  if (Error err = downloadLatestVersion(m, env, ctx, verdict->LatestVersion)) {
    LogOf(m).Errorf("%s", err.Text());
    return;
  }
  // Without a window the download still takes place, but no event is sent.
  if (m.IsHeadless()) return;
  // Also sent when the files were already in place, so it repeats each round for as long as the
  // policy reports an update.
  Send(m, "update-ready",
       {{"current_version", m.AppRunningVersion()},
        {"new_version", verdict->LatestVersion.String()},
        {"is_force_user_to_update", verdict->ForceUpdate}});
}

void RunAutoUpdateChecker(Manager& m, UpdateEnv& env, const Ctx& ctx, Duration interval) {
  // A zero or negative interval would keep the tick loop below from ever passing the current time.
  if (interval <= Duration::zero()) {
    LogOf(m).Warnf("app update interval %v is not positive, using %v", interval, kDefaultAppUpdateInterval);
    interval = kDefaultAppUpdateInterval;
  }
  Clock& clock = *env.clock;
  const Time start = clock.Now();
  if (clock.SleepUntil(ctx, start.Add(kAutoUpdateFirstDelay))) return;
  // No check starts before the latch opens, however long ago the first delay ran out.
  if (!env.distSettled.Wait(ctx)) return;
  // Boundaries count from start, so neither the first delay nor the length of a check shifts them.
  // With an interval of 10 minutes and a check that ends at minute 25, the tick moves over 10 and
  // 20 to 30.
  Time tick = start;
  for (;;) {
    checkAndUpdateApp(m, env, ctx);
    // The next period boundary after now; the ones a long check passed are dropped.
    const Time now = clock.Now();
    do {
      tick = tick.Add(interval);
    } while (tick <= now);
    if (clock.SleepUntil(ctx, tick)) return;
  }
}

// ---- The hand-over ----

Error CheckUpdateReady(const Manager& m, UpdateEnv& env) {
  auto programFile = getLocalBinaryPath(m.GetAppDataDir());
  if (!programFile) return Errorf("app getLocalBinaryPath error: %w", programFile.error());
  std::lock_guard lock(env.filesMu);
  struct stat st {};
  // lstat does not follow links, so a link at the path is refused like a folder or a missing file.
  if (::lstat(programFile->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ErrNoUpdateAvailable;
  auto local = getLatestAppVersionOnLocal(m, utils::JoinPath(m.GetAppDataDir(), kLocalVersionFile));
  // The zero version stands for a missing or unusable version file, which says nothing about the
  // program beside it.
  if (!local || local->Compare(Zero()) == 0) return ErrNoUpdateAvailable;
  auto running = ParseVersion(m.AppRunningVersion());
  // A running version that does not parse is compared as text. Any difference, newer or older,
  // makes the update ready.
  const bool same = running ? running->Compare(*local) == 0 : local->String() == m.AppRunningVersion();
  return same ? ErrNoUpdateAvailable : nullptr;
}

Result<std::string> extractEmbeddedUpdater(const UpdateEnv& env) {
  std::string tmpl = utils::JoinPath(TempRoot(), "desktop_app_updater_XXXXXX");
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending in
  // zero; the path below is built from that buffer, not from tmpl. Each call gets a new folder, so
  // two hand-overs do not share a file.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    return std::unexpected(Errorf("failed to create temp dir: %w", common::PathError("mkdtemp", tmpl, errno)));
  }
  const std::string path = utils::JoinPath(buf.data(), kUpdaterFile);
  if (env.updaterProgram.empty()) {
    return std::unexpected(Errorf("failed to write embedded updater: %w", NewError("no updater is built in")));
  }
  const std::string_view bytes(reinterpret_cast<const char*>(env.updaterProgram.data()), env.updaterProgram.size());
  if (Error err = utils::WriteFileAtomic(path, bytes, 0755)) {
    return std::unexpected(Errorf("failed to write embedded updater: %w", err));
  }
  // The umask can cut the mode given when a file is created, but does not apply to chmod, so the
  // updater ends up executable.
  if (::chmod(path.c_str(), 0755) != 0) {
    return std::unexpected(Errorf("failed to set executable permission: %w", common::PathError("chmod", path, errno)));
  }
  return path;
}

Error startDetachedUpdater(const Manager& m, const std::string& updaterPath, const std::string& newBinary,
                           const std::string& target) {
  std::vector<std::string> args = {"--apply-update", newBinary, "--target", target};
  if (m.IsHeadless()) {
    args.push_back("--headless");
    args.push_back("true");
  }
  LogOf(m).Infof("starting the updater for main app: %s %v", updaterPath, args);
  // This process's id goes to the updater in the environment, beside the arguments logged above.
  auto pid = updater::SpawnDetached(updaterPath, args, "", {{updater::kParentPidEnv, std::to_string(::getpid())}});
  if (!pid) return pid.error();
  return nullptr;
}

// The program in the app data folder is the new binary, and the path of the running one is the
// target. All that can fail is settled before the process is started.
Error startUpdater(const Manager& m, const UpdateEnv& env) {
  auto newBinary = getLocalBinaryPath(m.GetAppDataDir());
  if (!newBinary) return Errorf("app getLocalBinaryPath error: %w", newBinary.error());
  auto updaterPath = extractEmbeddedUpdater(env);
  if (!updaterPath) return updaterPath.error();
  auto exe = ExecutablePath(env);
  if (!exe) return Errorf("unable to get executable location: %w", exe.error());
  return startDetachedUpdater(m, *updaterPath, *newBinary, getAppBundleRoot(*exe));
}

void quitApp(const Manager& m, const UpdateEnv& env) {
  (void)env.clock->Sleep(Background(), kQuitDelay);
  // Has to come before Quit to have an effect on it; the function may be unset.
  if (auto skip = m.SkipConfirmFunc()) skip(true);
  m.Quit();
}

// Works from the verdict the manager already holds and does not ask for the policy again. If the
// checker has fetched that version before, the download step returns at once.
void RunStartUpdate(Manager& m, UpdateEnv& env) {
  auto verdict = m.CheckUpdateResult();
  if (!verdict || !verdict->NeedUpdate) {
    Send(m, "update-result", ErrorPayload("no update available"));
    return;
  }
  if (Error err = downloadLatestVersion(m, env, m.Context(), verdict->LatestVersion)) {
    LogOf(m).Errorf("%s", err.Text());
    Send(m, "update-result", ErrorPayload("unable to download latest version"));
    return;
  }
  if (Error err = startUpdater(m, env)) {
    LogOf(m).Errorf("%s", err.Text());
    Send(m, "update-result", ErrorPayload(err.Text()));
    return;
  }
  // Sent once the updater has started, and before quitApp, whose delay leaves time for the event
  // to arrive.
  Send(m, "update-result", {{"status", "restarting"}});
  quitApp(m, env);
}

// Downloads nothing: the program and version file must already be in place and differ from the
// running version, or the page gets the error text and the app stays up.
void RunApplyUpdate(Manager& m, UpdateEnv& env) {
  if (Error err = CheckUpdateReady(m, env)) {
    LogOf(m).Errorf("failed to start updater: %v", err);
    Send(m, "auto-update-result", ErrorPayload(err.Text()));
    return;
  }
  if (Error err = startUpdater(m, env)) {
    LogOf(m).Errorf("failed to start updater: %v", err);
    Send(m, "auto-update-result", ErrorPayload(err.Text()));
    return;
  }
  Send(m, "auto-update-result", {{"status", "success"}});
  quitApp(m, env);
}

}  // namespace tessaro::desktop::service
