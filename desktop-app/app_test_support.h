// A private start-up environment for tests of the program: a temporary
// HOME, TMPDIR and XDG_RUNTIME_DIR, the desktop log kept in memory, a fake
// xdg-settings first on PATH that records its arguments, no public-IP
// lookup. Made once per test program, before anything reads them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/datadir.h"
#include "testing/log_capture.h"
#include "testing/socket_dir.h"
#include "testing/temp_dir.h"

namespace tessaro::desktop::testenv {

struct Env {
  std::string root, home, tmp, runtime, bin, xdgRecord;
};

inline const Env& Setup() {
  static const Env env = [] {
    static testing::TempDir dir;
    // The single-instance socket's folder.
    static testing::SocketDir runtime;
    Env e;
    e.root = dir.Path();
    e.home = dir.Join("home");
    e.tmp = dir.Join("tmp");
    e.runtime = runtime.Path();
    e.bin = dir.Join("bin");
    e.xdgRecord = dir.Join("xdg-settings.calls");
    for (const auto& d : {e.home, e.tmp, e.runtime, e.bin}) {
      std::filesystem::create_directories(d);
      ::chmod(d.c_str(), 0700);
    }
    const std::string tool = e.bin + "/xdg-settings";
    testing::WriteFile(tool, "#!/bin/sh\necho \"$@\" >> '" + e.xdgRecord + "'\n");
    ::chmod(tool.c_str(), 0755);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (e.bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    ::setenv("HOME", e.home.c_str(), 1);
    ::setenv("TMPDIR", e.tmp.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", e.runtime.c_str(), 1);
    for (const char* name : {"APP_DEV", "ADAPTER_TESTER", "APP_VERSION", "QVX_LOGCONSOLE"}) ::unsetenv(name);
    // The program started as a child keeps the libraries' start-up buffers
    // until exit, as the test programs do (testing/xvfb.cpp).
    const std::string supp = dir.Join("lsan.supp");
    testing::WriteFile(supp, "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\n");
    ::setenv("LSAN_OPTIONS", ("suppressions=" + supp).c_str(), 1);
    // Short jobs: nothing waits long at start.
    ::setenv("LOG_UPLOAD_DELAY", "1h", 1);
    testing::AppLog();
    return e;
  }();
  return env;
}

// Every desktop log file under HOME, joined.
inline std::string DesktopLogFiles(const Env& e) {
  std::string all;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(e.home, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("desktop_") && name.ends_with(".log")) all += testing::ReadFile(it->path().string());
  }
  return all;
}

}  // namespace tessaro::desktop::testenv
