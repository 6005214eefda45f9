/*
 * Carries calls from the page's JavaScript to bound C++ functions and builds the envelopes for
 * answers and events. Dispatch decodes a JSON message, checks it against the table of bound
 * objects and queues it on a worker pool; Run then calls the function and wraps its outcome as
 * "result" or "error". The transport script has to run in the page before the runtime script,
 * which does nothing when window.tessaro is absent. Bridge::New validates the names first, because
 * they become JavaScript properties. Stopping refuses new calls, answers the queued ones with an
 * error and waits for the running ones.
 */
#include "desktop-app/internal/webview/bridge.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "common/format.h"

namespace tessaro::desktop::webview {

// Answers both calls still queued at Stop and calls that arrive later.
const Error ErrBridgeStopped = NewError("the window is closing");

namespace {

// The transport: window.tessaro.call posts one call envelope and resolves with
// the answer; __event receives event envelopes from the shell.
constexpr std::string_view kIpcScript = R"js((() => {
  "use strict";
  if (window.tessaro) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessaro;
  let onEvent = null;
  const call = (object, method, ...args) => {
    if (!handler) return Promise.reject(new Error("the desktop bridge is not available"));
    let message;
    try {
      message = JSON.stringify({ object, method, args });
    } catch (e) {
      return Promise.reject(e);
    }
    return handler.postMessage(message).then((text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, "error")) throw new Error(answer.error);
      return answer.result;
    });
  };
  const tessaro = {};
  Object.defineProperty(tessaro, "call", { value: call, enumerable: true });
  Object.defineProperty(tessaro, "__event", {
    value: (text) => {
      const e = JSON.parse(text);
      if (onEvent) onEvent(e.event, Array.isArray(e.data) ? e.data : []);
    },
  });
  Object.defineProperty(tessaro, "__onEvent", { value: (fn) => { onEvent = fn; } });
  Object.defineProperty(window, "tessaro", { value: tessaro, enumerable: true });
})();
)js";

// The API: one object per bound object, and the runtime with the events.
// __OBJECTS__ becomes {"Name":["Method",...],...}.
constexpr std::string_view kRuntimeScript = R"js((() => {
  "use strict";
  const t = window.tessaro;
  if (!t || t.runtime) return;
  const objects = __OBJECTS__;
  const bind = (name) => {
    const o = {};
    for (const m of objects[name] || []) o[m] = (...args) => t.call(name, m, ...args);
    return o;
  };
  for (const name of Object.keys(objects)) {
    if (name !== "runtime") Object.defineProperty(t, name, { value: Object.freeze(bind(name)), enumerable: true });
  }
  const listeners = new Map();
  const any = new Set();
  const on = (name, cb, once) => {
    if (typeof cb !== "function") throw new TypeError("an event listener must be a function");
    const entry = { cb, once };
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  };
  const runtime = bind("runtime");
  runtime.EventsOn = (name, cb) => on(name, cb, false);
  runtime.EventsOnce = (name, cb) => on(name, cb, true);
  runtime.EventsOff = (...names) => { for (const n of names) listeners.delete(n); };
  runtime.EventsOnAny = (cb) => {
    if (typeof cb !== "function") throw new TypeError("an event listener must be a function");
    const entry = { cb };
    any.add(entry);
    return () => any.delete(entry);
  };
  const run = (cb, args) => {
    try { cb(...args); } catch (e) { console.error(e); }
  };
  t.__onEvent((name, data) => {
    const set = listeners.get(name);
    if (set) {
      for (const entry of [...set]) {
        if (entry.once) set.delete(entry);
        run(entry.cb, data);
      }
    }
    for (const entry of [...any]) run(entry.cb, [name, ...data]);
  });
  Object.defineProperty(t, "runtime", { value: Object.freeze(runtime), enumerable: true });
})();
)js";

