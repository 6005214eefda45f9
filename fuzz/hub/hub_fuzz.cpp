// The hub's inbound frames: the input, split at 0x1e bytes, arrives as the
// messages of one client. Every reply the hub writes is a message that
// decodes, and a frame that decodes encodes to a message that decodes the
// same way.
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/http/server/websocket.h"
#include "fuzz/driver/driver.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "launcher/internal/rest/wsConnection/hub_io.h"

namespace tessaro::fuzz {
namespace {

using namespace tessaro::launcher::wsConnection;

// A client that sends the given messages, then closes. It runs on the hub's
// I/O thread.
class ScriptConn final : public Conn {
 public:
  ScriptConn(boost::asio::io_context& io, std::deque<std::string> messages) : io_(io), messages_(std::move(messages)) {}

  // Answers from a posted handler, not from inside the call, so a reader that asks for the next
  // message in its callback doesn't recurse. Once the script is used up or the connection is
  // closed, the read ends with an error and close code 1000.
  void AsyncRead(std::function<void(ReadResult)> done) override {
    boost::asio::post(io_, [this, done = std::move(done)] {
      std::unique_lock lock(mu_);
      if (closed_ || messages_.empty()) {
        MarkDoneLocked();
        // The lock is released before the callback runs, because the callback may call CloseNow,
        // which takes the same non-recursive mutex.
        lock.unlock();
        done(ReadResult{.err = NewError("closed"), .closeCode = 1000, .message = {}});
        return;
      }
      std::string m = std::move(messages_.front());
      messages_.pop_front();
      lock.unlock();
      done(ReadResult{.err = nullptr, .closeCode = 0, .message = std::move(m)});
    });
  }

  // The reply is checked at once, before completion is posted: it must end in a newline, and the
  // text before that must decode.
  void AsyncWrite(std::shared_ptr<const std::string> frame, std::function<void(Error)> done) override {
    std::string_view text = *frame;
    if (!text.ends_with('\n')) FuzzFail("a reply does not end its line");
    text.remove_suffix(1);
    if (!DecodeMessage(text)) FuzzFail("the hub wrote a reply that does not decode: " + std::string(text));
    boost::asio::post(io_, [done = std::move(done)] { done(nullptr); });
  }

  void CloseNow() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    MarkDoneLocked();
  }
  void Post(std::function<void()> fn) override { boost::asio::post(io_, std::move(fn)); }
  std::string RemoteAddress() const override { return "127.0.0.1:1"; }

  // Waits on the done_ flag, not just the notification, so a close that came before the call still
  // counts. False means the limit passed.
  bool WaitDone(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done_; });
  }

 private:
  // The caller must hold mu_, which guards done_.
  void MarkDoneLocked() {
    done_ = true;
    cv_.notify_all();
  }
  boost::asio::io_context& io_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> messages_;
  bool closed_ = false;
  bool done_ = false;
};

// Frames that don't decode are skipped. The comparison is between two encodings, not with the
// input, so a frame may be written differently the first time but must stay the same after that.
void CheckRoundTrip(std::string_view frame) {
  auto m = DecodeMessage(frame);
  if (!m) return;
  std::string text = EncodeMessage(*m);
  auto again = DecodeMessage(text);
  if (!again) FuzzFail("an encoded message does not decode: " + text);
  if (EncodeMessage(*again) != text) FuzzFail("a message changed on a round trip: " + text);
}

// One hub serves every input in the process, so each run has to leave it without clients. The two
// callbacks cover a handler that returns a message and one that returns none.
std::shared_ptr<Hub> TheHub() {
  static std::shared_ptr<Hub> hub = [] {
    auto h = NewHub();
    h->RegisterCallback("echo", [](const Message& m) -> std::optional<Message> { return m; });
    h->RegisterCallback("quiet", [](const Message&) -> std::optional<Message> { return std::nullopt; });
    return h;
  }();
  return hub;
}

}  // namespace

void FuzzOne(std::string_view data) {
  std::deque<std::string> messages;
  size_t start = 0;
  // Takes at most 16 messages and ignores what follows. "ab", 0x1e, "c" gives "ab" and "c"; empty
  // input still gives one empty message.
  while (messages.size() < 16) {
    size_t end = data.find('\x1e', start);
    messages.emplace_back(data.substr(start, end == std::string_view::npos ? end : end - start));
    CheckRoundTrip(messages.back());
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto hub = TheHub();
  auto conn = std::make_shared<ScriptConn>(IoContextOf(*hub), std::move(messages));
  hub->RegisterConnection(conn);
  if (!conn->WaitDone(std::chrono::seconds(5))) FuzzFail("the hub stopped reading a client");
  // The hub lets go of the client once its read ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waiting for done_ isn't enough: it is set before the read callback tells the hub about the
  // close, so the hub may still hold the client here.
  while (hub->ClientCount() != 0) {
    if (std::chrono::steady_clock::now() > deadline) FuzzFail("the hub kept a closed client");
    std::this_thread::yield();
  }
}

}  // namespace tessaro::fuzz
