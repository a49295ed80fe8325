#pragma once

#include "Routes.h"

#include <string_view>
#include <vector>

namespace service {

inline constexpr char kPagePath[] = "/";

// The headers every page response carries: the page may run only its own script and style,
// show only pictures it made itself, and be framed by no one.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src blob: data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// GET and HEAD of the page, its style sheet and its script, built into the program. Each is
// served with an ETag of its content; a request whose If-None-Match names it gets 304.
std::vector<Route> PageRoutes();

// Whether an If-None-Match value names the entity tag (weak comparison, as that header wants).
bool MatchesEntityTag(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace service
