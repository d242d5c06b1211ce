// SharingSession: display checks, worker start and stop, callback delivery.
#include "client/remote/sharing/SharingSession.h"

#include <X11/Xlib.h>
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "client/remote/sharing/RelayLink.h"
#include "common/ThreadSignalStack.h"

namespace vela::sharing {

namespace {

// An unset variable reads as an empty string, so callers test for emptiness instead of null.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

// The checks run from cheapest to costliest: environment variables first, then a real connection
// to the X server, which is closed at once. Any sign of Wayland wins even when DISPLAY is also
// set.
std::optional<std::string> DisplayUnavailableReason() {
    if (Env("XDG_SESSION_TYPE") == "wayland" || !Env("WAYLAND_DISPLAY").empty())
        return std::string(
            "Удаленный доступ невозможен: сеанс Wayland не позволяет показывать и "
            "управлять экраном, войдите в сеанс X11");
    if (Env("DISPLAY").empty())
        return std::string("Удаленный доступ невозможен: нет графического экрана X11");
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return "Удаленный доступ невозможен: экран X11 " + Env("DISPLAY") + " недоступен";
    XCloseDisplay(display);
    return std::nullopt;
}

std::string RefusalText(const std::string& relayReason) {
    static const std::pair<const char*, const char*> kTexts[] = {
        {"wrong session number or access code",
         "пользователь не ожидает подключения или код доступа неверен"},
        {"too many wrong access codes for this session",
         "слишком много попыток подключиться с неверным кодом, начните удаленный доступ заново"},
        {"wrong access code", "неверный код доступа"},
        {"too many wrong access codes, try later",
         "слишком много попыток с неверным кодом, попробуйте позже"},
        {"nobody shares under this session number", "пользователь не ожидает подключения"},
        {"no viewer came in time", "консультант не подключился вовремя"},
    };
    // Only an exact match is translated; any other relay reason still reaches the user, wrapped
    // with its raw text.
    for (const auto& [reason, text] : kTexts)
        if (relayReason == reason) return text;
    return "сервер отказал (" + relayReason + ")";
}

bool SharingSession::Start(const char* host, int port, int session, const char* code) {
    // The lock is held through the whole call, so concurrent Start and Stop calls run one after
    // another.
    std::lock_guard lock(FMutex);
    if (FRunning) {
        Report("Удаленный доступ уже идет", kCodeNotice);
        return false;
    }
    // Start can run on the worker itself, from the callback that Finish triggers. A thread cannot
    // join itself (std::thread throws), so that thread is detached and left to run out.
    if (FWorker.joinable()) {  // a finished earlier session, maybe still on its way out
        if (FWorker.get_id() == std::this_thread::get_id())
            FWorker.detach();
        else
            FWorker.join();
    }
    // Only the port range is checked; any session number passes.
    if (host == nullptr || *host == '\0' || port <= 0 || port > 65535 || code == nullptr || *code == '\0') {
        Report("Удаленный доступ невозможен: не задан адрес сервера или код доступа", kCodeNotice);
        return false;
    }
    // An earlier Stop left FSilent set. Clearing it here lets the refusals below reach the
    // callback.
    FSilent = false;
    if (auto reason = DisplayUnavailableReason()) {
        Report(*reason, kCodeNotice);
        return false;
    }
    // Both flags are set before the thread exists, so Stopping() is false when the body begins and
    // a second Start already sees a session running.
    FStop = false;
    FRunning = true;
    // The target copies host and code into strings, so the caller's pointers need not outlive this
    // call. DISPLAY and the CA file are read now, on the calling thread.
    SessionTarget target{Env("DISPLAY"), ExtraCAFileFromEnv(), host, port, session, code};
    FWorker = std::thread([this, target] {
        PrepareThreadSignalStack();
        // A peer that went away ends the session, not the host program: writes to its closed socket,
        // here, in the pump and in the VNC library (threads started here inherit the mask), fail
        // with EPIPE instead of raising SIGPIPE, whose default action would end the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        FBody(*this, target);
        // This also covers a body that returns without calling Finish.
        FRunning = false;
    });
    return true;
}

bool SharingSession::Stop() {
    std::lock_guard lock(FMutex);
    const bool wasRunning = FRunning;
    // Silence comes first, so no report made while the body winds down during the join reaches the
    // callback. Returns whether a session was running.
    FSilent = true;
    FStop = true;
    if (FWorker.joinable()) FWorker.join();
    return wasRunning;
}

void SharingSession::Finish(const std::string& message) {
    // Cleared before reporting, so a callback that starts a new session is not refused as already
    // running.
    FRunning = false;
    Report(message, kCodeDisconnected);
}

void SharingSession::Report(const std::string& message, int code) {
    if (FSilent) return;
    // The callback is loaded atomically, so a SetCallback from another thread is seen whole. With
    // no callback the report is dropped.
    if (SharingCallback callback = FCallback.load()) callback(message.c_str(), code);
}

}  // namespace vela::sharing
