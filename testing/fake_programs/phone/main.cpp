// A phone launcher for tests, told what to do by the control file named in
// FAKE_PHONE_LAUNCHER_CONTROL: one "key=value" per line, where a key may be
// given for one phone as "<phone id>.<key>" (that one wins).
//   help=<text>            answer "--help" with the text (absent: exit 2)
//   help_delay_ms=<n>      wait that long before answering "--help"
//   record=<dir>           write <dir>/<pid>.run (the arguments, one a line,
//                          "--env--", then the environment) and then append
//                          "<phone id> <pid>" to <dir>/started; each "--help"
//                          appends a line to <dir>/probes
//   output=<text>          written first, "\n" and "\r" read as line feed
//                          and carriage return, nothing added
//   mode=exit|stay|stubborn
//                          exit with exit_code=<n> (default 0); wait for a
//                          signal; or wait ignoring SIGTERM
//   tick_ms=<n>            while it waits, writes the line "tick <i>" to
//                          standard output every n ms, and with record
//                          appends "<i> ok" (or "<i> <errno>" when the write
//                          failed) to <dir>/<pid>.ticks
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::map<std::string, std::string> ReadControl() {
  std::map<std::string, std::string> out;
  const char* path = std::getenv("FAKE_PHONE_LAUNCHER_CONTROL");
  if (!path) return out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == 'r')) {
      out.push_back(s[i + 1] == 'n' ? '\n' : '\r');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void Append(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

}  // namespace

int main(int argc, char** argv) {
  const auto control = ReadControl();
  std::string phone;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-p") == 0) phone = argv[i + 1];
  }
  auto get = [&](const std::string& key) -> const std::string* {
    if (auto it = control.find(phone + "." + key); !phone.empty() && it != control.end()) return &it->second;
    if (auto it = control.find(key); it != control.end()) return &it->second;
    return nullptr;
  };
  const std::string* record = get("record");

  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    if (record) Append(*record + "/probes", "probe\n");
    if (const std::string* delay = get("help_delay_ms")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(delay->c_str())));
    }
    const std::string* help = get("help");
    if (!help) return 2;
    std::printf("%s\n", Unescape(*help).c_str());
    return 0;
  }

  if (record) {
    std::string pid = std::to_string(getpid());
    std::string text;
    for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
    text += "--env--\n";
    for (char** e = environ; *e; ++e) text += std::string(*e) + "\n";
    std::ofstream(*record + "/" + pid + ".run") << text;
    Append(*record + "/started", phone + " " + pid + "\n");
  }
  if (const std::string* output = get("output")) {
    std::string text = Unescape(*output);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  const std::string* mode = get("mode");
  if (!mode || *mode == "exit") {
    const std::string* code = get("exit_code");
    return code ? std::atoi(code->c_str()) : 0;
  }
  if (*mode == "stubborn") signal(SIGTERM, SIG_IGN);
  if (const std::string* tick = get("tick_ms")) {
    const std::string ticks = record ? *record + "/" + std::to_string(getpid()) + ".ticks" : "";
    for (long i = 0;; ++i) {
      const std::string line = "tick " + std::to_string(i) + "\n";
      const bool wrote = write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      const int err = errno;
      if (!ticks.empty())
        Append(ticks, std::to_string(i) + " " + (wrote ? std::string("ok") : std::to_string(err)) + "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(tick->c_str())));
    }
  }
  for (;;) pause();
}
