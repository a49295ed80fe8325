#pragma once

#include "Routes.h"

#include <vector>

namespace service {

// GET and HEAD of the service's own page, its style sheet and its script, built into the
// program. Each is served with an ETag of its content (a request whose If-None-Match names it
// gets 304) and with headers that let the page run only its own script and style, show only
// pictures it holds itself, and be framed by no one.
std::vector<Route> PageRoutes();

}  // namespace service
