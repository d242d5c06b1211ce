// PairingBook: which sharers wait under which session number, and what a viewer's greeting leads to.
// No I/O and no clock of its own: connections are plain ids, sources are address keys, time is passed in.
//
// Session numbers follow from a customer's phone number, so anybody may know one. Hence several
// sharers may wait under one number (a stranger announcing himself first shuts nobody out) and a
// viewer pairs with the one whose access code it presents. Wrong codes are counted against the
// source address that sent them: that source is locked for a while, and no waiting sharer is dropped.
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
    int maxWrongCodes = 5;              // wrong codes from one source address before it is locked
    std::chrono::seconds lockout{300};  // how long a locked source is refused, and how long a count lasts
};

enum class Verdict {
    Wait,       // sharer registered; waits for its viewer
    Paired,     // viewer matched; peer is the sharer, both leave the book
    WrongCode,  // viewer refused, the attempt counted against its source
    LockedOut,  // too many wrong codes from this source lately
    NoSharer,   // nobody shares under this number
};

struct Outcome {
    Verdict verdict = Verdict::NoSharer;
    ConnectionId peer = 0;  // with Paired: the sharer's connection
    bool operator==(const Outcome&) const = default;
};

class PairingBook {
public:
    explicit PairingBook(PairingLimits limits = {}) : FLimits(limits) {}

    Outcome Offer(ConnectionId connection, const std::string& source, const sharing::RelayHello& hello,
                  Clock::time_point now);
    // A waiting sharer went away (or waited too long) before its viewer came.
    void Withdraw(ConnectionId connection);

    int WrongCodes(const std::string& source) const;
    int Waiting(std::int32_t session) const { return static_cast<int>(FWaiting.count(session)); }

private:
    struct Sharer {
        ConnectionId connection;
        std::string code;
    };
    struct Attempts {
        int wrong = 0;
        Clock::time_point firstWrong{};
        Clock::time_point lockedUntil{};
    };

    bool Locked(const std::string& source, Clock::time_point now);
    void ForgetOldAttempts(Clock::time_point now);

    PairingLimits FLimits;
    std::multimap<std::int32_t, Sharer> FWaiting;  // equal numbers keep their order of arrival
    std::map<std::string, Attempts> FAttempts;
};

const char* VerdictText(Verdict verdict);

}  // namespace vela::relay
