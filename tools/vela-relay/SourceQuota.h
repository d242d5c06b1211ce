// SourceQuota: how many connections the relay holds in all, and how many not yet paired from each
// source address, so that one source cannot fill the relay with connections that never get anywhere.
// Paired connections proved their access code and count only towards the total. No I/O.
#pragma once

#include <map>
#include <string>

struct sockaddr;

namespace vela::relay {

struct QuotaLimits {
    int maxConnections = 1024;  // all connections held at once
    int maxPerSource = 16;      // unpaired connections (handshake, greeting, waiting) from one source
};

class SourceQuota {
public:
    explicit SourceQuota(QuotaLimits limits = {}) : FLimits(limits) {}

    // Counts a new connection from source; false (and nothing counted) when a limit is reached.
    bool Admit(const std::string& source);
    // The connection paired: it no longer counts against its source.
    void Paired(const std::string& source);
    // The connection ended; paired tells which count it was in.
    void Release(const std::string& source, bool paired);

    int Total() const { return FTotal; }
    int Unpaired(const std::string& source) const;

private:
    QuotaLimits FLimits;
    int FTotal = 0;
    std::map<std::string, int> FUnpaired;
};

// The key a peer address is counted under: the IPv4 address, or the /64 prefix of an IPv6 address
// (one site's hosts usually share it); IPv4-mapped IPv6 addresses count as IPv4.
std::string SourceKey(const sockaddr* address);

}  // namespace vela::relay
