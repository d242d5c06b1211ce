// One of the screen-sharing libraries loaded with dlopen as the client loads it, and what its
// callback reported.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace vela::test {

struct CallbackEvent {
    std::string message;
    int code = 0;
};

// Collects the events of one callback slot (a plain C function cannot carry an object).
class CallbackLog {
public:
    void Add(const char* message, int code) {
        std::lock_guard lock(FMutex);
        FEvents.push_back({message == nullptr ? "" : message, code});
        FAdded.notify_all();
    }
    // The next event with that code, dropping the others before it.
    std::optional<CallbackEvent> WaitFor(int code, std::chrono::milliseconds timeout) {
        std::unique_lock lock(FMutex);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            while (!FEvents.empty()) {
                CallbackEvent event = FEvents.front();
                FEvents.pop_front();
                if (event.code == code) return event;
            }
            if (FAdded.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
        }
    }

private:
    std::mutex FMutex;
    std::condition_variable FAdded;
    std::deque<CallbackEvent> FEvents;
};

class SharingLibrary {
public:
    using ConnectFn = bool (*)(const char*, int, int, const char*);
    using DisconnectFn = bool (*)();
    using SetCallBackFn = void (*)(void (*)(const char*, int));

    explicit SharingLibrary(const std::string& path) {
        FHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (FHandle == nullptr) return;
        Connect = reinterpret_cast<ConnectFn>(dlsym(FHandle, "Connect"));
        Disconnect = reinterpret_cast<DisconnectFn>(dlsym(FHandle, "Disconnect"));
        SetCallBackFunc = reinterpret_cast<SetCallBackFn>(dlsym(FHandle, "SetCallBackFunc"));
    }
    ~SharingLibrary() {
        if (FHandle != nullptr) dlclose(FHandle);
    }
    bool Loaded() const { return Connect && Disconnect && SetCallBackFunc; }

    ConnectFn Connect = nullptr;
    DisconnectFn Disconnect = nullptr;
    SetCallBackFn SetCallBackFunc = nullptr;

private:
    void* FHandle = nullptr;
};

}  // namespace vela::test
