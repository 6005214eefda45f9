// A forward proxy on 127.0.0.1 for tests of clients that go through a
// user's proxy. Each of its two ports speaks HTTP (absolute-form requests
// and CONNECT) and SOCKS5, told apart by the first byte: Port() in the
// clear, TlsPort() inside TLS (an "https" proxy) with a self-signed
// certificate for 127.0.0.1 and localhost made at Start. It relays to the
// target and records what passed.
//
//   ForwardProxy proxy({.credentials = ProxyCredentials{"u", "p"}});
//   ASSERT_TRUE(proxy.Start());
//   auto doer = NewHttpClient({.proxyMode = ProxyMode::kUrl,
//                              .proxyUrl = ProxyURL("socks5", "127.0.0.1", proxy.Port(), "u", "p")});
//   ... calls through doer ...
//   proxy.Requests()[0].address  // "localhost:40123": a name asked for stays a name
//
// Targets are reached only on loopback addresses: a name is resolved here
// and must give one, any other target is refused (502 over HTTP, "not
// allowed" over SOCKS5) and recorded with relayed false. A plain request is
// sent on with its request line in origin form, without its proxy fields and
// with "Connection: close", so every proxy connection carries one request.
// Tunnels (CONNECT, SOCKS5) relay bytes both ways until both sides close.
// A TLS handshake sent to the plain port gets a plain 400 and the close.
// With credentials set, a request without exactly those is refused (407
// over HTTP, a failed sub-negotiation over SOCKS5) and recorded with
// relayed false.
//
// One thread serves every connection; Stop (or the destructor) closes them
// all and joins it. The accessors may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace tessaro::testing {

// Basic credentials over HTTP and CONNECT, user name and password over SOCKS5.
struct ProxyCredentials {
  std::string user{};
  std::string password{};
};

struct ForwardProxyOptions {
  // Unset: every request is let through, with or without credentials.
  std::optional<ProxyCredentials> credentials{};
};

// One request the proxy was asked to carry, recorded as soon as it was read.
struct ProxiedRequest {
  std::string protocol{};  // "http" (absolute form), "connect" or "socks5"
  bool tls = false;        // came to TlsPort()
  // The target as asked for, "host:port": a name stays a name, an IPv6
  // address goes in brackets.
  std::string address{};
  // Plain HTTP requests: the head as received, request line and fields up to
  // and including the blank line.
  std::string head{};
  std::optional<std::string> proxyAuthorization{};          // HTTP and CONNECT
  std::optional<std::string> socksUser{}, socksPassword{};  // SOCKS5 user name and password
  bool relayed = false;                                     // the target was reached
};

class ForwardProxy {
 public:
  explicit ForwardProxy(ForwardProxyOptions options = {});
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  // Listens on two ephemeral ports of 127.0.0.1.
  Result<void> Start();
  void Stop();

  uint16_t Port() const;
  uint16_t TlsPort() const;
  // The certificate of TlsPort(), which is its own CA.
  const std::string& CertificatePEM() const;
  std::vector<ProxiedRequest> Requests() const;
  // Every byte read from clients and targets, both ways and in the order
  // read, as the proxy sees them in the clear (inside its own TLS): what a
  // proxy operator could read.
  std::string ClearText() const;
  // Forgets the requests and the clear text.
  void ClearRequests();
  // Waits until at least n requests were recorded.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::testing
