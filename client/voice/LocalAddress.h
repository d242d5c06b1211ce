// Name resolution and local address selection for the SIP engine (IPv4 only).
#pragma once

#include <string>

namespace vela::voice {

// The first IPv4 address of host as dotted decimal; host unchanged when it cannot be resolved.
std::string HostToIP(const std::string& host);
// As HostToIP, but empty text when host cannot be resolved.
std::string HostToIP1(const std::string& host);
// The address of the interface the routing table picks to reach remoteIP (with more than one
// interface); falls back to GetDefaultLocalIP when that yields nothing or 127.0.0.1.
std::string GetBestLocalIP(const std::string& remoteIP);
// The first address of the host's own name that is not 127.0.0.1 (the last one when all are).
std::string GetDefaultLocalIP();

}  // namespace vela::voice
