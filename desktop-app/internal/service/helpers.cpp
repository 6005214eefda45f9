/*
 * Fills the deps folder with the helper programs and records their paths in the settings file.
 * RunDependencyManager drives the steps in sequence; the others return wrapped errors, which it
 * logs before going on. Downloads arrive as a temporary file owned by a local object, so each
 * function unpacks, stores or reads it before returning. The phone launcher needs its calls in
 * order: the check yields the remote version text, the download puts the executable in place, and
 * only then is the text recorded. The settings step comes last and works on names alone, without
 * looking whether the programs exist.
 */
#include "desktop-app/internal/service/helpers.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <vector>

#include "common/datadir.h"
#include "common/format.h"
#include "common/oserror.h"
#include "desktop-app/internal/dependencymanager/dependencymanager.h"
#include "desktop-app/internal/log/log.h"
#include "desktop-app/internal/service/build_values.h"
#include "desktop-app/internal/service/cloud_download.h"
#include "desktop-app/internal/service/manager.h"
#include "desktop-app/internal/service/store.h"
#include "launcher/internal/fs/archive.h"
#include "launcher/internal/fs/files.h"
#include "utils/cdn.h"
#include "utils/files.h"
#include "utils/path.h"

namespace tessaro::desktop::service {

namespace {

// The manager's own logger wins; the package logger stands in when it has none.
common::Logger& Log(const Manager& m) { return m.Logger() ? *m.Logger() : log::Log(); }

std::string Deps(std::string_view sub) { return utils::JoinPath(common::GetDepsDir(), sub); }
std::string PhoneLauncherDir() { return Deps("phone_launcher"); }

// Whether path exists: true, false (ENOENT) or the stat error.
Result<bool> Exists(const std::string& path) {
  // Only ENOENT means absent. Other failures, such as a denied folder, stay errors, so a caller
  // can tell "not there" from "cannot tell". Since stat follows links, a dangling link counts as
  // absent.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(common::PathError("stat", path, errno));
}

// The helper base address: APP_DEV, else the filled distribution template.
std::string HelperBase(const Manager& m, std::string_view appDev) {
  if (!appDev.empty()) return std::string(appDev);
  return utils::ReplaceCDNTemplateURL(DistURL(), m.IPCountryCode(), Tenant);
}

// The tenant has to appear once in the address: the distribution template receives it in
// HelperBase, while a development address is used as it stands and so carries it in the folder,
// "cli" becoming "cli-qvx" for the tenant "qvx".
std::string RemoteDir(std::string_view name, std::string_view appDev) {
  return appDev.empty() ? std::string(name) : std::string(name) + "-" + std::string(Tenant);
}

// A manager can be without a dependency manager; that is reported as an error, not dereferenced.
Error AddDependency(const Manager& m, dependencymanager::Dependency dep) {
  auto deps = m.GetDependencyManager();
  if (!deps) return NewError("no dependency manager");
  return deps->AddDependency(std::move(dep));
}

// ---- The scripts archive ----

// The target of a zip entry inside dir, or "illegal file path: %s".
Result<std::string> EntryTarget(const std::string& dir, const std::string& name) {
  // The path is cleaned before the prefix test, so ".." cannot hide in it. With dir "/d/scripts",
  // "a/../b" gives "/d/scripts/b" and passes, while "../x" gives "/d/x" and fails. The slash added
  // to root keeps out a sibling such as "/d/scripts-old", and also refuses an entry that resolves
  // to root itself.
  const std::string root = utils::CleanPath(dir);
  const std::string target = utils::CleanPath(utils::JoinPath(root, name));
  if (!name.starts_with('/') && target.starts_with(root + "/")) return target;
  return std::unexpected(Errorf("illegal file path: %s", target));
}

// Checks every entry before one is written: the paths and the caps.
Error CheckScriptsArchive(const launcher::fs::ZipReader& zip, const std::string& dir) {
  const ArchiveLimits limits;
  if (zip.Entries() > limits.maxEntries) return launcher::fs::ErrArchiveTooLarge;
  uint64_t total = 0;
  for (uint64_t i = 0; i < zip.Entries(); ++i) {
    auto entry = zip.Entry(i);
    if (!entry) return Errorf("error opening file in zip: %w", entry.error());
    auto target = EntryTarget(dir, entry->name);
    if (!target) return target.error();
    // These are the sizes the archive declares. unpackArchive counts the bytes that really come
    // out, so both checks are needed.
    total += entry->size;
    if (total > limits.maxBytes) return launcher::fs::ErrArchiveTooLarge;
  }
  return nullptr;
}

// One entry: a folder (0755) or a file (0644) put in place by a rename;
// links are written as files holding their text.
Error unpackArchive(launcher::fs::ZipReader& zip, uint64_t index, const std::string& dir, uint64_t& budget) {
  // Lowers budget by the bytes written, so the caller must pass the same variable for every entry.
  // Folders cost nothing.
  auto entry = zip.Entry(index);
  if (!entry) return Errorf("error opening file in zip: %w", entry.error());
  auto reader = zip.OpenEntry(index);
  if (!reader) return Errorf("error opening file in zip: %w", reader.error());
  auto target = EntryTarget(dir, entry->name);
  if (!target) return target.error();
  if (entry->dir) {
    if (Error err = utils::MakeDirs(*target, 0755)) return Errorf("error creating directory: %w", err);
    return nullptr;
  }
  // An archive may list a file without an entry for its folder, so the parent is made here too.
  if (Error err = utils::MakeDirs(utils::DirPath(*target), 0755)) return Errorf("error creating directory: %w", err);
  auto out = utils::AtomicFile::Create(*target);
  if (!out) return Errorf("error creating file: %w", out.error());
  // The extra byte tells a full budget from an exceeded one. With 10 left, a 10-byte entry copies
  // 10 and leaves 0; a longer one copies 11, and 11 > 10 is refused. With a limit of 10 it would
  // be cut short and pass as complete. The refusal returns before Commit, so the target is not
  // replaced.
  auto n = launcher::fs::CopyAtMost(*reader, *out, budget + 1);
  if (!n) return Errorf("error copying file content: %w", n.error());
  if (*n > budget) return launcher::fs::ErrArchiveTooLarge;
  budget -= *n;
  // The mode is set before the rename, so the file never shows under its final name with other
  // permissions.
  if (Error err = out->Chmod(0644)) return Errorf("error creating file: %w", err);
  if (Error err = out->Commit()) return Errorf("error creating file: %w", err);
  return nullptr;
}

// ---- The settings file ----

std::string Lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // non-ASCII bytes give where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Sets key in the mapping, replacing a value under any spelling of it.
void SetKey(YAML::Node& root, std::string_view key, const std::string& value) {
  // The first match ends the search and keeps the key as the file spells it. A new key is added in
  // lower case, so "phoneLauncherpath" is written as "phonelauncherpath".
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (it->first.IsScalar() && Lower(it->first.Scalar()) == Lower(key)) {
      it->second = value;
      return;
    }
  }
  root[Lower(key)] = value;
}

// The three paths the launcher needs, by the rules of the settings step;
// true when one was set.
bool SetHelperPaths(const cfg::AppConfig& loaded, YAML::Node& root) {
  // Decisions rest on loaded, which merges file and environment, while changes go to root, the
  // file's content alone. A path set only by a variable therefore counts as present and is not
  // copied into the file.
  bool changed = false;
  if (loaded.ScriptsDirPath.empty()) {
    SetKey(root, "scriptsdirpath", Deps("scripts"));
    changed = true;
  }
  if (loaded.ScriptRunnerPath.empty()) {
    SetKey(root, "scriptrunnerpath", utils::JoinPath(Deps("script_runner"), kScriptRunnerFile));
    changed = true;
  }
  const std::string phone = utils::JoinPath(PhoneLauncherDir(), kPhoneLauncherFile);
  const std::string& current = loaded.PhoneLauncherPath;
  // Three cases: an empty path is filled in; a path to another file directly inside the phone
  // launcher folder, such as one with an older name, is moved to the current name; a path anywhere
  // else, such as "/opt/launcher", is kept as the user's choice.
  const bool inFolder = !current.empty() && utils::DirPath(utils::CleanPath(current)) == PhoneLauncherDir();
  if ((current.empty() || inFolder) && current != phone) {
    SetKey(root, "phoneLauncherpath", phone);
    changed = true;
  }
  return changed;
}

}  // namespace

