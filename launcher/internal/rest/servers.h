// The local servers: HTTP on port P, HTTPS on P+1, WebSocket on P+2 and
// secure WebSocket on P+3. HTTP and HTTPS share the main router, WS and WSS
// the WebSocket router; each router lets 8 requests at a time into its
// handlers.
//
//   ServerSettings s;
//   s.Origins = {"https://app.example"};
//   s.CertText = certBase64; s.KeyText = keyBase64;
//   auto servers = NewLocalServers(s, [&](Router& main) { bindings.Register(main); });
//   if (auto r = servers->Start(); !r) alert(r.error());
//   ...
//   servers->Shutdown(Background());
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "common/time.h"
#include "launcher/internal/cfg/cfg.h"
#include "launcher/internal/rest/http.h"

namespace tessaro::launcher::wsConnection {
class Hub;
}  // namespace tessaro::launcher::wsConnection

namespace tessaro::launcher::rest {

inline constexpr int kDefaultPort = 45000;
inline constexpr size_t kRouterSlots = 8;

struct ServerSettings {
  // P; outside 1..60000 the listeners use 45000 to 45003.
  int Port = 0;
  // The address every listener binds; loopback unless a setting names another.
  std::string BindAddress = "127.0.0.1";
  bool DisableHTTPS = false;
  bool IsDevelopment = false;
  // Origins admitted by the cross-origin layer and the hub's origin check.
  // Empty admits no foreign origin.
  std::vector<std::string> Origins;
  // The listener certificate chain and its private key, each the base64
  // text of a PEM document. Never written to a log.
  std::string CertText;
  std::string KeyText;
  // The launcher's version; "development" with empty texts reads them from
  // the development files.
  std::string Version;
  // Explicit ports of HTTP, HTTPS, WS and WSS in place of P..P+3 (0 = any
  // free port), for embeddings and tests that cannot use fixed ports.
  std::optional<std::array<uint16_t, 4>> ListenPorts;
  // Each server's grace at shut-down.
  Duration ShutdownGrace = std::chrono::seconds(5);
  // Connections each listener serves at once. A connection counts once its
  // first request's head is in, which must be (the TLS handshake included)
  // within ReadHeaderTimeout of its accept. With every place taken, the
  // connection idle longest between requests makes room; with none idle a
  // newcomer is answered 503.
  size_t MaxConnections = 256;
  Duration ReadHeaderTimeout = std::chrono::seconds(5);
  // Clients of the hub open at once, WS and WSS together; an upgrade beyond
  // them is answered 503.
  //
  // Each connection and client holds a descriptor: at Start these places
  // shrink to what the descriptor limit leaves (PlacesFor).
  size_t MaxWebSocketClients = 1024;
  // A WebSocket client that answers no ping for this long is closed; it is
  // pinged after as long without a frame from it. Neither happens while one
  // of its own messages is being handled.
  Duration WebSocketPingTimeout = std::chrono::seconds(60);
};

// The places of the servers, each a descriptor.
struct ServerPlaces {
  size_t connections = 0;         // each listener's counted connections
  size_t pendingConnections = 0;  // each listener's connections whose first head is not in
  size_t webSocketClients = 0;    // the hub's, WS and WSS together
};

// Descriptors a listener holds whatever it serves: its socket, a spare for
// the descriptor limit, its I/O's event descriptors.
inline constexpr size_t kListenerOwnDescriptors = 8;

// The places that fit descriptorLimit (SIZE_MAX: none) with this many
// listeners: those of the settings (connections and pending ones
// MaxConnections each, clients MaxWebSocketClients) when they fit beside
// what the rest of the program keeps (a quarter of the limit, 64 to 512,
// and kListenerOwnDescriptors a listener); else each in the same share of
// what is left, so that every place taken still leaves the rest its
// descriptors.
ServerPlaces PlacesFor(const ServerSettings& settings, size_t descriptorLimit, size_t listeners);

// The server settings of the launcher's settings, with the launcher's
// version and the certificate and key texts the desktop program hands in.
ServerSettings ServerSettingsFrom(const cfg::LauncherConfig& config, std::string version, std::string certText,
                                  std::string keyText);

// P..P+3 from the Port setting.
std::array<uint16_t, 4> ListenPortsFor(int port);

// Adds the REST routes to the main router (the API bindings plug in here).
using MountRoutes = std::function<void(Router& main)>;

class LauncherAPI;
// The local API's routes: versions 1 to 4, in this order, under "/api/v1" to
// "/api/v4", each with its debug line "launcherapi[ vN] request: %s %s"
// (written after binding, before the handler) and the default binding-error
// answer. api must not be null.
MountRoutes LauncherAPIRoutes(std::shared_ptr<LauncherAPI> api);

class LocalServers {
 public:
  virtual ~LocalServers() = default;
  // Builds the routers and starts the listeners. Only the first call does
  // anything; later ones succeed at once. A listener that cannot listen does
  // not stop the others; its failure is in the error.
  virtual Result<void> Start() = 0;
  // Stops HTTP, HTTPS, WS and WSS one after the other, each within the grace.
  // Connections taken over by the hub stay.
  virtual void Shutdown(const Ctx& ctx) = 0;
  // The bound port of "HTTP", "HTTPS", "WS" or "WSS"; 0 when it does not run.
  virtual uint16_t Port(std::string_view name) const = 0;
  virtual std::shared_ptr<Router> MainRouter() const = 0;
};

// hub null: the process-wide hub.
std::shared_ptr<LocalServers> NewLocalServers(ServerSettings settings, MountRoutes mountRoutes,
                                              std::shared_ptr<wsConnection::Hub> hub = nullptr);

// A router with the common chain: panic recovery, request log, the Host
// check, the limit of 8 requests at a time, the cross-origin layer.
Result<std::shared_ptr<Router>> getDefaultRouter(const ServerSettings& settings);
// The hub's routes: GET "/ws/" (test page) and GET "/ws/data" (upgrade).
void setUpWebSocket(Router& router, const ServerSettings& settings, std::shared_ptr<wsConnection::Hub> hub);

}  // namespace tessaro::launcher::rest
