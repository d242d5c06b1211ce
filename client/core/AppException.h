// The application's last stop for errors escaping an event handler: object-store errors are logged
// and shown (or switch to the update view when the server demands a newer client), anything else
// is only logged. The process keeps running.
#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace vela::core {

class IClientHost;

// What an error escaping a handler asks of the user, once it is logged: the update view (the server
// demands a newer client), a message to show (object-store errors), or nothing.
struct TErrorReaction {
    bool Update = false;
    std::optional<QString> Message;
};
TErrorReaction ReactionTo(const std::exception& e);

void OnExceptionApplication(const std::exception& e, IClientHost* host);
// The same with the host of the process's controller.
void OnExceptionApplication(const std::exception& e);

// Runs fn; what it raises goes to OnExceptionApplication.
template <typename F>
void RunGuarded(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        OnExceptionApplication(e);
    }
}

}  // namespace vela::core
