// SourceQuota: how many connections the relay holds in all, how many from each source address
// (paired ones included, so that one source cannot fill the relay with pairs of its own), and how
// many of those are not yet paired, so that one source cannot fill it with connections that never
// get anywhere. No I/O.
#pragma once

#include <map>
#include <string>

struct sockaddr;

namespace vela::relay {

struct QuotaLimits {
    int maxConnections = 1024;  // all connections held at once
    int maxPerSource = 16;      // unpaired connections (handshake, greeting, waiting) from one source
    int maxHeldPerSource = 64;  // all connections from one source, paired ones included
};

class SourceQuota {
public:
    explicit SourceQuota(QuotaLimits limits = {}) : FLimits(limits) {}

    enum class Admission { Admitted, SourceFull, RelayFull };
    // Counts a new connection from source unless a limit is reached (then nothing is counted).
    Admission Admit(const std::string& source);
    // The connection paired: it no longer counts against its source's unpaired connections.
    void Paired(const std::string& source);
    // The connection ended; paired tells which count it was in.
    void Release(const std::string& source, bool paired);

    int Total() const { return FTotal; }
    int Unpaired(const std::string& source) const;
    int Held(const std::string& source) const;

private:
    struct Counts {
        int held = 0;
        int unpaired = 0;
    };

    QuotaLimits FLimits;
    int FTotal = 0;
    std::map<std::string, Counts> FSources;  // only sources holding a connection
};

// The key a peer address is counted under: the IPv4 address, or the /64 prefix of an IPv6 address
// (one site's hosts usually share it); IPv4-mapped IPv6 addresses count as IPv4.
std::string SourceKey(const sockaddr* address);

}  // namespace vela::relay