// Accepts ASCII only, with digits after the first character: "a2" and "$x" pass, "2a" and "" do
// not.
bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::string QuoteJSON(std::string_view text) {
  // The replace handler turns invalid UTF-8 into the replacement character; the default handler
  // would throw, and error texts can hold arbitrary bytes.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ErrorEnvelope(std::string_view text) { return "{\"error\":" + QuoteJSON(text) + "}"; }

// A pool that grows to max threads as calls arrive; queued work waits for a
// free thread. Threads live until Stop joins them.
class WorkerPool {
 public:
  // For an accepted task exactly one of the two functions is called, once. Neither may throw:
  // nothing in Work catches it, and an exception leaving a thread ends the process.
  struct Task {
    std::function<void()> run;
    std::function<void()> abandon;  // called instead of run when the pool stops first
  };

  // A maximum of 0 is raised to 1, as otherwise queued work would never find a thread.
  explicit WorkerPool(size_t max) : max_(max == 0 ? 1 : max) {}
  ~WorkerPool() { Stop(); }

  // On false neither function of the task has been called, so the caller has to answer for it.
  bool Submit(Task task) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    // Comparing with the queue length matters because a notified thread counts as idle until it
    // wakes. With one idle thread and two quick submits, the first leaves 1 queued and only
    // notifies; the second makes 2 > 1 and starts another thread.
    if (queue_.size() > idle_ && threads_.size() < max_) {
      threads_.emplace_back([this] { Work(); });
    } else {
      // If every thread is busy nobody hears this, but a worker checks the queue before it sleeps
      // again, so the task is not lost.
      cv_.notify_one();
    }
    return true;
  }

  // Takes no more work and abandons what waits; running work goes on.
  void Close() {
    std::deque<Task> abandoned;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      // The queue is emptied under the lock but abandoned after its release, so a callback that
      // calls back into the pool does not deadlock on mu_.
      abandoned.swap(queue_);
      cv_.notify_all();
    }
    for (auto& t : abandoned) t.abandon();
  }

  // Closes and waits for the running work.
  void Stop() {
    Close();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      // Joining happens without the lock, since workers need mu_ to wake and leave. Submit already
      // refuses, so no thread can be added after the swap, and a second Stop finds none to join. A
      // worker must not call this, as it would join itself.
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  void Work() {
    // Linux limits thread names to 15 characters; a longer one would be refused.
    pthread_setname_np(pthread_self(), "webview-call");
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // Checked before the queue is touched, because a stop can wake the thread with nothing to
      // take.
      if (stopping_) return;
      Task task = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released while the task runs so that other threads can submit and take work
      // meanwhile.
      lock.unlock();
      task.run();
      lock.lock();
    }
  }

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  // Threads inside the wait in Work; guarded by mu_, like the queue, the thread list and
  // stopping_.
  size_t idle_ = 0;
  bool stopping_ = false;
};

class BridgeImpl final : public Bridge {
 public:
  BridgeImpl(std::vector<BoundObject> objects, size_t maxWorkers) : pool_(maxWorkers) {
    auto [ctx, cancel] = WithCancel(Background());
    ctx_ = ctx;
    cancel_ = cancel;
    for (auto& o : objects) {
      // The table is filled only here and read without a lock afterwards, so it must not change
      // once calls can arrive. emplace would silently keep the first of two equal names;
      // Bridge::New rejects those beforehand.
      auto& methods = objects_[o.Name()];
      for (const auto& m : o.Methods()) methods.emplace(m.name, m);
    }
  }

  ~BridgeImpl() override { Stop(); }

  // The reply may come on different threads: the caller's for a malformed or refused call, a
  // worker's for a finished one, and the one running Stop for an abandoned one.
  void Dispatch(std::string_view message, std::function<void(std::string)> reply) override {
    auto decoded = Decode(message);
    if (!decoded) {
      reply(ErrorEnvelope(decoded.error().Text()));
      return;
    }
    auto call = std::make_shared<Pending>(std::move(*decoded));
    call->call.ctx = ctx_;
    // std::function needs copyable closures, and both run and abandon need the reply, so they
    // share one copy.
    auto shared_reply = std::make_shared<std::function<void(std::string)>>(std::move(reply));
    bool queued = pool_.Submit(WorkerPool::Task{
        [call, shared_reply] { (*shared_reply)(Run(*call)); },
        [shared_reply] { (*shared_reply)(ErrorEnvelope(ErrBridgeStopped.Text())); },
    });
    // A refused task is not abandoned by the pool, so without this the page's promise would stay
    // pending.
    if (!queued) (*shared_reply)(ErrorEnvelope(ErrBridgeStopped.Text()));
  }

  void Stop() override {
    pool_.Close();  // first, so that no queued call starts once the context has ended
    // Cancelling before the join lets calls that watch their context end early; the join waits for
    // the others as long as they take.
    cancel_();
    pool_.Stop();
  }

