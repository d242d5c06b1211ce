// Resolver and route-table lookups for the SIP engine's local and remote addresses.
#include "client/voice/LocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace vela::voice {
namespace {

std::vector<std::string> ResolveAll(const std::string& host) {
    std::vector<std::string> result;
    if (host.empty()) return result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return result;
    for (addrinfo* it = list; it; it = it->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        auto* addr = reinterpret_cast<sockaddr_in*>(it->ai_addr);
        if (::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text)) result.emplace_back(text);
    }
    ::freeaddrinfo(list);
    return result;
}

int InterfaceCount() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    int count = 0;
    for (ifaddrs* it = list; it; it = it->ifa_next)
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) ++count;
    ::freeifaddrs(list);
    return count;
}

// Which local address the kernel would use to reach remoteIP (no datagram is sent).
std::string RouteSourceFor(const std::string& remoteIP) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(9);
    if (::inet_pton(AF_INET, remoteIP.c_str(), &remote.sin_addr) != 1) return {};
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    std::string result;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
            result = text;
    }
    ::close(fd);
    return result == "0.0.0.0" ? std::string() : result;
}

}  // namespace

std::string HostToIP(const std::string& host) {
    std::string ip = HostToIP1(host);
    return ip.empty() ? host : ip;
}

std::string HostToIP1(const std::string& host) {
    auto all = ResolveAll(host);
    return all.empty() ? std::string() : all.front();
}

std::string GetBestLocalIP(const std::string& remoteIP) {
    std::string ip;
    if (InterfaceCount() > 1) ip = RouteSourceFor(remoteIP);
    if (ip.empty() || ip == "127.0.0.1") ip = GetDefaultLocalIP();
    return ip;
}

std::string GetDefaultLocalIP() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "127.0.0.1";
    auto all = ResolveAll(name);
    for (const auto& ip : all)
        if (ip != "127.0.0.1") return ip;
    return all.empty() ? std::string("127.0.0.1") : all.back();
}

}  // namespace vela::voice
