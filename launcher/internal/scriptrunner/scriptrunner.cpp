/*
 * Runs one script on many browser profiles at once, stops such scripts, lists the scripts folder
 * and writes temporary scripts into it. A run checks the runner, the folder and the script, reads
 * the text, calls the cleanups and then gives each profile a task. That task starts the browser if
 * needed, hands a command to the executor and reports the start to the profile status. Errors
 * before the tasks fail the whole run, while later ones belong to a single profile's result. The
 * text must be read before the cleanups, which may delete the file.
 */
#include "launcher/internal/scriptrunner/scriptrunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "common/format.h"
#include "common/json/any_json.h"
#include "common/oserror.h"
#include "common/sync/task_group.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/log/log.h"
#include "utils/random.h"

namespace tessaro::launcher::scriptrunner {
namespace {

// Also serves as a marker: LocateScript turns an error with this cause into a bad request.
const Error ErrOutsideScripts = NewError("path leaves the scripts folder");
const Error ErrNoStartCheck = NewError("no start check for a stopped profile");

// Bounds the retries when a drawn file name is already taken.
constexpr int kTempNameDraws = 8;

// Forwards to the supervisor and shares its ownership. The pointer must not be null, since the
// calls use it unchecked.
class ProcessView final : public BrowserProcessView {
 public:
  explicit ProcessView(std::shared_ptr<process::BrowserProcess> bp) : bp_(std::move(bp)) {}
  bool IsProfileRunning(const std::string& id) override { return bp_->IsProfileRunning(id); }
  Result<process::ProfileMeta> GetProfileMeta(const std::string& id) override { return bp_->GetProfileMeta(id); }
  Result<void> Stop(const Ctx& ctx, const std::string& id) override { return bp_->Stop(ctx, id); }

 private:
  std::shared_ptr<process::BrowserProcess> bp_;
};

// Empty when path exists (or cannot be told not to); the stat error when
// nothing is there.
Error Missing(const std::string& path) {
  struct stat st {};
  // Only ENOENT counts as missing. Another failure, such as EACCES, yields no error here and is
  // left to whatever uses the path next. stat follows links, so a link to nothing is missing too.
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return {};
  return common::PathError("stat", path, ENOENT);
}

// A relative path without "." or ".." elements, not empty.
bool PlainRelative(std::string_view p) {
  if (p.empty() || p.front() == '/') return false;
  size_t start = 0;
  // With "a/../b" the parts are "a" and then "..", which refuses the path. The bound includes
  // p.size(), so a trailing slash gives one last empty part, which is accepted, as is the one in
  // "a//b". The step past the end then stops the loop.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(start, end - start);
    if (part == ".." || part == ".") return false;
    start = end + 1;
  }
  return true;
}

// The script's real path, inside the scripts folder. A name that leaves
// the folder is the caller's mistake.
Result<std::string> LocateScript(const std::string& dir, const std::string& script, const std::string& joined) {
  // Names the joined path in the error. Only leaving the folder is marked as a bad request; a
  // missing script keeps its plain error.
  auto located = [&](const Error& cause) {
    Error err = Errorf("failed to locate script '%s': %w", joined, cause);
    return cause == ErrOutsideScripts ? AsBadRequest(err) : err;
  };
  // Checked on the text alone, so a name with ".." is refused before the disk is touched.
  if (!PlainRelative(script)) return Fail(located(ErrOutsideScripts));
  if (Error err = Missing(joined)) return Fail(located(err));
  auto realDir = fs::RealPath(dir);
  auto real = fs::RealPath(joined);
  // Anything unreadable here is left to the read.
  if (!realDir || !real) return joined;
  // Catches what the text check cannot see, a link inside the folder that points out of it. The
  // added slash matters: without it "/data/scripts-old/x.py" would pass as being inside
  // "/data/scripts".
  if (!real->starts_with(*realDir + "/")) return Fail(located(ErrOutsideScripts));
  // The links are already resolved in this path, so RunScript can refuse a link at its end and
  // still accept a script linked within the folder.
  return *real;
}

// Compact, keys sorted; empty when the parameters cannot be written.
std::string ParamsJSON(const std::map<std::string, json::Any>& params) {
  // Starts as an object, so an empty map is written as an empty object and not as null. The empty
  // string is left to mean a failed write.
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : params) obj[k] = v.Json();
  auto text = json::Any(std::move(obj)).Dump();
  return text ? *text : "";
}

