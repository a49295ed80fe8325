#include "Listening.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstring>
#include <string>

namespace service {

void Listen(HttpServer& server, const Options& options) {
  const int passed = sd_listen_fds(1);
  if (passed < 0)
    throw BindError("cannot take the sockets systemd passed: " + std::string(strerror(-passed)),
                    false);
  if (passed == 0) return server.Bind(options.host, options.port);
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + passed; ++fd) {
    if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0)
      throw BindError(
          "descriptor " + std::to_string(fd) + " from systemd is no listening TCP socket", false);
    server.Adopt(fd);
  }
}

}  // namespace service
