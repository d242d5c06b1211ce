// PairingBook: registration of sharers, code check of viewers, attempt counting and lockout.
#include "tools/vela-relay/PairingBook.h"

#include <openssl/crypto.h>

namespace vela::relay {

namespace {

bool SameCode(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool PairingBook::Locked(std::int32_t session, Clock::time_point now) {
    const auto it = FAttempts.find(session);
    if (it == FAttempts.end() || it->second.wrong < FLimits.maxWrongCodes) return false;
    if (now < it->second.lockedUntil) return true;
    FAttempts.erase(it);  // the lockout has run out: a fresh count
    return false;
}

Outcome PairingBook::Offer(ConnectionId connection, const sharing::RelayHello& hello, Clock::time_point now) {
    if (Locked(hello.session, now)) return {Verdict::LockedOut};
    if (hello.role == sharing::RelayRole::Share) {
        if (FWaiting.contains(hello.session)) return {Verdict::SessionBusy};
        FWaiting[hello.session] = Waiting{connection, hello.code};
        return {Verdict::Wait};
    }
    const auto it = FWaiting.find(hello.session);
    if (it == FWaiting.end()) return {Verdict::NoSharer};
    if (!SameCode(it->second.code, hello.code)) {
        Attempts& attempts = FAttempts[hello.session];
        if (++attempts.wrong < FLimits.maxWrongCodes) return {Verdict::WrongCode};
        attempts.lockedUntil = now + FLimits.lockout;
        const ConnectionId evicted = it->second.connection;
        FWaiting.erase(it);
        return {Verdict::WrongCode, 0, evicted};
    }
    const ConnectionId sharer = it->second.connection;
    FWaiting.erase(it);
    FAttempts.erase(hello.session);
    return {Verdict::Paired, sharer};
}

void PairingBook::Withdraw(ConnectionId connection) {
    for (auto it = FWaiting.begin(); it != FWaiting.end(); ++it) {
        if (it->second.connection == connection) {
            FWaiting.erase(it);
            return;
        }
    }
}

int PairingBook::WrongCodes(std::int32_t session) const {
    const auto it = FAttempts.find(session);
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
        case Verdict::SessionBusy:
            return "this session number is already shared";
    }
    return "refused";
}

}  // namespace vela::relay
