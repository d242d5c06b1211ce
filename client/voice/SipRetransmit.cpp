// The retransmission table and the timer thread that drives it.
#include "client/voice/SipRetransmit.h"

#include "client/voice/SipText.h"
#include "common/ThreadSignalStack.h"

#include <algorithm>
#include <vector>

namespace vela::voice {

using namespace std::chrono_literals;
using namespace sip_text;

namespace {
constexpr std::chrono::milliseconds kT2 = 4000ms;
constexpr std::chrono::seconds kFinishedKept{32};  // timer K / J: answers may still arrive this long
}  // namespace

TSipRetransmitter::TSchedule TSipRetransmitter::InviteSchedule(std::chrono::milliseconds t1) {
    return {t1, 0ms, 64 * t1, 0};
}

TSipRetransmitter::TSchedule TSipRetransmitter::NonInviteSchedule(std::chrono::milliseconds t1) {
    return {t1, std::max(t1, kT2), 64 * t1, 0};
}

TSipRetransmitter::TSchedule TSipRetransmitter::StunSchedule(std::chrono::milliseconds rto) {
    // Sends at 0, 1, 3, 7, 15, 31 and 63 RTO; the last one is waited for 16 RTO.
    return {rto, 0ms, 79 * rto, 7};
}

TSipRetransmitter::TSchedule TSipRetransmitter::InviteAnswerSchedule(std::chrono::milliseconds t1) {
    return {t1, std::max(t1, kT2), 64 * t1, 0};
}

void TRetransmitTable::Track(const std::string& key, const std::string& data, const std::string& ip, int port,
                             const TRetransmitSchedule& schedule, TTime now) {
    active_[key] =
        TEntry{data, ip, port, schedule, schedule.first, 1, now + schedule.first, now + schedule.giveUp};
    finished_.erase(key);
}

bool TRetransmitTable::Answered(const std::string& key, bool final, bool invite, TTime now) {
    std::erase_if(finished_, [&](const auto& item) { return item.second < now; });
    if (invite) {
        active_.erase(key);
        return true;
    }
    if (!final) {
        // A provisional answer: the request keeps going out, every T2 (RFC 3261 17.1.2.2).
        if (auto it = active_.find(key); it != active_.end())
            it->second.wait = std::max(it->second.wait, kT2);
        return true;
    }
    if (finished_.count(key)) return false;
    if (active_.erase(key)) finished_[key] = now + kFinishedKept;
    return true;
}

void TRetransmitTable::Stop(const std::string& key) {
    active_.erase(key);
}

void TRetransmitTable::StopPrefix(const std::string& prefix) {
    std::erase_if(active_, [&](const auto& item) { return item.first.starts_with(prefix); });
}

void TRetransmitTable::Clear() {
    active_.clear();
    finished_.clear();
}

TRetransmitTable::TDue TRetransmitTable::Due(TTime now) {
    TDue due;
    for (auto it = active_.begin(); it != active_.end();) {
        TEntry& entry = it->second;
        const bool sendsLeft = entry.schedule.sends == 0 || entry.sent < entry.schedule.sends;
        if (now >= entry.end) {
            due.expired.push_back({it->first, entry.data, entry.ip, entry.port});
            it = active_.erase(it);
            continue;
        }
        if (sendsLeft && now >= entry.next) {
            due.resend.push_back({it->first, entry.data, entry.ip, entry.port});
            ++entry.sent;
            entry.wait *= 2;
            if (entry.schedule.cap > 0ms) entry.wait = std::min(entry.wait, entry.schedule.cap);
            entry.next = now + entry.wait;
        }
        ++it;
    }
    due.next = now + 1h;
    for (const auto& [key, entry] : active_) {
        const bool sendsLeft = entry.schedule.sends == 0 || entry.sent < entry.schedule.sends;
        due.next = std::min(due.next, sendsLeft ? std::min(entry.next, entry.end) : entry.end);
    }
    return due;
}

TSipRetransmitter::TSipRetransmitter(TSend send, TTimeout timeout)
    : send_(std::move(send)), timeout_(std::move(timeout)), thread_([this] { Run(); }) {}

TSipRetransmitter::~TSipRetransmitter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TSipRetransmitter::Track(const std::string& key, const std::string& data, const std::string& ip,
                              int port, const TSchedule& schedule) {
    {
        std::lock_guard lock(mutex_);
        table_.Track(key, data, ip, port, schedule, TClock::now());
    }
    wake_.notify_all();
}

bool TSipRetransmitter::Answered(const std::string& key, bool final, bool invite) {
    std::lock_guard lock(mutex_);
    return table_.Answered(key, final, invite, TClock::now());
}

void TSipRetransmitter::Stop(const std::string& key) {
    std::lock_guard lock(mutex_);
    table_.Stop(key);
}

void TSipRetransmitter::StopPrefix(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    table_.StopPrefix(prefix);
}

void TSipRetransmitter::Clear() {
    std::lock_guard lock(mutex_);
    table_.Clear();
}

void TSipRetransmitter::Run() {
    PrepareThreadSignalStack();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        TRetransmitTable::TDue due = table_.Due(TClock::now());
        if (!due.resend.empty() || !due.expired.empty()) {
            lock.unlock();
            for (const auto& copy : due.resend)
                send_(copy.data, copy.ip, copy.port);
            for (const auto& copy : due.expired)
                timeout_(copy.key, copy.data);
            lock.lock();
            continue;
        }
        wake_.wait_until(lock, due.next);
    }
}

std::string TransactionKey(const std::string& branch, const std::string& method) {
    return branch + " " + method;
}

namespace {
constexpr std::string_view kInviteAnswerPrefix = "2xx ";
constexpr std::string_view kInviteRefusalPrefix = "refusal ";
}  // namespace

std::string InviteAnswerKey(const std::string& callID, const std::string& cseq) {
    return std::string(kInviteAnswerPrefix) + callID + " " + cseq;
}

bool IsInviteAnswerKey(const std::string& key) {
    return key.starts_with(kInviteAnswerPrefix);
}

std::string InviteRefusalKey(const std::string& callID, const std::string& cseq) {
    return std::string(kInviteRefusalPrefix) + callID + " " + cseq;
}

bool IsInviteRefusalKey(const std::string& key) {
    return key.starts_with(kInviteRefusalPrefix);
}

std::string TopViaBranch(const std::string& text) {
    std::size_t at = 0;
    for (;;) {
        std::size_t end = text.find_first_of("\r\n", at);
        std::string_view line = std::string_view(text).substr(at, end == std::string::npos ? end : end - at);
        if (line.empty()) return {};  // end of the header block
        if (IStartsWith(line, "Via:") || IStartsWith(line, "v:")) {
            line = line.substr(0, line.find(','));
            const std::size_t branch = IFind(line, "branch=");
            if (branch == std::string_view::npos) return {};
            std::string_view value = line.substr(branch + 7);
            return std::string(Trim(value.substr(0, value.find_first_of("; \t,"))));
        }
        if (end == std::string::npos) return {};
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

}  // namespace vela::voice
