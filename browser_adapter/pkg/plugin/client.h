// The plug-in host: starts a plug-in program, performs the handshake, hands
// out the clients of its plug-ins, and ends it.
//
//   auto client = NewClient({.handshake = hs, .plugins = set, .path = exe, ...});
//   auto proto = client->Connect(ctx);       // starts the child
//   auto raw = (*proto)->Dispense("name");   // the plug-in's client side
//   client->Kill();                           // asks it to quit, then forces
//   client->Abort();                          // one that stopped answering
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser_adapter/pkg/plugin/plugin.h"
#include "common/ctx.h"
#include "common/time.h"

namespace tessaro::adapter::plugin {

struct ClientConfig {
  HandshakeConfig handshake;
  PluginSet plugins;
  std::string path;               // the executable
  std::vector<std::string> args;  // after argv[0]
  std::string dir;                // working folder of the child
  std::vector<std::string> env;   // added to our environment, "K=V"
  LogSink logger;                 // the host's own lines, at trace level
  LogSink childStderr;            // the child's standard error, as it comes
  // How long the child may take to announce itself and answer the Hello.
  Duration startTimeout = std::chrono::seconds(10);
  // How long Kill waits, after asking the plug-in to quit, for it to end
  // its own work (its browsers among it) and exit before signalling it.
  Duration quitGrace = std::chrono::seconds(10);
  // How long Kill then waits after SIGTERM before SIGKILL.
  Duration stopGrace = std::chrono::seconds(5);
  // How long Abort waits, after asking the plug-in to quit, before SIGKILL.
  Duration abortGrace = std::chrono::milliseconds(500);
};

class ClientProtocol {
 public:
  virtual ~ClientProtocol() = default;
  // The client side of the named plug-in; it must be in the host's plug-in
  // set and served by the child.
  virtual Result<std::shared_ptr<PluginInterface>> Dispense(std::string_view name) = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  // Starts the child on the first call and connects; later calls answer the
  // same connection. A failed start ends the child as Abort does; so does
  // ctx ending before the child has announced itself.
  virtual Result<std::shared_ptr<ClientProtocol>> Connect(const Ctx& ctx) = 0;
  // True once the started child has ended (false before it was started).
  virtual bool Exited() const = 0;
  // Asks the child to quit and waits quitGrace for it to exit; then SIGTERM
  // to its process group, SIGKILL after stopGrace. The child leads a group
  // of its own, and what is left of the group when it has ended gets
  // SIGKILL, so nothing it started outlives it. Reaps it and removes its
  // private folder. Calls in flight fail. Safe to call more than once.
  virtual void Kill() = 0;
  // Ends a child that stopped answering in time, as Kill does but without
  // its graces: when it has not exited within abortGrace of being asked to
  // quit, SIGKILL to its group at once.
  virtual void Abort() = 0;
  // The child's process id; -1 before it was started.
  virtual int Pid() const = 0;
};

std::shared_ptr<Client> NewClient(ClientConfig config);

}  // namespace tessaro::adapter::plugin
