#include "launcher/internal/rest/wsConnection/hub.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/ctx.h"
#include "launcher/internal/rest/log.h"
#include "launcher/internal/rest/worker_pool.h"
#include "launcher/internal/rest/wsConnection/hub_io.h"

namespace tessaro::launcher::wsConnection {
namespace {

namespace log = rest::log;

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// The end of the JSON value starting at i (syntax is checked later); npos
// when it does not end.
size_t ValueEnd(std::string_view s, size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  if (s[i] == '"') {
    for (size_t j = i + 1; j < s.size(); ++j) {
      if (s[j] == '\\') {
        ++j;
      } else if (s[j] == '"') {
        return j + 1;
      }
    }
    return std::string_view::npos;
  }
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (size_t j = i; j < s.size(); ++j) {
      char c = s[j];
      if (c == '"') {
        j = ValueEnd(s, j);
        if (j == std::string_view::npos) return j;
        --j;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return j + 1;
      }
    }
    return std::string_view::npos;
  }
  size_t j = i;
  while (j < s.size() && s[j] != ',' && s[j] != '}' && s[j] != ']' && s[j] != ' ' && s[j] != '\t' && s[j] != '\n' &&
         s[j] != '\r')
    ++j;
  return j;
}

bool KeyIs(std::string_view key, std::string_view want) {
  if (key.size() != want.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != want[i]) return false;
  }
  return true;
}

struct Client {
  std::shared_ptr<Conn> conn;
  Ctx ctx;
  CancelFunc cancel;
  // Guarded by the hub's client-list lock.
  std::deque<std::shared_ptr<const std::string>> queue;
  bool pumping = false;  // a write is in flight or scheduled
  bool closed = false;
};

class HubImpl final : public Hub {
 public:
  HubImpl() : work_(boost::asio::make_work_guard(ioc_)), pool_(std::make_unique<rest::WorkerPool>("ws-handler", 2)) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "ws-hub");
      ioc_.run();
    });
  }

  ~HubImpl() override {
    {
      std::lock_guard lock(mu_);
      while (!clients_.empty()) CloseLocked(clients_.back());
    }
    pool_.reset();  // waits for running handlers
    work_.reset();
    thread_.join();  // the pending closes run, then the context has no work
  }

  void RegisterConnection(std::shared_ptr<Conn> conn) override {
    auto client = std::make_shared<Client>();
    client->conn = std::move(conn);
    std::tie(client->ctx, client->cancel) = WithCancel(Background());
    {
      std::lock_guard lock(mu_);
      clients_.push_back(client);
    }
    client->conn->Post([this, client] { ReadNext(client); });
  }

  void RegisterCallback(std::string type, Callback handler) override {
    std::lock_guard lock(cbMu_);
    callbacks_[std::move(type)] = std::move(handler);
  }

  void Send(const Producer& producer) override {
    std::lock_guard lock(mu_);
    Produced produced = producer();
    if (produced.skip) return;
    auto frame = std::make_shared<const std::string>(std::move(produced.payload) + "\n");
    // Closing a client reorders the list; walk a copy.
    std::vector<std::shared_ptr<Client>> clients = clients_;
    for (const auto& client : clients) EnqueueLocked(client, frame);
  }

  std::optional<Message> processMessage(const std::string& type, const std::string& content) override {
    Callback handler;
    {
      std::lock_guard lock(cbMu_);
      if (auto it = callbacks_.find(type); it != callbacks_.end()) handler = it->second;
    }
    if (handler) return handler(Message{type, content});
    log::Warnf("Received a message we don't understand. Message type: %s", type);
    return Message{"error", "\"Unknown message type\""};
  }

  size_t ClientCount() const override {
    std::lock_guard lock(mu_);
    return clients_.size();
  }

  boost::asio::io_context& Io() { return ioc_; }

 private:
  // Queues frame without waiting; a full queue closes the client.
  void EnqueueLocked(const std::shared_ptr<Client>& client, std::shared_ptr<const std::string> frame) {
    if (client->closed) return;
    if (client->queue.size() >= kSendQueueFrames) {
      log::Infof("Message buffer full - closing connection");
      CloseLocked(client);
      return;
    }
    client->queue.push_back(std::move(frame));
    if (!client->pumping) {
      client->pumping = true;
      client->conn->Post([this, client] { Pump(client); });
    }
  }

  // The write pump: the only writer of the connection, on its I/O thread.
  void Pump(const std::shared_ptr<Client>& client) {
    std::shared_ptr<const std::string> frame;
    {
      std::lock_guard lock(mu_);
      if (client->closed || client->queue.empty()) {
        client->pumping = false;
        return;
      }
      frame = std::move(client->queue.front());
      client->queue.pop_front();
    }
    client->conn->AsyncWrite(std::move(frame), [this, client](Error err) {
      if (err) {
        std::lock_guard lock(mu_);
        if (!client->closed) log::Errorf("Failed to write message: %v", err);
        CloseLocked(client);
        return;
      }
      Pump(client);
    });
  }

  // The read loop: reads a frame, hands it to its handler off the I/O
  // thread, queues the reply, reads the next.
  void ReadNext(const std::shared_ptr<Client>& client) {
    client->conn->AsyncRead([this, client](ReadResult r) {
      if (r.err) {
        if (r.closeCode != 0 && r.closeCode != 1001 && r.closeCode != 1006) log::Errorf("WebSocket error: %v", r.err);
        std::lock_guard lock(mu_);
        CloseLocked(client);
        return;
      }
      auto msg = DecodeMessage(r.message);
      if (!msg) {
        std::lock_guard lock(mu_);
        CloseLocked(client);
        return;
      }
      pool_->Post([this, client, msg = std::move(*msg)] { Handle(client, msg); });
    });
  }

  void Handle(const std::shared_ptr<Client>& client, const Message& msg) {
    std::optional<Message> reply;
    try {
      reply = processMessage(msg.Type, msg.Content);
    } catch (const std::exception& e) {
      log::Errorf("Panic in handleMessages: %v", std::string(e.what()));
      std::lock_guard lock(mu_);
      CloseLocked(client);
      return;
    } catch (...) {
      log::Errorf("Panic in handleMessages: %v", std::string("unknown exception"));
      std::lock_guard lock(mu_);
      CloseLocked(client);
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (client->closed) return;
      if (reply) {
        EnqueueLocked(client, std::make_shared<const std::string>(EncodeMessage(*reply) + "\n"));
        if (client->closed) return;
      }
    }
    client->conn->Post([this, client] { ReadNext(client); });
  }

  // The close step; runs once per client, under the client-list lock.
  void CloseLocked(const std::shared_ptr<Client>& client) {
    if (client->closed) return;
    client->closed = true;
    for (size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i] == client) {
        clients_[i] = std::move(clients_.back());
        clients_.pop_back();
        break;
      }
    }
    client->cancel();
    client->conn->CloseNow();
    client->queue.clear();
    log::Infof("Client connection closed");
  }

  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  mutable std::mutex mu_;  // the client-list lock; also guards every client's queue
  std::vector<std::shared_ptr<Client>> clients_;
  std::mutex cbMu_;  // the callback lock
  std::map<std::string, Callback, std::less<>> callbacks_;
  std::unique_ptr<rest::WorkerPool> pool_;
  std::thread thread_;
};

}  // namespace

