// One listener of the local servers (HTTP, HTTPS, WS or WSS): accepts
// connections and serves each on a thread of its own, so a handler may block
// as long as it needs. Private to the server layer.
//
// A request's Ctx ends when its caller leaves while the handler runs (the
// peer resets the connection, or shuts its side with no bytes of its own
// left waiting; over TLS any shut counts), seen within a tenth of the
// shortest time limit. A shut side cannot be told from a close, so the
// reply is still written, and the connection then closed. The Ctx ends too
// when the request's body does not come in time, and when the shut-down's
// grace is over. A peer that stays connected, or pipelines its next
// request, is never cut off by this.
//
// Replies carry only statuses from 100 to 599: any other that a handler
// sets is written as 502.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/ctx.h"
#include "common/error.h"
#include "common/time.h"
#include "launcher/internal/rest/http.h"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace tessaro::launcher::wsConnection {
class Hub;
}  // namespace tessaro::launcher::wsConnection

namespace tessaro::launcher::rest {

struct ListenerOptions {
  std::string name;  // "HTTP", "HTTPS", "WS", "WSS"
  std::string host = "127.0.0.1";
  uint16_t port = 0;                               // 0: any free port
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain
  // Reading a request's head. The first request's head, the TLS handshake
  // included, must be in within this time of the connection's accept; a
  // later one within this time of its first byte. A trickle of bytes renews
  // nothing.
  Duration readHeaderTimeout = std::chrono::seconds(5);
  // Reading the whole request, head and body, from its start (as for the
  // head). Past it a body goes on only while it has come at 1 MiB/s or more
  // on average since that start; a slower one ends its request, answered
  // 408 unless the handler had answered already.
  Duration readTimeout = std::chrono::seconds(5);
  // Writing the reply; the handler's own work is not counted.
  Duration writeTimeout = std::chrono::seconds(30);
  // Waiting for the next request on a kept-alive connection.
  Duration idleTimeout = std::chrono::seconds(30);
  // Connections served at once (each holds a thread). A connection takes a
  // place once its first request's head is in. With every place taken, the
  // connection idle longest between requests is closed to make room; only
  // when none is idle is the newcomer answered 503 and closed. A connection
  // is idle only with no byte of a request read and unanswered, so neither
  // this nor a shut-down drops a request already read.
  size_t maxConnections = 256;
  // Connections whose first head is not yet in (each holds a thread). One
  // more takes the place of the oldest that has sent nothing at all, or else
  // of the oldest, so silent or trickling sockets cannot keep out callers
  // that speak.
  size_t maxPendingConnections = 256;
  // An upgraded WebSocket peer is pinged after this long without a frame
  // from it, and closed when nothing came back this long after the ping.
  Duration wsPingTimeout = std::chrono::seconds(60);
  std::shared_ptr<Router> router;
  // Takes connections upgraded to WebSocket; they live on its I/O thread.
  std::shared_ptr<wsConnection::Hub> hub;
};

class Listener {
 public:
  explicit Listener(ListenerOptions options);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and starts accepting.
  Result<void> Listen();
  // "127.0.0.1:45000".
  std::string Address() const;
  uint16_t Port() const;
  // Stops accepting and closes idle connections; waits for active requests
  // until they end or ctx ends, then closes what is left. Upgraded
  // connections belong to the hub and stay.
  void Shutdown(const Ctx& ctx);
  // Connections that count against maxConnections: their first head is in,
  // and they are neither closed nor upgraded.
  size_t OpenConnections() const;
  // Connections whose first head is not yet in.
  size_t PendingConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::launcher::rest
