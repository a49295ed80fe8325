#pragma once

#include "HttpMessage.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// An IPv4 or IPv6 address in its one canonical text ("127.0.0.1", "::1"; an IPv4-mapped
// IPv6 address as IPv4), or nothing when the text is no address.
std::optional<std::string> CanonicalAddress(std::string_view text);

// The address an upload counts against: the peer's, or where the peer is one of the trusted
// proxies (canonical texts), the address X-Forwarded-For names before the proxies that
// added themselves. The entries left of that are the client's own say and are not believed.
std::string ClientAddress(const HttpRequest& request,
                          const std::vector<std::string>& trustedProxies);

}  // namespace service
