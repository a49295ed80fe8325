#include "ClientAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace service {
namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "1.2.3.4:5678", "[::1]:5678" → the address alone.
std::string_view HostOf(std::string_view peer) {
  if (peer.starts_with('[')) {
    const std::size_t end = peer.find(']');
    return end == std::string_view::npos ? peer : peer.substr(1, end - 1);
  }
  const std::size_t colon = peer.find(':');
  return colon != std::string_view::npos && peer.find(':', colon + 1) == std::string_view::npos
             ? peer.substr(0, colon)
             : peer;
}

bool Trusted(const std::string& address, const std::vector<std::string>& trustedProxies) {
  return std::find(trustedProxies.begin(), trustedProxies.end(), address) != trustedProxies.end();
}

}  // namespace

std::optional<std::string> CanonicalAddress(std::string_view text) {
  const std::string s(text);
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1)
    return ::inet_ntop(AF_INET, &v4, out, sizeof out) ? std::optional<std::string>(out)
                                                      : std::nullopt;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return ::inet_ntop(AF_INET, &v4, out, sizeof out) ? std::optional<std::string>(out)
                                                      : std::nullopt;
  }
  return ::inet_ntop(AF_INET6, &v6, out, sizeof out) ? std::optional<std::string>(out)
                                                     : std::nullopt;
}

std::string ClientAddress(const HttpRequest& request,
                          const std::vector<std::string>& trustedProxies) {
  const std::string_view peerHost = HostOf(request.peer);
  std::string client = CanonicalAddress(peerHost).value_or(std::string(peerHost));
  if (!Trusted(client, trustedProxies)) return client;
  // Several X-Forwarded-For headers read as one list, in their order.
  std::vector<std::string_view> hops;
  for (const auto& [name, value] : request.headers) {
    if (name != "x-forwarded-for") continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      hops.push_back(Trimmed(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  // From the right: each trusted proxy names the one before it.
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    const auto address = CanonicalAddress(HostOf(*hop));
    // What is no address was not written by a proxy we trust: the last one is the client.
    if (!address) break;
    client = *address;
    if (!Trusted(client, trustedProxies)) break;
  }
  return client;
}

}  // namespace service
