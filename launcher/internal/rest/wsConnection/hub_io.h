// The hub's I/O context, for the servers that accept its connections.
// Private to the server layer: keeps Asio out of the hub's public header.
#pragma once

#include <boost/asio/io_context.hpp>

#include "launcher/internal/rest/wsConnection/hub.h"

namespace tessaro::launcher::wsConnection {

boost::asio::io_context& IoContextOf(Hub& hub);

}  // namespace tessaro::launcher::wsConnection
