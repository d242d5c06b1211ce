// Where SIP messages go: the host and port named by a URI (a Route entry or a remote target) and the
// address a response is returned to (the top Via with its received and rport parameters).
#pragma once

#include <string>
#include <string_view>

namespace vela::voice {

struct TSipHostPort {
    std::string Host;
    int Port = 5060;
};

// Host and port of a SIP URI, with or without angle brackets, user part, parameters and headers
// ("<sip:10.0.0.1:5070;lr>", "sip:bob@host"). False when there is no host.
bool UriHostPort(std::string_view uri, TSipHostPort& result);

// The top Via line of a message's Via lines: its transport ("UDP", "TCP" ...) and where a response
// to it goes (RFC 3261 18.2.2: received overrides the sent-by host, rport=N the sent-by port).
struct TSipTopVia {
    std::string Transport;
    TSipHostPort ResponseTo;
};
bool ParseTopVia(std::string_view viaLines, TSipTopVia& result);

}  // namespace vela::voice
