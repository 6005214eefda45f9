// One running instance per id and user. The first start holds a lock and
// listens on a Unix socket in a folder only its user can reach; a second start
// connects, hands over its arguments and ends.
//
//   auto ch = InstanceChannel::Open("qvx-desktop-app", {}, {args, cwd});
//   if (!ch) fail(ch.error());
//   else if (!*ch) return 0;                 // the running instance has them
//   else (*ch)->Serve([](SecondInstanceLaunch l) { ... });
//
// Both sides check the peer's user (SO_PEERCRED); a connection from another
// user is dropped. Message: a 4-byte big-endian length and the JSON object
// {"args":["..."],"workingDirectory":"..."}; the first instance answers one
// byte, "K", once it has read it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace tessaro::desktop::webview {

struct SecondInstanceLaunch {
  std::vector<std::string> args;  // the second start's arguments after the program name
  std::string workingDirectory;
};

// The default folder: "tessaro" in XDG_RUNTIME_DIR when that is a private
// folder of this user, else "/tmp/tessaro-<uid>".
std::filesystem::path DefaultInstanceFolder();

class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;

  // Takes the lock of id (letters, digits, ".", "-", "_") in folder (empty:
  // the default), creating the folder with mode 0700; an existing folder must
  // be this user's, not a link, and reachable by nobody else. When another
  // instance holds the lock, launch is handed to it and the result is null.
  static Result<std::unique_ptr<InstanceChannel>> Open(const std::string& id, const std::filesystem::path& folder,
                                                       const SecondInstanceLaunch& launch);

  // Accepts launches on a thread of its own and hands each to onLaunch there.
  // Once only; the destructor stops it, removes the socket and frees the lock.
  virtual void Serve(std::function<void(SecondInstanceLaunch)> onLaunch) = 0;
};

}  // namespace tessaro::desktop::webview
