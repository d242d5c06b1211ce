// The common frame of both screen-sharing libraries: one session at a time on its own thread, the
// host's callback, and the reasons a session cannot start (no X11 display, a Wayland session).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vela::sharing {

// The callback both libraries take: message text and a code (1 connected, 2 disconnected, others
// only informative).
using SharingCallback = void (*)(const char* message, int code);

inline constexpr int kCodeConnected = 1;
inline constexpr int kCodeDisconnected = 2;
inline constexpr int kCodeNotice = 3;

// Why screen sharing cannot run in this session, in the user's words; nullopt when it can.
std::optional<std::string> DisplayUnavailableReason();

// The relay's refusal reason in the user's words.
std::string RefusalText(const std::string& relayReason);

struct SessionTarget {
    std::string display;      // the X display current when the session was asked for
    std::string extraCAFile;  // likewise the extra CA file
    std::string host;
    int port = 0;
    int session = 0;
    std::string code;  // digits
};

// Owns the worker of one library instance. The body reports through Report and watches Stopping.
class SharingSession {
public:
    using Body = std::function<void(SharingSession& self, const SessionTarget& target)>;
    explicit SharingSession(Body body) : FBody(std::move(body)) {}
    ~SharingSession() { Stop(); }

    void SetCallback(SharingCallback callback) { FCallback = callback; }
    // False (with the reason reported) when the display is unusable, the arguments are bad or a
    // session already runs.
    bool Start(const char* host, int port, int session, const char* code);
    // Ends the session and waits for the worker; no callback arrives after it returns.
    bool Stop();

    void Report(const std::string& message, int code);
    // The body's last word: the session counts as ended (a new one may start from the callback), then
    // the disconnected code is reported with the message.
    void Finish(const std::string& message);
    const std::atomic<bool>& Stopping() const { return FStop; }

private:
    Body FBody;
    std::atomic<SharingCallback> FCallback{nullptr};
    std::mutex FMutex;  // guards FWorker
    std::thread FWorker;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FSilent{false};
    std::atomic<bool> FRunning{false};
};

// The work of one session, run on the worker; each library defines its own (sharing this screen or
// viewing the other one) and ends it with Finish.
void SessionBody(SharingSession& self, const SessionTarget& target);

}  // namespace vela::sharing
