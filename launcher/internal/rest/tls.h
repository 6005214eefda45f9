// TLS settings of the secure listeners. Private to the server layer.
#pragma once

#include <memory>

#include "common/error.h"
#include "launcher/internal/rest/servers.h"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace tessaro::launcher::rest {

// The key pair from the settings' certificate and key texts (or, for a
// development build without them, from the development files), in TLS
// settings of version 1.2 or newer.
Result<std::shared_ptr<boost::asio::ssl::context>> getCert(const ServerSettings& settings);

}  // namespace tessaro::launcher::rest
