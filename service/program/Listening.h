#pragma once

#include "HttpServer.h"
#include "Options.h"

namespace service {

// Serves on the sockets systemd passed, or else on the address of the command line.
// Throws BindError.
void Listen(HttpServer& server, const Options& options);

}  // namespace service
