// SourceQuota: connection counts in all and per source address.
#include "tools/vela-relay/SourceQuota.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace vela::relay {

SourceQuota::Admission SourceQuota::Admit(const std::string& source) {
    const auto it = FSources.find(source);
    const Counts counts = it == FSources.end() ? Counts{} : it->second;
    if (counts.unpaired >= FLimits.maxPerSource || counts.held >= FLimits.maxHeldPerSource)
        return Admission::SourceFull;
    if (FTotal >= FLimits.maxConnections) return Admission::RelayFull;
    Counts& kept = FSources[source];
    ++kept.held;
    ++kept.unpaired;
    ++FTotal;
    return Admission::Admitted;
}

void SourceQuota::Paired(const std::string& source) {
    const auto it = FSources.find(source);
    if (it != FSources.end() && it->second.unpaired > 0) --it->second.unpaired;
}

void SourceQuota::Release(const std::string& source, bool paired) {
    if (!paired) Paired(source);
    const auto it = FSources.find(source);
    if (it != FSources.end() && --it->second.held <= 0) FSources.erase(it);
    if (FTotal > 0) --FTotal;
}

int SourceQuota::Unpaired(const std::string& source) const {
    const auto it = FSources.find(source);
    return it == FSources.end() ? 0 : it->second.unpaired;
}

int SourceQuota::Held(const std::string& source) const {
    const auto it = FSources.find(source);
    return it == FSources.end() ? 0 : it->second.held;
}

std::string SourceKey(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
        return text;
    }
    if (address->sa_family != AF_INET6) return "?";
    in6_addr ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&ip)) {
        in_addr v4{};
        std::memcpy(&v4, ip.s6_addr + 12, sizeof v4);
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    std::memset(ip.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &ip, text, sizeof text);
    return std::string(text) + "/64";
}

}  // namespace vela::relay
