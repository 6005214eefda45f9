#include "launcher/internal/rest/servers.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/ssl/context.hpp>
#include <mutex>

#include "common/fdlimit.h"
#include "common/format.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/listener.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "launcher/internal/rest/tls.h"
#include "launcher/internal/rest/wsConnection/hub.h"

namespace tessaro::launcher::rest {
namespace {

using std::chrono::seconds;

// The test page of the hub; {{HOST}} is the request's Host, escaped for a
// string inside the script.
constexpr std::string_view kHomePage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<title>WebSocket Example</title>
</head>
<body>
    <pre id="fileData">{{DATA}}</pre>
    <script type="text/javascript">
        (function() {
            var data = document.getElementById("fileData");
            var conn = new WebSocket("ws://{{HOST}}/ws/data");
            conn.onclose = function(evt) {
                data.textContent = 'Connection closed';
            }
            conn.onmessage = function(evt) {
                console.log('data updated');
                data.textContent = evt.data;
            }
        })();
    </script>
</body>
</html>
)";

// Escapes s for a JavaScript string inside an HTML script element.
std::string JsStringEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\x27";
        break;
      case '"':
        out += "\\x22";
        break;
      case '<':
        out += "\\x3c";
        break;
      case '>':
        out += "\\x3e";
        break;
      case '&':
        out += "\\x26";
        break;
      case '/':
        out += "\\/";
        break;
      case '`':
        out += "\\x60";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += Sprintf("\\u%04x", static_cast<int>(c));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
  return text;
}

void serveHome(Exchange& ex) {
  std::string page = ReplaceAll(std::string(kHomePage), "{{DATA}}", "Launcher WebSocket");
  page = ReplaceAll(std::move(page), "{{HOST}}", JsStringEscape(ex.Req().host));
  ex.Data(200, "text/html; charset=utf-8", std::move(page));
}

// The places at the process's descriptor limit, logged when they are fewer
// than the settings ask for.
ServerPlaces FittedPlaces(const ServerSettings& settings) {
  const size_t limit = common::DescriptorLimit();
  const ServerPlaces places = PlacesFor(settings, limit, settings.DisableHTTPS ? 2 : 4);
  if (places.connections < settings.MaxConnections || places.webSocketClients < settings.MaxWebSocketClients) {
    log::Log().Infof(
        "descriptor limit of %d: each server serves %d connections and %d not yet read, websocket clients capped at "
        "%d",
        limit, places.connections, places.pendingConnections, places.webSocketClients);
  }
  return places;
}

class LocalServersImpl final : public LocalServers {
 public:
  LocalServersImpl(ServerSettings settings, MountRoutes mount, std::shared_ptr<wsConnection::Hub> hub)
      : settings_(std::move(settings)), mount_(std::move(mount)), hub_(std::move(hub)) {}

  ~LocalServersImpl() override {
    // Listeners stop before the routers they serve go.
    for (auto* l : {&http_, &https_, &ws_, &wss_}) l->reset();
  }