// Drops trailing slashes and then everything up to the last remaining one: "a/b.py/" gives "b.py".
// A lone "/" stays as it is.
std::string LastElement(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos && name.size() > 1) name.remove_prefix(slash + 1);
  return std::string(name);
}

// write may take fewer bytes than asked, so the loop goes on with the rest. An interrupted call is
// repeated, and empty text succeeds without a write.
Error WriteAll(int fd, const std::string& path, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::PathError("write", path, errno);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Walks dir below rel in lexical order of names.
Error Walk(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
  std::string here = rel.empty() ? dir : dir + "/" + rel;
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  std::filesystem::directory_iterator it(here, ec);
  if (ec) return common::PathError("open", here, ec.value());
  // On an error increment turns the iterator into the end one, so the loop stops and the check
  // after it reports the failure.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A link to a folder is listed like a file and not entered, which keeps a link to a parent
    // from making the walk endless.
    bool isDir = it->is_directory(ec) && !it->is_symlink(ec);
    entries.emplace_back(it->path().filename().string(), isDir);
  }
  if (ec) return common::PathError("readdirent", here, ec.value());
  // The system returns entries in no fixed order. Each folder is sorted by itself and entered at
  // its place, so "a" holding "z.py" beside "b.py" gives "a/z.py", "b.py".
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, isDir] : entries) {
    std::string path = rel.empty() ? name : rel + "/" + name;
    if (!isDir) {
      out.push_back(path);
    } else if (Error err = Walk(dir, path, out)) {
      // The first unreadable folder ends the whole walk; out may already hold some paths by then.
      return err;
    }
  }
  return {};
}

class ScriptRunnerImpl final : public context::ScriptRunner {
 public:
  // Fills in the two optional parts, so the methods call them without a null check. The other
  // pointers have no default and must be set by the caller.
  explicit ScriptRunnerImpl(Options o) : o_(std::move(o)) {
    if (!o_.randomName) o_.randomName = [] { return utils::SecureRandomHex(16); };
    if (!o_.clock) o_.clock = SystemClock();
  }