// Only registers the description. The base address and the folder both depend on appDev, so the
// two must be given the same value.
Error configureCliDependency(const Manager& m, std::string_view appDev, const cfg::AppConfig& config) {
  return AddDependency(m, {
                              .Name = "cli",
                              .RemoteBasePath = HelperBase(m, appDev),
                              .RemoteDir = RemoteDir("cli", appDev),
                              .RemoteVersionFile = "latest",
                              .LocalDir = Deps("cli"),
                              .FileNameTemplates = {{"darwin/amd64", "qvxctl_darwin_amd64.zip"},
                                                    {"darwin/arm64", "qvxctl_darwin_arm64.zip"},
                                                    {"linux/amd64", "qvxctl_linux_amd64.tar.gz"},
                                                    {"windows/amd64", "qvxctl_win_amd64.zip"}},
                              .TargetFileName = "qvxctl",
                              .TargetRemoteVersion = config.CliVersion,
                              .RunOnlyOnce = true,
                          });
}

Error configureScriptRunnerDependency(const Manager& m, std::string_view appDev) {
  return AddDependency(m, {
                              .Name = "script_runner",
                              .RemoteBasePath = HelperBase(m, appDev),
                              .RemoteDir = RemoteDir("script_runner", appDev),
                              .RemoteVersionFile = "latest",
                              .LocalDir = Deps("script_runner"),
                              .FileNameTemplates = {{"darwin/amd64", "script_runner_darwin_amd64.bin"},
                                                    {"darwin/arm64", "script_runner_darwin_arm64.bin"},
                                                    {"linux/amd64", std::string(kScriptRunnerFile)},
                                                    {"windows/amd64", "script_runner_windows_amd64.exe"}},
                              .TargetFileName = "",  // the file keeps its name
                              .UpdateInterval = std::chrono::hours(1),
                          });
}

