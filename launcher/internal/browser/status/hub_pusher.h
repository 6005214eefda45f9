// The Pusher that hands change sets to the WebSocket hub. The hub runs the
// producer under its client-list lock; the set goes out as its JSON text
// (the hub adds the line feed), and a producer that answers no set skips
// the push.
//
//   auto pusher = NewHubPusher(hub);
//   pusher->Send([&] { return ProfileChangeSet(*status, isQuick); });
#pragma once

#include <memory>

#include "launcher/internal/browser/status/changes.h"

namespace tessaro::launcher::wsConnection {
class Hub;
}  // namespace tessaro::launcher::wsConnection

namespace tessaro::launcher::status {

// hub must not be null.
std::shared_ptr<Pusher> NewHubPusher(std::shared_ptr<wsConnection::Hub> hub);

}  // namespace tessaro::launcher::status
