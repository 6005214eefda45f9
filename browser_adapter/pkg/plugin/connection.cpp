/*
 * Carries many callers' requests over one socket and completes them on a single reader thread.
 * Call files a Pending under mu_, writes its frame under writeMu_, then sleeps on its own
 * condition variable until ReadLoop finds the id and wakes it. Read failures, bad frames and Close
 * all end in FailAll, which also makes later calls fail. The two mutexes are never held together,
 * so a blocked write does not stop replies from being delivered.
 */
#include "browser_adapter/pkg/plugin/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include "browser_adapter/pkg/plugin/wire.h"
#include "common/format.h"

namespace tessaro::adapter::plugin {

Connection::Connection(common::Fd fd) : fd_(std::move(fd)) {
  reader_ = std::thread([this] { ReadLoop(); });
}

Connection::~Connection() { Close(ErrConnectionClosed); }

bool Connection::Closed() const {
  std::lock_guard lock(mu_);
  return static_cast<bool>(closedErr_);
}

Result<Value> Connection::Call(const Ctx& ctx, std::string_view plugin, std::string_view method, const Value& arg) {
  if (Error err = ctx.Err()) return Fail(err);
  auto p = std::make_shared<Pending>();
  uint64_t id;
  {
    // The closed check and the insert share one lock, so FailAll either sees this entry or has
    // already set closedErr_. The entry goes in before the write because the reply may come at
    // once.
    std::lock_guard lock(mu_);
    if (closedErr_) return Fail(closedErr_);
    id = nextId_++;
    pending_.emplace(id, p);
  }
  // Wakes the wait below when ctx ends. Registered before the lock is taken
  // (it may run at once) and released after the lock is let go.
  auto wake = ctx.OnCancel([this, p] {
    std::lock_guard lock(mu_);
    p->cv.notify_all();
  });
  Frame f;
  f.kind = FrameKind::kRequest;
  f.id = id;
  f.plugin = std::string(plugin);
  f.method = std::string(method);
  f.value = arg;
  Error err;
  {
    std::lock_guard lock(writeMu_);
    err = WriteFrame(fd_.Get(), EncodeFrame(f));
  }
  std::unique_lock lock(mu_);
  // When the reader has already completed the call, its result wins over the write error.
  if (err && !p->done) {
    pending_.erase(id);
    return Fail(err);
  }
  p->cv.wait(lock, [&] { return p->done || ctx.Done(); });
  if (!p->done) {
    pending_.erase(id);  // a reply that comes later finds nobody
    return Fail(ctx.Err());
  }
  return std::move(p->result);
}

Error Connection::SendQuit() {
  Frame f;
  f.kind = FrameKind::kQuit;
  std::lock_guard lock(writeMu_);
  return WriteFrame(fd_.Get(), EncodeFrame(f));
}

void Connection::FailAll(const Error& reason) {
  std::lock_guard lock(mu_);
  // The first reason stays: a Close after the peer hung up does not replace the reader's error.
  if (!closedErr_) closedErr_ = reason;
  for (auto& [id, p] : pending_) {
    p->result = Fail(closedErr_);
    p->done = true;
    p->cv.notify_all();
  }
  pending_.clear();
}

void Connection::ReadLoop() {
  for (;;) {
    auto payload = ReadFrame(fd_.Get());
    if (!payload) {
      FailAll(payload.error());
      return;
    }
    auto f = DecodeFrame(*payload);
    if (!f || f->kind != FrameKind::kResponse) {
      FailAll(f ? NewError("plugin connection: unexpected frame from the plug-in") : f.error());
      ::shutdown(fd_.Get(), SHUT_RDWR);
      return;
    }
    std::lock_guard lock(mu_);
    auto it = pending_.find(f->id);
    if (it == pending_.end()) continue;  // a reply nobody waits for
    auto p = it->second;
    pending_.erase(it);
    if (f->failed) {
      p->result = Fail(NewError(std::move(f->errorText)));
    } else {
      p->result = std::move(f->value);
    }
    p->done = true;
    p->cv.notify_all();
  }
}

// Records reason before the shutdown, whose read error would otherwise be kept instead. The
// shutdown wakes the reader from its blocking read so that the join can finish; the id check keeps
// the reader from joining itself.
void Connection::Close(Error reason) {
  FailAll(reason);
  ::shutdown(fd_.Get(), SHUT_RDWR);
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

namespace {

class ConnectionCaller final : public Caller {
 public:
  ConnectionCaller(std::shared_ptr<Connection> conn, std::string plugin)
      : conn_(std::move(conn)), plugin_(std::move(plugin)) {}
  Result<Value> Call(const Ctx& ctx, std::string_view method, const Value& arg) override {
    return conn_->Call(ctx, plugin_, method, arg);
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::string plugin_;
};

}  // namespace

std::shared_ptr<Caller> NewConnectionCaller(std::shared_ptr<Connection> conn, std::string plugin) {
  return std::make_shared<ConnectionCaller>(std::move(conn), std::move(plugin));
}

}  // namespace tessaro::adapter::plugin
