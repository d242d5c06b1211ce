// PairingBook: which sharer waits under which session number, and what a viewer's greeting leads to.
// No I/O and no clock of its own: connections are plain ids, time is passed in.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "client/remote/sharing/RelayHello.h"

namespace vela::relay {

using Clock = std::chrono::steady_clock;
using ConnectionId = std::uint64_t;

struct PairingLimits {
    int maxWrongCodes = 5;              // wrong codes per session number before it is locked
    std::chrono::seconds lockout{300};  // how long a locked session number refuses everyone
};

enum class Verdict {
    Wait,         // sharer registered; waits for its viewer
    Paired,       // viewer matched; peer is the sharer, both leave the book
    WrongCode,    // viewer refused, the attempt counted
    LockedOut,    // too many wrong codes for this session number lately
    NoSharer,     // nobody shares under this number
    SessionBusy,  // another sharer already waits under this number
};

struct Outcome {
    Verdict verdict = Verdict::NoSharer;
    ConnectionId peer = 0;     // with Paired: the sharer's connection
    ConnectionId evicted = 0;  // a waiting sharer dropped because its number got locked (0: none)
    bool operator==(const Outcome&) const = default;
};

class PairingBook {
public:
    explicit PairingBook(PairingLimits limits = {}) : FLimits(limits) {}

    Outcome Offer(ConnectionId connection, const sharing::RelayHello& hello, Clock::time_point now);
    // A waiting sharer went away before its viewer came.
    void Withdraw(ConnectionId connection);

    int WrongCodes(std::int32_t session) const;
    bool IsWaiting(std::int32_t session) const { return FWaiting.contains(session); }

private:
    struct Waiting {
        ConnectionId connection;
        std::string code;
    };
    struct Attempts {
        int wrong = 0;
        Clock::time_point lockedUntil{};
    };

    bool Locked(std::int32_t session, Clock::time_point now);

    PairingLimits FLimits;
    std::map<std::int32_t, Waiting> FWaiting;
    std::map<std::int32_t, Attempts> FAttempts;
};

const char* VerdictText(Verdict verdict);

}  // namespace vela::relay