Result<Message> DecodeMessage(std::string_view frame) {
  size_t start = SkipSpace(frame, 0);
  size_t end = ValueEnd(frame, start);
  if (end == std::string_view::npos) return Fail(NewError("unexpected end of JSON input"));
  std::string_view value = frame.substr(start, end - start);
  if (!nlohmann::json::accept(value)) return Fail(NewError("invalid JSON message"));
  if (value.empty() || value[0] != '{') return Fail(NewError("json: cannot unmarshal into a message"));
  Message m;
  // Walk the members to keep "content" as sent. Keys match without regard to case.
  size_t i = SkipSpace(value, 1);
  while (i < value.size() && value[i] != '}') {
    size_t keyEnd = ValueEnd(value, i);
    std::string key = nlohmann::json::parse(value.substr(i, keyEnd - i), nullptr, false).get<std::string>();
    i = SkipSpace(value, keyEnd);
    i = SkipSpace(value, i + 1);  // the colon
    size_t vEnd = ValueEnd(value, i);
    std::string_view member = value.substr(i, vEnd - i);
    if (KeyIs(key, "type")) {
      if (member == "null") {
        m.Type.clear();
      } else if (member[0] != '"') {
        return Fail(NewError("json: cannot unmarshal into Go struct field Message.type of type string"));
      } else {
        m.Type = nlohmann::json::parse(member, nullptr, false).get<std::string>();
      }
    } else if (KeyIs(key, "content")) {
      m.Content = std::string(member);
    }
    i = SkipSpace(value, vEnd);
    if (i < value.size() && value[i] == ',') i = SkipSpace(value, i + 1);
  }
  return m;
}

std::string EncodeMessage(const Message& m) {
  std::string out = R"({"type":)";
  out += nlohmann::json(m.Type).dump();
  out += R"(,"content":)";
  out += m.Content.empty() ? std::string("null") : m.Content;
  out += '}';
  return out;
}

std::shared_ptr<Hub> NewHub() { return std::make_shared<HubImpl>(); }

boost::asio::io_context& IoContextOf(Hub& hub) { return dynamic_cast<HubImpl&>(hub).Io(); }

std::shared_ptr<Hub> DefaultHub() {
  // Lives as long as the process; never destroyed, so no thread is joined at exit.
  static auto* hub = new std::shared_ptr<Hub>(NewHub());
  return *hub;
}

void RegisterConnection(std::shared_ptr<Conn> conn) { DefaultHub()->RegisterConnection(std::move(conn)); }
void RegisterCallback(std::string type, Callback handler) { DefaultHub()->RegisterCallback(std::move(type), std::move(handler)); }
void Send(const Producer& producer) { DefaultHub()->Send(producer); }

}  // namespace tessaro::launcher::wsConnection