  Result<void> Start() override {
    std::lock_guard lock(mu_);
    if (mainRouter_) return {};
    places_ = FittedPlaces(settings_);
    auto main = setUpRouter();
    if (!main) return Fail(main.error());
    mainRouter_ = *main;
    auto wsRouter = setUpWSRouter();
    if (!wsRouter) return Fail(wsRouter.error());
    wsRouter_ = *wsRouter;

    std::array<uint16_t, 4> ports = settings_.ListenPorts ? *settings_.ListenPorts : ListenPortsFor(settings_.Port);
    auto options = [&](std::string name, uint16_t port, const std::shared_ptr<Router>& router, Duration write) {
      ListenerOptions o;
      o.name = std::move(name);
      o.host = settings_.BindAddress;
      o.port = port;
      o.router = router;
      o.readTimeout = seconds(5);
      o.readHeaderTimeout = settings_.ReadHeaderTimeout;
      o.writeTimeout = write;
      o.idleTimeout = seconds(30);
      o.maxConnections = places_.connections;
      o.maxPendingConnections = places_.pendingConnections;
      o.wsPingTimeout = settings_.WebSocketPingTimeout;
      return o;
    };
    std::vector<std::pair<std::string, Listener*>> toStart;
    http_ = std::make_unique<Listener>(options("HTTP", ports[0], mainRouter_, seconds(30)));
    ListenerOptions wsOptions = options("WS", ports[2], wsRouter_, seconds(5));
    wsOptions.hub = hub_;
    ws_ = std::make_unique<Listener>(wsOptions);
    toStart = {{"HTTP", http_.get()}, {"WS", ws_.get()}};

    if (settings_.DisableHTTPS) {
      log::Log().Infof("HTTPS/WSS startup skipped: DisableHTTPS=true");
    } else {
      auto tls = getCert(settings_);
      if (!tls) {
        log::Log().Errorf("can't get ssl: %v", tls.error());
        http_.reset();
        ws_.reset();
        return Fail(NewError("can't start server"));
      }
      ListenerOptions httpsOptions = options("HTTPS", ports[1], mainRouter_, seconds(30));
      httpsOptions.tls = *tls;
      https_ = std::make_unique<Listener>(httpsOptions);
      ListenerOptions wssOptions = options("WSS", ports[3], wsRouter_, seconds(5));
      wssOptions.tls = *tls;
      wssOptions.hub = hub_;
      wss_ = std::make_unique<Listener>(wssOptions);
      toStart.emplace_back("HTTPS", https_.get());
      toStart.emplace_back("WSS", wss_.get());
    }
    return startAllServersWithCheck(toStart);
  }

  void Shutdown(const Ctx& ctx) override {
    std::lock_guard lock(mu_);
    for (auto* l : {&http_, &https_, &ws_, &wss_}) {
      auto [graceCtx, cancel] = WithTimeout(ctx, settings_.ShutdownGrace);
      if (!*l) {
        log::Log().Errorf("server is nil, nothing to shutdown");
      } else {
        log::Log().Infof("stop server with address: %s", (*l)->Address());
        (*l)->Shutdown(graceCtx);
      }
      cancel();
    }
  }

  uint16_t Port(std::string_view name) const override {
    std::lock_guard lock(mu_);
    const std::unique_ptr<Listener>* l = name == "HTTP"    ? &http_
                                         : name == "HTTPS" ? &https_
                                         : name == "WS"    ? &ws_
                                         : name == "WSS"   ? &wss_
                                                           : nullptr;
    return l && *l ? (*l)->Port() : 0;
  }

  std::shared_ptr<Router> MainRouter() const override {
    std::lock_guard lock(mu_);
    return mainRouter_;
  }

 private:
  Result<std::shared_ptr<Router>> setUpRouter() {
    auto router = getDefaultRouter(settings_);
    if (!router) return router;
    (*router)->Use(restmw::HeaderPropagation(restmw::kPropagatedHeaders));
    if (mount_) mount_(**router);
    return router;
  }

  Result<std::shared_ptr<Router>> setUpWSRouter() {
    auto router = getDefaultRouter(settings_);
    if (!router) return router;
    ServerSettings fitted = settings_;
    fitted.MaxWebSocketClients = places_.webSocketClients;
    setUpWebSocket(**router, fitted, hub_);
    return router;
  }

  // Binds every listener at once, so a port that is taken is reported
  // without waiting; the others keep serving.
  static Result<void> startAllServersWithCheck(const std::vector<std::pair<std::string, Listener*>>& servers) {
    std::vector<Error> errs;
    for (const auto& [name, listener] : servers) {
      if (auto r = listener->Listen(); !r) errs.push_back(Errorf("can't use %s server: %w", name, r.error()));
    }
    if (errs.empty()) return {};
    return Fail(Join(errs));
  }

  const ServerSettings settings_;
  const MountRoutes mount_;
  const std::shared_ptr<wsConnection::Hub> hub_;
  mutable std::mutex mu_;
  std::shared_ptr<Router> mainRouter_, wsRouter_;
  std::unique_ptr<Listener> http_, https_, ws_, wss_;
  ServerPlaces places_;
};

}  // namespace

ServerSettings ServerSettingsFrom(const cfg::LauncherConfig& config, std::string version, std::string certText,
                                  std::string keyText) {
  ServerSettings s;
  s.Port = config.Port;
  s.DisableHTTPS = config.DisableHTTPS;
  s.IsDevelopment = config.IsDevelopment;
  s.Origins = config.Origins;
  s.Version = std::move(version);
  s.CertText = std::move(certText);
  s.KeyText = std::move(keyText);
  return s;
}

