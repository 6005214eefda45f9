// What the kernel knows of a TCP connection that its reader may not yet.
// Private to the server layer.
#pragma once

#include <cstdint>
#include <optional>

namespace tessaro::launcher::rest {

// The bytes the peer has sent on the connected TCP socket fd, read by us or
// still waiting; nullopt when the kernel does not tell (or fd is no TCP
// socket).
std::optional<uint64_t> BytesReceived(int fd);

}  // namespace tessaro::launcher::rest
