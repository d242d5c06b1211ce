// PairingBook: which sharers wait under which session number, and what a viewer's greeting leads to.
// No I/O and no clock of its own: connections are plain ids, sources are address keys, time is passed in.
//
// Session numbers follow from a customer's phone number, so anybody may know one. Hence several
// sharers may wait under one number (a stranger announcing himself first shuts nobody out) and a
// viewer pairs with the one whose access code it presents. Wrong codes are counted against the
// source address that sent them, which is then locked for a while, and against every sharer waiting
// under that number: a sharer that has seen a handful is sent away, so guessing from many addresses
// gets nowhere either. A viewer whose number nobody shares under counts and is answered as one with a
// wrong code, so that strangers cannot learn which numbers are in use.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/remote/sharing/RelayHello.h"

namespace vela::relay {

using Clock = std::chrono::steady_clock;
using ConnectionId = std::uint64_t;

struct PairingLimits {
    int maxWrongCodes = 5;              // wrong codes from one source address before it is locked
    std::chrono::seconds lockout{300};  // how long a locked source is refused, and how long a count lasts
    int maxWrongCodesPerSharer = 5;     // wrong codes at one waiting sharer before it is sent away
};

enum class Verdict {
    Wait,       // sharer registered; waits for its viewer
    Paired,     // viewer matched; peer is the sharer, both leave the book
    WrongCode,  // viewer refused, the attempt counted against its source and the waiting sharers
    LockedOut,  // too many wrong codes from this source lately
    NoSharer,   // nobody shares under this number; counted against the source as a wrong code
};

struct Outcome {
    Verdict verdict = Verdict::NoSharer;
    ConnectionId peer = 0;                 // with Paired: the sharer's connection
    std::vector<ConnectionId> sentAway{};  // with WrongCode: sharers that have seen too many wrong codes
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
        int wrong = 0;  // wrong codes presented while it waited
    };
    struct Attempts {
        int wrong = 0;
        Clock::time_point firstWrong{};
        Clock::time_point lockedUntil{};
    };

    bool Locked(const std::string& source, Clock::time_point now);
    void CountWrong(const std::string& source, Clock::time_point now);
    void ForgetOldAttempts(Clock::time_point now);

    PairingLimits FLimits;
    std::multimap<std::int32_t, Sharer> FWaiting;  // equal numbers keep their order of arrival
    std::map<std::string, Attempts> FAttempts;
};

// For the log: what happened.
const char* VerdictText(Verdict verdict);
// For the viewer: the same for a wrong code and a number nobody shares under.
const char* VerdictReply(Verdict verdict);
// For a sharer sent away after too many wrong codes.
inline constexpr char kTooManyGuesses[] = "too many wrong access codes for this session";

}  // namespace vela::relay
