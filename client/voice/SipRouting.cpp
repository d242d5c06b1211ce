// URI and Via address reading for the engine's choice of destination.
#include "client/voice/SipRouting.h"

#include "client/voice/SipText.h"

namespace vela::voice {

using namespace sip_text;

namespace {

// The decimal number text holds, or fallback when it is not a port number.
int PortOr(std::string_view text, int fallback) {
    if (text.empty() || text.size() > 5) return fallback;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + (c - '0');
    }
    return value > 0 && value < 65536 ? value : fallback;
}

// The value of parameter name in a ";"-separated parameter list, or nothing.
bool Parameter(std::string_view params, std::string_view name, std::string_view& value) {
    std::size_t at = params.find(';');
    while (at != std::string_view::npos) {
        const std::size_t next = params.find(';', at + 1);
        const std::string_view param = Trim(
            params.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
        const std::size_t eq = param.find('=');
        if (IEquals(Trim(param.substr(0, eq)), name)) {
            value = eq == std::string_view::npos ? std::string_view() : Trim(param.substr(eq + 1));
            return true;
        }
        at = next;
    }
    return false;
}

}  // namespace

bool UriHostPort(std::string_view uri, TSipHostPort& result) {
    uri = Trim(uri);
    if (const std::size_t lt = uri.find('<'); lt != std::string_view::npos) {
        uri = uri.substr(lt + 1);
        uri = uri.substr(0, uri.find('>'));
    }
    if (IStartsWith(uri, "sip:"))
        uri.remove_prefix(4);
    else if (IStartsWith(uri, "sips:"))
        uri.remove_prefix(5);
    uri = uri.substr(0, uri.find_first_of(";?>"));
    if (const std::size_t at = uri.rfind('@'); at != std::string_view::npos) uri.remove_prefix(at + 1);
    std::string_view host = uri, port;
    if (const std::size_t colon = uri.find(':'); colon != std::string_view::npos) {
        host = uri.substr(0, colon);
        port = uri.substr(colon + 1);
    }
    host = Trim(host);
    if (host.empty()) return false;
    result.Host.assign(host);
    result.Port = PortOr(Trim(port), 5060);
    return true;
}

bool ParseTopVia(std::string_view viaLines, TSipTopVia& result) {
    std::string_view line = viaLines.substr(0, viaLines.find_first_of("\r\n"));
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos)
        line = line.substr(colon + 1);
    // A header may carry several values separated by commas: the first is the top one.
    line = Trim(line.substr(0, line.find(',')));
    // "SIP/2.0/UDP host:port;params", blanks allowed around the slashes.
    const std::size_t first = line.find('/');
    const std::size_t second = first == std::string_view::npos ? first : line.find('/', first + 1);
    if (second == std::string_view::npos) return false;
    std::string_view rest = Trim(line.substr(second + 1));
    const std::size_t blank = rest.find_first_of(" \t");
    if (blank == std::string_view::npos) return false;
    result.Transport.assign(rest.substr(0, blank));
    rest = Trim(rest.substr(blank));
    const std::size_t semi = rest.find(';');
    const std::string_view sentBy = Trim(rest.substr(0, semi));
    const std::string_view params = semi == std::string_view::npos ? std::string_view() : rest.substr(semi);
    TSipHostPort to;
    if (!UriHostPort(sentBy, to)) return false;
    std::string_view value;
    if (Parameter(params, "received", value) && !value.empty()) to.Host.assign(value);
    if (Parameter(params, "rport", value)) to.Port = PortOr(value, to.Port);
    result.ResponseTo = to;
    return true;
}

}  // namespace vela::voice
