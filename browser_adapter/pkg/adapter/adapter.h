// BrowserAdapterV1: what a browser core's adapter plug-in does for the
// launcher, and the three stubs that carry it over the plug-in host: the
// calling side (BrowserAdapterRPC), the serving side
// (BrowserAdapterRPCServer) and the factory of both (BrowserAdapterPlugin).
//
// Launcher:  auto raw = proto->Dispense(PluginName);
//            auto adapter = std::dynamic_pointer_cast<BrowserAdapterV1>(*raw);
// Adapter:   int main() { return ServeAdapter(std::make_shared<MyAdapter>()); }
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "browser_adapter/pkg/adapter/records.h"
#include "browser_adapter/pkg/plugin/plugin.h"

namespace tessaro::adapter {

// The handshake every adapter and the launcher share.
inline constexpr int ProtocolVersion = 1;
inline constexpr const char* MagicCookieKey = "tessaroplugin";
inline constexpr const char* MagicCookieValue = "browseradapter";
inline constexpr const char* PluginName = "plugin_browser_adapter";

plugin::HandshakeConfig Handshake();

// Every call is synchronous and has no time limit of its own: it returns
// when the reply arrives, the connection fails or ctx ends (then with
// Canceled or DeadlineExceeded; the adapter may still carry the call out).
// Safe for concurrent use. On the serving side ctx ends when the launcher
// lets the adapter go.
class BrowserAdapterV1 : public plugin::PluginInterface {
 public:
  virtual Result<WindowActionResponse> BringToFrontWindow(const Ctx& ctx, const BringToFrontWindowRequest& req) = 0;
  virtual Result<ExportBookmarksResponse> ExportBookmarks(const Ctx& ctx, const ExportBookmarksRequest& req) = 0;
  virtual Result<ExportCookiesResponse> ExportCookies(const Ctx& ctx, const ExportCookiesRequest& req) = 0;
  virtual Result<GetProfileDataResponse> GetBrowserData(const Ctx& ctx, const GetProfileDataRequest& req) = 0;
  virtual Result<HashResponse> GetHash(const Ctx& ctx, const HashRequest& req) = 0;
  // The core's browser id; empty on any failure.
  virtual std::string ID(const Ctx& ctx) = 0;
  virtual Result<ImportBookmarksResponse> ImportBookmarks(const Ctx& ctx, const ImportBookmarksRequest& req) = 0;
  virtual Result<ImportCookiesResponse> ImportCookies(const Ctx& ctx, const ImportCookiesRequest& req) = 0;
  virtual Result<void> Init(const Ctx& ctx, const std::string& coreFolder) = 0;
  virtual Result<bool> IsActive(const Ctx& ctx, const std::string& profileID) = 0;
  virtual Result<void> LoadBrowserData(const Ctx& ctx, const LoadProfileDataRequest& req) = 0;
  virtual Result<WindowActionResponse> MaximizeWindow(const Ctx& ctx, const MaximizeWindowRequest& req) = 0;
  virtual Result<WindowActionResponse> MinimizeWindow(const Ctx& ctx, const MinimizeWindowRequest& req) = 0;
  virtual Result<WindowActionResponse> MoveWindow(const Ctx& ctx, const MoveWindowRequest& req) = 0;
  virtual Result<WindowActionResponse> RestoreWindow(const Ctx& ctx, const RestoreWindowRequest& req) = 0;
  virtual Result<WindowActionResponse> SendToBackWindow(const Ctx& ctx, const SendToBackWindowRequest& req) = 0;
  virtual Result<StartResponse> Start(const Ctx& ctx, const StartRequest& req) = 0;
  virtual Result<void> Stop(const Ctx& ctx, const std::string& profileID) = 0;
  // The core's browser version text; empty on any failure.
  virtual std::string Version(const Ctx& ctx) = 0;
};

// The calling side over a remote-call client.
std::shared_ptr<BrowserAdapterV1> NewBrowserAdapterRPC(std::shared_ptr<plugin::Caller> client);

// The serving side over the adapter's own implementation.
std::shared_ptr<plugin::Handler> NewBrowserAdapterRPCServer(std::shared_ptr<BrowserAdapterV1> impl);

// The factory the host asks for both sides. Impl is empty in the launcher.
class BrowserAdapterPlugin final : public plugin::Plugin {
 public:
  explicit BrowserAdapterPlugin(std::shared_ptr<BrowserAdapterV1> impl = nullptr) : Impl(std::move(impl)) {}
  Result<std::shared_ptr<plugin::Handler>> Server() override;
  Result<std::shared_ptr<plugin::PluginInterface>> Client(std::shared_ptr<plugin::Caller> caller) override;

  std::shared_ptr<BrowserAdapterV1> Impl;
};

// The plug-in set with PluginName alone.
plugin::PluginSet AdapterPluginSet(std::shared_ptr<BrowserAdapterV1> impl = nullptr);

// An adapter program's main: serves impl until the launcher lets it go and
// returns the exit code. onStop runs when the launcher asks the adapter to
// go, before the calls still in flight are waited for.
int ServeAdapter(std::shared_ptr<BrowserAdapterV1> impl, std::function<void()> onStop = {});

}  // namespace tessaro::adapter
