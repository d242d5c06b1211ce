// Retransmission of requests over UDP (RFC 3261 17.1.1.2 and 17.1.2.2, RFC 5389 7.2.1): every request the
// engine sends is repeated until its answer comes or the transaction times out, and a final answer that
// arrives again for a finished non-INVITE transaction is recognised so that it is not handled twice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vela::voice {

class TSipRetransmitter {
public:
    using TClock = std::chrono::steady_clock;
    using TSend = std::function<void(const std::string& data, const std::string& ip, int port)>;
    // Called on the timer thread, without any lock held, when a transaction gave up.
    using TTimeout = std::function<void(const std::string& key, const std::string& data)>;

    // How a transaction repeats: the first wait, the cap of the doubling waits (none: zero), the number of
    // sends (none: zero) and how long after the first send it gives up.
    struct TSchedule {
        std::chrono::milliseconds first, cap, giveUp;
        int sends = 0;
    };
    // Timers of RFC 3261 (T1 500 ms, T2 4 s, B and F 64*T1) and RFC 5389 (RTO, 7 sends, Rm 16).
    static TSchedule InviteSchedule(std::chrono::milliseconds t1);
    static TSchedule NonInviteSchedule(std::chrono::milliseconds t1);
    static TSchedule StunSchedule(std::chrono::milliseconds rto);

    TSipRetransmitter(TSend send, TTimeout timeout);
    ~TSipRetransmitter();
    TSipRetransmitter(const TSipRetransmitter&) = delete;
    TSipRetransmitter& operator=(const TSipRetransmitter&) = delete;

    // Starts (or restarts, for the same key) the repetition of data already sent once.
    void Track(const std::string& key, const std::string& data, const std::string& ip, int port,
               const TSchedule& schedule);
    // An answer to the transaction came: provisional answers end the repetition of an INVITE only.
    // Returns false for a final answer to a non-INVITE transaction that already had one.
    bool Answered(const std::string& key, bool final, bool invite);
    // Stops one transaction, or all of them.
    void Stop(const std::string& key);
    void Clear();

private:
    struct TEntry {
        std::string data, ip;
        int port = 0;
        TSchedule schedule;
        std::chrono::milliseconds wait{0};
        int sent = 1;
        TClock::time_point next, end;
    };
    void Run();

    TSend send_;
    TTimeout timeout_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, TEntry> active_;
    std::map<std::string, TClock::time_point> finished_;  // non-INVITE transactions answered, until when
    std::thread thread_;
};

// The key of a transaction: the branch of the request's top Via and its CSeq method.
std::string TransactionKey(const std::string& branch, const std::string& method);
// The branch parameter of the first Via line in text (a whole message or its Via lines).
std::string TopViaBranch(const std::string& text);

}  // namespace vela::voice
