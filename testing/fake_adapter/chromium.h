// Debian's Chromium started headless with a fresh profile folder, the way
// the fake adapter's browser mode and the benchmarks start it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "testing/processes.h"

namespace tessaro::testing {

inline constexpr const char* kChromiumPath = "/usr/bin/chromium";
// Where the browser's own temporary folder is made, whatever TMPDIR says:
// its sockets there must fit a Unix socket address.
inline constexpr const char* kShortTempRoot = "/tmp";

struct ChromiumOptions {
  std::string binary = kChromiumPath;
  // The browser's profile folder; a fresh one inside the run folder when empty.
  std::string userDataDir;
  // Where the per-run folder (configuration, cache, crash reports and the
  // default profile folder) is made; TMPDIR or /tmp when empty.
  std::string tempRoot;
  Duration startTimeout = std::chrono::seconds(30);
  // Browser output goes to our standard error instead of nowhere.
  bool inheritOutput = false;
};

// The command line: the fixed headless flags, --no-sandbox only as root.
std::vector<std::string> ChromiumArgs(const std::string& userDataDir);

// True when the Chromium binary is installed.
bool ChromiumAvailable(const std::string& binary = kChromiumPath);

class HeadlessChromium {
 public:
  // Starts the browser and waits until it has written its DevTools port.
  static Result<std::unique_ptr<HeadlessChromium>> Start(const ChromiumOptions& options);
  ~HeadlessChromium();  // stops it

  int Port() const { return port_; }
  int Pid() const;
  bool Alive() const;
  const std::string& UserDataDir() const { return userDataDir_; }
  const std::string& RunDir() const { return runDir_; }
  // The browser's TMPDIR: a private folder under kShortTempRoot.
  const std::string& BrowserTempDir() const { return tempDir_; }

  // Ends the browser and every process of its run (those whose command line
  // names its folders), waits until they are gone and removes the run
  // and temporary folders. Safe to call more than once.
  Error Stop();

 private:
  struct Impl;
  HeadlessChromium() = default;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string userDataDir_, runDir_, tempDir_;
  bool stopped_ = false;
};

}  // namespace tessaro::testing
