// The launcher's desktop adapter as the page's bound object "Adapter": each
// of its methods under its own name, with the page's arguments in order and
// the reply record's JSON as the answer.
//
//   options.bind.push_back(service::AdapterObject(manager->GetDesktopAdapter()));
#pragma once

#include <memory>

#include "desktop-app/internal/webview/bridge.h"

namespace tessaro::launcher::desktop {
class Adapter;
}  // namespace tessaro::launcher::desktop

namespace tessaro::desktop::service {

// adapter must not be null.
webview::BoundObject AdapterObject(std::shared_ptr<launcher::desktop::Adapter> adapter);

}  // namespace tessaro::desktop::service
