/*
 * Exercises Bridge from the outside: messages go in as JSON text through Dispatch and the tests
 * compare the exact envelope that comes back. Ask turns the callback style of Dispatch into a
 * blocking call, and Calculator supplies an object whose methods cover the normal and the failing
 * ways a bound method can end. The concurrency tests build their own objects with latches, so that
 * calls are known to be running at the moment that matters. The last tests check the generated
 * script and the event envelope, which need no dispatching.
 */
#include "desktop-app/internal/webview/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "common/format.h"

namespace tessaro::desktop::webview {
namespace {

using namespace std::chrono_literals;

// Dispatches one message and waits for its answer.
std::string Ask(Bridge& b, std::string_view message) {
  // The callback shares ownership of the promise, because an answer that arrives after the timeout
  // below would otherwise write into a destroyed object.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto got = answer->get_future();
  b.Dispatch(message, [answer](std::string envelope) { answer->set_value(std::move(envelope)); });
  // No envelope looks like this text, so a lost answer shows up as a failed comparison instead of
  // a hanging test.
  if (got.wait_for(10s) != std::future_status::ready) return "<no answer>";
  return got.get();
}

// Builds a bridge with four workers and one object. Add and Echo succeed; Fail returns an error,
// Nothing an empty text, Broken text that is not JSON, and Throws leaves by an exception, so each
// path from a method to its envelope can be asked for by name.
std::unique_ptr<Bridge> Calculator() {
  BoundObject calc("Calc");
  calc.Bind("Add", 2,
            [](const Call& c) -> Result<std::string> {
              // Both indexes exist because the bound count of 2 is checked by the bridge first: a
              // call with [1] is answered with an error and never gets here.
              return Sprintf("%d", std::stoi(c.args[0]) + std::stoi(c.args[1]));
            })
      .Bind("Echo", -1,
            [](const Call& c) -> Result<std::string> {
              // Joins the argument texts unparsed into one JSON list, so the arguments 1 and "x"
              // come back as [1,"x"] and no arguments as [].
              std::string out = "[";
              for (size_t i = 0; i < c.args.size(); ++i) out += (i ? "," : "") + c.args[i];
              return out + "]";
            })
      .Bind("Fail", 0, [](const Call&) -> Result<std::string> { return Fail(NewError("disk is full")); })
      .Bind("Nothing", 0, [](const Call&) -> Result<std::string> { return std::string(); })
      .Bind("Broken", 0, [](const Call&) -> Result<std::string> { return std::string("{not json"); })
      .Bind("Throws", 0, [](const Call&) -> Result<std::string> { throw std::runtime_error("boom"); });
  std::vector<BoundObject> objects;
  objects.push_back(std::move(calc));
  auto b = Bridge::New(std::move(objects), 4);
  EXPECT_TRUE(b) << b.error().Text();
  return std::move(*b);
}

TEST(Bridge, AnswersCallsInTheEnvelope) {
  auto b = Calculator();
  struct Case {
    std::string message, answer;
  };
  // A missing "args" counts as an empty list, while one of another type is malformed. In the Echo
  // case the page sends U+2028 as a six-character escape and gets the character itself back in
  // UTF-8: the same value in another spelling. The later rows go through the refusals in turn:
  // wrong count, unknown method, unknown object, malformed message.
  for (const auto& c : std::vector<Case>{
           {R"({"object":"Calc","method":"Add","args":[2,3]})", R"({"result":5})"},
           {R"({"object":"Calc","method":"Echo","args":[{"a":[1,"x"]},"\u2028 ü",null,1.5]})",
            "{\"result\":[{\"a\":[1,\"x\"]},\"\u2028 \xc3\xbc\",null,1.5]}"},
           {R"({"object":"Calc","method":"Echo"})", R"({"result":[]})"},
           {R"({"object":"Calc","method":"Fail","args":[]})", R"({"error":"disk is full"})"},
           {R"({"object":"Calc","method":"Nothing","args":[]})", R"({"result":null})"},
           {R"({"object":"Calc","method":"Broken","args":[]})",
            R"({"error":"Calc.Broken answered with invalid JSON"})"},
           {R"({"object":"Calc","method":"Throws","args":[]})", R"({"error":"Calc.Throws failed: boom"})"},
           {R"({"object":"Calc","method":"Add","args":[1]})", R"({"error":"Calc.Add takes 2 arguments, got 1"})"},
           {R"({"object":"Calc","method":"Sub","args":[]})", R"({"error":"Calc has no bound method \"Sub\""})"},
           {R"({"object":"App","method":"Add","args":[]})", R"({"error":"no bound object \"App\""})"},
           {R"({"object":"Calc","method":"Add","args":{}})",
            R"({"error":"malformed bridge message: args must be a list"})"},
           {R"({"object":1,"method":"Add"})",
            R"({"error":"malformed bridge message: object and method must be texts"})"},
           {R"([1,2])", R"({"error":"malformed bridge message: not a JSON object"})"},
           {"not json", R"({"error":"malformed bridge message: not a JSON object"})"},
       }) {
    EXPECT_EQ(Ask(*b, c.message), c.answer) << c.message;
  }
}

