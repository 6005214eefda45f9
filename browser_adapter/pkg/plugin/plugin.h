// The plug-in host's shared vocabulary: handshake settings, plug-in sets and
// the two sides of a remote call.
//
// A plug-in is a child program that the host starts. The host creates a
// private 0700 folder and a random token for each launch and hands both,
// with the magic cookie and the protocol version, to the child in its
// environment; the child's TMPDIR is a folder inside it, short enough for
// the sockets that the child and its browsers make there, whatever the
// host's own TMPDIR. The child listens on a Unix socket inside that folder and
// announces itself with one line on its standard output:
//
//   <core version>|<app protocol version>|unix|<socket path>|<token>
//
// The host checks every field (and that the socket is served by the child
// it started), connects, sends the token again in its Hello frame, and the
// child answers with the names of the plug-ins it serves. Calls are then
// multiplexed on that one connection.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "browser_adapter/pkg/plugin/value.h"
#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::adapter::plugin {

inline constexpr int kCoreProtocolVersion = 1;

// Environment the host hands to the child besides the magic cookie.
inline constexpr const char* kEnvProtocolVersions = "TESSARO_PLUGIN_PROTOCOL_VERSIONS";
inline constexpr const char* kEnvSocketDir = "TESSARO_PLUGIN_SOCKET_DIR";
inline constexpr const char* kEnvToken = "TESSARO_PLUGIN_TOKEN";

struct HandshakeConfig {
  int protocolVersion = 0;
  std::string magicCookieKey;
  std::string magicCookieValue;
};

// Receives log output: the host's own lines and the child's standard error.
using LogSink = std::function<void(std::string_view chunk)>;

// The calling side of one plug-in's connection: remote calls by method name.
// Safe for concurrent use; each caller waits only for its own reply.
class Caller {
 public:
  virtual ~Caller() = default;
  // The reply, or the serving side's error, or the transport's. When ctx
  // ends first the call gives up with Canceled or DeadlineExceeded and a
  // late reply is dropped (the serving side may still carry the call out).
  virtual Result<Value> Call(const Ctx& ctx, std::string_view method, const Value& arg) = 0;
};

// The serving side: answers one call. An error becomes the remote call's
// error on the calling side. Called concurrently; ctx ends when the host
// asks the plug-in to go or leaves.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual Result<Value> Handle(const Ctx& ctx, std::string_view method, const Value& arg) = 0;
};

// What the client side of a plug-in hands out; users cast it to the
// plug-in's own interface.
class PluginInterface {
 public:
  virtual ~PluginInterface() = default;
};

// Builds both sides of one plug-in.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual Result<std::shared_ptr<Handler>> Server() = 0;
  virtual Result<std::shared_ptr<PluginInterface>> Client(std::shared_ptr<Caller> caller) = 0;
};

using PluginSet = std::map<std::string, std::shared_ptr<Plugin>, std::less<>>;

}  // namespace tessaro::adapter::plugin
