#include "launcher/internal/rest/wsConnection/hub.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "common/ctx.h"
#include "common/json/record.h"
#include "common/sync/task_group.h"
#include "common/sync/thread_name.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/wsConnection/hub_io.h"

namespace tessaro::launcher::wsConnection {

struct ClientPlace {};

namespace {

// A frame as the codec reads and writes it: keys matched without regard to
// case, "content" kept as sent.
struct wireMessage {
  std::string Type;
  json::RawMessage Content;
  static const json::Table& JsonTable();
};

const json::Table& wireMessage::JsonTable() {
  using R = wireMessage;
  static const json::Table t = json::Table::Of<R>("Message",
                                                  {
                                                      {"type", &R::Type, json::Required},
                                                      {"content", &R::Content, json::Required},
                                                  },
                                                  {.policy = json::Policy::Plain});
  return t;
}

struct Client {
  std::shared_ptr<Conn> conn;
  Place place;  // given back at the close
  Ctx ctx;
  CancelFunc cancel;
  // Guarded by the hub's client-list lock.
  std::deque<std::shared_ptr<const std::string>> queue;
  bool pumping = false;  // a write is in flight or scheduled
  bool closed = false;
};

class HubImpl final : public Hub {
 public:
  HubImpl() : work_(boost::asio::make_work_guard(ioc_)), handlers_(std::make_unique<common::TaskGroup>("ws-handler")) {
    thread_ = std::thread([this] {
      common::SetThreadName("ws-hub");
      ioc_.run();
    });
  }

  ~HubImpl() override {
    {
      std::lock_guard lock(mu_);
      // CloseLocked takes the client out of the list; hold it first.
      while (!clients_.empty()) {
        std::shared_ptr<Client> client = clients_.back();
        CloseLocked(client);
      }
    }
    work_.reset();
    thread_.join();     // the pending closes run, then the context has no work
    handlers_->Stop();  // waits for running handlers
  }

  void CloseAll(Duration limit) override {
    {
      std::lock_guard lock(mu_);
      while (!clients_.empty()) {
        std::shared_ptr<Client> client = clients_.back();
        CloseLocked(client);
      }
    }
    std::unique_lock lock(flightMu_);
    if (!flightDone_.wait_for(lock, limit, [&] { return inFlight_ == 0; })) {
      log::Log().Warnf("websocket connections still busy after their close");
    }
  }

  Place TakePlace(size_t maxClients) override {
    size_t taken = places_->load();
    do {
      if (taken >= maxClients) return nullptr;
    } while (!places_->compare_exchange_weak(taken, taken + 1));
    return Place(new ClientPlace, [places = places_](ClientPlace* p) {
      delete p;
      --*places;
    });
  }

  void RegisterConnection(std::shared_ptr<Conn> conn, Place place) override {
    auto client = std::make_shared<Client>();
    client->conn = std::move(conn);
    client->place = std::move(place);
    std::tie(client->ctx, client->cancel) = WithCancel(Background());
    {
      std::lock_guard lock(mu_);
      clients_.push_back(client);
    }
    client->conn->Post([this, client, flight = std::make_shared<InFlight>(this)] { ReadNext(client); });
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
    log::Log().Warnf("Received a message we don't understand. Message type: %s", type);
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
      log::Log().Infof("Message buffer full - closing connection");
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
    client->conn->AsyncWrite(std::move(frame), [this, client, flight = std::make_shared<InFlight>(this)](Error err) {
      if (err) {
        std::lock_guard lock(mu_);
        if (!client->closed) log::Log().Errorf("Failed to write message: %v", err);
        CloseLocked(client);
        return;
      }
      Pump(client);
    });
  }

  // The read loop: reads a frame, hands it to its handler off the I/O
  // thread, queues the reply, reads the next.
  void ReadNext(const std::shared_ptr<Client>& client) {
    client->conn->AsyncRead([this, client, flight = std::make_shared<InFlight>(this)](ReadResult r) {
      if (r.err) {
        if (r.closeCode != 0 && r.closeCode != 1001 && r.closeCode != 1006)
          log::Log().Errorf("WebSocket error: %v", r.err);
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
      // Off the I/O thread: a handler may block. The client's next read
      // starts when it is done, so its messages are handled in order.
      if (handlers_->Go([this, client, msg = std::move(*msg)](const Ctx&) { Handle(client, msg); })) {
        std::lock_guard lock(mu_);
        CloseLocked(client);
      }
    });
  }

  void Handle(const std::shared_ptr<Client>& client, const Message& msg) {
    std::optional<Message> reply;
    try {
      reply = processMessage(msg.Type, msg.Content);
    } catch (const std::exception& e) {
      log::Log().Errorf("Panic in handleMessages: %v", std::string(e.what()));
      std::lock_guard lock(mu_);
      CloseLocked(client);
      return;
    } catch (...) {
      log::Log().Errorf("Panic in handleMessages: %v", std::string("unknown exception"));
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
    client->place.reset();
    log::Log().Infof("Client connection closed");
  }

  // Reads, writes and posted reads not yet completed; CloseAll waits for none.
  class InFlight {
   public:
    explicit InFlight(HubImpl* hub) : hub_(hub) {
      std::lock_guard lock(hub_->flightMu_);
      ++hub_->inFlight_;
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() {
      std::lock_guard lock(hub_->flightMu_);
      if (--hub_->inFlight_ == 0) hub_->flightDone_.notify_all();
    }

   private:
    HubImpl* hub_;
  };

  // Places taken; shared with the places, which may outlive the hub.
  const std::shared_ptr<std::atomic<size_t>> places_ = std::make_shared<std::atomic<size_t>>(0);
  std::mutex flightMu_;
  std::condition_variable flightDone_;
  int inFlight_ = 0;

  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  mutable std::mutex mu_;  // the client-list lock; also guards every client's queue
  std::vector<std::shared_ptr<Client>> clients_;
  std::mutex cbMu_;  // the callback lock
  std::map<std::string, Callback, std::less<>> callbacks_;
  std::unique_ptr<common::TaskGroup> handlers_;
  std::thread thread_;
};

}  // namespace

Result<Message> DecodeMessage(std::string_view frame) {
  // The first JSON value of the frame is the message; what follows it is
  // not read.
  json::Lexer lex(frame);
  std::string_view first = lex.Raw();
  if (!lex.Ok()) return Fail(lex.GetError());
  wireMessage m;
  if (Error err = json::Unmarshal(first, m)) return Fail(err);
  return Message{std::move(m.Type), std::move(m.Content.text)};
}

std::string EncodeMessage(const Message& m) {
  wireMessage w{m.Type, json::RawMessage{m.Content}};
  auto text = json::Marshal(w);
  return text ? *text : std::string(R"({"type":"error","content":null})");
}

std::shared_ptr<Hub> NewHub() { return std::make_shared<HubImpl>(); }

boost::asio::io_context& IoContextOf(Hub& hub) { return dynamic_cast<HubImpl&>(hub).Io(); }

std::shared_ptr<Hub> DefaultHub() {
  // Lives as long as the process; never destroyed, so no thread is joined at exit.
  static auto* hub = new std::shared_ptr<Hub>(NewHub());
  return *hub;
}

void RegisterConnection(std::shared_ptr<Conn> conn) { DefaultHub()->RegisterConnection(std::move(conn)); }
void RegisterCallback(std::string type, Callback handler) {
  DefaultHub()->RegisterCallback(std::move(type), std::move(handler));
}
void Send(const Producer& producer) { DefaultHub()->Send(producer); }

}  // namespace tessaro::launcher::wsConnection
