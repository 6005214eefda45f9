// The page bridge: objects whose methods are bound into the page, and the
// events the program sends to it.
//
// In the page (after the two bridge scripts ran):
//   const v = await tessaro.Adapter.GetVersion();        // resolves with the answer
//   await tessaro.App.SaveFile("a.txt", bytes);         // rejects with Error(text) on failure
//   const off = tessaro.runtime.EventsOn("update-ready", (info) => ...);
//   tessaro.runtime.EventsOnce(name, cb); tessaro.runtime.EventsOff(name);
//   tessaro.runtime.EventsOnAny((name, ...data) => ...);
//   tessaro.runtime.BrowserOpenURL("https://...");     // the system browser
//
// In the program:
//   BoundObject app("App");
//   app.Bind("SocialAuthRedirectURI", 1, [](const Call& c) -> Result<std::string> {
//     // c.args[0] is the JSON text of the page's first argument, "\"/auth/callback\""
//     return std::string("\"qvxapp://auth/callback\"");
//   });
//
// Wire format: every message is one JSON object of text.
//   page -> shell  {"object":"App","method":"SaveFile","args":[<value>,...]}
//   shell -> page  {"result":<value>}   or   {"error":"text"}      (the call's answer)
//   shell -> page  {"event":"name","data":[<value>,...]}            (an emitted event)
// Calls travel over a WebKit script-message handler with reply, so each call
// is answered on its own promise; events are handed to the page as one text
// argument. Values are passed through as JSON text, never re-interpreted.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::desktop::webview {

// One call from the page.
struct Call {
  Ctx ctx;                        // ends when the window closes
  std::vector<std::string> args;  // positional arguments, each one JSON text
};

// A bound method answers with one JSON text (empty means null) or an error,
// whose text rejects the page's promise. It runs on a worker thread; several
// calls may run at once.
using Method = std::function<Result<std::string>(const Call&)>;

class BoundObject {
 public:
  struct Entry {
    std::string name;
    int arity;  // argument count the method takes; negative: any
    Method fn;
  };

  // Names are JavaScript identifiers ([A-Za-z_$][A-Za-z0-9_$]*); "call",
  // "runtime" and names beginning with "__" are taken by the bridge itself.
  explicit BoundObject(std::string name) : name_(std::move(name)) {}

  BoundObject& Bind(std::string method, int arity, Method fn) {
    methods_.push_back(Entry{std::move(method), arity, std::move(fn)});
    return *this;
  }

  const std::string& Name() const { return name_; }
  const std::vector<Entry>& Methods() const { return methods_; }

 private:
  std::string name_;
  std::vector<Entry> methods_;
};

// A call after the window began to close.
extern const Error ErrBridgeStopped;  // "the window is closing"

// Decodes page messages, runs the bound methods on a pool of worker threads
// and encodes their answers. No GTK in here: the shell carries the texts.
class Bridge {
 public:
  virtual ~Bridge() = default;

  // Checks the names (valid identifiers, none twice). maxWorkers bounds the
  // calls that run at the same time; further calls wait for a free worker.
  static Result<std::unique_ptr<Bridge>> New(std::vector<BoundObject> objects, std::size_t maxWorkers);

  // Takes one page message; reply gets the answer envelope exactly once: at
  // once on this thread for a message that names no bound method, otherwise
  // on a worker thread when the method returns.
  virtual void Dispatch(std::string_view message, std::function<void(std::string)> reply) = 0;

  // Ends the calls' context, answers queued calls with ErrBridgeStopped and
  // waits for the running ones to return. Later calls get ErrBridgeStopped.
  virtual void Stop() = 0;

  // The runtime script with the bound objects and their methods.
  virtual std::string RuntimeScript() const = 0;
};

// The IPC script: the transport the runtime script builds on.
std::string_view IpcScript();

// The envelope of an event; an error when a value is not one JSON text or the
// name is empty.
Result<std::string> EventEnvelope(std::string_view name, std::span<const std::string> data);

// The JavaScript that hands an event envelope to the page: a function body
// whose one argument is named "envelope".
inline constexpr std::string_view kDeliverEventScript = "window.tessaro && window.tessaro.__event(envelope);";

}  // namespace tessaro::desktop::webview
