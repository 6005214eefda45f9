/*
 * Turns a built-in table of scrambled texts into plain endpoint records and answers lookups by
 * environment name. Setup unscrambles the stored texts into a local map, then moves the finished
 * records into one process-wide table under an exclusive lock. Lookups take a shared lock on that
 * table and return copies, so callers hold no reference into it. Before Setup runs, the known
 * names hold empty records, so an early lookup looks the same as one for an unknown name. The
 * certificate helper at the end stands apart: it depends on the environment name and a file, not
 * on the table.
 */
#include "launcher/internal/context/env.h"

#include <array>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "common/strings.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/log/log.h"
#include "utils/scramble.h"

namespace tessaro::launcher::context {
namespace {

// Nine stored texts per environment: name, the seven addresses in record
// order, and the proxy gate hosts joined by ",".
using StoredRecord = std::array<std::string_view, 9>;

// The key is the name a caller looks up; the first stored text is the backend's name and may
// differ, as "prod-tessaro-eu" stores "prod" and "dev-ui" stores "dev". Setup reads the other
// texts by position, so swapping two of them compiles and quietly mixes up addresses.
const std::map<std::string, StoredRecord, std::less<>>& ProtectedTable() {
  static const std::map<std::string, StoredRecord, std::less<>> table = {
      // The local environment points at a cloud on loopback (the fake cloud
      // of the tests, or a developer's own). Its IP check through a user's
      // proxy is https, on the cloud's TLS port.
      {"local",
       {TESSARO_STORED("local"), TESSARO_STORED("http://127.0.0.1:47800"), TESSARO_STORED("https://127.0.0.1:47802/ip"),
        TESSARO_STORED("http://127.0.0.1:47801"), TESSARO_STORED("http://127.0.0.1:47800/speed"),
        TESSARO_STORED("http://127.0.0.1:47800"), TESSARO_STORED("http://127.0.0.1:47800"),
        TESSARO_STORED("http://127.0.0.1:47800/static/profile-icon.png"), TESSARO_STORED("localhost,127.0.0.1")}},
      {"dev",
       {TESSARO_STORED("dev"), TESSARO_STORED("https://gw.dev.tessaro.example"),
        TESSARO_STORED("https://ip.dev.tessaro.example"), TESSARO_STORED("https://app.dev.tessaro.example"),
        TESSARO_STORED("https://speed.dev.tessaro.example"), TESSARO_STORED("https://cookies.dev.tessaro.example"),
        TESSARO_STORED("https://logs.dev.tessaro.example"),
        TESSARO_STORED("https://static.dev.tessaro.example/profile-icon.png"),
        TESSARO_STORED("gate.dev.tessaro.example")}},
      {"staging-eu",
       {TESSARO_STORED("staging"), TESSARO_STORED("https://gw.staging-eu.tessaro.example"),
        TESSARO_STORED("https://ip.staging-eu.tessaro.example"),
        TESSARO_STORED("https://app.staging-eu.tessaro.example"),
        TESSARO_STORED("https://speed.staging-eu.tessaro.example"),
        TESSARO_STORED("https://cookies.staging-eu.tessaro.example"),
        TESSARO_STORED("https://logs.staging-eu.tessaro.example"),
        TESSARO_STORED("https://static.staging-eu.tessaro.example/profile-icon.png"),
        TESSARO_STORED("gate.staging-eu.tessaro.example")}},
      {"dev-ui",
       {TESSARO_STORED("dev"), TESSARO_STORED("https://gw.dev.tessaro.example"),
        TESSARO_STORED("https://ip.dev.tessaro.example"), TESSARO_STORED("http://localhost:3000"),
        TESSARO_STORED("https://speed.dev.tessaro.example"), TESSARO_STORED("https://cookies.dev.tessaro.example"),
        TESSARO_STORED("https://logs.dev.tessaro.example"),
        TESSARO_STORED("https://static.dev.tessaro.example/profile-icon.png"),
        TESSARO_STORED("gate.dev.tessaro.example")}},
      {"staging-ui",
       {TESSARO_STORED("staging"), TESSARO_STORED("https://gw.staging-eu.tessaro.example"),
        TESSARO_STORED("https://ip.staging-eu.tessaro.example"), TESSARO_STORED("http://localhost:3000"),
        TESSARO_STORED("https://speed.staging-eu.tessaro.example"),
        TESSARO_STORED("https://cookies.staging-eu.tessaro.example"),
        TESSARO_STORED("https://logs.staging-eu.tessaro.example"),
        TESSARO_STORED("https://static.staging-eu.tessaro.example/profile-icon.png"),
        TESSARO_STORED("gate.staging-eu.tessaro.example")}},
      {"lt",
       {TESSARO_STORED("lt"), TESSARO_STORED("https://gw.lt.tessaro.example"),
        TESSARO_STORED("https://ip.lt.tessaro.example"), TESSARO_STORED("https://app.lt.tessaro.example"),
        TESSARO_STORED("https://speed.lt.tessaro.example"), TESSARO_STORED("https://cookies.lt.tessaro.example"),
        TESSARO_STORED("https://logs.lt.tessaro.example"),
        TESSARO_STORED("https://static.lt.tessaro.example/profile-icon.png"),
        TESSARO_STORED("gate.lt.tessaro.example")}},
      {"ft",
       {TESSARO_STORED("ft"), TESSARO_STORED("https://gw.ft.tessaro.example"),
        TESSARO_STORED("https://ip.ft.tessaro.example"), TESSARO_STORED("https://app.ft.tessaro.example"),
        TESSARO_STORED("https://speed.ft.tessaro.example"), TESSARO_STORED("https://cookies.ft.tessaro.example"),
        TESSARO_STORED("https://logs.ft.tessaro.example"),
        TESSARO_STORED("https://static.ft.tessaro.example/profile-icon.png"),
        TESSARO_STORED("gate.ft.tessaro.example")}},
      {"prod-tessaro-eu",
       {TESSARO_STORED("prod"), TESSARO_STORED("https://gw.tessaro.example"),
        TESSARO_STORED("https://ip.tessaro.example"), TESSARO_STORED("https://app.tessaro.example"),
        TESSARO_STORED("https://speed.tessaro.example"), TESSARO_STORED("https://cookies.tessaro.example"),
        TESSARO_STORED("https://logs.tessaro.example"),
        TESSARO_STORED("https://static.tessaro.example/profile-icon.png"),
        TESSARO_STORED("gate.tessaro.example,gate-eu.tessaro.example")}},
      {"cn",
       {TESSARO_STORED("cn"), TESSARO_STORED("https://gw.tessaro-cn.example"),
        TESSARO_STORED("https://ip.tessaro-cn.example"), TESSARO_STORED("https://app.tessaro-cn.example"),
        TESSARO_STORED("https://speed.tessaro-cn.example"), TESSARO_STORED("https://cookies.tessaro-cn.example"),
        TESSARO_STORED("https://logs.tessaro-cn.example"),
        TESSARO_STORED("https://static.tessaro-cn.example/profile-icon.png"),
        TESSARO_STORED("gate.tessaro-cn.example")}},
      {"cn-dev",
       {TESSARO_STORED("cn-dev"), TESSARO_STORED("https://gw.dev.tessaro-cn.example"),
        TESSARO_STORED("https://ip.dev.tessaro-cn.example"), TESSARO_STORED("https://app.dev.tessaro-cn.example"),
        TESSARO_STORED("https://speed.dev.tessaro-cn.example"),
        TESSARO_STORED("https://cookies.dev.tessaro-cn.example"), TESSARO_STORED("https://logs.dev.tessaro-cn.example"),
        TESSARO_STORED("https://static.dev.tessaro-cn.example/profile-icon.png"),
        TESSARO_STORED("gate.dev.tessaro-cn.example")}},
      {"cn-staging-eu",
       {TESSARO_STORED("cn-staging"), TESSARO_STORED("https://gw.staging-eu.tessaro-cn.example"),
        TESSARO_STORED("https://ip.staging-eu.tessaro-cn.example"),
        TESSARO_STORED("https://app.staging-eu.tessaro-cn.example"),
        TESSARO_STORED("https://speed.staging-eu.tessaro-cn.example"),
        TESSARO_STORED("https://cookies.staging-eu.tessaro-cn.example"),
        TESSARO_STORED("https://logs.staging-eu.tessaro-cn.example"),
        TESSARO_STORED("https://static.staging-eu.tessaro-cn.example/profile-icon.png"),
        TESSARO_STORED("gate.staging-eu.tessaro-cn.example")}},
  };
  return table;
}

#undef TESSARO_STORED

struct EnvTable {
  std::shared_mutex mu;  // Setup writes once; lookups read from any thread
  // Setup replaces values and erases nothing. The transparent comparator lets LookupEnv search
  // with a string_view without building a string.
  std::map<std::string, env, std::less<>> records;
};

EnvTable& Table() {
  // The static's initialiser runs once even when several threads arrive together. The table is not
  // destroyed at exit, so a thread still looking up a name during static destruction finds it
  // intact.
  static EnvTable* table = [] {
    auto* t = new EnvTable;  // lives as long as the process
    // Seeding the names gives each known environment an entry before Setup. Lookups do not depend
    // on it, since a missing name gives the same empty record.
    for (const std::string& name : EnvNames()) t->records[name] = env{};
    return t;
  }();
  return *table;
}

}  // namespace

// These names repeat the keys of the stored table, and the two lists must change together. A name
// found only here would stay empty after Setup; one found only in the stored table could be looked
// up after Setup but would be absent from this list.
const std::vector<std::string>& EnvNames() {
  static const std::vector<std::string> names = {"local",      "dev",    "staging-eu",   "dev-ui",
                                                 "staging-ui", "lt",     "ft",           "prod-tessaro-eu",
                                                 "cn",         "cn-dev", "cn-staging-eu"};
  return names;
}

// The stored text "gate.tessaro.example,gate-eu.tessaro.example" becomes two hosts; a text of
// blanks and commas gives an empty list.
std::vector<std::string> splitHosts(std::string_view text) { return common::SplitTrimLower(text, ','); }

void Setup() {
  // Unscrambling fills this local map with no lock held, so readers wait only while finished
  // records are moved in.
  std::map<std::string, env, std::less<>> records;
  for (const auto& [envName, stored] : ProtectedTable()) {
    env e;
    e.name = utils::Unscramble(stored[0]);
    // The order must match the stored texts from index 1 on: i = 0 puts stored[1] in gwURL and i =
    // 6 puts stored[7] in chromeIconURL. Index 0, the name, and index 8, the hosts, are handled
    // separately. The pointers aim into e, so they must be used before e is moved away.
    std::string* addresses[] = {&e.gwURL,      &e.ipCheckURL, &e.uiURL,        &e.downloadSpeedURL,
                                &e.cookiesURL, &e.logsURL,    &e.chromeIconURL};
    for (size_t i = 0; i < std::size(addresses); ++i) *addresses[i] = utils::Unscramble(stored[i + 1]);
    e.proxyGateHosts = splitHosts(utils::Unscramble(stored[8]));
    records[envName] = std::move(e);
  }
  EnvTable& table = Table();
  // One exclusive lock covers the whole loop, so a lookup cannot see a record half moved, even
  // when Setup runs again while other threads read.
  std::unique_lock lock(table.mu);
  for (auto& [name, record] : records) table.records[name] = std::move(record);
}

env LookupEnv(std::string_view name) {
  EnvTable& table = Table();
  std::shared_lock lock(table.mu);
  auto it = table.records.find(name);
  // The copy is made while the shared lock is still held. Returning a reference instead would let
  // a later Setup change the record under the caller.
  return it == table.records.end() ? env{} : it->second;
}

// Each of these getters copies a whole record to return one field. Code that needs several fields
// does better with a single LookupEnv, which also takes them all from the same record.
std::string GetLogsURL(std::string_view name) { return LookupEnv(name).logsURL; }
std::string GetChromeIconURL(std::string_view name) { return LookupEnv(name).chromeIconURL; }
std::vector<std::string> ProxyGateHosts(std::string_view name) { return LookupEnv(name).proxyGateHosts; }

std::string LocalCloudCA(std::string_view envName, const char* file) {
  // The null test must come before *file is read. Any environment but "local" leaves here without
  // touching the file.
  if (envName != "local" || file == nullptr || *file == '\0') return "";
  auto pem = fs::ReadRegularFile(file);
  if (!pem) {
    // A failed read is logged but not passed on: the caller gets the same empty text as when no
    // file was named. A path that names a folder ends here too.
    log::Log().Errorf("can't read the local cloud's certificate: %v", pem.error());
    return "";
  }
  return *pem;
}

}  // namespace tessaro::launcher::context