TEST(Bridge, RefusesBadNames) {
  auto make = [](std::string object, std::string method) {
    BoundObject o(std::move(object));
    o.Bind(std::move(method), 0, [](const Call&) -> Result<std::string> { return std::string(); });
    std::vector<BoundObject> v;
    v.push_back(std::move(o));
    return v;
  };
  // Each pair has one bad half: empty, a leading digit, a dot or dash, or a name the bridge keeps
  // for itself. The other half is valid, so the refusal can come only from the bad one.
  for (const auto& [object, method] : std::vector<std::pair<std::string, std::string>>{{"", "Go"},
                                                                                       {"1App", "Go"},
                                                                                       {"App.X", "Go"},
                                                                                       {"call", "Go"},
                                                                                       {"__proto__", "Go"},
                                                                                       {"App", "Go-Go"},
                                                                                       {"App", "__lookupGetter__"},
                                                                                       {"App", ""}}) {
    EXPECT_FALSE(Bridge::New(make(object, method), 1)) << object << "." << method;
  }
  // The same object name twice is refused, even though both objects are otherwise valid.
  auto twice = make("App", "Go");
  twice.push_back(twice.front());
  EXPECT_FALSE(Bridge::New(std::move(twice), 1));
  BoundObject same("App");
  same.Bind("Go", 0, [](const Call&) -> Result<std::string> { return std::string(); });
  // A different argument count does not make a second "Go" acceptable; methods are told apart by
  // name alone.
  same.Bind("Go", 1, [](const Call&) -> Result<std::string> { return std::string(); });
  std::vector<BoundObject> v;
  v.push_back(same);
  EXPECT_FALSE(Bridge::New(std::move(v), 1));
  // Dollar sign, underscore and a digit after the first character are allowed, so the checks above
  // are not simply refusing everything.
  EXPECT_TRUE(Bridge::New(make("$App_2", "_go$"), 1));
}

// A slow call does not hold up others: calls run side by side.
TEST(Bridge, CallsRunAtTheSameTime) {
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  BoundObject slow("Slow");
  slow.Bind("Meet", 0, [&](const Call&) -> Result<std::string> {
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    // Each call holds its worker until three are inside. If calls ran one after another, the first
    // would wait out its 10 seconds and answer "alone" instead of true.
    if (!cv.wait_for(lock, 10s, [&] { return inside >= 3; })) return Fail(NewError("alone"));
    return std::string("true");
  });
  std::vector<BoundObject> v;
  v.push_back(std::move(slow));
  auto b = std::move(*Bridge::New(std::move(v), 8));
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 3; ++i) {
    // Ask blocks until its answer comes, so each of the three calls needs a thread of its own to
    // be under way together.
    answers.push_back(std::async(std::launch::async, [&] { return Ask(*b, R"({"object":"Slow","method":"Meet"})"); }));
  }
  for (auto& a : answers) EXPECT_EQ(a.get(), R"({"result":true})");
}

// Closing ends the calls' context, answers what waits and runs nothing new.
TEST(Bridge, StopEndsRunningCallsAndAnswersTheRest) {
  std::promise<void> entered;
  std::once_flag once;
  BoundObject o("Job");
  o.Bind("Wait", 0, [&](const Call& c) -> Result<std::string> {
    // A promise can be set once only and a second set_value throws, so the flag protects against
    // the method being entered again.
    std::call_once(once, [&] { entered.set_value(); });
    c.ctx.WaitFor(10s);
    if (c.ctx.Err()) return Fail(c.ctx.Err());
    return std::string("\"finished\"");
  });
  std::vector<BoundObject> v;
  v.push_back(std::move(o));
  auto b = std::move(*Bridge::New(std::move(v), 1));  // one worker: the second call queues
  std::promise<std::string> first, second;
  b->Dispatch(R"({"object":"Job","method":"Wait"})", [&](std::string e) { first.set_value(e); });
  b->Dispatch(R"({"object":"Job","method":"Wait"})", [&](std::string e) { second.set_value(e); });
  // Stop must find the first call running and not still queued, since the two states are answered
  // with different texts.
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  b->Stop();
  // The running call sees its context end and returns that error itself; the queued one and the
  // later one never run and get the bridge's own error.
  EXPECT_EQ(first.get_future().get(), R"({"error":"context canceled"})");
  EXPECT_EQ(second.get_future().get(), R"({"error":"the window is closing"})");
  EXPECT_EQ(Ask(*b, R"({"object":"Job","method":"Wait"})"), R"({"error":"the window is closing"})");
}

TEST(Bridge, RuntimeScriptListsTheBoundMethods) {
  auto b = Calculator();
  std::string script = b->RuntimeScript();
  // The methods are listed in alphabetical order, not in the order Calculator bound them.
  EXPECT_NE(script.find(R"({"Calc":["Add","Broken","Echo","Fail","Nothing","Throws"]})"), std::string::npos);
  // The placeholder must have been replaced by the list.
  EXPECT_EQ(script.find("__OBJECTS__"), std::string::npos);
  EXPECT_NE(IpcScript().find("messageHandlers.tessaro"), std::string_view::npos);
}

TEST(EventEnvelope, CarriesValuesAsGiven) {
  std::vector<std::string> data = {R"({"status":"checking"})", "1", "\"x\""};
  // The data entries are JSON texts and go in unchanged: the text 1 becomes a number and the text
  // "x" with its quotes a string. The name is plain text, so a quote inside it is escaped, as the
  // next check shows.
  EXPECT_EQ(EventEnvelope("check-update", data).value_or(""),
            R"({"event":"check-update","data":[{"status":"checking"},1,"x"]})");
  EXPECT_EQ(EventEnvelope("a\"b", {}).value_or(""), R"({"event":"a\"b","data":[]})");
  std::vector<std::string> bad = {"{oops"};
  EXPECT_FALSE(EventEnvelope("x", bad));
  EXPECT_FALSE(EventEnvelope("", {}));
}

}  // namespace
}  // namespace tessaro::desktop::webview
