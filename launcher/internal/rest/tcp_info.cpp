// The kernel's own tcp_info, which holds the byte counts that the C
// library's copy of the header lacks. Neither Asio nor <netinet/tcp.h> may be
// included here: they define the same names.
#include "launcher/internal/rest/tcp_info.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace tessaro::launcher::rest {

std::optional<uint64_t> BytesReceived(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
  // Older kernels fill a shorter record.
  if (len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
  return info.tcpi_bytes_received;
}

}  // namespace tessaro::launcher::rest
