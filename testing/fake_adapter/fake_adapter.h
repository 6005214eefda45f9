// The fake adapter plug-in: a real adapter program built on the adapter
// server library, configured by a file in its core folder and recording
// every call it answers there too.
//
//   FakeAdapterConfig cfg;
//   cfg.delays["Plugin.Start"] = 200;               // milliseconds
//   cfg.errors["Plugin.GetHash"] = "disk on fire";
//   auto folder = MakeFakeCore(dir, cfg);           // adapter.bin + config
//   ... loader->Start(NewAdapterConfig(folder, "adapter.bin", "qvx", true)) ...
//   auto calls = ReadFakeAdapterCalls(folder);
//
// Modes: "fake" answers from the configuration; "chromium" really starts
// Debian's Chromium headless for each Start and answers its DevTools port.
// Without a configured answer, ExportCookies answers "cookies of <profile>".
// An ExportCookies call for profile "hold:X" waits until IsActive is asked
// for "release:X", so that a test can hold one call while others pass it.
// Without a configured answer, cookie and bookmark imports write a file in
// the request's profile folder and exports read it back. In Chromium mode
// (or with keepLoadedData) loaded browser data land in the profile folder
// under their keys.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"

namespace tessaro::testing {

inline constexpr const char* kFakeAdapterConfigFile = "fake_adapter.json";
inline constexpr const char* kFakeAdapterCallsFile = "fake_adapter_calls.jsonl";
// Kept in a profile folder by cookie and bookmark imports.
inline constexpr const char* kFakeCookiesFile = "fake_cookies.json";
inline constexpr const char* kFakeBookmarksFile = "fake_bookmarks.json";

struct FakeAdapterConfig {
  std::string id = "verdin";
  std::string version = "1.0";
  std::string mode = "fake";  // "fake" or "chromium"
  // "normal"; "wrong_token" announces another token; "silent" never
  // announces; "impostor" prints something else; "exit" fails at once;
  // "six_fields" announces with a field too many (recorded as "announce").
  std::string handshake = "normal";
  std::string initError;  // Init answers this text
  // Per remote method ("Plugin.Start"): the reply's JSON, an error to raise,
  // a delay in milliseconds before answering.
  std::map<std::string, std::string> answers;
  std::map<std::string, std::string> errors;
  std::map<std::string, int> delays;
  int port = 9222;            // what a fake Start answers
  int browserLifetimeMs = 0;  // a fake browser's life; 0 lives until Stop
  bool record = true;         // write every call to the calls file
  // When set, the configured errors hold only for calls about this profile.
  std::string errorProfile;
  // Errors and errorProfile are read again from the folder's configuration
  // at every call, so a test can change them while the adapter runs.
  bool liveErrors = false;
  // The largest reply frame the adapter sends; 0 keeps the protocol's.
  size_t maxReplyBytes = 0;
  // Asked to quit, or sent SIGTERM, it goes on with its delayed calls and
  // stays until it is killed (or they are done).
  bool ignoresQuit = false;
  // In fake mode too, loaded browser data land in the profile folder (after
  // the load's delay), and the end of the load is recorded as
  // "Plugin.LoadBrowserData.done".
  bool keepLoadedData = false;
};

struct FakeAdapterCall {
  std::string method;
  std::string arg;     // the request's JSON, or the text argument
  int pid = 0;         // the adapter process that answered
  int browserPid = 0;  // Chromium mode, Start: the browser's process
};

// Path of the built fake adapter program.
std::string FakeAdapterPath();

// Writes the configuration into folder.
Error WriteFakeAdapterConfig(const std::string& folder, const FakeAdapterConfig& cfg);
Result<FakeAdapterConfig> ReadFakeAdapterConfig(const std::string& folder);

// Makes folder a core folder: the fake adapter as "adapter.bin" and cfg.
Result<std::string> MakeFakeCore(const std::string& folder, const FakeAdapterConfig& cfg = {});

// Every call recorded in folder, in the order answered. The first, "main",
// is the program's start: its arg holds "args", "cwd" and "tmpdir" (TMPDIR).
std::vector<FakeAdapterCall> ReadFakeAdapterCalls(const std::string& folder);
// Appends one call (the fake adapter's side).
void RecordFakeAdapterCall(const std::string& folder, const FakeAdapterCall& call);

}  // namespace tessaro::testing