std::array<uint16_t, 4> ListenPortsFor(int port) {
  int p = port >= 1 && port <= 60000 ? port : kDefaultPort;
  auto u = static_cast<uint16_t>(p);
  return {u, static_cast<uint16_t>(u + 1), static_cast<uint16_t>(u + 2), static_cast<uint16_t>(u + 3)};
}

ServerPlaces PlacesFor(const ServerSettings& settings, size_t descriptorLimit, size_t listeners) {
  ServerPlaces want{settings.MaxConnections, settings.MaxConnections, settings.MaxWebSocketClients};
  if (descriptorLimit == SIZE_MAX) return want;
  // What the rest of the program keeps: adapters' pipes and sockets, the
  // cloud's connections, files, the window.
  const size_t kept = std::clamp<size_t>(descriptorLimit / 4, 64, 512) + listeners * kListenerOwnDescriptors;
  const size_t room = descriptorLimit > kept ? descriptorLimit - kept : 0;
  const size_t demand = listeners * (want.connections + want.pendingConnections) + want.webSocketClients;
  if (demand <= room) return want;
  // Each kind shrinks by the same share, down to a few places each.
  auto share = [&](size_t n, size_t least) {
    const auto part =
        static_cast<size_t>(static_cast<double>(n) * static_cast<double>(room) / static_cast<double>(demand));
    return std::max(part, std::min(n, least));
  };
  return {share(want.connections, 4), share(want.pendingConnections, 2), share(want.webSocketClients, 2)};
}

std::shared_ptr<LocalServers> NewLocalServers(ServerSettings settings, MountRoutes mountRoutes,
                                              std::shared_ptr<wsConnection::Hub> hub) {
  if (!hub) hub = wsConnection::DefaultHub();
  return std::make_shared<LocalServersImpl>(std::move(settings), std::move(mountRoutes), std::move(hub));
}

Result<std::shared_ptr<Router>> getDefaultRouter(const ServerSettings& settings) {
  auto cors = restmw::Cors(settings.Origins, settings.BindAddress);
  if (!cors) return Fail(cors.error());
  auto router = NewRouter();
  router->Use(restmw::Recovery());
  router->Use(restmw::RequestLog());
  router->Use(restmw::HostCheck(settings.BindAddress));
  router->Use(restmw::ConcurrencyLimit(kRouterSlots));
  router->Use(std::move(*cors));
  return router;
}

void setUpWebSocket(Router& router, const ServerSettings& settings, std::shared_ptr<wsConnection::Hub> hub) {
  RouteGroup group = router.Group("/ws");
  group.GET("/", serveHome);
  // Set while upgrades are refused for want of a place, so that a run of
  // refusals is logged once.
  auto full = std::make_shared<std::atomic<bool>>(false);
  group.GET("/data", [origins = settings.Origins, maxClients = settings.MaxWebSocketClients, hub = std::move(hub),
                      full](Exchange& ex) {
    const Request& req = ex.Req();
    if (!req.IsWebSocketUpgrade()) {
      ex.String(400, "Bad Request");
      return;
    }
    std::string_view origin = req.header.Get("Origin");
    bool allowed = std::find(origins.begin(), origins.end(), origin) != origins.end() ||
                   req.remoteAddr.find("127.0.0.1") != std::string::npos ||
                   req.remoteAddr.find("[::1]") != std::string::npos;
    if (!allowed) {
      ex.String(403, "Forbidden");
      return;
    }
    wsConnection::Place place = hub->TakePlace(maxClients);
    if (!place) {
      if (!full->exchange(true))
        log::Log().Warnf("websocket clients at their limit of %d: upgrades refused", maxClients);
      ex.String(503, "Service Unavailable");
      return;
    }
    full->store(false);
    ex.AcceptWebSocket([hub, place = std::move(place)](std::shared_ptr<wsConnection::Conn> conn) {
      hub->RegisterConnection(std::move(conn), place);
    });
  });
}

}  // namespace tessaro::launcher::rest
