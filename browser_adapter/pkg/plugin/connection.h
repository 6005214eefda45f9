// The host's side of one plug-in connection: concurrent calls multiplexed
// by id, one reader thread that hands each reply to its caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "browser_adapter/pkg/plugin/plugin.h"
#include "browser_adapter/pkg/plugin/value.h"
#include "common/fd.h"

namespace tessaro::adapter::plugin {

class Connection {
 public:
  // Takes a connected socket past the handshake.
  explicit Connection(common::Fd fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits for the reply until ctx ends; then the pending entry is dropped
  // and ctx's error (Canceled or DeadlineExceeded) returned.
  Result<Value> Call(const Ctx& ctx, std::string_view plugin, std::string_view method, const Value& arg);
  // Asks the plug-in to exit; it closes the connection when it goes.
  Error SendQuit();
  // Fails every pending and later call with reason and ends the reader.
  void Close(Error reason);
  bool Closed() const;

 private:
  struct Pending {
    std::condition_variable cv;
    bool done = false;
    Result<Value> result;
  };
  void ReadLoop();
  void FailAll(const Error& reason);

  common::Fd fd_;
  std::mutex writeMu_;
  mutable std::mutex mu_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  Error closedErr_;
  std::thread reader_;
};

// A Caller bound to one plug-in of a connection.
std::shared_ptr<Caller> NewConnectionCaller(std::shared_ptr<Connection> conn, std::string plugin);

}  // namespace tessaro::adapter::plugin
