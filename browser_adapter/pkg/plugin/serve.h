// The plug-in side of the host's protocol: a plug-in program's main calls
// Serve, which checks that the host started it, announces the socket,
// accepts the host's one connection and answers its calls, each on its own
// thread, until the host asks it to quit, closes the connection, or SIGTERM,
// SIGINT or SIGHUP arrives.
#pragma once

#include <cstddef>
#include <functional>

#include "browser_adapter/pkg/plugin/plugin.h"
#include "common/time.h"

namespace tessaro::adapter::plugin {

struct ServeConfig {
  HandshakeConfig handshake;
  PluginSet plugins;
  LogSink logger;  // our own diagnostics; standard error when empty
  // Runs once when the host asks the plug-in to go (or leaves), before Serve
  // waits for the calls still being answered: the place to cut them short.
  // The calls' Ctx ends right after it.
  std::function<void()> onStop;
  // How long to wait for the host to connect after the announcement.
  Duration connectTimeout = std::chrono::seconds(30);
  // The largest reply frame sent, at most the protocol's kMaxFrameBytes; a
  // reply over it is answered as a failed call.
  size_t maxReplyBytes = 0;  // 0: kMaxFrameBytes
};

// Returns the program's exit code: 0 after an orderly end, 1 when the
// program was not started as a plug-in or the handshake failed.
int Serve(const ServeConfig& config);

}  // namespace tessaro::adapter::plugin