  // Lists the bound names for the page: {"App":["Open"]} makes window.tessaro.App.Open available
  // there.
  std::string RuntimeScript() const override {
    nlohmann::json names = nlohmann::json::object();
    for (const auto& [object, methods] : objects_) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& [name, entry] : methods) list.push_back(name);
      names[object] = std::move(list);
    }
    std::string script(kRuntimeScript);
    constexpr std::string_view kSlot = "__OBJECTS__";
    // The slot has to stay in kRuntimeScript: without it find returns npos and replace throws
    // std::out_of_range.
    script.replace(script.find(kSlot), kSlot.size(), names.dump());
    return script;
  }

 private:
  struct Pending {
    std::string label;  // "Object.Method"
    // Points into objects_, whose map nodes stay put, so it holds while the call waits in the
    // queue.
    const BoundObject::Entry* entry;
    Call call;
  };

  Result<Pending> Decode(std::string_view message) const {
    // With exceptions turned off, a parse failure comes back as a discarded value, tested next.
    auto doc = nlohmann::json::parse(message, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Fail(NewError("malformed bridge message: not a JSON object"));
    auto object = doc.find("object");
    auto method = doc.find("method");
    auto args = doc.find("args");
    if (object == doc.end() || !object->is_string() || method == doc.end() || !method->is_string()) {
      return Fail(NewError("malformed bridge message: object and method must be texts"));
    }
    // A missing or null args passes and counts as no arguments.
    if (args != doc.end() && !args->is_array() && !args->is_null()) {
      return Fail(NewError("malformed bridge message: args must be a list"));
    }
    const std::string& objectName = object->get_ref<const std::string&>();
    const std::string& methodName = method->get_ref<const std::string&>();
    auto o = objects_.find(objectName);
    if (o == objects_.end()) return Fail(Errorf("no bound object %q", objectName));
    auto m = o->second.find(methodName);
    if (m == o->second.end()) return Fail(Errorf("%s has no bound method %q", objectName, methodName));
    Pending p{objectName + "." + methodName, &m->second, {}};
    if (args != doc.end() && args->is_array()) {
      // Each argument is turned back into JSON text, so ["a",1] arrives as the two texts "a",
      // quotes included, and 1.
      for (const auto& a : *args)
        p.call.args.push_back(a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    int arity = m->second.arity;
    // A negative arity accepts any number of arguments. With arity 2 and one argument the page
    // gets "App.Open takes 2 arguments, got 1".
    if (arity >= 0 && p.call.args.size() != static_cast<size_t>(arity)) {
      return Fail(Errorf("%s takes %d arguments, got %d", p.label, arity, p.call.args.size()));
    }
    return p;
  }

  static std::string Run(const Pending& p) {
    Result<std::string> answer = Fail(NewError("no answer"));
    // An exception escaping here would end the process from the worker thread; caught, it becomes
    // an error answer for this call alone.
    try {
      answer = p.entry->fn(p.call);
    } catch (const std::exception& e) {
      answer = Fail(Errorf("%s failed: %s", p.label, e.what()));
    } catch (...) {
      answer = Fail(Errorf("%s failed: unknown exception", p.label));
    }
    if (!answer) {
      std::string text = answer.error() ? answer.error().Text() : p.label + " failed";
      return ErrorEnvelope(text);
    }
    // A function with nothing to return leaves the text empty, which alone would make the envelope
    // invalid JSON.
    if (answer->empty()) return "{\"result\":null}";
    // The answer is spliced in unquoted, so it must be JSON by itself: [1,2] gives
    // {"result":[1,2]}, while a bare word would break the envelope.
    if (!nlohmann::json::accept(*answer)) return ErrorEnvelope(Sprintf("%s answered with invalid JSON", p.label));
    return "{\"result\":" + *answer + "}";
  }

  std::map<std::string, std::map<std::string, BoundObject::Entry>> objects_;
  Ctx ctx_;
  CancelFunc cancel_;
  // Declared last and so destroyed first, before the table and context its tasks use.
  WorkerPool pool_;
};

}  // namespace

Result<std::unique_ptr<Bridge>> Bridge::New(std::vector<BoundObject> objects, size_t maxWorkers) {
  std::set<std::string> seen;
  for (const auto& o : objects) {
    const std::string& name = o.Name();
    // "call" and the "__" names belong to the transport script, whose properties cannot be
    // redefined. "runtime" is allowed: the runtime script merges that object's methods with the
    // event functions.
    if (!IsIdentifier(name) || name == "call" || name.starts_with("__")) {
      return Fail(Errorf("invalid bound object name %q", name));
    }
    if (!seen.insert(name).second) return Fail(Errorf("bound object %q is given twice", name));
    // Created anew for each object, so two objects may share a method name.
    std::set<std::string> methods;
    for (const auto& m : o.Methods()) {
      if (!IsIdentifier(m.name) || m.name.starts_with("__")) {
        return Fail(Errorf("invalid method name %q of bound object %q", m.name, name));
      }
      if (!m.fn) return Fail(Errorf("method %s.%s has no function", name, m.name));
      if (!methods.insert(m.name).second) return Fail(Errorf("method %s.%s is given twice", name, m.name));
    }
  }
  return std::make_unique<BridgeImpl>(std::move(objects), maxWorkers);
}

std::string_view IpcScript() { return kIpcScript; }

// The values are JSON texts already and only the name gets quoted: "saved" with 1 and "x" in
// quotes gives {"event":"saved","data":[1,"x"]}.
Result<std::string> EventEnvelope(std::string_view name, std::span<const std::string> data) {
  if (name.empty()) return Fail(NewError("an event needs a name"));
  std::string out = "{\"event\":" + QuoteJSON(name) + ",\"data\":[";
  for (size_t i = 0; i < data.size(); ++i) {
    // One invalid value fails the whole event, since spliced in it would make the envelope
    // unreadable for the page.
    if (!nlohmann::json::accept(data[i])) return Fail(Errorf("value %d of event %q is not JSON", i, name));
    if (i) out += ',';
    out += data[i];
  }
  out += "]}";
  return out;
}

}  // namespace tessaro::desktop::webview
