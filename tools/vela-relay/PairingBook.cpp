// PairingBook: registration of sharers, code check of viewers, attempt counting and lockout per source.
#include "tools/vela-relay/PairingBook.h"

#include <openssl/crypto.h>

namespace vela::relay {

namespace {

bool SameCode(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void PairingBook::ForgetOldAttempts(Clock::time_point now) {
    // A count lasts one lockout period from its first wrong code; a lock as long as it runs.
    std::erase_if(FAttempts, [&](const auto& item) {
        const Attempts& a = item.second;
        return now >= a.lockedUntil && now >= a.firstWrong + FLimits.lockout;
    });
}

bool PairingBook::Locked(const std::string& source, Clock::time_point now) {
    const auto it = FAttempts.find(source);
    return it != FAttempts.end() && it->second.wrong >= FLimits.maxWrongCodes && now < it->second.lockedUntil;
}

void PairingBook::CountWrong(const std::string& source, Clock::time_point now) {
    Attempts& attempts = FAttempts[source];
    if (attempts.wrong++ == 0) attempts.firstWrong = now;
    if (attempts.wrong >= FLimits.maxWrongCodes) attempts.lockedUntil = now + FLimits.lockout;
}

Outcome PairingBook::Offer(ConnectionId connection, const std::string& source,
                           const sharing::RelayHello& hello, Clock::time_point now) {
    ForgetOldAttempts(now);
    if (hello.role == sharing::RelayRole::Share) {
        FWaiting.emplace(hello.session, Sharer{connection, hello.code});
        return {Verdict::Wait};
    }
    if (Locked(source, now)) return {Verdict::LockedOut};
    const auto [first, last] = FWaiting.equal_range(hello.session);
    if (first == last) {
        CountWrong(source, now);
        return {Verdict::NoSharer};
    }
    // The newest sharer with that code: an older one with the same code is most likely a lost attempt.
    auto match = FWaiting.end();
    for (auto it = first; it != last; ++it)
        if (SameCode(it->second.code, hello.code)) match = it;
    if (match == FWaiting.end()) {
        CountWrong(source, now);
        // Wrong for every sharer under this number; those that have seen enough leave the book.
        Outcome outcome{Verdict::WrongCode};
        for (auto it = first; it != last;) {
            if (++it->second.wrong >= FLimits.maxWrongCodesPerSharer) {
                outcome.sentAway.push_back(it->second.connection);
                it = FWaiting.erase(it);
            } else {
                ++it;
            }
        }
        return outcome;
    }
    const ConnectionId sharer = match->second.connection;
    FWaiting.erase(match);
    return {Verdict::Paired, sharer};
}

void PairingBook::Withdraw(ConnectionId connection) {
    std::erase_if(FWaiting, [&](const auto& item) { return item.second.connection == connection; });
}

int PairingBook::WrongCodes(const std::string& source) const {
    const auto it = FAttempts.find(source);
    return it == FAttempts.end() ? 0 : it->second.wrong;
}

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Wait:
            return "waiting";
        case Verdict::Paired:
            return "paired";
        case Verdict::WrongCode:
            return "wrong access code";
        case Verdict::LockedOut:
            return "too many wrong access codes, try later";
        case Verdict::NoSharer:
            return "nobody shares under this session number";
    }
    return "refused";
}

const char* VerdictReply(Verdict verdict) {
    if (verdict == Verdict::NoSharer || verdict == Verdict::WrongCode)
        return "wrong session number or access code";
    return VerdictText(verdict);
}

}  // namespace vela::relay