Error DownloadScripts(const Manager& m, const Ctx& ctx, std::string_view override) {
  const std::string base = override.empty() ? m.ScriptsURL() : std::string(override);
  Log(m).Infof("basePath: %s, scriptsFileName: %s", base, "scripts.zip");
  auto url = joinURLPath(base, {"scripts.zip"});
  if (!url) return Errorf("error joining Script Runner URL: %w", url.error());
  Log(m).Debugf("downloading scripts from %s", *url);
  // The archive is opened by path below, so file has to stay in scope until unpacking ends; its
  // destructor removes the file.
  auto file = downloadCloudData(m, ctx, *url, "Scripts");
  if (!file) return Errorf("error downloading Script Runner: %w", file.error());
  const std::string dir = Deps("scripts");
  if (Error err = utils::MakeDirs(dir, 0755)) return Errorf("error creating Script Runner directory: %w", err);
  auto zip = launcher::fs::ZipReader::Open(file->Path());
  if (!zip) return Errorf("error opening zip file: %w", zip.error());
  if (Error err = CheckScriptsArchive(**zip, dir)) return Errorf("failed to unpack archive: %w", err);
  // One budget covers the whole archive, not each entry. An error inside the loop leaves the
  // entries already committed in place.
  uint64_t budget = ArchiveLimits{}.maxBytes;
  for (uint64_t i = 0; i < (*zip)->Entries(); ++i) {
    if (Error err = unpackArchive(**zip, i, dir, budget)) return Errorf("failed to unpack archive: %w", err);
  }
  return nullptr;
}

Result<PhoneLauncherCheck> CheckAndUpdatePhoneLauncherVersion(const Manager& m) {
  const std::string dir = PhoneLauncherDir();
  if (Error err = utils::MakeDirs(dir, 0755)) return Fail(Errorf("error creating phone launcher directory: %w", err));
  const std::string versionPath = utils::JoinPath(dir, "version");
  // A failed stat is handled like a missing version file: local stays unset and the launcher is
  // downloaded.
  auto have = Exists(versionPath);
  std::optional<std::string> local;
  if (have && *have) {
    auto text = launcher::fs::ReadFile(versionPath);
    if (!text) return Fail(Errorf("error reading local version file: %w", text.error()));
    local = std::move(*text);
  }
  auto file = downloadCloudData(m, m.Context(), m.LatestPhoneLauncherURL(), "Version");
  if (!file) return Fail(Errorf("error downloading latest version: %w", file.error()));
  auto remote = file->ReadAll();
  if (!remote) return Fail(Errorf("error reading latest version content: %w", remote.error()));
  // An unset local never equals a string, so a first start always asks for the download. No
  // trimming is done: "1.2" and "1.2" with a newline count as different.
  if (local != remote.value()) return PhoneLauncherCheck{.needDownload = true, .newVersion = std::move(*remote)};
  // Equal versions do not prove the executable is still there. If it was deleted it is fetched
  // again, with newVersion unset because the recorded text is already right.
  auto exe = Exists(utils::JoinPath(dir, kPhoneLauncherFile));
  if (!exe) return Fail(Errorf("error checking Phone Launcher file: %w", exe.error()));
  return PhoneLauncherCheck{.needDownload = !*exe, .newVersion = std::nullopt};
}

Error DownloadPhoneLauncher(const Manager& m, std::string_view override) {
  const std::string base = override.empty() ? m.PhoneLauncherURL() : std::string(override);
  auto url = joinURLPath(base, {kPhoneLauncherFile});
  if (!url) return Errorf("error joining Phone Launcher URL: %w", url.error());
  auto file = downloadCloudData(m, m.Context(), *url, "Phone Launcher");
  if (!file) return Errorf("error downloading Phone Launcher: %w", file.error());
  const std::string dir = PhoneLauncherDir();
  // The folder is made here as well, so this works without a preceding version check.
  if (Error err = utils::MakeDirs(dir, 0755)) return Errorf("error creating Phone Launcher directory: %w", err);
  if (Error err = storeToLocal(file->Path(), utils::JoinPath(dir, kPhoneLauncherFile))) {
    return Errorf("error storing Phone Launcher to local: %w", err);
  }
  return nullptr;
}

