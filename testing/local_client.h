// Clients of the local servers for tests: HTTP/1.1 with keep-alive and a
// WebSocket client, plain or TLS (trusting a given CA), every call with a
// deadline so a stuck server fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tessaro::testing {

using namespace std::chrono_literals;

struct ClientOptions {
  std::string host = "127.0.0.1";
  bool tls = false;
  std::string caPem;  // trusted for TLS; checks are on
  std::string serverName = "localhost";
  std::chrono::milliseconds timeout = 10s;
  // Socket receive buffer in bytes, 0 for the system's; a small one makes a
  // client that stops reading back up quickly.
  int receiveBuffer = 0;
  // Local address to connect from ("" = any), e.g. another loopback address.
  std::string localAddress;
  // The Host header of a WebSocket upgrade; "" = host:port.
  std::string hostHeader;
};

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keepAlive = true;
  // First value of name (case-insensitive), "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  static Result<HttpClient> Connect(uint16_t port, const ClientOptions& options = {});
  // Sends one request on the kept connection and reads its reply.
  Result<HttpReply> Do(std::string_view method, std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {}, std::string body = "");
  // Reads one reply (an interim 100 Continue counts as one).
  Result<HttpReply> ReadReply(std::string_view method = "GET");
  // Writes raw bytes (a half request, say) without reading.
  Result<void> WriteRaw(std::string_view bytes);
  // Waits until the server closes the connection; an error when it does not
  // within the timeout.
  Result<void> WaitClosed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection.
Result<HttpReply> HttpDo(uint16_t port, std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const ClientOptions& options = {}, std::string body = "");

class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(WsClient&&) noexcept;
  WsClient& operator=(WsClient&&) noexcept;

  // Opens path on port; origin "" sends no Origin header. A refused
  // upgrade is an error whose text holds the status.
  static Result<WsClient> Connect(uint16_t port, std::string_view path, std::string_view origin = "",
                                  const ClientOptions& options = {});
  // The next message; an error on close, failure or timeout.
  Result<std::string> Read();
  Result<std::string> Read(std::chrono::milliseconds timeout);
  Result<void> Write(std::string_view text);
  // Sends a close frame with code and waits for the server's side.
  Result<void> Close(int code);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::testing
