// Retransmission over UDP (RFC 3261 13.3.1.4, 17.1.1.2, 17.1.2.2 and 17.2.1, RFC 5389 7.2.1): every
// request the engine sends is repeated until its answer comes or the transaction times out, our final
// answer to an INVITE is repeated until its ACK comes, and a final answer that arrives again for a finished
// non-INVITE transaction is recognised so that it is not handled twice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vela::voice {

// How a transaction repeats: the first wait, the cap of the doubling waits (none: zero), how long after
// the first send it gives up, and the number of sends (none: zero).
struct TRetransmitSchedule {
    std::chrono::milliseconds first, cap, giveUp;
    int sends = 0;
};

// The repeated transactions without a clock or a thread: every operation is given the time, so the
// timer thread and the tests drive the same table.
class TRetransmitTable {
public:
    using TTime = std::chrono::steady_clock::time_point;
    struct TCopy {
        std::string key, data, ip;
        int port = 0;
    };
    struct TDue {
        std::vector<TCopy> resend;   // to send again now
        std::vector<TCopy> expired;  // given up now
        TTime next;                  // when something is due next (an hour ahead when nothing is)
    };

    // Starts (or restarts, for the same key) the repetition of data already sent once at now.
    void Track(const std::string& key, const std::string& data, const std::string& ip, int port,
               const TRetransmitSchedule& schedule, TTime now);
    // An answer to the transaction came: provisional answers end the repetition of an INVITE only.
    // Returns false for a final answer to a non-INVITE transaction that already had one.
    bool Answered(const std::string& key, bool final, bool invite, TTime now);
    // Stops one transaction, those whose key starts with prefix, or all of them.
    void Stop(const std::string& key);
    void StopPrefix(const std::string& prefix);
    void Clear();
    bool Tracking(const std::string& key) const { return active_.count(key) != 0; }
    TDue Due(TTime now);

private:
    struct TEntry {
        std::string data, ip;
        int port = 0;
        TRetransmitSchedule schedule;
        std::chrono::milliseconds wait{0};
        int sent = 1;
        TTime next, end;
    };
    std::map<std::string, TEntry> active_;
    std::map<std::string, TTime> finished_;  // non-INVITE transactions answered, until when
};

class TSipRetransmitter {
public:
    using TClock = std::chrono::steady_clock;
    using TSchedule = TRetransmitSchedule;
    using TSend = std::function<void(const std::string& data, const std::string& ip, int port)>;
    // Called on the timer thread, without any lock held, when a transaction gave up.
    using TTimeout = std::function<void(const std::string& key, const std::string& data)>;

    // Timers of RFC 3261 (T1 500 ms, T2 4 s, B, F and H 64*T1) and RFC 5389 (RTO, 7 sends, Rm 16).
    static TSchedule InviteSchedule(std::chrono::milliseconds t1);
    static TSchedule NonInviteSchedule(std::chrono::milliseconds t1);
    // A final answer to an INVITE, repeated by the answering side until the ACK comes (timers G and H
    // for a refusal, the same waits for a 2xx).
    static TSchedule InviteAnswerSchedule(std::chrono::milliseconds t1);
    static TSchedule StunSchedule(std::chrono::milliseconds rto);

    TSipRetransmitter(TSend send, TTimeout timeout);
    ~TSipRetransmitter();
    TSipRetransmitter(const TSipRetransmitter&) = delete;
    TSipRetransmitter& operator=(const TSipRetransmitter&) = delete;

    void Track(const std::string& key, const std::string& data, const std::string& ip, int port,
               const TSchedule& schedule);
    bool Answered(const std::string& key, bool final, bool invite);
    void Stop(const std::string& key);
    void StopPrefix(const std::string& prefix);
    void Clear();

private:
    void Run();

    TSend send_;
    TTimeout timeout_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    TRetransmitTable table_;
    std::thread thread_;
};

// The key of a transaction: the branch of the request's top Via and its CSeq method.
std::string TransactionKey(const std::string& branch, const std::string& method);
// The key of our 2xx to an INVITE, matched by the ACK that ends it: its Call-ID and CSeq number.
std::string InviteAnswerKey(const std::string& callID, const std::string& cseq);
bool IsInviteAnswerKey(const std::string& key);
// The same for a final refusal (3xx to 6xx): its ACK ends it too, but the call may be gone already.
std::string InviteRefusalKey(const std::string& callID, const std::string& cseq);
bool IsInviteRefusalKey(const std::string& key);
// The branch parameter of the first Via line in text (a whole message or its Via lines).
std::string TopViaBranch(const std::string& text);

}  // namespace vela::voice