// Expects the phone launcher folder to exist, as the check and the download leave it. The text
// goes in unchanged, since the next check compares every byte.
Error writePhoneLauncherVersion(std::string_view version) {
  if (Error err = utils::WriteFileAtomic(utils::JoinPath(PhoneLauncherDir(), "version"), version, 0644)) {
    return Errorf("error writing to version file: %w", err);
  }
  return nullptr;
}

Error UpdateAppConfig(const common::EnvLookup& env) {
  const std::string configsDir = common::GetConfigsDir();
  const std::string path = utils::JoinPath(configsDir, "app.yaml");
  auto have = Exists(path);
  if (!have) return Errorf("error opening app config file: %w", have.error());
  std::string content;
  if (*have) {
    auto text = launcher::fs::ReadFile(path);
    if (!text) return Errorf("error opening app config file: %w", text.error());
    content = std::move(*text);
  } else {
    // A missing file is created empty, whether or not a key is missing.
    if (Error err = utils::MakeDirs(configsDir, 0755)) return Errorf("error creating app config file: %w", err);
    if (Error err = utils::WriteFileAtomic(path, "", 0644)) return Errorf("error creating app config file: %w", err);
  }
  // The file is taken in twice: through the loader for the effective values, and as plain YAML for
  // the content to edit. Writing back the loaded values would put environment settings into the
  // file.
  cfg::AppConfig loaded;
  if (Error err =
          common::ParseConfigFromDir(loaded, configsDir, "app.yaml",
                                     common::ConfigSource{.env = env, .log = nullptr, .envDespiteFileError = false})) {
    return Errorf("error reading app config file: %w", err);
  }
  YAML::Node root;
  // yaml-cpp reports bad syntax by throwing; the exception is turned into an Error here so that it
  // does not leave the function.
  try {
    root = YAML::Load(content);
  } catch (const YAML::Exception& e) {
    return Errorf("error reading app config file: %s", e.what());
  }
  // An empty file, including one just created above, parses to null. It becomes an empty mapping
  // so that keys can be added; otherwise the next check would refuse it.
  if (root.IsNull()) root = YAML::Node(YAML::NodeType::Map);
  // A list or a bare value at the top is refused and the file left as it is.
  if (!root.IsMap()) return NewError("error reading app config file: the file is not a mapping");
  // Returning before the emitter runs matters: yaml-cpp does not keep comments or layout, so a
  // needless rewrite would lose them.
  if (!SetHelperPaths(loaded, root)) return nullptr;
  YAML::Emitter out;
  out << root;
  if (!out.good()) return Errorf("error writing app config file: %s", out.GetLastError());
  if (Error err = utils::WriteFileAtomic(path, std::string(out.c_str()) + "\n", 0644)) {
    return Errorf("error writing app config file: %w", err);
  }
  return nullptr;
}

void RunDependencyManager(Manager& m, const Ctx& ctx, std::string_view appDev, const cfg::AppConfig& config,
                          const common::EnvLookup& envIn) {
  const common::EnvLookup env = envIn ? envIn : common::ProcessEnv();
  // Unset and empty variables look the same, and an empty override selects the manager's own
  // address.
  auto var = [&](const char* name) { return env(name).value_or(""); };
  common::Logger& log = Log(m);
  if (config.CliAutoUpdate && Tenant == "qvx") {
    if (Error err = configureCliDependency(m, appDev, config)) {
      log.Errorf("failed to add cli to dependency manager: %v", err);
    }
  }
  if (Error err = configureScriptRunnerDependency(m, appDev)) {
    log.Errorf("failed to add script runner to dependency manager: %v", err);
  }
  // ctx reaches only this download. The phone launcher steps below run on m.Context(), so
  // cancelling ctx alone does not end them.
  if (Error err = DownloadScripts(m, ctx, var("SCRIPTS_URL"))) log.Errorf("error running script runner: %v", err);
  auto phone = CheckAndUpdatePhoneLauncherVersion(m);
  if (!phone) {
    log.Errorf("error checking and updating phone launcher version: %v", phone.error());
  } else if (phone->needDownload) {
    if (Error err = DownloadPhoneLauncher(m, var("PHONE_LAUNCHER_URL"))) {
      log.Errorf("error downloading phone launcher: %v", err);
    } else if (phone->newVersion) {
      // Only now: a failed download keeps the old text, so the next start tries again.
      if (Error err = writePhoneLauncherVersion(*phone->newVersion)) {
        log.Errorf("error checking and updating phone launcher version: %v", err);
      }
    }
  }
  // Runs whatever happened above, with the same env as the overrides, so the paths get set even
  // when a download failed.
  if (Error err = UpdateAppConfig(env)) log.Errorf("error updating app config: %v", err);
}

}  // namespace tessaro::desktop::service
