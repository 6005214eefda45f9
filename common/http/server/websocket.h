// An upgraded WebSocket connection as its handler sees it. Every callback runs on
// the connection's own I/O thread; at most one read and one write are
// pending at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"

namespace tessaro::common::http::server {

struct ReadResult {
  Error err;            // empty when a message arrived
  int closeCode = 0;    // the peer's close code when it closed the connection; 1006 without a close frame
  std::string message;  // the whole message (text or binary)
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual void AsyncRead(std::function<void(ReadResult)> done) = 0;
  // Writes one text frame.
  virtual void AsyncWrite(std::shared_ptr<const std::string> frame, std::function<void(Error)> done) = 0;
  // Closes the network connection at once, without a closing handshake.
  // Callable from any thread; pending operations end with an error.
  virtual void CloseNow() = 0;
  // Runs fn on the connection's I/O thread.
  virtual void Post(std::function<void()> fn) = 0;
  // "127.0.0.1:52344" or "[::1]:52344".
  virtual std::string RemoteAddress() const = 0;
};

}  // namespace tessaro::common::http::server