  Result<std::string> CreateTempScriptFile(const std::optional<std::string>& name, std::string_view text) override {
    // Keeps only the last element, so a name with folders in it still lands directly in the
    // scripts folder: "tmp/job.py" becomes the drawn name, an underscore and "job.py".
    std::string base = name && !name->empty() ? LastElement(*name) : "script.py";
    auto failed = [](const Error& cause) { return Errorf("failed to write temporary script file: %w", cause); };
    for (int draw = 0; draw < kTempNameDraws; ++draw) {
      auto random = o_.randomName();
      if (!random) return Fail(failed(random.error()));
      std::string path = o_.scriptsDirPath + "/" + *random + "_" + base;
      // O_EXCL makes the open fail when the name exists, even as a link, so no present file is
      // overwritten. Mode 0600 lets only the owner read the script.
      common::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd && errno == EEXIST) continue;  // someone's file: draw again
      if (!fd) return Fail(failed(common::PathError("open", path, errno)));
      // A half-written file is removed, or GetScripts would list it.
      if (Error err = WriteAll(fd.Get(), path, text)) {
        ::unlink(path.c_str());
        return Fail(failed(err));
      }
      return path;
    }
    // Reached only when all eight draws hit existing names. The error names the folder, as no
    // single file is at fault.
    return Fail(failed(common::PathError("open", o_.scriptsDirPath, EEXIST)));
  }

  // Returns paths relative to the folder. Temporary scripts lie in the same folder and are listed
  // until they are removed.
  Result<std::vector<std::string>> GetScripts() override {
    std::vector<std::string> out;
    if (Error err = Walk(o_.scriptsDirPath, "", out)) {
      return Fail(Errorf("failed to walk through scripts directory at %s, error: %w", o_.scriptsDirPath, err));
    }
    return out;
  }

  // An error return means that no profile was tried. Once the tasks are launched the call succeeds
  // even if every profile failed, so callers must check Err in each result.
  Result<std::vector<context::RunResult>> RunScript(const Ctx& ctx, const context::RunParams& p,
                                                    std::vector<context::CleanupFunc> cleanups) override {
    if (Error err = Missing(o_.runnerPath)) {
      return Fail(Errorf("failed to locate runner executable '%s': %w", o_.runnerPath, err));
    }
    if (Error err = Missing(o_.scriptsDirPath)) {
      return Fail(Errorf("failed to locate scripts directory '%s': %w", o_.scriptsDirPath, err));
    }
    // The joined path, not the resolved one, is what the logs and the profile status get.
    std::string scriptPath = o_.scriptsDirPath + "/" + p.Script;
    auto located = LocateScript(o_.scriptsDirPath, p.Script, scriptPath);
    if (!located) return Fail(located.error());
    auto script = fs::ReadRegularFile(*located, fs::LastLink::Refuse);
    if (!script) return Fail(script.error());

    // The text is in memory by now, so the file may go. A failed cleanup is only logged and does
    // not stop the run. An earlier error return leaves the cleanups uncalled.
    for (const auto& cleanup : cleanups) {
      if (!cleanup) continue;
      if (Error err = cleanup()) log::Log().Errorf("failed to remove file '%s': %v", scriptPath, err);
    }

    std::vector<context::RunResult> results = launchAll(ctx, p, scriptPath, *script);
    for (const auto& r : results) {
      if (r.Err) {
        log::Log().Infof("script '%s' started on profile %s by user %s with error: %s", p.Script, r.ProfileID, p.UserID,
                         r.Err);
      } else {
        log::Log().Infof("script '%s' started on profile %s by user %s", p.Script, r.ProfileID, p.UserID);
      }
    }
    return results;
  }

  std::vector<context::StopScriptStatus> StopScripts(const Ctx& ctx, const std::vector<std::string>& ids) override {
    std::vector<context::StopScriptStatus> out;
    out.reserve(ids.size());
    // Profiles are stopped one after another, and the answers keep the order of ids. An empty
    // status means success.
    for (const auto& id : ids) out.push_back({id, stopOne(ctx, id)});
    return out;
  }

 private:
  // One task per profile; the results in the order the tasks finished.
  std::vector<context::RunResult> launchAll(const Ctx& ctx, const context::RunParams& p, const std::string& scriptPath,
                                            const std::string& script) {
    std::mutex mu;
    std::vector<context::RunResult> results;
    results.reserve(p.Profiles.size());
    // Tasks finish on different threads, so each append takes the lock.
    auto post = [&](context::RunResult r) {
      std::lock_guard lock(mu);
      results.push_back(std::move(r));
    };
    {
      common::TaskGroup group("script-run");
      for (const auto& profile : p.Profiles) {
        // The task holds its own copy of profile and references to everything else, so those
        // locals must outlive it. The task's own context is ignored in favour of the caller's.
        Error err = group.Go([&, profile](const Ctx&) {
          post({profile.ID, launchOne(ctx, p, profile, scriptPath, script)});
        });
        // A refused task still gets a result, so no profile is missing from the answer.
        if (err) post({profile.ID, err});
      }
      // Must come before results is returned, because the tasks still write to it and read the
      // arguments.
      group.Wait();
    }
    return results;
  }

  Error launchOne(const Ctx& ctx, const context::RunParams& p, const context::ScriptProfile& profile,
                  const std::string& scriptPath, const std::string& script) {
    // The caller's choice holds for a browser that was already running. One started below for this
    // script is always marked to close when the script ends.
    bool closeOnExit = p.CloseOnExit;
    if (!o_.browserProcess->IsProfileRunning(profile.ID)) {
      log::Log().Debugf("profile %s is not running, starting", profile.ID);
      if (Error err = startProfile(ctx, p, profile)) return err;
      closeOnExit = true;
    }
    // Read after a possible start, since the port wanted is that of the browser now running.
    auto meta = o_.browserProcess->GetProfileMeta(profile.ID);
    if (!meta) return Errorf("failed to get profile meta for profile %s: %w", profile.ID, meta.error());

    // For port 9222, major version 120 and one parameter n of 1, the numbers follow "-p" and "-v"
    // as text and "-ip" is followed by {"n":1}.
    common::Command cmd{.path = o_.runnerPath,
                        .args = {"--script-stdin", "-p", std::to_string(meta->Port), "-b", meta->BrowserType, "-v",
                                 std::to_string(meta->MajorVersion), "-ip", ParamsJSON(p.ScriptParams)}};
    // The child gets the text itself, so it does not depend on a file that a cleanup may have
    // removed.
    cmd.stdinData = script;
    // Names variables, here exactly and below by prefix, that the child is not to inherit from the
    // launcher.
    cmd.unsetEnv = {"LOGS_SERVICE_API_KEY"};
    cmd.unsetEnvPrefixes = {"QVX_"};
    // Go returns before the child has ended, or even started. A child that cannot start therefore
    // still counts as started here, and shows later as a "failed" record.
    if (Error err = o_.executor->Go(cmd, profile.ID, meta->Port, closeOnExit)) return err;

    o_.profileStatus->OnStartScript(
        profile.ID, scriptPath, meta->Port,
        status::AdditionalStatusData{
            .LaunchedBy = p.Email, .LaunchedOn = "", .LaunchedAt = o_.clock->Now().UTC(), .Port = std::nullopt});
    return {};
  }

  Error startProfile(const Ctx& ctx, const context::RunParams& p, const context::ScriptProfile& profile) {
    // Without a check the start is refused rather than made unchecked. A profile that already runs
    // never gets here.
    if (!p.CanStart) return Errorf("failed to start browser profile %s: %w", profile.ID, ErrNoStartCheck);
    // The refusal is returned unwrapped, so the caller sees the check's own error.
    if (Error refused = p.CanStart(ctx, profile.ID)) return refused;
    auto started = o_.browserService->Start(ctx, service::BrowserStartParams{.UserID = p.UserID,
                                                                             .LastLaunchedBy = p.Email,
                                                                             .LastLaunchedAt = o_.clock->Now(),
                                                                             .LastLaunchedOn = p.MachineID,
                                                                             .WorkspaceID = p.WorkspaceID,
                                                                             .FolderID = "",
                                                                             .ProfileID = profile.ID,
                                                                             .Selenium = false,
                                                                             .Puppeteer = false,
                                                                             .Headless = profile.IsHeadless,
                                                                             .WindowMode = std::nullopt});
    if (!started) return Errorf("failed to start browser profile %s: %w", profile.ID, started.error());
    return {};
  }

  // Returns the text for the user, empty on success. A script that has already finished counts as
  // success, while a failed one is reported.
  std::string stopOne(const Ctx& ctx, const std::string& id) {
    auto state = o_.executor->ScriptState(id);
    if (!state) return Sprintf("profile %s has no running scripts", id);
    if (*state == executor::kStateFinished) return "";
    if (*state == executor::kStateFailed) return Sprintf("profile %s has failed script", id);
    if (*state != executor::kStateRunning) return Sprintf("profile %s has unknown script state", id);
    // The browser goes first because ShouldStop reads the record that the executor's Stop removes.
    // If the browser cannot be stopped, the script and its record are left alone and the stop can
    // be tried again.
    if (o_.browserProcess->IsProfileRunning(id) && o_.executor->ShouldStop(id)) {
      if (auto r = o_.browserProcess->Stop(ctx, id); !r) return Sprintf("failed to stop profile %s: %v", id, r.error());
    }
    if (Error err = o_.executor->Stop(id)) return Sprintf("failed to stop script on profile %s: %v", id, err);
    return "";
  }

  // Not changed after the constructor, so the methods read it from several threads without a lock.
  Options o_;
};

}  // namespace

std::shared_ptr<BrowserProcessView> ViewOf(std::shared_ptr<process::BrowserProcess> bp) {
  return std::make_shared<ProcessView>(std::move(bp));
}

std::shared_ptr<context::ScriptRunner> New(Options o) { return std::make_shared<ScriptRunnerImpl>(std::move(o)); }

}  // namespace tessaro::launcher::scriptrunner
