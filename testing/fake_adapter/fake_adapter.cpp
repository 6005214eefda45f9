/*
 * Keeps the two files through which a test and a running adapter process talk: a JSON
 * configuration that the test writes and the adapter reads, and a log of one JSON object per line
 * that the adapter appends to and the test reads. MakeFakeCore prepares a folder with a link to
 * the program and its configuration, and has to run before an adapter is started there. Apart from
 * these files the functions share no state; one mutex keeps the appends of a process in order.
 */
#include "testing/fake_adapter/fake_adapter.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/format.h"

#ifndef TESSARO_FAKE_ADAPTER
#error "TESSARO_FAKE_ADAPTER must name the fake adapter program"
#endif

namespace tessaro::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string FakeAdapterPath() { return TESSARO_FAKE_ADAPTER; }

Error WriteFakeAdapterConfig(const std::string& folder, const FakeAdapterConfig& cfg) {
  // The keys must match those in ReadFakeAdapterConfig: a key spelt differently there gives the
  // field's default without an error.
  Json j = {{"id", cfg.id},
            {"version", cfg.version},
            {"mode", cfg.mode},
            {"handshake", cfg.handshake},
            {"init_error", cfg.initError},
            {"answers", cfg.answers},
            {"errors", cfg.errors},
            {"delays_ms", cfg.delays},
            {"port", cfg.port},
            {"browser_lifetime_ms", cfg.browserLifetimeMs},
            {"record", cfg.record},
            {"error_profile", cfg.errorProfile},
            {"live_errors", cfg.liveErrors},
            {"max_reply_bytes", cfg.maxReplyBytes},
            {"ignores_quit", cfg.ignoresQuit},
            {"keep_loaded_data", cfg.keepLoadedData}};
  std::string path = folder + "/" + kFakeAdapterConfigFile;
  // Written aside and renamed, so that a running adapter reading it again
  // never sees half of it.
  std::string part = path + ".part";
  std::ofstream out(part, std::ios::trunc);
  out << j.dump(2);
  // Closing flushes the buffer, so the check below also catches a write that fails only then,
  // before the rename can replace a good file.
  out.close();
  if (!out) return Errorf("write %s", part);
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) return Errorf("rename %s: %s", part, ec.message());
  return {};
}

Result<FakeAdapterConfig> ReadFakeAdapterConfig(const std::string& folder) {
  std::string path = folder + "/" + kFakeAdapterConfigFile;
  std::ifstream in(path);
  // A file that cannot be opened means the defaults, while one that opens but holds no JSON object
  // is an error.
  if (!in) return FakeAdapterConfig{};
  std::stringstream ss;
  ss << in.rdbuf();
  Json j = Json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail(Errorf("%s is not a JSON object", path));
  FakeAdapterConfig cfg;
  // value() falls back to the default only for a missing key; one of the wrong type, such as a
  // port given as "9222" in quotes, throws.
  try {
    cfg.id = j.value("id", cfg.id);
    cfg.version = j.value("version", cfg.version);
    cfg.mode = j.value("mode", cfg.mode);
    cfg.handshake = j.value("handshake", cfg.handshake);
    cfg.initError = j.value("init_error", cfg.initError);
    cfg.answers = j.value("answers", cfg.answers);
    cfg.errors = j.value("errors", cfg.errors);
    cfg.delays = j.value("delays_ms", cfg.delays);
    cfg.port = j.value("port", cfg.port);
    cfg.browserLifetimeMs = j.value("browser_lifetime_ms", cfg.browserLifetimeMs);
    cfg.record = j.value("record", cfg.record);
    cfg.errorProfile = j.value("error_profile", cfg.errorProfile);
    cfg.liveErrors = j.value("live_errors", cfg.liveErrors);
    cfg.maxReplyBytes = j.value("max_reply_bytes", cfg.maxReplyBytes);
    cfg.ignoresQuit = j.value("ignores_quit", cfg.ignoresQuit);
    cfg.keepLoadedData = j.value("keep_loaded_data", cfg.keepLoadedData);
  } catch (const std::exception& e) {
    return Fail(Errorf("%s: %s", path, e.what()));
  }
  return cfg;
}

Result<std::string> MakeFakeCore(const std::string& folder, const FakeAdapterConfig& cfg) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Fail(Errorf("create %s: %s", folder, ec.message()));
  fs::path exe = fs::path(folder) / "adapter.bin";
  // create_symlink fails when the name exists, so an earlier link goes first and the folder can be
  // set up again.
  fs::remove(exe, ec);
  fs::create_symlink(FakeAdapterPath(), exe, ec);
  if (ec) return Fail(Errorf("link %s: %s", exe.string(), ec.message()));
  if (Error err = WriteFakeAdapterConfig(folder, cfg)) return Fail(err);
  return folder;
}

std::vector<FakeAdapterCall> ReadFakeAdapterCalls(const std::string& folder) {
  std::vector<FakeAdapterCall> out;
  std::ifstream in(folder + "/" + kFakeAdapterCallsFile);
  std::string line;
  while (std::getline(in, line)) {
    Json j = Json::parse(line, nullptr, false);
    // A line that is not a whole JSON object is skipped, and the lines after it still count.
    if (j.is_discarded() || !j.is_object()) continue;
    FakeAdapterCall c;
    c.method = j.value("method", "");
    c.arg = j.value("arg", "");
    c.pid = j.value("pid", 0);
    c.browserPid = j.value("browser_pid", 0);
    out.push_back(std::move(c));
  }
  return out;
}

void RecordFakeAdapterCall(const std::string& folder, const FakeAdapterCall& call) {
  static std::mutex mu;
  Json j = {{"method", call.method}, {"arg", call.arg}, {"pid", call.pid}, {"browser_pid", call.browserPid}};
  // Bytes that are not valid UTF-8 are replaced instead of throwing. Line breaks inside strings
  // are escaped, so one call stays one line for the reader.
  std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // The lock orders the threads of this process; O_APPEND puts each write at the file's end when
  // another process writes there too.
  std::lock_guard lock(mu);
  int fd = ::open((folder + "/" + kFakeAdapterCallsFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace tessaro::testing
