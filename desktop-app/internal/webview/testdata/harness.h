// Test support for window tests: runs a shell on the test's main thread while
// the test body drives it from another, and collects what the page reports.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "desktop-app/internal/webview/webview.h"

namespace tessaro::desktop::webview::testdata {

inline constexpr auto kPatience = std::chrono::seconds(15);

// Set once; waited for with a deadline.
class Latch {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait(std::chrono::seconds limit = kPatience) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// The page calls tessaro.Test.Report(key, value); the test waits for a key.
class PageReports {
 public:
  BoundObject Object() {
    BoundObject o("Test");
    o.Bind("Report", 2, [this](const Call& c) -> Result<std::string> {
      std::string key = c.args[0];
      if (key.size() >= 2 && key.front() == '"') key = key.substr(1, key.size() - 2);
      {
        std::lock_guard lock(mu_);
        reports_[key].push_back(c.args[1]);
      }
      cv_.notify_all();
      return std::string();
    });
    return o;
  }

  // The JSON text of the first report of key.
  Result<std::string> Wait(const std::string& key, std::chrono::seconds limit = kPatience) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return reports_.count(key) > 0; })) {
      return Fail(Errorf("the page did not report %q in time", key));
    }
    return reports_[key].front();
  }

  size_t Count(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = reports_.find(key);
    return it == reports_.end() ? 0 : it->second.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<std::string>> reports_;
};

// Keeps what the shell logs, for tests that look at its warnings.
class RecordingLogger final : public Logger {
 public:
  void Debug(std::string_view) override {}
  void Error(std::string_view m) override { Add("error: ", m); }
  void Fatal(std::string_view m) override { Add("fatal: ", m); }
  void Info(std::string_view m) override { Add("info: ", m); }
  void Print(std::string_view m) override { Add("", m); }
  void Trace(std::string_view) override {}
  void Warning(std::string_view m) override { Add("warning: ", m); }

  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // Waits for a line that holds text.
  bool WaitFor(const std::string& text, std::chrono::seconds limit = kPatience) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const auto& l) { return l.find(text) != std::string::npos; });
    });
  }

 private:
  void Add(std::string_view level, std::string_view m) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(level) + std::string(m));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// One index page that loads the bridge scripts and then runs script.
inline std::shared_ptr<const AssetFS> PageWith(const std::string& script,
                                               std::map<std::string, std::string> more = {}) {
  more["index.html"] = Sprintf(
      "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"%s\"></script>"
      "<script src=\"%s\"></script></head><body><p id=\"text\">page</p><script>%s</script></body></html>",
      kIpcScriptPath, kRuntimeScriptPath, script);
  return AssetFS::FromMap(std::move(more));
}

inline Options SmallWindow() {
  Options o;
  o.title = "test window";
  o.size = {640, 480};
  o.position = Point{0, 0};
  return o;
}

// Runs the shell of o on this thread and body on another once the window
// exists; when body returns the window is quit. The shell is handed to body.
inline Result<RunEnd> RunShell(Options o, const std::function<void(Shell&)>& body) {
  struct Latch {
    std::mutex mu;
    std::condition_variable cv;
    bool set = false, started = false;
  };
  auto latch = std::make_shared<Latch>();
  auto startup = o.onStartup;
  o.onStartup = [startup, latch](Shell& s) {
    if (startup) startup(s);
    std::lock_guard lock(latch->mu);
    latch->set = latch->started = true;
    latch->cv.notify_all();
  };
  auto shell = New(std::move(o));
  std::thread driver([&] {
    {
      std::unique_lock lock(latch->mu);
      latch->cv.wait(lock, [&] { return latch->set; });
      if (!latch->started) return;
    }
    body(*shell);
    (void)shell->Quit();
  });
  auto end = shell->Run();
  {
    std::lock_guard lock(latch->mu);
    latch->set = true;
    latch->cv.notify_all();
  }
  driver.join();
  return end;
}

}  // namespace tessaro::desktop::webview::testdata
